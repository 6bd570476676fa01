/*
 * Builds a deterministic name, so the same kind and the same parts in the same order give the same
 * result.
 */
#include "QuorlCore/Store/RecordName.hpp"

#include "QuorlCore/Platform/Crypto.hpp"

namespace quorl {

std::string recordName(std::string_view kind, const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::string_view part : parts) {
    // "a","bc" joins as "1:a2:bc", but "ab","c" as "2:ab1:c".
    joined += std::to_string(part.size());
    joined.push_back(':');
    joined += part;
  }
  std::string name(kind);
  name.push_back('-');
  name += sha256Hex(joined);
  return name;
}

} // namespace quorl
