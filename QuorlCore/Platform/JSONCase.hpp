#pragma once

// Values of one of several cases, written as an object whose one member names the case and holds
// its payload.

#include "QuorlCore/Platform/JSON.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace quorl {

// The member that names a case, with the index of its name in `cases`. Members that name no case
// are ignored, so a case this version does not define counts as none; none or more than one
// naming a case fail with "Invalid number of keys found, expected one.".
struct JSONCase {
  std::size_t index = 0;
  const JSONMember* member = nullptr;
};
JSONCase readJSONCase(const JSONValue& v, std::span<const std::string_view> cases);

} // namespace quorl
