/*
 * Binds the search, listing and attachment tools to code that reads the library, and the prompt,
 * chat tool and tagging tools to code that asks the running application. The two socket tools
 * defined here share one helper that sends a command and waits for its response, and both turn a
 * response without the expected field into an AppError. Attachments have a handler of their own
 * because they yield either one finished item or text that must be paged.
 */
#include "mcp-server/ListingsDispatch.hpp"

#include "mcp-server/AgentSocket.hpp"
#include "mcp-server/AgentSocketMessages.hpp"
#include "mcp-server/AgentSocketSend.hpp"
#include "mcp-server/Listings.hpp"
#include "mcp-server/SearchChats.hpp"

namespace quorl {

namespace {

// Each call opens its own connection, so no response can be mistaken for that of another call.
AskResponse exchange(const std::filesystem::path& library, std::string_view unavailable,
                     const AgentCommand& command) {
  auto connection = AskSocket::connected(library, unavailable);
  connection->send(command);
  return connection->receive<AskResponse>();
}

JSONObject attachment(Library& library, const ToolRequest& call, PageCache& pages) {
  // A missing id is looked up as an empty string, leaving the refusal to the lookup.
  AttachmentReading reading =
      Listings(library).readAttachment(stringMember(call.arguments, "id").value_or(""));
  // A reading that returns holds exactly one of item and text, so without an item the text can be
  // dereferenced unchecked.
  if (reading.item) return std::move(*reading.item);
  std::vector<std::string> text = pagesOf({SearchEntry{std::move(*reading.text), {}, false}});
  // An empty file still answers with one (empty) page.
  if (text.empty()) text.emplace_back();
  return pages.start(std::move(text), call.signature);
}

} // namespace

ToolAnswer listChatTools(const ToolRequest& call, const std::filesystem::path& library) {
  const AskResponse response =
      exchange(library, AgentAsk::disabled(),
               AgentCommand{AgentToolQuery{stringMember(call.arguments, "query").value_or("")}});
  // The presence of the list marks success, even if it is empty; otherwise the application's own
  // error is preferred to the general hint.
  if (response.toolList) return ToolAnswer{textContent(*response.toolList), std::nullopt};
  throw AppError(response.error.value_or("Reopen the updated Quorl app to list chat tools."));
}

ToolAnswer tagChats(const ToolRequest& call, const std::filesystem::path& library) {
  constexpr std::string_view outdated = "Reopen the updated Quorl app to tag chats.";
  AgentTagEdit edit;
  edit.tag = stringMember(call.arguments, "tag").value_or("");
  // Only the exact word "remove" takes the tag away; any other action, or none, adds it.
  edit.present = stringMember(call.arguments, "action").value_or("") != "remove";
  if (const JSONValue* chats = call.arguments.find("chats"); chats && chats->array()) {
    for (const JSONValue& chat : *chats->array()) {
      if (!chat.string()) continue;
      // "current" stands for the chat the call came from. Without such a chat the word is passed
      // on unchanged.
      edit.chats.push_back(*chat.string() == "current" && call.originChat ? *call.originChat
                                                                          : *chat.string());
    }
  }
  const AskResponse response = exchange(library, outdated, AgentCommand{std::move(edit)});
  // Zero is a valid result, not a failure: 0 gives "0 chats changed." and 1 gives "1 chat
  // changed."
  if (!response.changedChats) throw AppError(response.error.value_or(std::string(outdated)));
  const std::int64_t n = *response.changedChats;
  return ToolAnswer{textContent(std::to_string(n) + " chat" + (n == 1 ? "" : "s") + " changed."),
                    std::nullopt};
}

// Paged handlers return all their pages, the reading handler also gets the page cache, and
// forwarded handlers get the context, from which they take the library's path instead of an open
// library.
void registerListingTools(ToolDispatch& dispatch) {
  dispatch.paged(ReaderTool::search, [](Library& library, const ToolRequest& call) {
    return pagesOf(SearchChats(library).entries(call.arguments, call.originChat));
  });
  dispatch.paged(ReaderTool::models, [](Library& library, const ToolRequest& call) {
    return pagesOf(
        Listings(library).modelEntries(stringMember(call.arguments, "query").value_or("")));
  });
  dispatch.paged(ReaderTool::tags, [](Library& library, const ToolRequest&) {
    return pagesOf(Listings(library).tagEntries());
  });
  dispatch.reading(ReaderTool::attachment, attachment);
  dispatch.forwarded(ReaderTool::chatTools,
                     [](const ToolRequest& call, const ToolContext& context) {
                       return listChatTools(call, context.libraryFile());
                     });
  dispatch.forwarded(
      ReaderTool::sendPrompt, [](const ToolRequest& call, const ToolContext& context) {
        // The cache is dereferenced here, so the context must carry one when this tool runs.
        return SendPrompt::run(call, SendPrompt::source(call, context), context.libraryFile(),
                               *context.pages, context.program);
      });
  dispatch.forwarded(ReaderTool::tagChats, [](const ToolRequest& call, const ToolContext& context) {
    return tagChats(call, context.libraryFile());
  });
}

} // namespace quorl
