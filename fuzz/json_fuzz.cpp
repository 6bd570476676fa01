// The JSON parser on any bytes: it accepts a document or refuses it with JSONError, and what it
// accepts reads back the same from each writer's output.

#include "QuorlCore/Platform/JSON.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quorl::JSONValue value;
  try {
    value = quorl::parseJSON(text);
  } catch (const quorl::JSONError&) {
    return 0;
  }
  for (const std::string& written : {quorl::encodeJSON(value), quorl::canonicalJSON(value)}) {
    try {
      if (!(quorl::parseJSON(written) == value)) std::abort();
    } catch (const quorl::JSONError&) {
      std::abort();
    }
  }
  return 0;
}
