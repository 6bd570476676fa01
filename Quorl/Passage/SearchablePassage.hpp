#pragma once

// Search highlighting of one passage: while the window searches within its chats, every match of
// the search terms (or, when a search hit cites a passage, that passage alone) is painted over a
// copy of the passage's text, and the first highlight's place is reported so that the transcript
// can bring it into view. The passage's own text is never changed.

#include "Quorl/Passage/StyledPassage.hpp"
#include "QuorlCore/Platform/UTF8.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class SearchablePassage {
 public:
  struct Highlighted {
    StyledPassage passage;
    // The first highlight's location: where the transcript scrolls to.
    std::size_t first = 0;
  };

  // Every match of every distinct non-empty term, case- and diacritic-insensitively, each term
  // searched forward from the end of its previous match; in order of location.
  static std::vector<UTF16Range> matches(std::u16string_view text,
                                         const std::vector<std::string>& terms);
  // The ranges to paint: the cited passage's range when a citation is set (the terms are then not
  // highlighted at all), else the terms' matches. Empty without terms.
  static std::vector<UTF16Range> ranges(std::u16string_view text,
                                        const std::vector<std::string>& terms,
                                        const std::optional<RenderedPassage>& citation,
                                        const std::vector<int>& order);
  // The passage painted with the highlight colour over `ranges`; none when nothing matched.
  static std::optional<Highlighted> highlighted(const StyledPassage& passage,
                                                const std::vector<std::string>& terms,
                                                const std::optional<RenderedPassage>& citation,
                                                const std::vector<int>& order);
  static PassageColor highlightColor() { return PassageColor::of(Palette::Role::accent, 0.3); }
};

} // namespace quorl
