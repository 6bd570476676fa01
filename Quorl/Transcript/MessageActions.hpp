#pragma once

// What the buttons of a message's action bar show and do. Each action goes to the workspace
// topic that owns it; a thrown error becomes the window's notice and nothing else changes.

#include "Quorl/Transcript/MessageRow.hpp"

#include <string>
#include <string_view>

namespace quorl {

class Workspace;

namespace MessageActions {

// The symbol of a button ("doc.on.doc", "pencil", "arrow.clockwise", "stop.fill", "ellipsis").
std::string_view symbol(MessageRow::Action action);
// The tooltip, which is also the accessibility label.
std::string tooltip(MessageRow::Action action, const Message& node);

// Runs a button's action for the node; `more` opens the menu, which the view does.
void perform(Workspace& window, const Message& node, MessageRow::Action action);

// The action bar's and the menus' retry: the run of the node again with its run's recipe, or the
// models drawer when that recipe has no models left. Nothing in the Trash.
void retry(Workspace& window, const Message& node);
// Collapses (false) or expands (true) a long prompt.
void setExpanded(Workspace& window, const std::string& messageID, bool expanded);

} // namespace MessageActions

} // namespace quorl
