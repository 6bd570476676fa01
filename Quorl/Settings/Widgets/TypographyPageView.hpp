#pragma once

// The Typography page of the settings window: the interface's font and size, the messages' and
// composer's fonts, size, line height and reading width, and a reset of all of these. Every
// control writes the whole changed preferences to the store; the page follows every change of
// them, whoever made it.

#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <string>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace quorl {

class Workspace;
class ValueStepperRow;
struct Preferences;

class TypographyPageView : public SettingsForm {
 public:
  explicit TypographyPageView(Workspace& m, QWidget* parent = nullptr);

  QComboBox* interfaceFont() const { return uiFamily_; }
  QComboBox* contentFont() const { return family_; }
  QComboBox* codeFont() const { return codeFamily_; }
  ValueStepperRow* interfaceSize() const { return uiSize_; }
  ValueStepperRow* contentSize() const { return fontSize_; }
  ValueStepperRow* lineHeight() const { return lineHeight_; }
  QCheckBox* limitReadingWidth() const { return limit_; }
  ValueStepperRow* maximumWidth() const { return columns_; }
  QWidget* maximumWidthRow() const { return columnsRow_; }
  QPushButton* resetButton() const { return reset_; }

 private:
  QComboBox* fontPicker(std::string Preferences::*field);
  void fillFontPicker(QComboBox* picker, std::string Preferences::*field);
  void write(const Preferences& next);
  void refresh();

  Workspace& m_;
  QComboBox* uiFamily_ = nullptr;
  QComboBox* family_ = nullptr;
  QComboBox* codeFamily_ = nullptr;
  ValueStepperRow* uiSize_ = nullptr;
  ValueStepperRow* fontSize_ = nullptr;
  ValueStepperRow* lineHeight_ = nullptr;
  QCheckBox* limit_ = nullptr;
  ValueStepperRow* columns_ = nullptr;
  QWidget* columnsRow_ = nullptr;
  SettingsSection* messages_ = nullptr;
  QPushButton* reset_ = nullptr;
  ScopedConnection watch_;
};

} // namespace quorl
