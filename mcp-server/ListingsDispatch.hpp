#pragma once

// The handlers of the tools that search and list the library and of those the running application
// answers over the agent socket, as the dispatch runs them.

#include "mcp-server/ToolDispatch.hpp"

namespace quorl {

// Registers search_chats, list_models, list_tags and read_attachment, which read the library, and
// send_prompt, list_chat_tools and tag_chats, which the application answers.
void registerListingTools(ToolDispatch& dispatch);

// The tools the application answers, one exchange on the socket of `library` each.
ToolAnswer listChatTools(const ToolRequest& call, const std::filesystem::path& library);
ToolAnswer tagChats(const ToolRequest& call, const std::filesystem::path& library);

} // namespace quorl
