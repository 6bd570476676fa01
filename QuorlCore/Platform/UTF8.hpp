#pragma once

// The UTF-8 and UTF-16 codec of the core's text, without ICU: what the JSON layer and other
// programs' lowest layers need, so that linking them does not load ICU. Text.hpp (Unicode
// services over ICU) includes it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
struct UTF16Range {
  std::size_t location = 0;
  std::size_t length = 0;
  friend bool operator==(const UTF16Range&, const UTF16Range&) = default;
};
std::u16string utf16(std::string_view text);
std::string utf8(std::u16string_view text); // lone surrogates become U+FFFD
std::size_t utf16Length(std::string_view text);

// The UTF-16 offset of a byte offset. An offset inside a code point's sequence counts from that
// code point's start; an offset past the end counts the whole text.
std::size_t utf16Offset(std::string_view text, std::size_t byteOffset);

// The byte offset of a UTF-16 offset; nullopt past the end or between the halves of a surrogate
// pair.
std::optional<std::size_t> byteOffset(std::string_view text, std::size_t utf16Offset);

// A UTF-16 offset and the byte offset it stands at in one text, kept by an editor between edits so
// that the next edit near it is found without counting from the text's start.
struct UTF16Mark {
  std::size_t units = 0;
  std::size_t bytes = 0;
};
// As byteOffset, counting from `mark` (which must hold in `text`) forwards, or backwards where the
// offset lies before it and nearer to it than to the start.
std::optional<std::size_t> byteOffset(std::string_view text, std::size_t utf16Offset,
                                      UTF16Mark mark);

} // namespace quorl
