#pragma once

// The two sheets that carry the library key between computers by hand: "Show library key…" on
// a computer that syncs the library, "Enter library key…" on one that waits for the key. Files
// are chosen through the window's file panels, so tests answer them.

#include "Quorl/Settings/LibraryKeyExchange.hpp"
#include "Quorl/Workspace/Ports.hpp"

#include <QDialog>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorl {

class ShowLibraryKeySheet : public QDialog {
  Q_OBJECT

 public:
  ShowLibraryKeySheet(LibraryKeyDisplay display, std::shared_ptr<FilePanels> panels,
                      QWidget* parent = nullptr);

  QLabel& codeLabel() const { return *code_; }
  QLabel& noteLine() const { return *note_; }
  QPushButton& copyButton() const { return *copy_; }
  QPushButton& saveButton() const { return *save_; }
  QPushButton& doneButton() const { return *done_; }

 private:
  LibraryKeyDisplay display_;
  std::shared_ptr<FilePanels> panels_;
  QLabel* code_;
  QLabel* note_;
  QPushButton* copy_;
  QPushButton* save_;
  QPushButton* done_;
};

class EnterLibraryKeySheet : public QDialog {
  Q_OBJECT

 public:
  EnterLibraryKeySheet(LibraryKeyEntry::Submit submit, std::shared_ptr<FilePanels> panels,
                       QWidget* parent = nullptr);

  const LibraryKeyEntry& entry() const { return entry_; }
  QPlainTextEdit& codeField() const { return *field_; }
  QLabel& errorLine() const { return *error_; }
  QPushButton& fileButton() const { return *file_; }
  QPushButton& useButton() const { return *use_; }
  QPushButton& cancelButton() const { return *cancel_; }

 private:
  void refresh();

  LibraryKeyEntry entry_;
  std::shared_ptr<FilePanels> panels_;
  ScopedConnection watch_;
  QPlainTextEdit* field_;
  QLabel* error_;
  QPushButton* file_;
  QPushButton* use_;
  QPushButton* cancel_;
};

} // namespace quorl
