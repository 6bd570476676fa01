#pragma once

// The General page's "External editor" row: a menu titled by the current choice with the three
// ways to choose, and, while the choice is a terminal command, the "Editor command" field under
// it, which stores every keystroke. It follows the registry's choice, whoever changes it.

#include "QuorlCore/Platform/Signal.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>

class QAction;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quorl {

class ExternalDrafts;
class SettingsSection;

class ExternalEditorRow : public QObject {
 public:
  // Asks the user for an application's desktop entry; none when cancelled.
  using ChooseApplication = std::function<std::optional<std::filesystem::path>()>;

  ExternalEditorRow(SettingsSection* section, ExternalDrafts& drafts, ChooseApplication choose);

  QPushButton* menu() const { return menu_; }
  QAction* item(int index) const;
  QLineEdit* command() const { return command_; }
  QWidget* commandRow() const { return commandRow_; }

 private:
  void show();

  ExternalDrafts& drafts_;
  ChooseApplication choose_;
  SettingsSection* section_;
  QPushButton* menu_;
  QLineEdit* command_;
  QWidget* commandRow_;
  ScopedConnection watch_;
};

} // namespace quorl
