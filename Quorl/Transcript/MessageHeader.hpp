#pragma once

// The actions of a row's header line: opening a chat forked from the message, here or in a new
// window.

#include <string>

namespace quorl {

class Workspace;

namespace MessageHeader {

inline constexpr std::string_view forksTooltip = "Chats forked from this message";
inline constexpr std::string_view instructionTooltip = "Read the instruction used for this reply";
inline constexpr std::string_view compareTooltip = "Compare or collect replies";

// Shows the fork in this window; the chat open here only closes the drawer. A fork no longer in
// the library, and any error, become the window's notice.
void openFork(Workspace& window, const std::string& chat);
// Opens the fork in a new window, when the window can make one.
void openForkInNewWindow(Workspace& window, const std::string& chat);

} // namespace MessageHeader

} // namespace quorl
