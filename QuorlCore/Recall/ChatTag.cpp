/*
 * Converts a chat tag to and from JSON.
 */
#include "QuorlCore/Recall/ChatTag.hpp"

namespace quorl {

// One field list serves writer and reader, so both directions use the same names in the same
// order.
constexpr auto chatTagFields = [](auto&& f, auto& tag) {
  f.field("id", tag.id).field("name", tag.name).field("hidden", tag.hidden).field("key", tag.key);
};

void writeJSON(JSONWriter& w, const ChatTag& tag) {
  chatTagFields(JSONObjectWriter(w), tag);
}
void readJSON(const JSONValue& v, ChatTag& tag) {
  chatTagFields(JSONObjectReader(v), tag);
}

} // namespace quorl
