#pragma once

// Values of one of several cases, written as an object whose one member names the case and holds
// its payload.

#include "QuorlCore/Platform/FunctionRef.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace quorl {

// Finds the member that names a case and hands its payload to `read` with the index of its name in
// `cases`; a failure inside `read` is reported at that member. Members that name no case are
// ignored, so a case this version does not define counts as none; none or more than one naming a
// case fail with "Invalid number of keys found, expected one.".
void readJSONCase(const JSONValue& v, std::span<const std::string_view> cases,
                  FunctionRef<void(std::size_t index, const JSONValue& payload)> read);

} // namespace quorl
