#pragma once

// Tagging and hiding the chosen chats, and bringing the tag index up to date.
//
// The chosen chats are the open chat while no chat-listing drawer is open. A chat-listing drawer
// chooses from its search results, which arrive with the drawer views; until then such a drawer
// chooses nothing, and the commands say so.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;
struct CommandWindow;

// A fenced block of a message's Markdown (one with a language, also an empty one).
struct FencedCode {
  std::string language;
  std::string text;
  friend bool operator==(const FencedCode&, const FencedCode&) = default;
};
std::vector<FencedCode> codeBlocks(std::string_view markdown);
// The chooser's item for block `number` (from 1): the number, the language and the block's first
// non-empty line cut to 64 characters, two spaces apart.
std::string codeBlockItem(std::size_t number, const FencedCode& block);

// `copyCode`: copies the cursor message's only code block, or the one the user chooses.
void copyCodeBlock(Workspace& window, const CommandWindow& around);

// `tagChats` (hiding false) opens the tags drawer for the chosen chats; `hideChats` hides them.
// Problems become the window's notice.
void tagChats(Workspace& window, bool hiding);

// Reads the library's tag index into the store; throws the library's error.
void reloadTags(Workspace& window);

} // namespace quorl
