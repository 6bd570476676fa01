/*
 * Finds where search terms occur in a passage and paints a background over those places in a copy.
 * A citation decides the ranges alone; otherwise each term is looked up in a folded form of the
 * text and its matches are mapped back to UTF-16 offsets of the original. The functions share no
 * state, and sorting the matches is what makes the first one the scroll target.
 */
#include "Quorl/Passage/SearchablePassage.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <set>

namespace quorl {

std::vector<UTF16Range> SearchablePassage::matches(std::u16string_view text,
                                                   const std::vector<std::string>& terms) {
  std::vector<UTF16Range> found;
  const std::set<std::string> distinct(terms.begin(), terms.end());
  if (text.empty() || distinct.empty()) return found;
  const SearchFolded folded = searchFolded(text);
  const std::u16string& haystack = folded.text;
  // Searching "s" in "ß" ends at folded offset 1, moves on to 2 and so covers the one source
  // character.
  const auto sourceEnd = [&](std::size_t end) {
    // A match ending inside one character's folding ("ß" as "ss") takes the whole character;
    // marks the folding dropped after it go with it.
    while (end < haystack.size() && end > 0 && folded.origins[end] == folded.origins[end - 1]) {
      ++end;
    }
    return std::pair(end, end < haystack.size() ? std::size_t{folded.origins[end]} : text.size());
  };
  for (const std::string& term : distinct) {
    if (term.empty()) continue;
    const std::u16string needle = searchFolded(utf16(term)).text;
    // A term of marks alone folds to nothing and matches nowhere.
    if (needle.empty()) continue;
    std::size_t from = 0;
    while (from < haystack.size()) {
      const std::size_t at = haystack.find(needle, from);
      if (at == std::u16string::npos) break;
      const auto [end, sourceStop] = sourceEnd(at + needle.size());
      // A match that starts inside a folding also begins at the whole character, since its units
      // share one origin.
      const std::size_t start = folded.origins[at];
      if (sourceStop > start) found.push_back({start, sourceStop - start});
      // Resuming at the widened end keeps one "ß" from being reported twice for "s".
      from = end;
    }
  }
  std::sort(found.begin(), found.end(), [](UTF16Range a, UTF16Range b) {
    return a.location != b.location ? a.location < b.location : a.length < b.length;
  });
  return found;
}

std::vector<UTF16Range> SearchablePassage::ranges(std::u16string_view text,
                                                  const std::vector<std::string>& terms,
                                                  const std::optional<RenderedPassage>& citation,
                                                  const std::vector<int>& order) {
  if (terms.empty()) return {};
  if (citation) {
    const std::vector<std::int64_t> key(order.begin(), order.end());
    const std::optional<UTF16Range> range = citation->range(text, key);
    // A citation that is not found, or is empty, paints nothing; the terms are no fallback.
    if (!range || range->length == 0) return {};
    return {*range};
  }
  return matches(text, terms);
}

std::optional<SearchablePassage::Highlighted>
SearchablePassage::highlighted(const StyledPassage& passage, const std::vector<std::string>& terms,
                               const std::optional<RenderedPassage>& citation,
                               const std::vector<int>& order) {
  const std::vector<UTF16Range> found = ranges(passage.text(), terms, citation, order);
  if (found.empty()) return std::nullopt;
  Highlighted result{passage, found.front().location};
  const PassageColor color = highlightColor();
  for (const UTF16Range& range : found) {
    // Ranges of different terms may overlap, but setting the same colour again changes nothing.
    // The text keeps its length, so later ranges stay valid.
    result.passage.update(range.location, range.location + range.length,
                          [&](PassageAttributes& attributes) { attributes.background = color; });
  }
  return result;
}

} // namespace quorl
