// Where a long reply's tail is parsed on its own before the whole: on any bytes the cut lies inside
// the text, on a line start after a blank line, and the tail parses on its own. Where there is no
// cut, the plain tail shown instead is no longer than asked and holds neither NULs nor carriage
// returns.

#include "Quorl/Passage/MarkdownSections.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "fuzz/FuzzCheck.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  using fuzzing::check;
  if (size < 2) return 0;
  // The first byte picks how long a tail is asked for.
  const std::size_t tail = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto cut = MarkdownSections::previewCut(text, tail);
  if (!cut) {
    const std::string shown = MarkdownSections::plainTail(text, tail);
    // A NUL grows from one byte to three; nothing else grows.
    const auto nuls = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
    check(shown.size() <= std::min(tail, text.size()) + 2 * nuls);
    check(shown.find('\0') == std::string::npos && shown.find('\r') == std::string::npos);
    return 0;
  }
  check(*cut > 0 && *cut < text.size());
  // The line above the cut is blank.
  check(text[*cut - 1] == '\n');
  const std::size_t above = *cut >= 2 ? text.rfind('\n', *cut - 2) : std::string_view::npos;
  const std::size_t from = above == std::string_view::npos ? 0 : above + 1;
  check(text.substr(from, *cut - 1 - from).find_first_not_of(" \t\r") == std::string_view::npos);
  // The tail parses on its own. Its blocks are not held to equal the whole text's last ones: with
  // unbalanced formula delimiters the two can read differently, and the preview is replaced by the
  // whole parse once that is done.
  const auto alone = MarkdownDocument::parse(text.substr(*cut));
  check(!alone.empty());
  return 0;
}
