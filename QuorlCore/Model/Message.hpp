#pragma once

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/Crypto.hpp"

#include <optional>
#include <string>

namespace quorl {

// The separator inside run keys and run slots.
inline constexpr char runKeySeparator = '\x1F';

// One turn of a conversation.
struct Message {
  std::string id = newID();
  // Absent for a message at the top of the chat's tree.
  std::optional<std::string> parent;
  Role role = Role::user;
  // The prompt as written, or the reply's Markdown.
  std::string text;
  // For a reply, the model it ran with; empty when there is none.
  std::string model;
  Boxed<Instruction> instruction;
  RunState state = RunState::complete;
  // The error text of a failed reply; empty otherwise.
  std::string error;
  MessageInfo info;

  // Groups sibling replies that repeat one run: model, U+001F, instruction id for a reply; the
  // message's own id for anything else.
  std::string runKey() const;
  // The run under one parent: the parent id (or "root"), U+001F, then the run key.
  std::string runSlot() const;

  friend bool operator==(const Message&, const Message&) = default;
};

void writeJSON(JSONWriter& w, const Message& message);
void readJSON(const JSONValue& v, Message& message);

} // namespace quorl
