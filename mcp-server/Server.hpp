#pragma once

// The MCP server of quorl-mcp: one line of input in, at most one JSON-RPC 2.0 response out. It
// speaks MCP two ways: after a classic "initialize" handshake, or with the protocol version in
// each request's "_meta". Only faults of the envelope, the version, the handshake and the tool
// name are JSON-RPC errors; whatever goes wrong inside a tool is a result with "isError": true.

#include "QuorlCore/Platform/JSON.hpp"
#include "mcp-server/ReaderPages.hpp"
#include "mcp-server/ToolDispatch.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class Server {
 public:
  static constexpr std::string_view modern = "2026-07-28";
  static constexpr std::array<std::string_view, 4> handshake{"2025-11-25", "2025-06-18",
                                                             "2025-03-26", "2024-11-05"};
  static constexpr std::string_view instructions =
      "Use Quorl to find past conversations. Link the chat title to the cited passage or turn "
      "when available. Use list_tags and tag_chats when the user asks to organize chats. Use "
      "send_prompt to send a new prompt with the user\u2019s permission.";
  static constexpr std::string_view originChatKey = "quorl.local/originChat";

  Server(std::optional<std::filesystem::path> file, ToolRunner tools,
         std::string program = "quorl-mcp");
  // Over a dispatch linked into this program, as the tests and benchmarks serve. Inline, so that
  // the program itself, which runs its tools from a module, does not link them.
  explicit Server(std::optional<std::filesystem::path> file,
                  ToolDispatch dispatch = ToolDispatch::standard(),
                  std::string program = "quorl-mcp")
      : Server(std::move(file),
               ToolRunner(
                   [dispatch = std::move(dispatch)](const ToolRequest& call, ToolContext& context) {
                     return dispatch.run(call, context);
                   }),
               std::move(program)) {}

  // The response to one line, or none for a notification.
  std::optional<JSONObject> receive(std::string_view line);
  // The same, as the line to write (without its line end).
  std::optional<std::string> respond(std::string_view line);

  const std::optional<AgentSource>& client() const { return context_.client; }
  PageCache& pages() { return pages_; }

  // {"name": "quorl-mcp", "version": "0.2"}
  static JSONObject info();

 private:
  ToolRunner tools_;
  PageCache pages_;
  ToolContext context_;
};

} // namespace quorl
