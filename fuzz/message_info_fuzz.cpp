// A message's stored details on any bytes: the quick reader straight from the text and the reader
// through the document tree give the same value, or refuse with the same sentence.

#include "FuzzCheck.hpp"
#include "QuorlCore/Model/MessageInfoText.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Reading {
  std::optional<quorl::MessageInfo> value;
  std::string error;
};

template <class Read> Reading reading(Read read) {
  Reading result;
  try {
    result.value = read();
  } catch (const quorl::JSONError& error) {
    result.error = error.what();
  }
  return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Reading straight = reading([&] { return quorl::decodeMessageInfo(text); });
  const Reading tree = reading([&] { return quorl::decodeJSON<quorl::MessageInfo>(text); });
  quorl::fuzzing::check(straight.value == tree.value);
  quorl::fuzzing::check(straight.error == tree.error);
  return 0;
}
