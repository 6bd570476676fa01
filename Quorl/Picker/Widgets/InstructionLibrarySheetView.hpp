#pragma once

// The instruction library sheet: "Show archived", one row per saved instruction of the face shown
// (name, the body's first three lines, and Edit, Duplicate, Archive or Restore, Delete, ↑), and
// Import… and Export… for the whole collection. The rows follow the store's list; every action is
// `InstructionLibrary`'s.

#include "Quorl/Picker/InstructionLibrary.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace quorl {

class SheetFrameView;
class Workspace;

class InstructionLibrarySheetView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int sheetWidth = 540;
  static constexpr int sheetHeight = 480;

  // `close` dismisses the sheet (the window's panel is cleared).
  InstructionLibrarySheetView(std::shared_ptr<Workspace> workspace, std::function<void()> close,
                              QWidget* parent = nullptr);
  ~InstructionLibrarySheetView() override;

  InstructionLibrary& model() { return model_; }
  SheetFrameView& frame() const { return *frame_; }
  QCheckBox& showArchived() const { return *showArchived_; }
  QPushButton& importButton() const { return *import_; }
  QPushButton& exportButton() const { return *export_; }
  // One widget per listed instruction, in order; their object names are the identifiers.
  const std::vector<QWidget*>& rows() const { return rows_; }
  // The button of a row by its text ("Edit", "Duplicate", "Archive", "Restore", "Delete", "↑").
  QAbstractButton* button(const std::string& instruction, const QString& text) const;

  QSize sizeHint() const override;

 private:
  void rebuild();
  QWidget* row(const Instruction& instruction);

  std::shared_ptr<Workspace> workspace_;
  InstructionLibrary model_;
  SheetFrameView* frame_;
  QCheckBox* showArchived_;
  QWidget* list_;
  QVBoxLayout* listColumn_;
  QPushButton* import_;
  QPushButton* export_;
  std::vector<QWidget*> rows_;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
