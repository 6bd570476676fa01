// Where a long reply's tail is parsed on its own before the whole: on any bytes the cut lies on a
// line start after a blank line, and the tail parsed alone reads as the whole text's last blocks.

#include "Quorl/Passage/MarkdownSections.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "fuzz/FuzzCheck.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  using fuzzing::check;
  if (size < 2) return 0;
  // The first byte picks how long a tail is asked for.
  const std::size_t tail = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto cut = MarkdownSections::previewCut(text, tail);
  if (!cut) return 0;
  check(*cut > 0 && *cut < text.size());
  check(text[*cut - 1] == '\n' && text.substr(0, *cut).find_last_not_of(" \t\r\n") < *cut - 1);
  const auto whole = MarkdownDocument::parse(text);
  const auto alone = MarkdownDocument::parse(text.substr(*cut));
  check(alone.size() <= whole.size());
  const std::size_t first = whole.size() - alone.size();
  for (std::size_t i = 0; i < alone.size(); ++i) {
    check(alone[i].value().text() == whole[first + i].value().text());
    check(alone[i].heading == whole[first + i].heading);
  }
  return 0;
}
