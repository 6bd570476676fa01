#pragma once

// Where a validated tool call runs. Reading tools run here, on the library opened read-only for
// the one call and inside one read transaction; the tools that change the library or ask the
// running application are forwarded to it. Each tool's work is a handler registered in
// `ToolDispatch::standard()`; a tool without one answers that this build cannot run it.

#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "mcp-server/ReaderPages.hpp"
#include "mcp-server/ReaderTool.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorl {

class Library;

// One validated "tools/call".
struct ToolRequest {
  ReaderTool tool = ReaderTool::search;
  // The arguments without "cursor".
  JSONObject arguments;
  std::optional<std::string> cursor;
  // The chat a model inside Quorl made the call from.
  std::optional<std::string> originChat;
  // Sorted-keys JSON of [tool name, arguments, origin chat when known]: what a cursor is bound to.
  std::string signature;
  // The request's "_meta" object, and whether it spoke MCP per request rather than after a
  // handshake.
  JSONObject meta;
  bool perRequest = false;

  // The signature of a call: a later call resumes this one's pages only with the same one.
  static std::string signatureOf(ReaderTool tool, const JSONObject& arguments,
                                 const std::optional<std::string>& originChat) {
    JSONArray signature{JSONValue(ReaderTools::name(tool)), JSONValue(arguments)};
    if (originChat) signature.emplace_back(*originChat);
    return sortedJSON(JSONValue(std::move(signature)));
  }
};

// What a call may reach besides its arguments.
struct ToolContext {
  // The library named on the command line; none for the application's own.
  std::optional<std::filesystem::path> file;
  // The client that completed the handshake, if one did.
  std::optional<AgentSource> client;
  // The program as it was started, for the reconnect advice after an upgrade.
  std::string program = "quorl-mcp";
  PageCache* pages = nullptr;

  // The library file of this call: the one named, or the application's.
  std::filesystem::path libraryFile() const;
};

// The content item of a call, and for a send the receipt that becomes "structuredContent".
struct ToolAnswer {
  JSONObject content;
  std::optional<JSONObject> receipt;
};

// Whatever runs a validated call: a dispatch of this process, or the program's tools module
// (ToolsModule.hpp). Throws with the sentence the agent sees.
using ToolRunner = std::function<ToolAnswer(const ToolRequest&, ToolContext&)>;

// The library at `file`, opened read-only for one call. A missing file and one written by a
// newer build fail with sentences that say what to do.
std::unique_ptr<Library> openReader(const std::filesystem::path& file, std::string_view program);

class ToolDispatch {
 public:
  // Reads inside the call's transaction and returns the content item; paged tools hand their
  // pages to `pages.start(…, call.signature)`.
  using Reading = std::function<JSONObject(Library&, const ToolRequest&, PageCache& pages)>;
  // Runs before the transaction, on the same open library (read_chat's wait for replies).
  using Preparing = std::function<void(Library&, const ToolRequest&)>;
  // Works without the library open: the tools the application answers.
  using Forwarded = std::function<ToolAnswer(const ToolRequest&, const ToolContext&)>;
  // A paged reading from its pages.
  using Paging = std::function<std::vector<std::string>(Library&, const ToolRequest&)>;

  void reading(ReaderTool tool, Reading read, Preparing prepare = nullptr);
  void paged(ReaderTool tool, Paging pages, Preparing prepare = nullptr);
  void forwarded(ReaderTool tool, Forwarded forward);
  bool handles(ReaderTool tool) const;

  // Runs the call; throws AppError with the sentence the agent sees.
  ToolAnswer run(const ToolRequest& call, ToolContext& context) const;

  // Every handler this build has. Register a tool's handler here.
  static ToolDispatch standard();

 private:
  struct ReadingHandler {
    Reading read;
    Preparing prepare;
  };
  std::map<ReaderTool, ReadingHandler> reading_;
  std::map<ReaderTool, Forwarded> forwarded_;
};

} // namespace quorl
