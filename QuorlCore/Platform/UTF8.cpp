#include "QuorlCore/Platform/UTF8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorl {

namespace {

std::size_t utf16Units(char32_t c) {
  return c >= 0x10000 ? 2 : 1;
}

bool asciiWord(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

} // namespace

namespace detail {

char32_t decodeMultiByte(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t trailing = 0;
  char32_t c = 0;
  // The valid range of the first trailing byte narrows for some lead bytes, which is what rules
  // out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return kReplacementCharacter;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < trailing; ++k, ++i) {
    if (i >= text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < low || byte > high) break;
    low = 0x80;
    high = 0xBF;
    c = (c << 6) | (byte & 0x3F);
    if (k + 1 == trailing) {
      pos = i + 1;
      return c;
    }
  }
  // The maximal ill-formed subpart ends before the byte that broke the sequence.
  pos = i;
  return kReplacementCharacter;
}

} // namespace detail

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacementCharacter;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    appendUTF8(out, kReplacementCharacter);
  }
}

bool isValidUTF8(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = at + text.size();
  while (at < end) {
    // Most text is ASCII: skip it in blocks while no byte has its high bit set, four blocks at a
    // time first (a chat's message bodies are all checked each time it opens), and jump straight
    // to the first byte that has.
#if defined(__SSE2__)
    if (end - at >= 64) {
      const auto* blocks = reinterpret_cast<const __m128i*>(at);
      const __m128i any =
          _mm_or_si128(_mm_or_si128(_mm_loadu_si128(blocks), _mm_loadu_si128(blocks + 1)),
                       _mm_or_si128(_mm_loadu_si128(blocks + 2), _mm_loadu_si128(blocks + 3)));
      if (_mm_movemask_epi8(any) == 0) {
        at += 64;
        continue;
      }
    }
    if (end - at >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
      if (high == 0) {
        at += 16;
        continue;
      }
      at += __builtin_ctz(high);
    }
#else
    std::uint64_t word;
    if (end - at >= static_cast<std::ptrdiff_t>(sizeof word)) {
      std::memcpy(&word, at, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        at += sizeof word;
        continue;
      }
    }
#endif
    // Then byte by byte for the next sixteen, where text in other scripts mixes sequences with
    // spaces and punctuation.
    const unsigned char* const stretch = end - at > 16 ? at + 16 : end;
    while (at < stretch) {
      const unsigned char lead = *at;
      if (lead < 0x80) {
        ++at;
        continue;
      }
      // One sequence, checked in place: the range of its second byte narrows for some lead
      // bytes, which rules out overlong forms, surrogates and values past U+10FFFF.
      std::ptrdiff_t length = 0;
      unsigned char low = 0x80;
      unsigned char high = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
      } else {
        return false;
      }
      if (end - at < length) return false;
      if (at[1] < low || at[1] > high) return false;
      for (std::ptrdiff_t i = 2; i < length; ++i) {
        if (!isUTF8Continuation(at[i])) return false;
      }
      at += length;
    }
  }
  return true;
}

std::string repairUTF8(std::string_view text) {
  if (isValidUTF8(text)) return std::string(text);
  std::string repaired;
  repaired.reserve(text.size() + 8);
  forEachCodePoint(text, [&](char32_t c) { appendUTF8(repaired, c); });
  return repaired;
}

std::u16string utf16(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  forEachCodePoint(text, [&](char32_t c) {
    if (c < 0x10000) {
      result.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  });
  return result;
}

std::string utf8(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80) {
      result.push_back(static_cast<char>(unit));
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      appendUTF8(result, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUTF8(result, unit); // a lone surrogate appends U+FFFD
    }
  }
  return result;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Eight ASCII bytes are eight units: most of a text is counted a word at a time.
    if (pos + 8 <= text.size() && asciiWord(text.data() + pos)) {
      units += 8;
      pos += 8;
      continue;
    }
    units += utf16Units(decodeCodePoint(text, pos));
  }
  return units;
}

std::size_t utf16Offset(std::string_view text, std::size_t byteOffset) {
  const std::size_t limit = std::min(byteOffset, text.size());
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < limit) {
    std::size_t next = pos;
    const char32_t c = decodeCodePoint(text, next);
    if (next > limit) break;
    units += utf16Units(c);
    pos = next;
  }
  return units;
}

std::optional<std::size_t> byteOffset(std::string_view text, std::size_t utf16Offset) {
  return byteOffset(text, utf16Offset, UTF16Mark{});
}

std::optional<std::size_t> byteOffset(std::string_view text, std::size_t utf16Offset,
                                      UTF16Mark mark) {
  if (mark.bytes > text.size() || (utf16Offset < mark.units && utf16Offset < mark.units / 2)) {
    mark = {};
  }
  std::size_t units = mark.units;
  std::size_t pos = mark.bytes;
  // Runs of ASCII, a unit per byte, are skipped a word at a time: a long draft is mostly ASCII.
  if (utf16Offset >= units) {
    while (units < utf16Offset && pos < text.size()) {
      if (utf16Offset - units >= 8 && text.size() - pos >= 8 && asciiWord(text.data() + pos)) {
        pos += 8;
        units += 8;
        continue;
      }
      units += utf16Units(decodeCodePoint(text, pos));
    }
    if (units != utf16Offset) return std::nullopt;
    return pos;
  }
  while (units > utf16Offset) {
    if (units - utf16Offset >= 8 && pos >= 8 && asciiWord(text.data() + pos - 8)) {
      pos -= 8;
      units -= 8;
      continue;
    }
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t next = start;
    const char32_t c = decodeCodePoint(text, next);
    // Stepping back is sound only over well-formed sequences; anything else counts from the start
    // as the decoder reads it.
    if (next != pos) return byteOffset(text, utf16Offset, UTF16Mark{});
    units -= utf16Units(c);
    pos = start;
  }
  if (units != utf16Offset) return std::nullopt;
  return pos;
}

} // namespace quorl
