/*
 * Fills a Qt menu from the message's menu entries, one action for each entry, in the order given.
 */
#include "Quorl/Transcript/Widgets/MessageMenuView.hpp"

#include "Quorl/Workspace/Workspace.hpp"

#include <QMenu>

namespace quorl {

void addMenuEntries(QMenu& menu, const std::vector<MessageMenu::Entry>& entries,
                    std::weak_ptr<Workspace> workspace, const Message& node,
                    std::function<void()> collapse) {
  for (const MessageMenu::Entry& entry : entries) {
    QAction* action = menu.addAction(QString::fromStdString(entry.title));
    // The handler keeps its own copies of the message and the command, so it acts on the message
    // as it was when the menu was filled. If the workspace is gone by then, choosing the item does
    // nothing.
    QObject::connect(action, &QAction::triggered, &menu,
                     [workspace, node, item = entry.item, collapse] {
                       if (auto window = workspace.lock()) {
                         MessageMenu::perform(*window, node, item, collapse);
                       }
                     });
  }
}

void addMessageMenu(QMenu& menu, Workspace& window, const Message& node,
                    const MessageRowWindow& facts, std::function<void()> collapse) {
  addMenuEntries(menu, MessageMenu::items(node, facts, static_cast<bool>(collapse)),
                 window.weak_from_this(), node, std::move(collapse));
}

} // namespace quorl
