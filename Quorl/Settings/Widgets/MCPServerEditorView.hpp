#pragma once

// The sheet that defines one tool server (MCPServerEditor): name, connection, address, arguments,
// credential fields and the read-only switch, with "Cancel" and "Save and fetch tools". It closes
// itself after a successful save or a cancel; the section forgets the credentials then.

#include "Quorl/Settings/MCPServerEditor.hpp"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quorl {

class MCPServerEditorView : public QDialog {
  Q_OBJECT

 public:
  MCPServerEditorView(MCPServerEditor editor, QWidget* parent = nullptr);

  const MCPServerEditor& editor() const { return editor_; }
  QLineEdit& nameField() const { return *name_; }
  QComboBox& connectionPicker() const { return *connection_; }
  QLineEdit& addressField() const { return *address_; }
  QPlainTextEdit& argumentsField() const { return *args_; }
  QPushButton& addFieldButton() const { return *addField_; }
  QCheckBox& trustSwitch() const { return *trust_; }
  QLabel& errorLine() const { return *error_; }
  QPushButton& saveButton() const { return *save_; }
  QPushButton& cancelButton() const { return *cancel_; }
  // The credential rows' name and value fields, in order.
  std::vector<std::pair<QLineEdit*, QLineEdit*>> fieldEditors() const;

  // Saves; closes when the registry took the server, shows why otherwise.
  void save();

 private:
  void refresh();
  void rebuildFields();

  MCPServerEditor editor_;
  QLineEdit* name_;
  QComboBox* connection_;
  QLabel* addressLabel_;
  QLineEdit* address_;
  QWidget* argsRow_;
  QPlainTextEdit* args_;
  QWidget* fieldsBox_;
  QVBoxLayout* fields_;
  QPushButton* addField_;
  QWidget* reach_;
  QCheckBox* trust_;
  QLabel* error_;
  QPushButton* cancel_;
  QPushButton* save_;
};

} // namespace quorl
