#include "QuorlCore/Platform/JSONCase.hpp"

namespace quorl {

JSONCase readJSONCase(const JSONValue& v, std::span<const std::string_view> cases) {
  const JSONObject* object = v.object();
  if (!object) throwJSONMismatch(v, "an object");
  JSONCase found;
  int named = 0;
  for (const JSONMember& member : *object) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i] != member.key) continue;
      found = JSONCase{i, &member};
      ++named;
    }
  }
  if (named != 1) {
    throw JSONError(JSONError::Reason::stated, "Invalid number of keys found, expected one.");
  }
  return found;
}

} // namespace quorl
