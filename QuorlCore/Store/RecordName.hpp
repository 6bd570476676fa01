#pragma once

// The one naming rule of replicated records. It sits here, below the record value itself
// (Replica/ReplicaRecord.hpp), because the turn inbox keys waiting turns by it too.

#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// The kind, "-", and the SHA-256 of the parts, each written as its UTF-8 byte count, ":" and
// the text. Counting the bytes keeps the parts "a","bc" apart from "ab","c".
std::string recordName(std::string_view kind, const std::vector<std::string_view>& parts);

} // namespace quorl
