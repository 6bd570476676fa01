#pragma once

// The section of the MCP tool servers on the Connections page (MCPSettings): a row per server with
// its tool count, "Fetch tools" and a menu to edit or remove it, the suggestions of other devices,
// "Add MCP server…", "Restore Quorl server" and the section's error line. The editor opens as a
// sheet over the window.

#include "Quorl/Settings/MCPSettings.hpp"
#include "Quorl/Settings/Widgets/MCPServerEditorView.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"

#include <QMessageBox>
#include <QPointer>

class QPushButton;

namespace quorl {

class Workspace;

class MCPSettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit MCPSettingsView(Workspace& m, QWidget* parent = nullptr);
  ~MCPSettingsView() override;

  MCPSettings& section() { return *section_; }
  SettingsSection& box() const { return *box_; }
  // The editor sheet while it is open.
  MCPServerEditorView* editorSheet() const { return editor_; }
  // The removal confirmation while it shows.
  QMessageBox* confirmation() const { return confirmation_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* restoreButton() const { return restore_; }
  QLabel& errorLine() const { return *error_; }

 private:
  void rebuild();
  void follow();
  void openEditor();

  Workspace& m_;
  std::unique_ptr<MCPSettings> section_;
  SettingsSection* box_;
  QWidget* list_;
  QWidget* listRow_ = nullptr;
  QPushButton* add_;
  QPushButton* restore_;
  QLabel* error_;
  QPointer<MCPServerEditorView> editor_;
  QPointer<QMessageBox> confirmation_;
  std::string shown_;
  ScopedConnection watch_;
};

} // namespace quorl
