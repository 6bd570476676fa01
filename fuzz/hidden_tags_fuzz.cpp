// Any bytes as the hidden-tags text. Reading fails only for a quote left open, which is exactly
// when the text holds an odd number of whole quote characters. The names it yields, written and
// read again, are the same names; so are the valid names made from the bytes' lines.

#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorl::AppError;
using quorl::ChatTag;

std::vector<std::string> read(std::string_view text) {
  try {
    return ChatTag::parseHiddenList(text);
  } catch (const AppError&) {
    std::abort();
  }
}

void roundTrip(const std::vector<std::string>& names) {
  if (read(ChatTag::hiddenList(names)) != names) std::abort();
}

// The line as a name the tag rules accept, or empty: quotes, control and format characters
// dropped, then trimmed.
std::string validName(std::string_view line) {
  std::string name;
  const std::string text = quorl::repairUTF8(line);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = static_cast<UChar32>(quorl::decodeCodePoint(text, pos));
    const auto type = u_charType(c);
    if (c == '"' || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) continue;
    name.append(text, start, pos - start);
  }
  name = std::string(quorl::trimmedSpace(name));
  try {
    ChatTag{.id = "T", .name = name}.validateName();
  } catch (const AppError&) {
    return {};
  }
  return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::size_t quotes = 0;
  for (std::string_view character : quorl::graphemes(text)) quotes += character == "\"" ? 1 : 0;
  std::vector<std::string> names;
  try {
    names = ChatTag::parseHiddenList(text);
    if (quotes % 2 != 0) std::abort();
  } catch (const AppError& error) {
    if (error.message() != "Close the quoted tag name." || quotes % 2 == 0) std::abort();
  }
  roundTrip(names);

  std::vector<std::string> valid;
  std::set<std::string> folded;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string name = validName(text.substr(start, end - start));
    if (!name.empty() && folded.insert(ChatTag::fold(name)).second) valid.push_back(name);
    start = end + 1;
  }
  roundTrip(valid);
  return 0;
}
