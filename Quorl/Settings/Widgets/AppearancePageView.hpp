#pragma once

// The Appearance page of the settings window: the light or dark mode, the chrome's solid panels
// and title-bar glass, the theme of each appearance (previewed while its menu is open), and the
// imported themes: import from an address or a file, delete after a confirmation. Controls write
// the whole changed preferences to the store; the page follows every change of them.

#include "Quorl/Settings/AppearanceSettings.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <array>

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;

namespace quorl {

class Workspace;
class PreviewMenuView;

class AppearancePageView : public SettingsForm {
 public:
  explicit AppearancePageView(Workspace& m, QWidget* parent = nullptr);

  AppearanceImport& themeImport() { return import_; }
  // The "Appearance" segments: System, Light, Dark.
  QAbstractButton* appearanceSegment(ThemeAppearance appearance) const;
  QCheckBox* solidPanels() const { return solid_; }
  QSlider* glassSlider() const { return glass_; }
  QLabel* glassValue() const { return glassValue_; }
  PreviewMenuView* themeMenu(bool dark) const { return dark ? darkMenu_ : lightMenu_; }
  QPushButton* deleteButton() const { return delete_; }
  QMenu* deleteMenu() const { return deleteMenu_; }
  QLineEdit* addressField() const { return address_; }
  QPushButton* chooseFileButton() const { return chooseFile_; }
  QPushButton* importButton() const { return importURL_; }
  QWidget* spinner() const { return spinner_; }
  QLabel* statusLine() const { return status_; }

 private:
  PreviewMenuView* makeThemeMenu(QWidget* parent, bool dark);
  void previewTheme(const std::optional<std::string>& id, bool dark);
  void pickTheme(const std::string& id, bool dark);
  void write(const Preferences& next);
  void refresh();
  void refreshImport();

  Workspace& m_;
  AppearanceImport import_;
  std::array<QAbstractButton*, appearanceChoices.size()> segments_{};
  QCheckBox* solid_ = nullptr;
  QSlider* glass_ = nullptr;
  QLabel* glassValue_ = nullptr;
  PreviewMenuView* lightMenu_ = nullptr;
  PreviewMenuView* darkMenu_ = nullptr;
  QPushButton* delete_ = nullptr;
  QMenu* deleteMenu_ = nullptr;
  QLineEdit* address_ = nullptr;
  QPushButton* chooseFile_ = nullptr;
  QPushButton* importURL_ = nullptr;
  QWidget* spinner_ = nullptr;
  QLabel* status_ = nullptr;
  ScopedConnection watch_;
  ScopedConnection importWatch_;
};

} // namespace quorl
