#pragma once

// The messages of the agent socket: one command from quorl-mcp to the running application, one
// response back. The application's listener reads and writes these same definitions, so this is
// the one place the wire format is decided.
//
// Invariants kept here:
// - A command is an object with exactly one member naming its case ("send", "listTools",
//   "tagChats"), except a send, which may also be the bare ask; `readJSON(AgentCommand)` tries the
//   cases in that order and falls back to the bare ask, so an object naming several cases reads as
//   the first of them.
// - Optional members are left out when absent and read as absent when missing or null.

#include "QuorlCore/Archive/PortableFile.hpp"
#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorl {

// One prompt an agent asks the application to send.
struct AgentAsk {
  // The label of the application's toggle that lets agents send.
  static constexpr std::string_view setting = "Allow agents to send prompts through Quorl";
  // The refusal an agent gets while that toggle is off.
  static const std::string& disabled();

  std::string prompt;
  std::optional<std::vector<std::string>> models;
  // Written and read as "preset".
  std::optional<std::string> instructionName;
  std::optional<std::string> reasoningEffort;
  std::optional<std::int64_t> outputTokenLimit;
  std::optional<std::vector<std::string>> toolIDs;
  // A message id or a chat link to answer under.
  std::optional<std::string> replyTo;
  AgentSource source;
  std::vector<PortableFile> attachments;

  friend bool operator==(const AgentAsk&, const AgentAsk&) = default;
};

// Adds a tag to chats, or removes it.
struct AgentTagEdit {
  std::string tag;
  std::vector<std::string> chats;
  bool present = true;

  friend bool operator==(const AgentTagEdit&, const AgentTagEdit&) = default;
};

// The chat tools whose listing an agent asks for, selected by a query text.
struct AgentToolQuery {
  std::string query;

  friend bool operator==(const AgentToolQuery&, const AgentToolQuery&) = default;
};

struct AgentCommand {
  std::variant<AgentAsk, AgentToolQuery, AgentTagEdit> payload;

  // Whether a send is written bare: only asks that use none of the newer fields are, so an
  // application that predates them still reads every send it can carry out.
  static bool writesBare(const AgentAsk& ask);

  friend bool operator==(const AgentCommand&, const AgentCommand&) = default;
};

// What a send created.
struct SentExchange {
  std::string chat;
  std::string prompt;
  std::vector<std::string> replies;

  // The long link of the prompt message, without a passage.
  ChatLink link() const;

  friend bool operator==(const SentExchange&, const SentExchange&) = default;
};

// The one answer to a command: the answering side sets one member.
struct AskResponse {
  std::optional<SentExchange> exchange;
  std::optional<std::string> toolList;
  std::optional<std::int64_t> changedChats;
  // A finished sentence saying why the command failed.
  std::optional<std::string> error;

  friend bool operator==(const AskResponse&, const AskResponse&) = default;
};

void writeJSON(JSONWriter& w, const AgentAsk& value);
void readJSON(const JSONValue& v, AgentAsk& out);
void writeJSON(JSONWriter& w, const AgentTagEdit& value);
void readJSON(const JSONValue& v, AgentTagEdit& out);
void writeJSON(JSONWriter& w, const AgentCommand& value);
void readJSON(const JSONValue& v, AgentCommand& out);
void writeJSON(JSONWriter& w, const SentExchange& value);
void readJSON(const JSONValue& v, SentExchange& out);
void writeJSON(JSONWriter& w, const AskResponse& value);
void readJSON(const JSONValue& v, AskResponse& out);

} // namespace quorl
