#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// Text in the core is UTF-8 in std::string. Ill-formed input never throws: each maximal ill-formed
// subsequence (Unicode's recommended practice, as ICU does) counts as one U+FFFD everywhere below,
// so lengths, offsets and conversions agree with one another.

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

inline bool isUTF8Continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

namespace detail {
char32_t decodeMultiByte(std::string_view text, std::size_t& pos);
} // namespace detail

// Decodes the code point starting at `pos` (which must be < text.size()) and moves `pos` past it.
// An ill-formed sequence gives U+FFFD.
inline char32_t decodeCodePoint(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  return detail::decodeMultiByte(text, pos);
}

// Calls `f(char32_t)` for each code point of `text` in order.
template <class F> void forEachCodePoint(std::string_view text, F f) {
  std::size_t pos = 0;
  while (pos < text.size()) f(decodeCodePoint(text, pos));
}

// Appends the UTF-8 form of `c`; surrogates and values past U+10FFFF append U+FFFD.
void appendUTF8(std::string& out, char32_t c);

bool isValidUTF8(std::string_view text);
std::string repairUTF8(std::string_view text);

// UTF-16, for the places that count in UTF-16 units (carets, selections, edits).
std::u16string utf16(std::string_view text);
std::string utf8(std::u16string_view text); // lone surrogates become U+FFFD
std::size_t utf16Length(std::string_view text);

// The UTF-16 offset of a byte offset. An offset inside a code point's sequence counts from that
// code point's start; an offset past the end counts the whole text.
std::size_t utf16Offset(std::string_view text, std::size_t byteOffset);

// The byte offset of a UTF-16 offset; nullopt past the end or between the halves of a surrogate
// pair.
std::optional<std::size_t> byteOffset(std::string_view text, std::size_t utf16Offset);

// Grapheme clusters ("characters" as a reader counts them), by ICU's extended rules.
std::size_t graphemeCount(std::string_view text);
// Byte offsets of every cluster boundary, including 0 and text.size().
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// The first `count` clusters (the whole text when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);

// Code-point properties from the Unicode Character Database.
bool isWhiteSpace(char32_t c);           // White_Space property
bool isLetter(char32_t c);               // general category L*
bool isMark(char32_t c);                 // general category M*
bool isDigit(char32_t c);                // general category Nd
bool isSeparatorOrLineBreak(char32_t c); // general category Z*, U+0009...U+000D, U+0085

// Full Unicode case mapping in the root locale, so results never depend on the user's language
// ("I" lowercases to "i" even for Turkish users; "ß" uppercases to "SS").
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// The order of names in a file manager, in the user's locale: case-insensitive, digit runs by
// value ("Theme 2" before "Theme 10"). Negative, zero or positive.
int localizedStandardCompare(std::string_view a, std::string_view b);

// Maps only A-Z; every other byte is kept. For protocol tokens such as schemes and header names.
std::string asciiLowercased(std::string_view text);

} // namespace quorl
