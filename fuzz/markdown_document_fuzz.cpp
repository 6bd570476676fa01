// The Markdown parse on any bytes: a text that is a prefix of a longer buffer, as a stream hands
// over, must parse within its own bytes.

#include "QuorlCore/Rendering/Markdown.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quorl::MarkdownDocument::parse(text);
  return 0;
}
