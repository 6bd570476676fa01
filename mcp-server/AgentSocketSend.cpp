/*
 * Carries out one send: gathers files and options into a command, passes it over the socket, and
 * answers with text plus a structured receipt. How a failure is told depends on how far the call
 * got. While the command is being put together it is a plain error; while the response is awaited
 * the error warns that the send may have been accepted; once the receipt exists, a failure to read
 * the library only replaces the transcript with a short note.
 */
#include "mcp-server/AgentSocketSend.hpp"

#include "QuorlCore/Archive/PortableFile.hpp"

#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "mcp-server/AgentSocket.hpp"
#include "mcp-server/AgentSocketMessages.hpp"
#include "mcp-server/ReadChat.hpp"

namespace quorl {

namespace {

// A missing key or a value that is not an array gives none, which leaves the option unset, while
// an empty array gives an empty list. Items that are not strings are skipped, so ["a", 3] reads as
// "a" alone.
std::optional<std::vector<std::string>> texts(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  if (!value || !value->array()) return std::nullopt;
  std::vector<std::string> result;
  for (const JSONValue& item : *value->array()) {
    if (item.string()) result.push_back(*item.string());
  }
  return result;
}

std::string longLink(const std::string& chat, const std::optional<std::string>& message) {
  return ChatLink{chat, message, false, std::nullopt}.string();
}

} // namespace

AgentSource SendPrompt::source(const ToolRequest& call, const ToolContext& context) {
  AgentSource source{"MCP client", std::nullopt};
  // A per-request call without client info keeps the generic name; it does not borrow the client
  // of the handshake.
  if (call.perRequest) {
    if (const JSONValue* info = call.meta.find("io.modelcontextprotocol/clientInfo");
        info && info->object()) {
      source.name = stringMember(*info->object(), "name").value_or("MCP client");
      source.cwd = stringMember(*info->object(), "cwd");
    }
  } else if (context.client) {
    source = *context.client;
  }
  if (auto cwd = stringMember(call.meta, "cwd")) source.cwd = std::move(cwd);
  return source;
}

ToolAnswer SendPrompt::run(const ToolRequest& call, const AgentSource& source,
                           const std::filesystem::path& library, PageCache& pages,
                           std::string_view program) {
  const JSONObject& arguments = call.arguments;
  const std::optional<std::string> cwd =
      stringMember(arguments, "cwd") ? stringMember(arguments, "cwd") : source.cwd;
  // Relative attachment paths are joined to this directory. Were it relative too, the result would
  // depend on the folder the server happens to run in.
  if (cwd && !cwd->starts_with("/")) throw AppError("cwd needs an absolute directory path");

  AgentAsk ask;
  std::size_t total = 0;
  for (const char* key : {"images", "files"}) {
    const bool picture = std::string_view(key) == "images";
    for (const std::string& named : texts(arguments, key).value_or(std::vector<std::string>{})) {
      std::filesystem::path path = named;
      if (path.is_relative())
        path = (cwd ? std::filesystem::path(*cwd) : std::filesystem::current_path()) / path;
      path = path.lexically_normal();
      // Opened once, non-blocking, and checked on that descriptor: a FIFO never blocks the server.
      std::optional<PortableFile> file = PortableFile::read(path);
      // A file with a kind is not a picture, so it is refused under "images", whereas "files"
      // takes both sorts.
      if (!file || (picture && file->kind)) {
        throw AppError("Couldn't read " + named + " as " +
                       (picture ? "a picture" : "a supported attachment"));
      }
      // The sum runs over both lists: 30,000,000 bytes of images and as many of files are refused
      // together, though either would pass alone.
      total += file->data.size();
      if (total > attachmentBudget) {
        throw AppError("The attachments exceed the socket request limit of 64 MiB encoded");
      }
      ask.attachments.push_back(std::move(*file));
    }
  }
  ask.prompt = stringMember(arguments, "prompt").value_or("");
  ask.models = texts(arguments, "models");
  ask.instructionName = stringMember(arguments, "instruction_name");
  ask.reasoningEffort = stringMember(arguments, "reasoning_effort");
  if (const JSONValue* limit = arguments.find("max_output_tokens"); limit && limit->number()) {
    ask.outputTokenLimit = limit->number()->int64();
  }
  ask.toolIDs = texts(arguments, "tool_ids");
  ask.replyTo = stringMember(arguments, "reply_to");
  ask.source = AgentSource{source.name, cwd};

  auto connection = AskSocket::connected(library);
  connection->send(AgentCommand{std::move(ask)});
  AskResponse response;
  try {
    response = connection->receive<AskResponse>();
  } catch (const AppError& error) {
    throw AppError("Quorl may have accepted this send. Check search_chats before sending again. " +
                   error.message());
  }
  // The rest needs only the library, so the connection is not held open during the wait for
  // replies, 30 seconds unless the call says otherwise.
  connection.reset();
  if (!response.exchange) throw AppError(response.error.value_or("Quorl returned no exchange"));
  const SentExchange& sent = *response.exchange;

  JSONArray replies;
  for (const std::string& reply : sent.replies) replies.emplace_back(longLink(sent.chat, reply));
  // Built before the library is opened, so that both the normal answer and the fallback below can
  // return it.
  JSONObject receipt{{"chat", longLink(sent.chat, std::nullopt)},
                     {"prompt", sent.link().string()},
                     {"replies", std::move(replies)}};

  try {
    std::unique_ptr<Library> reader = openReader(library, program);
    std::int64_t wait = 30;
    if (const JSONValue* seconds = arguments.find("wait_seconds"); seconds && seconds->number()) {
      wait = seconds->number()->int64().value_or(30);
    }
    const std::string link = ChatLinks(*reader).publicLink(sent.chat, sent.prompt).string();
    // The signature a later read_chat of this link has, origin chat included, so its cursor
    // continues this reading.
    std::string signature =
        ToolRequest::signatureOf(ReaderTool::chat, JSONObject{{"chat", link}}, call.originChat);
    const std::vector<std::string> still =
        ReadChat::waitForReplies(*reader, sent.chat, sent.prompt, wait);
    std::string result = reader->transaction([&] {
      std::string head = link;
      if (!still.empty()) {
        head += "\nStill arriving: ";
        // Names at most eight replies; with ten outstanding, the last two go unlisted.
        for (std::size_t i = 0; i < still.size() && i < 8; ++i) head += (i ? ", " : "") + still[i];
        head += ". Use read_chat on this link with wait_seconds to wait again.";
      }
      std::vector<std::string> chatPages = ReadChat::pages(*reader, JSONObject{{"chat", link}});
      pages.checkVisibility(*reader);
      if (chatPages.size() > 1) {
        head += "\nContinue with read_chat using this link as chat and the next cursor.";
      }
      const JSONObject first = pages.start(std::move(chatPages), std::move(signature));
      const std::string& page = *first.find("text")->string();
      // The head, two line ends and the page must fit in 32,768 bytes together. Otherwise the link
      // stands alone with a pointer to read_chat, and the notes in the head are dropped as well.
      if (head.size() + 2 + page.size() <= 32768) return head + "\n\n" + page;
      return link + "\nRead this link with read_chat for the transcript.";
    });
    return ToolAnswer{textContent(std::move(result)), std::move(receipt)};
  } catch (const std::exception& failure) {
    // An answer and not an exception, since the prompt has been sent by now and an error could
    // lead the agent to send it twice.
    return ToolAnswer{textContent("Sent · " + sent.link().string() +
                                  "\nKeep this receipt and use read_chat for the reply. " +
                                  failure.what()),
                      std::move(receipt)};
  }
}

} // namespace quorl
