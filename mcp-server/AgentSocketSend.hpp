#pragma once

// send_prompt: an agent's prompt, options and files handed to the running application as one
// send, then a first reading of the new exchange. quorl-mcp never writes the library itself.
//
// Invariants kept here:
// - Nothing is sent until every named file has been read and their data fits the socket's limit.
// - Once the command is on its way, no failure invites a blind resend: a lost answer says the send
//   may have happened, and every failure after the exchange arrived still returns the receipt.

#include "mcp-server/ToolDispatch.hpp"

#include <filesystem>

namespace quorl {

namespace SendPrompt {
// The largest total of attachment data a send may carry: three quarters of the socket's limit,
// which leaves room for Base64 and the rest of the command.
inline constexpr std::size_t attachmentBudget = 50'331'648;

// The agent behind a call: the client named in a per-request call's metadata or the handshake's,
// with "cwd" from the metadata taking precedence.
AgentSource source(const ToolRequest& call, const ToolContext& context);

// Sends the call's prompt through the application of `library` and reads the new exchange.
ToolAnswer run(const ToolRequest& call, const AgentSource& source,
               const std::filesystem::path& library, PageCache& pages, std::string_view program);
} // namespace SendPrompt

} // namespace quorl
