#pragma once

// Light syntax colouring of fenced code: keywords, comments, strings, numbers and unified-diff
// lines. Languages are word lists and delimiters over one shared line scanner; nothing is parsed.
// Positions are UTF-16 code units, as the code views and exported pages count them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorl::Syntax {

enum class Role { keyword, comment, string, number, addition, deletion };

struct Range {
  std::size_t location = 0;
  std::size_t length = 0;

  std::size_t end() const { return location + length; }
  friend bool operator==(const Range&, const Range&) = default;
};

struct Span {
  Range range;
  Role role = Role::keyword;

  friend bool operator==(const Span&, const Span&) = default;
};

// Transparent hashing, so candidate words are looked up without a string of their own.
struct WordHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view word) const noexcept {
    return std::hash<std::string_view>{}(word);
  }
};
using WordSet = std::unordered_set<std::string, WordHash, std::equal_to<>>;

struct Language {
  WordSet keywords;
  // Coloured as numbers.
  WordSet constants;
  std::vector<std::u16string> lineComments;
  std::optional<std::pair<std::u16string, std::u16string>> blockComment;
  // Strings that close within their line, and strings that may run over several lines.
  std::vector<std::u16string> quotes;
  std::vector<std::u16string> longQuotes;
  // Word characters besides letters, digits and underscore.
  std::u16string wordExtras;
  // A colon directly followed by a word start begins a symbol, coloured as a number.
  bool colonWords = false;
  // Words are lower-cased before the lookups.
  bool anyCase = false;
  // Lines are classified whole as unified-diff lines; every other field plays no part.
  bool unifiedDiff = false;

  // Word lists are single-space separated; `extras` lists the extra word characters.
  Language(std::string_view keywords, std::string_view values = {},
           std::vector<std::string_view> line = {},
           std::optional<std::pair<std::string_view, std::string_view>> block = std::nullopt,
           std::vector<std::string_view> quotes = {}, std::vector<std::string_view> longQuotes = {},
           std::string_view extras = {}, bool colonWords = false, bool anyCase = false);

  // Whether an ASCII unit may begin or continue a word; units above 127 always may.
  bool startsWord(char16_t unit) const { return unit > 127 || (wordClass_[unit] & wordStart); }
  bool continuesWord(char16_t unit) const { return unit > 127 || (wordClass_[unit] & wordPart); }

 private:
  static constexpr std::uint8_t wordStart = 1;
  static constexpr std::uint8_t wordPart = 2;
  std::array<std::uint8_t, 128> wordClass_{};
};

// What the previous line left open.
struct State {
  enum class Kind { code, comment, string };
  Kind kind = Kind::code;
  // The delimiter an open comment or string waits for.
  std::u16string closer;

  friend bool operator==(const State&, const State&) = default;
};

// The language of a fence's info string: its first word (cut at space, tab, "{" or ","), in any
// letter case; none for an unknown or empty name.
const Language* language(std::string_view info);

// The spans of one line of `text`: `range` is the line with its terminator. `state` carries what
// the previous line left open and is updated for the next line. Spans are ascending and disjoint.
std::vector<Span> spans(std::u16string_view text, Range range, const Language& language,
                        State& state);

// The spans of a whole text, line by line from a fresh state. Lines end at a line feed, a
// carriage return (with a line feed after it, one terminator), U+0085, U+2028 or U+2029.
std::vector<Span> highlight(std::u16string_view text, const Language& language);

} // namespace quorl::Syntax
