#pragma once

// The message menu as a Qt menu: built when it opens, each item running its command.

#include "Quorl/Transcript/MessageMenu.hpp"

#include <functional>

class QMenu;

namespace quorl {

class Workspace;

// Adds the entries to `menu`; the window is held only while an item runs.
void addMenuEntries(QMenu& menu, const std::vector<MessageMenu::Entry>& entries,
                    std::weak_ptr<Workspace> workspace, const Message& node,
                    std::function<void()> collapse);
// The "more" button's menu.
void addMessageMenu(QMenu& menu, Workspace& window, const Message& node,
                    const MessageRowWindow& facts, std::function<void()> collapse);

} // namespace quorl
