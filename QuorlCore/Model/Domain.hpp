#pragma once

// The small records a conversation is made of: chats, speakers, run states, custom connections,
// fork origins, filing and editor modes. A message itself is in Message.hpp.

#include "QuorlCore/Platform/JSON.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct Chat {
  static constexpr std::string_view untitled = "New chat";

  std::string id;
  std::string title{untitled};
  std::optional<std::int64_t> pin;

  friend bool operator==(const Chat&, const Chat&) = default;
};
void writeJSON(JSONWriter& w, const Chat& chat);
void readJSON(const JSONValue& v, Chat& chat);
// Writes the chat's members into an object another record is writing (an editor embeds them).
void writeChatMembers(JSONObjectWriter& o, const Chat& chat);
void readChatMembers(const JSONObjectReader& r, Chat& chat);

enum class Role { user, assistant, system };
void writeJSON(JSONWriter& w, Role role);
void readJSON(const JSONValue& v, Role& role);
// The stored text of a role, and the role a stored text names (none for an unknown text).
std::string_view name(Role role);
std::optional<Role> roleNamed(std::string_view text);

enum class RunState {
  queued,
  awaitingTool,
  truncated,
  streaming,
  complete,
  stopped,
  failed,
  interrupted
};
void writeJSON(JSONWriter& w, RunState state);
void readJSON(const JSONValue& v, RunState& state);
std::string_view name(RunState state);
std::optional<RunState> runStateNamed(std::string_view text);

constexpr bool isActive(RunState s) {
  return s == RunState::queued || s == RunState::awaitingTool || s == RunState::streaming;
}
constexpr bool endedEarly(RunState s) {
  return s == RunState::truncated || s == RunState::stopped || s == RunState::failed ||
         s == RunState::interrupted;
}
// The title of the action that runs a reply again.
constexpr std::string_view repeatTitle(RunState s) {
  return endedEarly(s) ? "Retry" : "Run Again";
}

// The editing mode of the composer's modal editor.
enum class Mode { insert, normal, visual, line };
void writeJSON(JSONWriter& w, Mode mode);
void readJSON(const JSONValue& v, Mode& mode);

// Filed normally or in the Trash. Reading is lenient: any text but "trash" reads as active.
enum class ChatStatus { active, trash };
void writeJSON(JSONWriter& w, ChatStatus status);
void readJSON(const JSONValue& v, ChatStatus& status);

// Where a forked chat came from.
struct Origin {
  std::string chat;
  std::string message;
  std::string copied;

  friend bool operator==(const Origin&, const Origin&) = default;
};
void writeJSON(JSONWriter& w, const Origin& origin);
void readJSON(const JSONValue& v, Origin& origin);

// A custom service that speaks the OpenAI-compatible chat API.
struct ChatConnection {
  std::string id;
  std::string name;
  std::string baseURL;
  std::optional<bool> removed;

  // The secret-store service under which the application keeps the connections' keys.
  static constexpr std::string_view keyService = "local.vrek.quorl.endpoint";

  // A fresh identifier for a new connection.
  static ChatConnection make(std::string name, std::string baseURL);

  // http or https, a non-empty host, and no user, password, query or fragment.
  bool validAddress() const;
  // "@" + id + "/" + model: how the rest of the system names one of this service's models.
  std::string qualified(std::string_view model) const;

  friend bool operator==(const ChatConnection&, const ChatConnection&) = default;
};
void writeJSON(JSONWriter& w, const ChatConnection& connection);
void readJSON(const JSONValue& v, ChatConnection& connection);

// The label of a model among the custom connections: its short name, and for a connection's model
// " · " and the connection's display name ("Unavailable connection" when it is gone).
std::string modelLabel(const std::vector<ChatConnection>& connections, std::string_view model);

// The name of the connection `id`, with the first 8 characters of its identifier in parentheses
// when a connection with another identifier (removed or not) has the same name ignoring case;
// nullopt when there is none.
std::optional<std::string> displayName(const std::vector<ChatConnection>& connections,
                                       std::string_view id);

// Operations over model identifiers: a service identifier ("vendor/model:variant") or a
// connection-qualified one ("@" + connection id + "/" + model).
namespace ModelID {
struct Custom {
  std::string connection;
  std::string model;
  friend bool operator==(const Custom&, const Custom&) = default;
};
std::optional<Custom> custom(std::string_view id);
// The model name to send to the service.
std::string wire(std::string_view id);
std::string shortName(std::string_view id);
bool isBatch(std::string_view id, std::optional<std::string_view> name = std::nullopt);
} // namespace ModelID

// What the chat list shows of a chat.
struct ChatSummary {
  std::string prompt;
  std::vector<std::string> models;

  friend bool operator==(const ChatSummary&, const ChatSummary&) = default;
};

} // namespace quorl
