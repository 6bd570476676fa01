#pragma once

// What the application does with a command an agent sends through the socket: a send, a listing
// of the chat tools replies may use, or a tag edit on visible chats, each carried out on the main
// queue by the window in front (else the first open one).
//
// Invariants kept here:
// - The handler holds the store weakly: a command that arrives after the store went, with no
//   window open, or through a listener that is no longer the store's, is refused with `reopen`
//   and touches nothing.
// - Sends and tool listings need the store's send grant; tag edits do not. A send carries the
//   grant it was dispatched under, so a grant withdrawn meanwhile refuses it.
// - Tags are reloaded only when the edit changed a chat.

#include "Quorl/Workspace/AgentListener.hpp"
#include "mcp-server/AgentSocketMessages.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class MCPRegistry;
class WorkspaceStore;

// Refusal of a command that found no store, no window or a stale listener.
inline constexpr std::string_view agentReopen = "Reopen Quorl to use this tool.";

// The handler the store's listener runs commands through.
AgentListener::Handler agentCommandHandler(std::weak_ptr<WorkspaceStore> store);

// One line per offered tool: its label, " · ", its server and "/" and its name.
std::vector<std::string> agentToolLines(const MCPRegistry& registry);
// The lines holding `query` (ignoring case as the user's language does; every line for the empty
// query), at most 50 and then how many more matched; "No matching configured chat tools." for
// none.
std::string agentToolListing(const std::vector<std::string>& lines, std::string_view query);

} // namespace quorl
