#pragma once

// Names of replicated records. The record value itself (its kinds, payload and stamps) joins this
// when the replica is built; the naming rule comes first because the turn inbox keys by it.

#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct ReplicaRecord {
  // The kind, "-", and the SHA-256 of the parts, each written as its UTF-8 byte count, ":" and
  // the text. Counting the bytes keeps the parts "a","bc" apart from "ab","c".
  static std::string key(std::string_view kind, const std::vector<std::string_view>& parts);
};

} // namespace quorl
