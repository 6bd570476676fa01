#pragma once

// The hidden-tags section of the General page: the names as one line of text, "Apply" while the
// text differs from what is stored, and the save's error in red under it. Return, leaving the
// field and leaving the page apply a changed text too.

#include "Quorl/Settings/HiddenTagsEditing.hpp"

#include <QObject>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quorl {

class SettingsSection;

class HiddenTagsSection : public QObject {
 public:
  static constexpr std::string_view header = "Hidden tags";
  static constexpr std::string_view placeholder = "hidden, medical, private";
  static constexpr std::string_view footer =
      "Separate tags with commas. Chats with these tags are hidden from Recent, Favorites, "
      "search, and MCP.";

  // Fills `section` (made with the header above) with the field and its lines.
  HiddenTagsSection(SettingsSection* section, std::vector<std::string> names,
                    HiddenTagsEditing::Save save);

  // The names as stored now, passed again whenever they may have changed.
  void follow(const std::vector<std::string>& names);
  // Applies a changed text (Apply, Return, focus lost, the page hidden).
  void commit();

  const HiddenTagsEditing& editing() const { return editing_; }
  QLineEdit* field() const { return field_; }
  QPushButton* apply() const { return apply_; }
  QLabel* error() const { return error_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show();

  HiddenTagsEditing editing_;
  SettingsSection* section_;
  QLineEdit* field_;
  QPushButton* apply_;
  QLabel* error_;
  QWidget* errorRow_;
};

} // namespace quorl
