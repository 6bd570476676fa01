#pragma once

// The decisions of the application's end: whether closing the last window quits, and securing
// what exists only in memory before the process may end. Toolkit-free; the delegate asks the user
// and ends the event loop.

#include <string_view>

namespace quorl {

class Workspace;
class WorkspaceStore;

// The alert shown when securing fails at quit: the error's sentence, this text and two buttons.
inline constexpr std::string_view unsavedEditsText = "Quorl has unsaved edits in memory.";
inline constexpr std::string_view keepOpenButton = "Keep Open";
inline constexpr std::string_view discardAndQuitButton = "Discard & Quit";

// Closing the last window quits unless the menu-bar item keeps the application running; without
// a workspace there is nothing to keep running for.
bool quitsAfterLastWindowClosed(const Workspace* current);

// Secures everything held only in memory, stopping at the first failure, which it throws: drafts
// open in an outside editor are read back into their windows, every window's draft and reading
// place is saved, chats deleted for good and still being removed are removed, and the run engine
// quits (each running reply is written interrupted, then
// every held write is retried). A reply whose write fails stays held in memory and is retried
// every 2 s if the user keeps the application open, so nothing is lost by asking.
void saveBeforeQuit(WorkspaceStore& store);

} // namespace quorl
