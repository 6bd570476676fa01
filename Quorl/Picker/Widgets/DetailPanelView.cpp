/*
 * Turns a panel name and the workspace's open tree into the widget that fills the detail panel.
 * `make` asks `DetailPanel::content` what there is to show, gives null when that is nothing, and
 * otherwise puts the one matching view in a column without margins, so that the child decides the
 * panel's size and look.
 */
#include "Quorl/Picker/Widgets/DetailPanelView.hpp"

#include "Quorl/Picker/DetailPanel.hpp"
#include "Quorl/Picker/Widgets/InstructionLibrarySheetView.hpp"
#include "Quorl/Transcript/Widgets/ReplyChecklistView.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Platform/Overloaded.hpp"

#include <QVBoxLayout>

namespace quorl {

DetailPanelView* DetailPanelView::make(std::shared_ptr<Workspace> workspace,
                                       const std::string& panel, std::function<void()> dismiss,
                                       QWidget* parent) {
  DetailPanel::Content content = DetailPanel::content(panel, workspace->tree().get());
  if (std::holds_alternative<DetailPanel::Nothing>(content)) return nullptr;
  auto* view = new DetailPanelView(parent);
  view->setObjectName("detailPanel");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  // The visitor needs an arm for `Nothing` to cover the variant, though the return above has
  // already ruled that case out.
  view->shown_ =
      std::visit(Overloaded{
                     [](DetailPanel::Nothing&) -> QWidget* { return nullptr; },
                     [&](DetailPanel::Checklist& checklist) -> QWidget* {
                       // The groups and the current item are moved out of the local `content`,
                       // which is not read again.
                       return new ReplyChecklistView(*workspace, std::move(checklist.groups),
                                                     std::move(checklist.current), dismiss, view);
                     },
                     [&](DetailPanel::Library&) -> QWidget* {
                       return new InstructionLibrarySheetView(workspace, dismiss, view);
                     },
                 },
                 content);
  column->addWidget(view->shown_);
  return view;
}

QSize DetailPanelView::sizeHint() const {
  return shown_ ? shown_->sizeHint() : QSize();
}

} // namespace quorl
