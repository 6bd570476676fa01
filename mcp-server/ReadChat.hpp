#pragma once

// read_chat: which chat and turn a call names, its pages of text, and the wait for replies that
// are still being written. Only chats agents may read (not hidden, not in the Trash) resolve, and
// only messages outside pruned branches are read.

#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "mcp-server/ToolDispatch.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Library;

struct ChatTarget {
  std::string id;
  std::string title;
  // The chat's own link, short where the library hands out short links.
  ChatLink link;
  // The message id of the picked turn.
  std::optional<std::string> focus;
  std::optional<PassageAnchor> passage;
};

namespace ReadChat {
// Resolves "chat" (a link, an id or a handle) and "focus" (a turn number or a message id).
ChatTarget target(Library& library, const JSONObject& arguments);
// The pages of a fresh reading: an excerpt around a cited passage, or the chat through
// `ChatReader`.
std::vector<std::string> pages(Library& library, const JSONObject& arguments);

// How the wait sleeps between looks at the library; tests shorten it.
using Sleep = std::function<void(std::chrono::duration<double>)>;
// Polls every 0.2 s until no reply of the turn (a prompt's replies, or the reply itself) is queued
// or streaming, one waits for a tool's approval, or `seconds` have passed. The models of the
// replies still pending.
std::vector<std::string> waitForReplies(Library& library, const std::string& chat,
                                        const std::string& turn, std::int64_t seconds,
                                        const Sleep& sleep = nullptr);
} // namespace ReadChat

// The dispatch's handlers for read_chat.
std::vector<std::string> readChatPages(Library& library, const ToolRequest& call);
// With a positive "wait_seconds", waits for the focused turn's replies before reading;
// "Waiting needs a turn link or a focus." when the call names no turn.
void waitForFocusedReplies(Library& library, const ToolRequest& call);

} // namespace quorl
