#pragma once

// The query language every search shares: plain words, quoted phrases, "model:" filters and,
// where the caller allows them, "tag:" filters. It also answers the in-window search over loaded
// messages, and turns its terms into the full-text expressions of a recall search.
//
// Invariants kept here:
// - A full-text expression is built only from quoted tokens: every term and phrase is written
//   between double quotes with its own quotes doubled, so no text of the user reaches FTS5's query
//   syntax. The only operators are the AND, OR and prefix star that `recallPasses` writes.
// - No token carries a control character: they separate words like white space, since a NUL would
//   end the expression early.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/SearchHit.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct SearchQuery {
  std::vector<std::string> words;
  std::vector<std::string> phrases;
  std::vector<std::string> models;
  std::vector<std::string> tags;

  SearchQuery() = default;
  // Never fails. With `tagFilters` false, "tag:" starts an ordinary word.
  explicit SearchQuery(std::string_view text, bool tagFilters = false);

  bool tagsOnly() const {
    return !tags.empty() && words.empty() && phrases.empty() && models.empty();
  }
  // The term an excerpt is placed at: the first phrase, else the first word.
  std::optional<std::string> lead() const;
  // Every word and phrase occurs in the text, ignoring case.
  bool accepts(std::string_view text) const;
  // The message's model contains every model filter, ignoring case.
  bool accepts(const Message& message) const;
  // The in-window hit for a loaded message, with an excerpt around the lead term.
  std::optional<SearchHit> hit(const Message& message, std::string_view chat,
                               std::string_view title) const;

  // One full-text search: a match expression (none lists rows without matching) and whether it
  // asks for only some of the words.
  struct Pass {
    std::optional<std::string> match;
    bool partial = false;
    friend bool operator==(const Pass&, const Pass&) = default;
  };
  // All terms first; with two words or more, any of them as a second pass. `browsing` asks for a
  // pass without expression when nothing is searchable (a role or model filter lists turns).
  std::vector<Pass> recallPasses(bool browsing) const;

  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

} // namespace quorl
