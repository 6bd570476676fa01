#include "Quorl/Workspace/TranscriptPlacement.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace quorl {

namespace placement_detail {

bool isSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

// Half of a surrogate pair is neither: a neighbour outside the Basic Multilingual Plane gets a
// blank.
bool isBlankUnit(char16_t unit) {
  return !isSurrogate(unit) && isSeparatorOrLineBreak(unit);
}

bool endsWordUnit(char16_t unit) {
  return !isSurrogate(unit) &&
         (isSeparatorOrLineBreak(unit) || (U_GET_GC_MASK(unit) & U_GC_P_MASK) != 0);
}

// The UTF-16 end of the character (grapheme cluster) that holds unit `at`.
std::size_t characterEnd(std::string_view text, std::size_t at) {
  std::size_t end = 0;
  // Lazily, so that the rest of a long draft is never segmented.
  forEachGrapheme(text, [&](std::size_t start, std::size_t stop) {
    end += utf16Length(text.substr(start, stop - start));
    return end <= at;
  });
  return end;
}

} // namespace placement_detail

std::optional<TranscriptPlacement> placeTranscript(std::string_view draft, DraftSelection selection,
                                                   std::string_view transcript) {
  const std::string_view trimmed = trimmedSpace(transcript);
  if (trimmed.empty()) return std::nullopt;

  const std::u16string text = utf16(draft);
  const auto n = static_cast<std::int64_t>(text.size());
  std::int64_t at = std::clamp<std::int64_t>(selection.caret.value_or(n), 0, n);
  const std::int64_t replaced =
      std::min(std::max<std::int64_t>(selection.length.value_or(0), 0), n - at);
  if (selection.blockCursor && replaced == 0 && at < n && text[at] != u'\n') {
    at = static_cast<std::int64_t>(
        placement_detail::characterEnd(draft, static_cast<std::size_t>(at)));
  }
  const std::int64_t end = at + replaced;
  const bool leading = at > 0 && !placement_detail::isBlankUnit(text[at - 1]);
  const bool trailing = end < n && !placement_detail::endsWordUnit(text[end]);

  TranscriptPlacement placement;
  placement.range = {static_cast<std::size_t>(at), static_cast<std::size_t>(replaced)};
  if (leading) placement.replacement += ' ';
  placement.replacement += trimmed;
  placement.caret = static_cast<std::size_t>(at) + utf16Length(placement.replacement);
  if (trailing) placement.replacement += ' ';
  return placement;
}

} // namespace quorl
