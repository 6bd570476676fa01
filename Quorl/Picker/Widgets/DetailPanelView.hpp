#pragma once

// The content of the window's detail panel for the panel it holds (`DetailPanel`): the reply
// checklist or the instruction library, each sizing and framing itself. `make` gives none when
// the panel has nothing to show.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace quorl {

class Workspace;

class DetailPanelView : public QWidget {
  Q_OBJECT

 public:
  // `dismiss` closes the sheet (clears the window's panel).
  static DetailPanelView* make(std::shared_ptr<Workspace> workspace, const std::string& panel,
                               std::function<void()> dismiss, QWidget* parent = nullptr);

  // The view shown: a ReplyChecklistView or an InstructionLibrarySheetView.
  QWidget& shown() const { return *shown_; }

  QSize sizeHint() const override;

 private:
  DetailPanelView(QWidget* parent) : QWidget(parent) {}

  QWidget* shown_ = nullptr;
};

} // namespace quorl
