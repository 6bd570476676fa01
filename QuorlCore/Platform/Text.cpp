/*
 * Divides text into graphemes, line segments, words and paragraphs, classifies and folds
 * characters, and formats numbers, lists and dates for a locale, mostly by way of ICU. The
 * whole-text grapheme functions share forEachGraphemeBoundary, which settles simple code points
 * itself and hands the rest to ICU; GraphemeCursor applies the same test around a single offset.
 * Most of the costly ICU objects are kept per thread or per process, and the formatters are looked
 * up by a key that must name everything that shaped them. Most ICU failures surface as AppError,
 * while a few functions fall back or return an empty result.
 */
#include "QuorlCore/Platform/Text.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/calendar.h>
#include <unicode/casemap.h>
#include <unicode/coll.h>
#include <unicode/dtptngen.h>
#include <unicode/edits.h>
#include <unicode/gregocal.h>
#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

namespace quorl {

namespace {

// Tests eight bytes at a time. The mask picks the top bit of each byte, which is clear in ASCII
// and set in every byte of a multi-byte UTF-8 sequence. The bytes left over are tested singly, so
// 19 bytes take two words and three single tests. Empty text counts as ASCII.
bool isASCII(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, since the text may start at an address not
    // aligned for a 64-bit read.
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & 0x8080808080808080u) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// ICU's masks hold one bit per general category, so a single AND tests a whole group, such as all
// kinds of letter.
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
      // A throw here leaves the thread_local uninitialised, so the thread's next call tries again.
      throw AppError("The text library could not find its character rules.");
    }
    return created;
  }();
  return *iterator;
}

// Whether the well-formed code point at `pos` belongs to a grapheme break class that joins nothing
// (Other, Control, CR, LF; all of ASCII); moves `pos` past it. Between two such code points lies a
// boundary, whatever stands before or after them, except inside CR LF: every rule that joins two
// code points names another class on one side. Ill-formed bytes answer false and are left to ICU.
bool joinsNothingBeyondASCII(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  const char32_t c = detail::decodeMultiByte(text, pos);
  // The decoded value alone can't tell a real U+FFFD from ill-formed bytes, so the bytes just
  // consumed are compared with that character's own encoding.
  if (c == kReplacementCharacter && text.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
  case U_GCB_OTHER:
  case U_GCB_CONTROL:
  case U_GCB_CR:
  case U_GCB_LF:
    return true;
  default:
    return false;
  }
}

// `pos` must lie inside the text. It moves past the code point whatever the answer, and the
// scanning loops below count on that to go forward.
inline bool joinsNothing(std::string_view text, std::size_t& pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) {
    ++pos;
    return true;
  }
  return joinsNothingBeyondASCII(text, pos);
}

// ICU's boundaries in text[from, to), which starts at a boundary and ends at one (or at the end of
// the text), until `visit` returns false. Returns false when it did.
template <class F>
bool visitICUBoundaries(std::string_view text, std::size_t from, std::size_t to, F& visit) {
  // The iterator reports boundaries as 32-bit offsets.
  const std::string_view part = text.substr(from, to - from);
  if (part.size() > INT32_MAX) throw AppError("The text is too long to divide into characters.");
  UErrorCode status = U_ZERO_ERROR;
  UText stackText = UTEXT_INITIALIZER;
  UText* utext =
      utext_openUTF8(&stackText, part.data(), static_cast<std::int64_t>(part.size()), &status);
  // Closes the UText on every way out, including the throws below and a visit that stops early.
  std::unique_ptr<UText, decltype(&utext_close)> owned(utext, &utext_close);
  icu::BreakIterator& iterator = characterBreakIterator();
  if (U_SUCCESS(status)) iterator.setText(utext, status);
  if (U_FAILURE(status)) throw AppError("The text could not be divided into characters.");
  iterator.first();
  for (std::int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE;
       boundary = iterator.next()) {
    // ICU counts from the start of `part`, so `from` is added back: with `from` at 10, a boundary
    // at 3 is visited as 13. The end of `part` is visited too, while its start is not.
    if (!visit(from + static_cast<std::size_t>(boundary))) return false;
  }
  return true;
}

// Visits every grapheme boundary after 0 in order, until `visit` returns false. Code points that
// join nothing (all of ASCII, most letters, ideographs and punctuation) are segmented one by one;
// a stretch where some other class may join is handed to ICU, up to the next place between two
// code points that join nothing. Starting ICU costs as much as segmenting a few dozen characters,
// so when such stretches come close together (combining marks, Hangul, Indic scripts), or one
// stays open past `icuStretch` bytes, ICU takes the rest of the text, segmented lazily: a visit
// that stops early never scans far ahead.
template <class F> void forEachGraphemeBoundary(std::string_view text, F visit) {
  constexpr std::size_t icuStretch = 4096;
  constexpr std::size_t icuSpacing = 64; // code points taken without ICU between two stretches
  std::size_t start = 0;                 // always a boundary
  bool icuStarted = false;
  std::size_t sinceICU = 0;
  while (start < text.size()) {
    std::size_t end = start;
    bool simple = joinsNothing(text, end);
    // Each code point of a run that joins nothing is a cluster of its own, but CR LF.
    while (simple) {
      // The last code point has nothing after it to join. For "ab" the loop visits 1 once it has
      // seen that "b" joins nothing, then visits 2 here.
      if (end == text.size()) {
        visit(end);
        return;
      }
      std::size_t after = end;
      // The cluster at `start` may take in what follows, as "e" does before a combining accent or
      // CR before LF. The run ends with `start` unmoved, so that ICU sees the cluster from its
      // first byte.
      if (!joinsNothing(text, after) || (text[start] == '\r' && text[end] == '\n')) break;
      if (!visit(end)) return;
      ++sinceICU;
      start = end;
      end = after;
    }
    // Find the next boundary known without ICU: two code points that join nothing, not CR LF.
    std::size_t stop = text.size();
    // When fewer than 64 code points were taken since ICU last ran, the search is skipped: `stop`
    // stays at the end of the text and this call to ICU is the last.
    if (!icuStarted || sinceICU >= icuSpacing) {
      // Take "e", a two-byte accent, "b" and "c", with `start` at 0. The accent clears `simple`,
      // "b" at 3 sets it again, and "c" at 4 follows a simple code point, so `stop` becomes 4. ICU
      // then segments the first four bytes and visits 3 and 4, and the loop above goes on from
      // "c".
      for (std::size_t at = end; at < text.size() && at - start <= icuStretch;) {
        const bool before = simple;
        const bool carriageReturn = text[at - 1] == '\r';
        const std::size_t here = at;
        simple = joinsNothing(text, at);
        if (before && simple && !(carriageReturn && text[here] == '\n')) {
          stop = here;
          break;
        }
      }
    }
    if (!visitICUBoundaries(text, start, stop, visit)) return;
    icuStarted = true;
    sinceICU = 0;
    start = stop;
  }
}

// The start of the code point that ends at `end` (> 0) when the bytes before `end` end with one
// well-formed code point that joins nothing; npos otherwise.
std::size_t simpleCodePointBefore(std::string_view text, std::size_t end) {
  // Steps back over at most three continuation bytes, because a UTF-8 code point has at most four
  // bytes.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 &&
         isUTF8Continuation(static_cast<unsigned char>(text[start])))
    --start;
  std::size_t after = start;
  // Decoding forward again must end exactly at `end`. With "a" followed by a stray continuation
  // byte, the step back lands on "a", whose decoding ends one byte short, so the answer is npos
  // and ICU decides.
  if (!joinsNothing(text, after) || after != end) return std::string_view::npos;
  return start;
}

} // namespace

// The cursor's own iterator and the text it walks, kept together so that later calls reuse them.
// icu() makes this at the first offset the shortcuts can't settle, so a cursor over simple text
// never pays for it.
struct GraphemeCursor::ICU {
  // The initialiser makes a UText that utext_close accepts even when opening it failed, so the
  // destructor needs no test.
  UText text = UTEXT_INITIALIZER;
  std::unique_ptr<icu::BreakIterator> iterator;

  ~ICU() { utext_close(&text); }
};

GraphemeCursor::GraphemeCursor(std::string_view text) : text_(text) {}

// Defined here, after ICU, because destroying icu_ needs the complete type.
GraphemeCursor::~GraphemeCursor() = default;

GraphemeCursor::ICU& GraphemeCursor::icu() {
  if (icu_) return *icu_;
  // The iterator reports boundaries as 32-bit offsets.
  if (text_.size() > INT32_MAX) throw AppError("The text is too long to divide into characters.");
  auto made = std::make_unique<ICU>();
  UErrorCode status = U_ZERO_ERROR;
  utext_openUTF8(&made->text, text_.data(), static_cast<std::int64_t>(text_.size()), &status);
  // A copy of the thread's iterator shares its compiled rules, so it costs little to make, and
  // keeps its own text while other calls on this thread use the shared one.
  made->iterator.reset(characterBreakIterator().clone());
  if (!made->iterator) throw AppError("The text could not be divided into characters.");
  if (U_SUCCESS(status)) made->iterator->setText(&made->text, status);
  if (U_FAILURE(status)) throw AppError("The text could not be divided into characters.");
  // Stored only once every step has succeeded: after a failure the cursor holds no half-made
  // iterator, and the next call starts afresh.
  icu_ = std::move(made);
  return *icu_;
}

// Finds the first boundary after `at`, which must be less than the text's size. When the code
// point at `at` and the one after it both join nothing, the boundary lies between them; otherwise
// ICU is asked from the same offset.
std::size_t GraphemeCursor::nextBeyondASCII(std::size_t at) {
  std::size_t end = at;
  if (joinsNothing(text_, end)) {
    if (end == text_.size()) return end;
    // Nothing joins the line feed of a CR LF.
    if (text_[at] == '\r' && text_[end] == '\n') return end + 1;
    std::size_t after = end;
    if (joinsNothing(text_, after)) return end;
  }
  return static_cast<std::size_t>(icu().iterator->following(static_cast<std::int32_t>(at)));
}

// Finds the last boundary before `at`, which must be greater than 0. It mirrors nextBeyondASCII:
// the code point before `at` starts a cluster if the one before that joins nothing as well.
std::size_t GraphemeCursor::previousBeyondASCII(std::size_t at) {
  const std::size_t start = simpleCodePointBefore(text_, at);
  if (start == 0) return 0;
  if (start != std::string_view::npos) {
    // Both halves of a CR LF join nothing, so the pair needs its own test. In "a\r\n" with `at` at
    // 3, the line feed starts at 2 and the answer is 1. `start` is not 0 here, so reading the byte
    // before it stays in range.
    if (text_[start] == '\n' && text_[start - 1] == '\r') return start - 1;
    if (simpleCodePointBefore(text_, start) != std::string_view::npos) return start;
  }
  return static_cast<std::size_t>(icu().iterator->preceding(static_cast<std::int32_t>(at)));
}

// `at` must lie strictly inside the text, since the code points on both sides are read. An offset
// in the middle of a code point fails the first test, as no well-formed code point ends there, and
// goes to ICU.
bool GraphemeCursor::isBoundaryBeyondASCII(std::size_t at) {
  if (simpleCodePointBefore(text_, at) != std::string_view::npos) {
    std::size_t after = at;
    if (joinsNothing(text_, after)) return !(text_[at - 1] == '\r' && text_[at] == '\n');
  }
  return icu().iterator->isBoundary(static_cast<std::int32_t>(at)) != 0;
}

namespace {

using UTF8CaseMap = void (*)(const char* locale, std::uint32_t options, icu::StringPiece source,
                             icu::ByteSink& sink, icu::Edits* edits, UErrorCode& status);

// The common frame for lowercasing, uppercasing and folding: `map` is the ICU function that does
// the work, and `options` goes to it unchanged.
std::string caseMapped(std::string_view text, UTF8CaseMap map, std::uint32_t options = 0) {
  if (text.size() > INT32_MAX) throw AppError("The text is too long to change its letter case.");
  std::string source;
  if (!isValidUTF8(text)) {
    // ICU copies ill-formed bytes through unchanged; repair first so the result is valid text.
    source = repairUTF8(text);
    // `source` is declared outside this block because `text` now points into it until the mapping
    // is done.
    text = source;
  }
  std::string result;
  // A first guess, which the sink outgrows when needed: "İ" takes two bytes, but its lowercase
  // form, an "i" with a combining dot, takes three.
  result.reserve(text.size());
  icu::StringByteSink<std::string> sink(&result);
  UErrorCode status = U_ZERO_ERROR;
  map("", options, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
      nullptr, status);
  if (U_FAILURE(status)) throw AppError("The text could not change its letter case.");
  return result;
}

} // namespace

namespace detail {

// Pairs each boundary with the one before it: for "ab" the visitor gets (0, 1) and then (1, 2).
// Empty text brings no visit, and a false answer ends the walk.
void forEachGrapheme(std::string_view text, void* context, GraphemeVisitor visit) {
  std::size_t start = 0;
  forEachGraphemeBoundary(text, [&](std::size_t end) {
    const bool more = visit(context, start, end);
    start = end;
    return more;
  });
}

} // namespace detail

// Each boundary after 0 closes one grapheme, so counting boundaries counts graphemes. CR LF counts
// as one and empty text gives 0.
std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  forEachGraphemeBoundary(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

// The list starts with 0, so grapheme i runs from entry i to entry i + 1 and there is one entry
// more than there are graphemes. Empty text gives just {0}.
std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  forEachGraphemeBoundary(text, [&](std::size_t boundary) {
    boundaries.push_back(boundary);
    return true;
  });
  return boundaries;
}

// The views point into `text`, so the caller must keep its bytes alive and unchanged for as long
// as the result is used.
std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  forEachGraphemeBoundary(text, [&](std::size_t end) {
    result.push_back(text.substr(start, end - start));
    start = end;
    return true;
  });
  return result;
}

// Visits the pieces between the places where a line may wrap, with trailing spaces kept in the
// piece they follow: "ab cd" gives [0, 3) and [3, 5). The iterator is shared by the whole thread
// and holds the current text, so `visit` must not call this function again.
void forEachLineSegment(std::string_view text,
                        FunctionRef<bool(std::size_t start, std::size_t end)> visit) {
  if (text.empty()) return;
  if (text.size() > INT32_MAX) throw AppError("The text is too long to divide into lines.");
  // Like the character rules, the line rules are compiled once per thread.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !created) {
      throw AppError("The text library could not find its line rules.");
    }
    return created;
  }();
  UErrorCode status = U_ZERO_ERROR;
  UText stackText = UTEXT_INITIALIZER;
  UText* utext =
      utext_openUTF8(&stackText, text.data(), static_cast<std::int64_t>(text.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> owned(utext, &utext_close);
  if (U_SUCCESS(status)) iterator->setText(utext, status);
  if (U_FAILURE(status)) throw AppError("The text could not be divided into lines.");
  iterator->first();
  std::size_t start = 0;
  for (std::int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE;
       boundary = iterator->next()) {
    const auto end = static_cast<std::size_t>(boundary);
    if (!visit(start, end)) break;
    start = end;
  }
}

// Judges a grapheme by its first code point alone; an empty string is not white space.
bool isWhiteSpaceCharacter(std::string_view character) {
  std::size_t pos = 0;
  return !character.empty() && isWhiteSpace(decodeCodePoint(character, pos));
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  std::size_t seen = 0;
  // The visitor takes a grapheme before it compares the count, so a count of 0 has to skip the
  // walk. With a count of 2 on "abc" it sets `end` to 1, then to 2, and stops. Text with fewer
  // graphemes than asked for is returned whole.
  if (count > 0) {
    forEachGraphemeBoundary(text, [&](std::size_t boundary) {
      end = boundary;
      return ++seen < count;
    });
  }
  return std::string(text.substr(0, end));
}

std::size_t lineBreakLengthBeyondLineFeed(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto byte = static_cast<unsigned char>(text[pos]);
  // Past the end this gives 0, which equals none of the bytes compared below, so a sequence cut
  // off by the end of the text is not taken for a break.
  const auto next = [&](std::size_t i) {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0;
  };
  // Must come before the single-byte test, which would match the CR alone and make two breaks of
  // one.
  if (byte == '\r' && next(1) == '\n') return 2;
  if (byte >= 0x0A && byte <= 0x0D) return 1;
  if (byte == 0xC2 && next(1) == 0x85) return 2;
  if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) return 3;
  return 0;
}

std::size_t lineBreakLengthBefore(std::string_view text, std::size_t end) {
  // Cut at `end`, so that a byte after it can't complete a break: a CR just before `end` counts as
  // 1 even when an LF follows.
  text = text.substr(0, end);
  // Length 2 is tried before 1 so that CR LF is found whole and not as its LF. The break must also
  // fill the length exactly: for "\n\n" the break found two bytes back is 1 long, not 2, so the
  // loop goes on and answers 1.
  for (const std::size_t length : {2, 1, 3}) {
    if (length <= end && lineBreakLength(text, end - length) == length) return length;
  }
  return 0;
}

bool isWhiteSpaceBeyondASCII(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return isGeneralCategory(c, U_GC_L_MASK);
}

// No ASCII character is a mark, so those are answered without a table lookup.
bool isMark(char32_t c) {
  return c >= 0x80 && isGeneralCategory(c, U_GC_M_MASK);
}

bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return isGeneralCategory(c, U_GC_ND_MASK);
}

// Wider than isDigit, which takes decimal digits alone: "½" and "Ⅷ" are numbers here but not
// digits.
bool isNumber(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return isGeneralCategory(c, U_GC_N_MASK);
}

bool isAlphabeticBeyondASCII(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

// Wider still than isNumber: an ideograph such as "五" is a letter by category yet has a numeric
// type.
bool hasNumericTypeBeyondASCII(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isSeparatorOrLineBreak(char32_t c) {
  // Tab to carriage return and U+0085 are control characters by category, so the separator mask
  // below would miss them.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  return isGeneralCategory(c, U_GC_Z_MASK);
}

std::string collapsedWhiteSpace(std::string_view text) {
  std::string result;
  bool blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (isWhiteSpace(decodeCodePoint(text, pos))) {
      // White space is only noted here, and only once something has been written, so leading
      // blanks leave no trace. The space itself is written when the next visible code point
      // arrives, which drops trailing blanks: "  a \n b " becomes "a b".
      blank = !result.empty();
      continue;
    }
    if (blank) result.push_back(' ');
    blank = false;
    result.append(text.substr(start, pos - start));
  }
  return result;
}

// Trims separators and line breaks from the front and then from the back. The result is a view
// into the caller's bytes, so nothing is copied, and text made up only of such characters is
// already emptied by the first loop.
std::string_view trimmedSpace(std::string_view text) {
  auto isSpace = [](std::string_view t, std::size_t at) {
    std::size_t pos = at;
    return isSeparatorOrLineBreak(decodeCodePoint(t, pos));
  };
  // Trailing code points are found by stepping back over continuation bytes.
  while (!text.empty() && isSpace(text, 0)) {
    std::size_t pos = 0;
    decodeCodePoint(text, pos);
    text.remove_prefix(pos);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && isUTF8Continuation(static_cast<unsigned char>(text[start]))) --start;
    if (!isSpace(text, start)) break;
    text = text.substr(0, start);
  }
  return text;
}

std::string lowercased(std::string_view text) {
  if (isASCII(text)) return asciiLowercased(text);
  return caseMapped(text, &icu::CaseMap::utf8ToLower);
}

// ASCII letters map one to one and are changed in place. Other text goes through ICU, where one
// letter may become two, as "ß" becomes "SS".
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

// Folds both strings and then looks for one's bytes in the other, so "STRASSE" contains "straße".
// Folding does not normalise: accents still count, and an "é" stored as one code point does not
// match "e" plus a combining accent.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view query,
                                      std::string_view locale) {
  if (query.empty()) return true;
  // Folding takes no locale; Turkic languages keep dotless "ı" and dotted "İ" apart.
  const icu::Locale named(std::string(locale).c_str());
  const std::string_view language = named.getLanguage();
  // With the special option "I" folds to "ı" and "İ" to "i", as Turkish and Azerbaijani pair them;
  // by default "I" folds to "i".
  const std::uint32_t options =
      language == "tr" || language == "az" ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  // ICU's fold takes no locale, so this wrapper gives it the signature caseMapped expects. It
  // captures nothing, which is what lets it convert to a plain function pointer.
  const UTF8CaseMap fold = [](const char*, std::uint32_t chosen, icu::StringPiece source,
                              icu::ByteSink& sink, icu::Edits* edits, UErrorCode& status) {
    icu::CaseMap::utf8Fold(chosen, source, sink, edits, status);
  };
  return caseMapped(text, fold, options).find(caseMapped(query, fold, options)) !=
         std::string::npos;
}

// Compares for display order and gives a negative, zero or positive number. Only the sign has
// meaning, since the fallback below returns whatever the byte comparison yields.
int localizedStandardCompare(std::string_view a, std::string_view b) {
  // Building a collator loads the locale's tailoring; one per process, configured once, and
  // comparing through a const collator is safe from any thread.
  static const std::unique_ptr<const icu::Collator> collator = [] {
    // The user's locale, never ICU's POSIX one, whose collation puts every capital first.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> created(
        icu::Collator::createInstance(icu::Locale(userLocale().c_str()), status));
    if (U_FAILURE(status) || !created) {
      // ICU functions do nothing when handed a status that already failed, so it must be cleared
      // before the root rules are tried.
      status = U_ZERO_ERROR;
      created.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !created) {
      throw AppError("The text library could not find its sorting rules.");
    }
    // Secondary strength ignores case but keeps accents apart, so "Note" and "note" compare as 0;
    // an order that must separate them needs its own tie-break. The numeric attribute compares
    // runs of digits by value, which puts "file 2" before "file 10".
    created->setStrength(icu::Collator::SECONDARY);
    created->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return std::unique_ptr<const icu::Collator>(std::move(created));
  }();
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult result = collator->compareUTF8(
      icu::StringPiece(a.data(),
                       static_cast<std::int32_t>(std::min<std::size_t>(a.size(), INT32_MAX))),
      icu::StringPiece(b.data(),
                       static_cast<std::int32_t>(std::min<std::size_t>(b.size(), INT32_MAX))),
      status);
  if (U_FAILURE(status)) return a.compare(b);
  return result == UCOL_EQUAL ? 0 : result == UCOL_LESS ? -1 : 1;
}

// Bytes outside A to Z stay as they are, so multi-byte characters come through whole and the
// length never changes.
std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Locale formats

namespace {

constexpr std::string_view formatFailure = "The text library could not format a value.";

std::string toUTF8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

icu::Locale icuLocale(std::string_view locale) {
  return icu::Locale(std::string(locale).c_str());
}

// ICU counts milliseconds since 1970 where unixSeconds counts seconds, so 1.5 becomes 1500.
// fromICU is the way back.
UDate icuDate(Date date) {
  return date.unixSeconds() * 1000.0;
}

Date fromICU(UDate date) {
  return Date::fromUnix(date / 1000.0);
}

// Formatters are costly to build and cheap to use, so each thread keeps the ones it made, keyed by
// everything that shapes them. A handful of locales and patterns are ever in use.
template <class T, class Make>
T& cached(std::map<std::string, std::unique_ptr<T>>& cache, const std::string& key, Make make) {
  auto found = cache.find(key);
  if (found != cache.end()) return *found->second;
  // Bounds the cache by dropping everything in it at 64 entries. That ends the references handed
  // out earlier, so a caller must be done with one formatter before it asks the same cache for
  // another.
  if (cache.size() >= 64) cache.clear();
  // make() runs before anything is inserted, so when it throws the cache holds no empty entry for
  // the key.
  return *cache.emplace(key, make()).first->second;
}

std::string formatted(const icu::number::LocalizedNumberFormatter& formatter, double value) {
  UErrorCode status = U_ZERO_ERROR;
  // A failure in the first call makes the second do nothing and stays in `status`, so one test
  // afterwards covers both.
  icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
  if (U_FAILURE(status)) throw AppError(std::string(formatFailure));
  return toUTF8(text);
}

// `kind` must spell out every setting that `make` applies, because a hit in the cache returns the
// stored formatter without calling `make`. If "decimal 2" were just "decimal", a later request for
// three digits would get two. Each lambda passed in has its own type, so each call site also has
// its own map.
const icu::number::LocalizedNumberFormatter&
numberFormatter(std::string_view kind, std::string_view locale, const auto& make) {
  thread_local std::map<std::string, std::unique_ptr<icu::number::LocalizedNumberFormatter>>
      formatters;
  std::string key(kind);
  key.push_back('\x1F');
  key.append(locale);
  return cached(formatters, key, [&] {
    return std::make_unique<icu::number::LocalizedNumberFormatter>(
        make(icu::number::NumberFormatter::withLocale(icuLocale(locale))));
  });
}

} // namespace

std::optional<double> nonNegativeDecimal(std::string_view text) {
  // from_chars alone would also take "inf", "nan" and, in some forms, hexadecimal digits.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  // from_chars takes a leading minus but not a plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be one number: for "1.2.3" from_chars stops before the second point, and
  // for "1e999" it reports a value out of range. Both are refused, as is empty text.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value + 0.0; // "-0" reads as 0
}

std::string fixedDecimal(double value, int fractionDigits) {
  // Enough for any double in fixed notation with up to 17 fraction digits.
  char buffer[350];
  // The largest double has 309 digits before the point; with a sign, the point and 17 more digits
  // that makes 328 characters, within the 350 of the buffer. Digit counts outside 0 to 17 are
  // clamped, and the decimal mark is a full stop in every locale.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                    std::clamp(fractionDigits, 0, 17));
  if (result.ec != std::errc()) throw AppError(std::string(formatFailure));
  // to_chars writes no terminating zero, so the length comes from result.ptr.
  return std::string(buffer, result.ptr);
}

// Settled at the first call and kept for the life of the process, so a later change of ICU's
// default locale is not seen here.
const std::string& userLocale() {
  static const std::string locale = [] {
    // Without a language setting ICU reports en_US_POSIX, whose numbers have no grouping; the
    // user still expects the country's formats.
    const icu::Locale& found = icu::Locale::getDefault();
    if (std::string_view(found.getVariant()) != "POSIX") return std::string(found.getName());
    // Rebuilding the name from language and country leaves the variant out: en_US_POSIX becomes
    // en_US.
    return std::string(icu::Locale(found.getLanguage(), found.getCountry()).getName());
  }();
  return locale;
}

// Formats the integer directly rather than through `formatted`, which takes a double: above 2^53 a
// double can't hold every integer, so 9007199254740993 would lose its last digit.
std::string formatInteger(std::int64_t value, std::string_view locale) {
  const auto& formatter = numberFormatter("integer", locale, [](auto f) { return f; });
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = formatter.formatInt(value, status).toString(status);
  if (U_FAILURE(status)) throw AppError(std::string(formatFailure));
  return toUTF8(text);
}

// Shows exactly the given number of fraction digits, padding with zeros: 1.5 with two digits reads
// "1.50" in English.
std::string formatDecimal(double value, int fractionDigits, std::string_view locale) {
  const std::string kind = "decimal " + std::to_string(fractionDigits);
  return formatted(numberFormatter(kind, locale,
                                   [&](auto f) {
                                     return f.precision(
                                         icu::number::Precision::fixedFraction(fractionDigits));
                                   }),
                   value);
}

// At most one fraction digit is shown and none is forced: in English 12345 reads "12.3K" and 1000
// reads "1K".
std::string formatCompact(double value, std::string_view locale) {
  return formatted(numberFormatter("compact", locale,
                                   [](auto f) {
                                     return f.notation(icu::number::Notation::compactShort())
                                         .precision(icu::number::Precision::maxFraction(1));
                                   }),
                   value);
}

std::string formatCurrency(double amount, std::string_view currency, int minFractionDigits,
                           int maxFractionDigits, std::string_view locale) {
  // The currency and both digit limits are part of the key, since the lambda below builds all
  // three into the formatter.
  const std::string kind = std::string("currency ") + std::string(currency) + " " +
                           std::to_string(minFractionDigits) + " " +
                           std::to_string(maxFractionDigits);
  // ICU reads the first three letters of anything longer as a code.
  if (currency.size() != 3 || !std::all_of(currency.begin(), currency.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      })) {
    throw AppError("“" + std::string(currency) + "” is not a currency code.");
  }
  icu::UnicodeString code = toUnicode(currency);
  return formatted(numberFormatter(kind, locale,
                                   [&](auto f) {
                                     UErrorCode status = U_ZERO_ERROR;
                                     // CurrencyUnit reads a bare pointer to UTF-16 text, hence the
                                     // terminated buffer.
                                     icu::CurrencyUnit unit(code.getTerminatedBuffer(), status);
                                     if (U_FAILURE(status))
                                       throw AppError(std::string(formatFailure));
                                     // The explicit precision replaces the currency's usual number
                                     // of digits: with a minimum of 2, an amount in yen shows two
                                     // decimals as well.
                                     return f.unit(unit).precision(
                                         icu::number::Precision::minMaxFraction(minFractionDigits,
                                                                                maxFractionDigits));
                                   }),
                   amount);
}

std::string formatPercent(double ratio, int maxFractionDigits, std::string_view locale) {
  const std::string kind = "percent " + std::to_string(maxFractionDigits);
  return formatted(numberFormatter(kind, locale,
                                   [&](auto f) {
                                     // The percent unit adds only the sign, and the scale does the
                                     // multiplying: 0.256 becomes 25.6 and, with no fraction
                                     // digits, reads "26%" in English. Without the scale it would
                                     // come out as a fraction of one percent.
                                     return f.unit(icu::NoUnit::percent())
                                         .scale(icu::number::Scale::powerOfTen(2))
                                         .precision(icu::number::Precision::minMaxFraction(
                                             0, maxFractionDigits));
                                   }),
                   ratio);
}

// Counts in steps of 1000, not 1024. Amounts under 1000 either way are given in whole bytes, with
// the singular for 1 and -1; larger ones start at KB and move up.
std::string formatByteCount(std::int64_t bytes, std::string_view locale) {
  if (bytes == 0) return "Zero KB";
  if (bytes > -1000 && bytes < 1000) {
    return formatInteger(bytes, locale) + (bytes == 1 || bytes == -1 ? " byte" : " bytes");
  }
  struct Unit {
    const char* name;
    int digits;
  };
  static constexpr Unit units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2},
                                   {"TB", 2}, {"PB", 2}, {"EB", 2}};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // A value that rounds up to the next unit's thousand moves on to that unit.
  const auto rounded = [&](std::size_t u, double v) {
    const double scale = std::pow(10.0, units[u].digits);
    return std::round(std::abs(v) * scale) / scale;
  };
  // Tests the value as it will be shown. 999,600 bytes are 999.6 KB, which would read as 1000 KB,
  // so the value moves on to 0.9996 and reads "1 MB". 1,234,567 bytes give 1234.567 KB and then
  // "1.2 MB". The bound on `unit` keeps the largest amounts in EB.
  while (unit + 1 < std::size(units) && rounded(unit, value) >= 1000) {
    value /= 1000;
    ++unit;
  }
  const std::string kind = "bytes " + std::to_string(units[unit].digits);
  return formatted(numberFormatter(kind, locale,
                                   [&](auto f) {
                                     return f.precision(
                                         icu::number::Precision::maxFraction(units[unit].digits));
                                   }),
                   value) +
         " " + units[unit].name;
}

// Joins the items the way the locale does: in American English three items read "a, b, and c", two
// read "a and b", and one comes back as it is.
std::string formatList(const std::vector<std::string>& items, std::string_view locale) {
  thread_local std::map<std::string, std::unique_ptr<icu::ListFormatter>> formatters;
  icu::ListFormatter& formatter = cached(formatters, std::string(locale), [&] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> made(
        icu::ListFormatter::createInstance(icuLocale(locale), status));
    if (U_FAILURE(status) || !made) throw AppError(std::string(formatFailure));
    return made;
  });
  std::vector<icu::UnicodeString> strings;
  strings.reserve(items.size());
  for (const std::string& item : items) strings.push_back(toUnicode(item));
  icu::UnicodeString result;
  UErrorCode status = U_ZERO_ERROR;
  formatter.format(strings.data(), static_cast<std::int32_t>(strings.size()), result, status);
  if (U_FAILURE(status)) throw AppError(std::string(formatFailure));
  return toUTF8(result);
}

// The calendar every operation clones: ICU calendars keep the time they were last set to, so one
// instance is never shared between calls.
struct Calendar::Zone {
  std::unique_ptr<icu::Calendar> prototype;

  // Gives the caller a calendar of its own, set to `date`, which it may change freely. The clone
  // brings the prototype's locale and time zone with it.
  std::unique_ptr<icu::Calendar> at(Date date) const {
    std::unique_ptr<icu::Calendar> calendar(prototype->clone());
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(icuDate(date), status);
    if (U_FAILURE(status)) throw AppError("The calendar could not place a date.");
    return calendar;
  }
};

namespace {

// Takes over `zone`: the calendar's constructor adopts the pointer, which is why both callers pass
// it with release() and must not use it afterwards.
std::shared_ptr<const Calendar::Zone> makeZone(const std::string& locale, icu::TimeZone* zone) {
  UErrorCode status = U_ZERO_ERROR;
  // Gregorian whatever the locale's own calendar, as the stored dates and titles assume.
  auto calendar = std::make_unique<icu::GregorianCalendar>(zone, icuLocale(locale), status);
  if (U_FAILURE(status)) throw AppError("The calendar could not be set up.");
  return std::make_shared<const Calendar::Zone>(Calendar::Zone{std::move(calendar)});
}

std::string zoneID(const icu::TimeZone& zone) {
  icu::UnicodeString id;
  zone.getID(id);
  return toUTF8(id);
}

// Moves the caller's calendar as well as returning the date; monthInterval relies on it being left
// at the start of the day.
Date startOfDay(icu::Calendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  // A day whose midnight a clock change skips starts at the first moment after the change.
  calendar.set(UCAL_HOUR_OF_DAY, 0);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  // The set calls only record fields. getTime turns them into a moment, so this is where a failure
  // shows.
  const UDate start = calendar.getTime(status);
  if (U_FAILURE(status)) throw AppError("The calendar could not find the start of a day.");
  return fromICU(start);
}

} // namespace

Calendar::Calendar(std::string locale, std::string_view timeZone)
    : locale_(std::move(locale)), timeZone_(timeZone) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicode(timeZone)));
  // For a name it doesn't know, ICU returns a stand-by zone that behaves like GMT rather than
  // null. Without the comparison a misspelt name would give wrong hours and no error.
  if (!zone || *zone == icu::TimeZone::getUnknown()) {
    throw AppError("The time zone “" + timeZone_ + "” is unknown.");
  }
  // Uses the member locale_, because the parameter `locale` was moved from above.
  zone_ = makeZone(locale_, zone.release());
}

// The system's time zone and the user's locale are read at the first call and kept, so later
// changes to either don't reach this calendar.
const Calendar& Calendar::current() {
  static const Calendar calendar = [] {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    if (!zone) throw AppError("The calendar could not find the system’s time zone.");
    // Must come before release() hands the zone over in the next line.
    std::string id = zoneID(*zone);
    auto made = makeZone(userLocale(), zone.release());
    return Calendar(userLocale(), std::move(id), std::move(made));
  }();
  return calendar;
}

Date Calendar::startOfDay(Date date) const {
  // Qualified because the member function of the same name hides the free one.
  return quorl::startOfDay(*zone_->at(date));
}

// Adds calendar days, not blocks of 24 hours: noon stays noon across a clock change, even though
// that day has 23 or 25 hours. A negative count moves back.
Date Calendar::addingDays(Date date, int days) const {
  auto calendar = zone_->at(date);
  UErrorCode status = U_ZERO_ERROR;
  calendar->add(UCAL_DATE, days, status);
  const UDate moved = calendar->getTime(status);
  if (U_FAILURE(status)) throw AppError("The calendar could not move a date.");
  return fromICU(moved);
}

std::optional<Calendar::Interval> Calendar::monthInterval(Date date) const {
  auto calendar = zone_->at(date);
  // Going to the first before adding a month avoids clipping: 31 January plus a month would land
  // on the last day of February. For 15 February the interval runs from the start of 1 February to
  // the start of 1 March, which is already outside the month.
  calendar->set(UCAL_DATE, 1);
  const Date start = quorl::startOfDay(*calendar);
  UErrorCode status = U_ZERO_ERROR;
  calendar->add(UCAL_MONTH, 1, status);
  const UDate end = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Interval{start, fromICU(end)};
}

std::optional<std::int64_t> Calendar::days(Date from, Date to) const {
  auto calendar = zone_->at(from);
  UErrorCode status = U_ZERO_ERROR;
  // Counts whole days elapsed, not dates crossed: from 23:00 to 01:00 the next morning is 0. To
  // count dates, pass the start of each day. The result is negative when `to` lies earlier.
  const std::int32_t count = calendar->fieldDifference(icuDate(to), UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  return count;
}

bool Calendar::sameYear(Date a, Date b) const {
  auto first = zone_->at(a);
  auto second = zone_->at(b);
  UErrorCode status = U_ZERO_ERROR;
  // The year field counts within its era, so without the era 5 BC and AD 5 would pass for the same
  // year.
  const bool same = first->get(UCAL_ERA, status) == second->get(UCAL_ERA, status) &&
                    first->get(UCAL_YEAR, status) == second->get(UCAL_YEAR, status);
  return U_SUCCESS(status) && same;
}

// `skeleton` names the fields wanted, not their order, and ICU finds the locale's pattern for
// them: "yMMMd" gives "Jan 5, 2024" in American English and "5 Jan 2024" in British.
std::string Calendar::format(Date date, std::string_view skeleton) const {
  thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formats;
  // The cache serves every Calendar on the thread and a cached format carries its time zone, so
  // the zone must be in the key beside the locale and the skeleton.
  std::string key = locale_;
  key.push_back('\x1F');
  key.append(timeZone_);
  key.push_back('\x1F');
  key.append(skeleton);
  icu::SimpleDateFormat& format = cached(formats, key, [&] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icuLocale(locale_);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) throw AppError(std::string(formatFailure));
    const icu::UnicodeString pattern = generator->getBestPattern(toUnicode(skeleton), status);
    auto made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) throw AppError(std::string(formatFailure));
    // The format keeps a copy of the prototype. Without it dates would be shown in the process's
    // default time zone rather than in this calendar's.
    made->setCalendar(*zone_->prototype);
    return made;
  });
  icu::UnicodeString text;
  format.format(icuDate(date), text);
  return toUTF8(text);
}

// Lowers case and strips accents for searching, and records in `origins`, for each unit of the
// folded text, the index in the source of the code point it came from. "Éa" gives "ea" with
// origins {0, 1}, and "ßx" gives "ssx" with {0, 0, 1}. The two lists stay equally long, so a match
// in the folded text can be mapped back to the source.
SearchFolded searchFolded(std::u16string_view text) {
  SearchFolded folded;
  folded.text.reserve(text.size());
  folded.origins.reserve(text.size());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) throw AppError("Unicode normalisation is not available.");
  icu::UnicodeString decomposition;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto origin = static_cast<std::uint32_t>(i);
    const char16_t unit = text[i];
    if (unit < 0x80) {
      folded.text.push_back(unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit);
      folded.origins.push_back(origin);
      ++i;
      continue;
    }
    UChar32 c = 0;
    // Moves `i` on by one unit, or by two for a surrogate pair; `origin` was taken before this, so
    // it names the first unit.
    U16_NEXT(text.data(), i, text.size(), c);
    const auto add = [&](UChar32 code) {
      // Only non-spacing marks are dropped, such as the accent split off from "É". Marks that take
      // up space of their own stay in the text.
      if (u_charType(code) == U_NON_SPACING_MARK) return;
      UChar source[U16_MAX_LENGTH];
      int32_t length = 0;
      U16_APPEND_UNSAFE(source, length, code);
      // Full case folding turns one code point into at most three, so eight units are enough even
      // if each needed a surrogate pair.
      UChar mapped[8];
      UErrorCode error = U_ZERO_ERROR;
      const int32_t count = u_strFoldCase(mapped, 8, source, length, U_FOLD_CASE_DEFAULT, &error);
      // If folding fails, the code point is kept as it stands rather than lost, so the text still
      // lines up with its origins.
      const UChar* from = U_SUCCESS(error) ? mapped : source;
      const int32_t n = U_SUCCESS(error) ? count : length;
      folded.text.append(from, from + n);
      folded.origins.insert(folded.origins.end(), static_cast<std::size_t>(n), origin);
    };
    // Gives false for a code point that doesn't decompose, which is then added as it is. A Hangul
    // syllable does decompose, into two or three letters that share one origin.
    if (nfd->getDecomposition(c, decomposition)) {
      for (int32_t k = 0; k < decomposition.length();) {
        const UChar32 part = decomposition.char32At(k);
        add(part);
        k += U16_LENGTH(part);
      }
    } else {
      add(c);
    }
  }
  return folded;
}

// Finds the stretch between word boundaries that holds `index`, counted in UTF-16 units. In "one
// two" index 5 gives {4, 3}. Spaces are stretches too, so index 3 gives {3, 1}. An index at or
// past the end gives an empty range at the end.
UTF16Range wordRangeAt(std::u16string_view text, std::size_t index) {
  if (index >= text.size()) return {text.size(), 0};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw AppError("Word boundaries are not available.");
  UText* source =
      utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  words->setText(source, status);
  const auto at = static_cast<int32_t>(index);
  const int32_t end = words->following(at);
  // An index that is itself a boundary starts its stretch; preceding would return the boundary
  // before it and take in the previous word.
  const int32_t start = words->isBoundary(at) ? at : words->preceding(at);
  // Closed ahead of the test below, so that the failure path releases it too.
  utext_close(source);
  // The iterator answers -1 when there is no boundary to give; that or any ICU error becomes an
  // empty range at `index`.
  if (U_FAILURE(status) || start < 0 || end < start) return {index, 0};
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
}

UTF16Range paragraphRangeAt(std::u16string_view text, std::size_t index) {
  const auto isBreak = [](char16_t c) { return c == u'\n' || c == u'\r' || c == u'\u2029'; };
  // An index past the end counts as the end. After a closing break that gives an empty last
  // paragraph: "ab\n" with index 3 gives {3, 0}.
  index = std::min(index, text.size());
  std::size_t start = index;
  while (start > 0 && !isBreak(text[start - 1])) --start;
  std::size_t end = index;
  while (end < text.size() && !isBreak(text[end])) ++end;
  if (end < text.size()) {
    // The range takes in the break that ends the paragraph, and both units of a CR LF: in
    // "ab\r\ncd" index 1 gives {0, 4}. The last paragraph has no break to add.
    end += text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1;
  }
  return {start, end - start};
}

} // namespace quorl
