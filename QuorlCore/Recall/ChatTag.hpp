#pragma once

// A chat tag as stored, shared between devices and kept in backups.

#include "QuorlCore/Platform/JSON.hpp"

#include <string>

namespace quorl {

// A tag hides every chat carrying it when `hidden` is true. `key` is opaque: carried and compared,
// never interpreted.
struct ChatTag {
  std::string id;
  std::string name;
  bool hidden = false;
  std::string key;

  friend bool operator==(const ChatTag&, const ChatTag&) = default;
};

// {"id", "name", "hidden", "key"}, all four required.
void writeJSON(JSONWriter& w, const ChatTag& tag);
void readJSON(const JSONValue& v, ChatTag& tag);

} // namespace quorl
