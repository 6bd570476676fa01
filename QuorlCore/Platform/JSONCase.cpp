/*
 * Picks the one member of an object whose key is a known case name and runs the caller's reader on
 * its payload.
 */
#include "QuorlCore/Platform/JSONCase.hpp"

namespace quorl {

void readJSONCase(const JSONValue& v, std::span<const std::string_view> cases,
                  FunctionRef<void(std::size_t index, const JSONValue& payload)> read) {
  const JSONObject* object = v.object();
  if (!object) throwJSONMismatch(v, "an object");
  const JSONMember* found = nullptr;
  std::size_t index = 0;
  int named = 0;
  for (const JSONMember& member : *object) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i] != member.key) continue;
      found = &member;
      index = i;
      ++named;
    }
  }
  // Every match is counted instead of stopping at the first, so two case names are refused; beyond
  // this check found is set.
  if (named != 1) {
    throw JSONError(JSONError::Reason::stated, "Invalid number of keys found, expected one.");
  }
  try {
    read(index, found->value);
  } catch (const JSONError& e) {
    throw e.nested(found->key);
  }
}

} // namespace quorl
