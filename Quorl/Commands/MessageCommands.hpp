#pragma once

// Tagging and hiding the chosen chats, and bringing the tag index up to date.
//
// The chosen chats are the open chat while no chat-listing drawer is open. A chat-listing drawer
// chooses from its search results, which arrive with the drawer views; until then such a drawer
// chooses nothing, and the commands say so.

namespace quorl {

class Workspace;

// `tagChats` (hiding false) opens the tags drawer for the chosen chats; `hideChats` hides them.
// Problems become the window's notice.
void tagChats(Workspace& window, bool hiding);

// Reads the library's tag index into the store; throws the library's error.
void reloadTags(Workspace& window);

} // namespace quorl
