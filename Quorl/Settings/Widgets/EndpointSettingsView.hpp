/*
 * Splits the section into three Qt widgets, with the data held at the top. The section view has
 * the EndpointSettings object by value and a list of row widgets; a row keeps its own copy of the
 * EndpointRow handed to it and a reference to the settings. The editor sheet works on a separate
 * EndpointEditor, which its accessor exposes as read-only. The other widget accessors hand out the
 * live child widgets, not copies.
 */
#pragma once

// The "Custom endpoints" section of the Connections page: a row per endpoint with its fetch state,
// "Add endpoint…", the editor sheet and the removal confirmation. It draws EndpointSettings and
// forwards the buttons to it; rows follow the store as it changes.

#include "Quorl/Settings/EndpointSettings.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorl {

class SettingsSection;
class SettingsSpinnerView;
class Workspace;

// One endpoint's row.
class EndpointRowView : public QWidget {
 public:
  // The row stores settings by reference, so that object must stay alive for as long as the row
  // may call it.
  EndpointRowView(EndpointSettings& settings, QWidget* parent = nullptr);
  void setRow(const EndpointRow& row);
  const EndpointRow& row() const { return row_; }

  QLabel* name() const { return name_; }
  QLabel* address() const { return address_; }
  QLabel* updated() const { return updated_; }
  QLabel* failure() const { return failure_; }
  SettingsSpinnerView* spinner() const { return spinner_; }
  QPushButton* fetch() const { return fetch_; }
  QToolButton* options() const { return options_; }

 private:
  EndpointSettings& settings_;
  EndpointRow row_;
  QLabel* name_ = nullptr;
  QLabel* address_ = nullptr;
  QLabel* updated_ = nullptr;
  QLabel* failure_ = nullptr;
  SettingsSpinnerView* spinner_ = nullptr;
  QPushButton* fetch_ = nullptr;
  QToolButton* options_ = nullptr;
};

// The sheet that edits one endpoint.
class EndpointEditorView : public QDialog {
 public:
  // The endpoint and key arrive by value, so the caller need not keep its own alive while the
  // sheet is open.
  EndpointEditorView(Workspace& m, ChatConnection endpoint, std::string key,
                     QWidget* parent = nullptr);

  const EndpointEditor& editor() const { return editor_; }
  QLabel* title() const { return title_; }
  QLineEdit* name() const { return name_; }
  QLineEdit* address() const { return address_; }
  QLineEdit* key() const { return key_; }
  QLabel* error() const { return error_; }
  QPushButton* cancel() const { return cancel_; }
  QPushButton* save() const { return save_; }

 private:
  void trySave();

  EndpointEditor editor_;
  QLabel* title_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLineEdit* key_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

class EndpointSettingsView : public QWidget {
 public:
  explicit EndpointSettingsView(Workspace& m, QWidget* parent = nullptr);
  ~EndpointSettingsView() override;

  EndpointSettings& settings() { return settings_; }
  SettingsSection* section() const { return section_; }
  // Copies the vector but not the widgets: rows added later don't appear in it, and its pointers
  // are good only while those widgets exist.
  std::vector<EndpointRowView*> rows() const { return rows_; }
  QPushButton* add() const { return add_; }
  QLabel* error() const { return error_; }
  // The open editor sheet and removal confirmation, if any.
  EndpointEditorView* editorSheet() const { return editor_; }
  QMessageBox* confirmation() const { return confirmation_; }

 private:
  void refreshRows();
  void rebuild(const std::vector<EndpointRow>& rows);
  void followState();

  Workspace& m_;
  EndpointSettings settings_;
  QVBoxLayout* column_ = nullptr;
  SettingsSection* section_ = nullptr;
  std::vector<EndpointRowView*> rows_;
  QPushButton* add_ = nullptr;
  QWidget* errorRow_ = nullptr;
  QLabel* error_ = nullptr;
  // QPointer turns null by itself when the dialog is deleted, so editorSheet() can't return a
  // stale pointer after that.
  QPointer<EndpointEditorView> editor_;
  QPointer<QMessageBox> confirmation_;
  // Declared last and so destroyed first, while settings_ and the other members still exist.
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
