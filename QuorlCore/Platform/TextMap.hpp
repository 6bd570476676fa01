#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorl {

// Hashes texts so maps keyed by std::string can be searched with a string_view, without building
// a string for every lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

} // namespace quorl
