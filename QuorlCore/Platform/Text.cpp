#include "QuorlCore/Platform/Text.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/coll.h>
#include <unicode/edits.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace quorl {

namespace {

bool isASCII(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & 0x8080808080808080u) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

std::size_t utf16Units(char32_t c) {
  return c >= 0x10000 ? 2 : 1;
}

bool isGeneralCategory(char32_t c, std::uint32_t mask) {
  return ((std::uint32_t{1} << u_charType(static_cast<UChar32>(c))) & mask) != 0;
}

// Creating a character break iterator loads and compiles ICU's rules, far too slow to repeat per
// call; each thread keeps one. The iterator holds no state between calls beyond the text pointer,
// which is replaced before every use.
icu::BreakIterator& characterBreakIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !created) {
      throw AppError("The text library could not find its character rules.");
    }
    return created;
  }();
  return *iterator;
}

// Visits every grapheme boundary after 0 in order, until `visit` returns false.
template <class F> void forEachGraphemeBoundary(std::string_view text, F visit) {
  if (isASCII(text)) {
    // In ASCII the only cluster longer than one byte is CR LF.
    for (std::size_t i = 1; i <= text.size(); ++i) {
      if (i < text.size() && text[i - 1] == '\r' && text[i] == '\n') continue;
      if (!visit(i)) return;
    }
    return;
  }
  // The iterator reports boundaries as 32-bit offsets.
  if (text.size() > INT32_MAX) throw AppError("The text is too long to divide into characters.");
  UErrorCode status = U_ZERO_ERROR;
  UText* utext =
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> owned(utext, &utext_close);
  icu::BreakIterator& iterator = characterBreakIterator();
  if (U_SUCCESS(status)) iterator.setText(utext, status);
  if (U_FAILURE(status)) throw AppError("The text could not be divided into characters.");
  iterator.first();
  for (std::int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE;
       boundary = iterator.next()) {
    if (!visit(static_cast<std::size_t>(boundary))) return;
  }
}

using UTF8CaseMap = void (*)(const char* locale, std::uint32_t options, icu::StringPiece source,
                             icu::ByteSink& sink, icu::Edits* edits, UErrorCode& status);

std::string caseMapped(std::string_view text, UTF8CaseMap map) {
  if (text.size() > INT32_MAX) throw AppError("The text is too long to change its letter case.");
  std::string source;
  if (!isValidUTF8(text)) {
    // ICU copies ill-formed bytes through unchanged; repair first so the result is valid text.
    source = repairUTF8(text);
    text = source;
  }
  std::string result;
  result.reserve(text.size());
  icu::StringByteSink<std::string> sink(&result);
  UErrorCode status = U_ZERO_ERROR;
  map("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr,
      status);
  if (U_FAILURE(status)) throw AppError("The text could not change its letter case.");
  return result;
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
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    // A genuine U+FFFD is three bytes EF BF BD; any other U+FFFD marks an ill-formed sequence.
    if (detail::decodeMultiByte(text, pos) == kReplacementCharacter &&
        text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return false;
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
  while (pos < text.size()) units += utf16Units(decodeCodePoint(text, pos));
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
  std::size_t units = 0;
  std::size_t pos = 0;
  while (units < utf16Offset && pos < text.size()) units += utf16Units(decodeCodePoint(text, pos));
  if (units != utf16Offset) return std::nullopt;
  return pos;
}

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  forEachGraphemeBoundary(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  forEachGraphemeBoundary(text, [&](std::size_t boundary) {
    boundaries.push_back(boundary);
    return true;
  });
  return boundaries;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  std::size_t seen = 0;
  if (count > 0) {
    forEachGraphemeBoundary(text, [&](std::size_t boundary) {
      end = boundary;
      return ++seen < count;
    });
  }
  return std::string(text.substr(0, end));
}

bool isWhiteSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return isGeneralCategory(c, U_GC_L_MASK);
}

bool isMark(char32_t c) {
  return c >= 0x80 && isGeneralCategory(c, U_GC_M_MASK);
}

bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return isGeneralCategory(c, U_GC_ND_MASK);
}

bool isSeparatorOrLineBreak(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  return isGeneralCategory(c, U_GC_Z_MASK);
}

std::string lowercased(std::string_view text) {
  if (isASCII(text)) return asciiLowercased(text);
  return caseMapped(text, &icu::CaseMap::utf8ToLower);
}

std::string uppercased(std::string_view text) {
  if (isASCII(text)) {
    std::string result(text);
    for (char& c : result) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
  }
  return caseMapped(text, &icu::CaseMap::utf8ToUpper);
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
  // Building a collator loads the locale's tailoring; one per process, configured once, and
  // comparing through a const collator is safe from any thread.
  static const std::unique_ptr<const icu::Collator> collator = [] {
    // Without a language setting ICU reports the POSIX locale, whose collation is byte order
    // (every capital before every small letter); the root collation serves then.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> created(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !created) {
      status = U_ZERO_ERROR;
      created.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !created) {
      throw AppError("The text library could not find its sorting rules.");
    }
    created->setStrength(icu::Collator::SECONDARY);
    created->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return std::unique_ptr<const icu::Collator>(std::move(created));
  }();
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult result = collator->compareUTF8(
      icu::StringPiece(a.data(), static_cast<std::int32_t>(std::min<std::size_t>(a.size(), INT32_MAX))),
      icu::StringPiece(b.data(), static_cast<std::int32_t>(std::min<std::size_t>(b.size(), INT32_MAX))),
      status);
  if (U_FAILURE(status)) return a.compare(b);
  return result == UCOL_EQUAL ? 0 : result == UCOL_LESS ? -1 : 1;
}

std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

} // namespace quorl
