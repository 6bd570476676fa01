// Chat links arrive from anywhere a user clicks: any text either reads as a link or as none, and
// a link read back from its own text is the same link.

#include "QuorlCore/Model/ChatLink.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<quorl::ChatLink> link = quorl::ChatLink::parse(text);
  if (!link) return 0;
  if (quorl::ChatLink::parse(link->string()) != link) std::abort();
  return 0;
}
