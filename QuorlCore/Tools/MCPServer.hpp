#pragma once

// One configured MCP tool server: a local command spoken to over stdin and stdout, or a Streamable
// HTTP endpoint.
//
// Invariants kept here:
// - A definition is checked by validate() before it is saved and again before it is connected;
//   validation never changes it.
// - Function names (functionName) hold only ASCII letters, digits, "-" and "_", at most `limit`
//   of them, cut on Unicode scalars before anything is replaced.
// - Credential values are never part of the definition: `keys` names them, the registry keeps
//   the values.

#include "QuorlCore/Model/ToolRecords.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

using MCPValues = std::map<std::string, std::string>;

struct MCPServer {
  enum class Kind { stdio, http };

  // The guidance the built-in library server gives the model.
  static constexpr std::string_view libraryInstructions =
      "Use Quorl to find past conversations. Link the chat title to the cited passage or turn "
      "when available. Use list_tags and tag_chats when the user asks to organize chats. Use "
      "send_prompt to send a new prompt with the user’s permission.";

  std::string id;
  std::string name;
  Kind kind = Kind::stdio;
  // The executable (stdio) or the URL (http).
  std::string address;
  std::vector<std::string> arguments;
  // Environment variable names (stdio) or header names (http) of the secret values.
  std::vector<std::string> keys;
  bool trustReadOnly = false;
  std::vector<MCPTool> catalog;
  std::optional<std::string> instructions;
  std::optional<bool> bundledLibrary;
  // An opaque stamp only the registry sets; every offered tool carries it.
  std::optional<std::string> localBinding;

  // A definition with a fresh identifier, named and reached as given. The built-in library
  // server gets libraryInstructions.
  static MCPServer make(std::string id, std::string name, Kind kind, std::string address,
                        std::vector<std::string> arguments = {}, std::vector<std::string> keys = {},
                        bool trustReadOnly = false, std::vector<MCPTool> catalog = {},
                        std::optional<bool> bundledLibrary = std::nullopt);

  bool isBundledLibrary() const { return bundledLibrary.value_or(false); }

  // The tool identifiers selected by default: the built-in library server's search_chats and
  // read_chat, every tool of any other server.
  std::vector<std::string> initialToolIDs() const;
  // One offered tool per catalogue tool, in catalogue order.
  std::vector<OfferedTool> offered() const;

  // Whether `text` is a non-empty HTTP field name (RFC 9110 token characters only).
  static bool headerName(std::string_view text);
  // The first `limit` Unicode scalars of `text`, each ASCII letter, digit or "-" kept and every
  // other scalar replaced by "_".
  static std::string functionName(std::string_view text, std::size_t limit);

  // Throws AppError with the first rule the definition breaks together with its secret values.
  void validate(const MCPValues& values) const;

  friend bool operator==(const MCPServer&, const MCPServer&) = default;
};

void writeJSON(JSONWriter& w, const MCPServer::Kind& kind);
void readJSON(const JSONValue& v, MCPServer::Kind& kind);
void writeJSON(JSONWriter& w, const MCPServer& server);
void readJSON(const JSONValue& v, MCPServer& server);

} // namespace quorl
