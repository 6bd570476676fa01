#include "QuorlCore/Model/Message.hpp"

namespace quorl {

std::string Message::runKey() const {
  if (role != Role::assistant) return id;
  std::string key = model;
  key.push_back(runKeySeparator);
  if (instruction) key += instruction->id;
  return key;
}

std::string Message::runSlot() const {
  std::string slot = parent ? *parent : std::string("root");
  slot.push_back(runKeySeparator);
  slot += runKey();
  return slot;
}

// One list of keys serves both coding directions: `f` is an object writer or reader.
constexpr auto messageFields = [](auto&& f, auto& m) {
  f.field("id", m.id)
      .field("parent", m.parent)
      .field("role", m.role)
      .field("text", m.text)
      .field("model", m.model)
      .field("instruction", m.instruction)
      .field("state", m.state)
      .field("error", m.error)
      .field("info", m.info);
};

QUORL_JSON_FIELDS(Message, messageFields);

} // namespace quorl
