// The JSON parser on any bytes: it accepts a document or refuses it with JSONError, and what it
// accepts reads back the same from each writer's output. Keeping lone surrogate escapes accepts
// exactly what JSON accepts plus documents with such halves, and changes nothing else.

#include "QuorlCore/Platform/JSON.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quorl::JSONValue value;
  bool kept = false;
  try {
    value = quorl::parseJSON(text, quorl::LoneSurrogates::kept, &kept);
  } catch (const quorl::JSONError&) {
    return 0;
  }
  bool strict = true;
  try {
    if (!(quorl::parseJSON(text) == value)) std::abort();
  } catch (const quorl::JSONError&) {
    strict = false;
  }
  if (strict == kept) std::abort();
  quorl::replaceSurrogates(value);
  for (const std::string& written : {quorl::encodeJSON(value), quorl::canonicalJSON(value)}) {
    try {
      if (!(quorl::parseJSON(written) == value)) std::abort();
    } catch (const quorl::JSONError&) {
      std::abort();
    }
  }
  return 0;
}
