#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/FunctionRef.hpp"
#include "QuorlCore/Platform/UTF8.hpp"

namespace quorl {

namespace detail {
using GraphemeVisitor = bool (*)(void* context, std::size_t start, std::size_t end);
void forEachGrapheme(std::string_view text, void* context, GraphemeVisitor visit);
} // namespace detail

// Grapheme clusters ("characters" as a reader counts them), by ICU's extended rules.
std::size_t graphemeCount(std::string_view text);
// Byte offsets of every cluster boundary, including 0 and text.size().
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// The first `count` clusters (the whole text when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);

// The clusters in order, as views into the text.
std::vector<std::string_view> graphemes(std::string_view text);
// Whether a character (a cluster) is white space: its first code point has the White_Space
// property.
bool isWhiteSpaceCharacter(std::string_view character);

// Calls `visit(start, end)` with the byte range of each piece of text between two places where a
// line may break (ICU's line rules, which leave the spaces after a word on the word's piece), in
// order, until it returns false. `visit` must not segment lines itself: the thread's one iterator
// is in use.
void forEachLineSegment(std::string_view text,
                        FunctionRef<bool(std::size_t start, std::size_t end)> visit);

// Calls `visit(start, end)` with the byte range of each cluster in order until it returns false.
// Segmentation is lazy, so stopping early never reads the rest of a long text.
template <class F> void forEachGrapheme(std::string_view text, F visit) {
  detail::forEachGrapheme(text, &visit, [](void* context, std::size_t start, std::size_t end) {
    return static_cast<bool>((*static_cast<F*>(context))(start, end));
  });
}

// The grapheme boundaries of one text by random access, for scans that look at a few places of a
// long text rather than at every character. Between two code points that join nothing (all of
// ASCII, most letters, ideographs and punctuation) the answer needs no ICU; elsewhere an ICU
// iterator of this object's own, made on first need, answers. Agrees with graphemeBoundaries.
// `text` must outlive the cursor.
class GraphemeCursor {
 public:
  explicit GraphemeCursor(std::string_view text);
  ~GraphemeCursor();
  GraphemeCursor(const GraphemeCursor&) = delete;
  GraphemeCursor& operator=(const GraphemeCursor&) = delete;

  std::string_view text() const { return text_; }
  // The boundary after the boundary `at`, which must be before the end.
  std::size_t next(std::size_t at) {
    if (at + 1 < text_.size()) {
      const auto a = static_cast<unsigned char>(text_[at]);
      const auto b = static_cast<unsigned char>(text_[at + 1]);
      if ((a | b) < 0x80 && !(a == '\r' && b == '\n')) return at + 1;
    }
    return nextBeyondASCII(at);
  }
  // The boundary before the boundary `at`, which must be after the start.
  std::size_t previous(std::size_t at) {
    if (at >= 2) {
      const auto a = static_cast<unsigned char>(text_[at - 2]);
      const auto b = static_cast<unsigned char>(text_[at - 1]);
      if ((a | b) < 0x80 && !(a == '\r' && b == '\n')) return at - 1;
    } else if (at == 1 && static_cast<unsigned char>(text_[0]) < 0x80) {
      return 0;
    }
    return previousBeyondASCII(at);
  }
  bool isBoundary(std::size_t at) {
    if (at == 0 || at >= text_.size()) return true;
    const auto a = static_cast<unsigned char>(text_[at - 1]);
    const auto b = static_cast<unsigned char>(text_[at]);
    if ((a | b) < 0x80) return !(a == '\r' && b == '\n');
    return isBoundaryBeyondASCII(at);
  }

 private:
  struct ICU;
  std::size_t nextBeyondASCII(std::size_t at);
  std::size_t previousBeyondASCII(std::size_t at);
  bool isBoundaryBeyondASCII(std::size_t at);
  ICU& icu();

  std::string_view text_;
  std::unique_ptr<ICU> icu_;
};

// Whether `c` breaks a line: U+000A...U+000D, U+0085, U+2028 or U+2029.
inline bool isLineBreakCharacter(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
// The value of an ASCII hexadecimal digit, or -1 for any other character.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// A space or a tab.
inline bool isBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}

// The byte length of the line break starting at `pos`: U+000A...U+000D, U+0085, U+2028 or U+2029,
// a CR LF pair counting as one. 0 when none starts there (or `pos` is at the end).
// A line feed, by far the most common, is answered inline.
std::size_t lineBreakLengthBeyondLineFeed(std::string_view text, std::size_t pos);
inline std::size_t lineBreakLength(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '\n') return 1;
  return lineBreakLengthBeyondLineFeed(text, pos);
}
// The byte length of the line break that ends at `end`, CR LF as one; 0 when none ends there.
std::size_t lineBreakLengthBefore(std::string_view text, std::size_t end);

// Code-point properties from the Unicode Character Database. The three asked of every character
// around a formula's delimiter answer ASCII inline, where the database's answers are fixed.
bool isWhiteSpaceBeyondASCII(char32_t c);
bool isAlphabeticBeyondASCII(char32_t c);
bool hasNumericTypeBeyondASCII(char32_t c);
// White_Space property.
inline bool isWhiteSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return isWhiteSpaceBeyondASCII(c);
}
bool isLetter(char32_t c); // general category L*
bool isMark(char32_t c);   // general category M*
bool isDigit(char32_t c);  // general category Nd
bool isNumber(char32_t c); // general category N* (Nd, Nl, No)
// Alphabetic property.
inline bool isAlphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return isAlphabeticBeyondASCII(c);
}
// Numeric_Type other than None.
inline bool hasNumericType(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return hasNumericTypeBeyondASCII(c);
}
bool isSeparatorOrLineBreak(char32_t c); // general category Z*, U+0009...U+000D, U+0085

// The text without separators and line breaks (as above) at either end.
// The text's runs of White_Space characters as single spaces, none at either end.
std::string collapsedWhiteSpace(std::string_view text);
std::string_view trimmedSpace(std::string_view text);

// Full Unicode case mapping in the root locale, so results never depend on the user's language
// ("I" lowercases to "i" even for Turkish users; "ß" uppercases to "SS").
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// The order of names in a file manager, in the user's locale: case-insensitive, digit runs by
// value ("Theme 2" before "Theme 10"). Negative, zero or positive.
int localizedStandardCompare(std::string_view a, std::string_view b);

// A UTF-16 text folded for matching that ignores letter case and diacritics: each code point is
// decomposed (NFD), stripped of its non-spacing marks and case-folded in full ("ß" becomes "ss").
// `origins[i]` is the index in the source of the code point that folded unit i came from, so a
// match in the folded text maps back to source characters.
struct SearchFolded {
  std::u16string text;
  std::vector<std::uint32_t> origins;
};
SearchFolded searchFolded(std::u16string_view text);

// The word (or run of spaces or punctuation) holding UTF-16 index `index`, by ICU's word breaks
// in the root locale; empty at or beyond the end.
UTF16Range wordRangeAt(std::u16string_view text, std::size_t index);
// The paragraph holding `index`: from after the line break before it through the line break that
// ends it (CR, LF, CR LF or U+2029), as a reader's triple click takes it.
UTF16Range paragraphRangeAt(std::u16string_view text, std::size_t index);

// Maps only A-Z; every other byte is kept. For protocol tokens such as schemes and header names.
std::string asciiLowercased(std::string_view text);

// Locale formats. Locales are ICU identifiers ("en_US", "de_DE"). The user's locale is the one
// ICU reads from the environment (LC_ALL, LC_MESSAGES, LANG) when first asked. Fixed forms that
// must not follow any locale ("$%.4f") are written with `fixedDecimal` instead.
const std::string& userLocale();

// Whether `text` holds `query`, ignoring letter case as the locale's language folds it (Turkish
// and Azerbaijani keep dotted and dotless i apart); ill-formed bytes are repaired first. Every
// text holds the empty query.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view query,
                                      std::string_view locale = userLocale());

// A finite, non-negative number written in plain decimal ("30", "0.5", "1e-6", "+2"), whatever
// the process locale. None for anything else: "inf", "nan", hexadecimal, blanks, a negative
// value, or one beyond a double's range ("1e400").
std::optional<double> nonNegativeDecimal(std::string_view text);

// The value with exactly `fractionDigits` digits after a point, rounded to nearest like "%.*f",
// whatever the process locale: 0.5 with 2 digits is "0.50".
std::string fixedDecimal(double value, int fractionDigits);

// A whole number with the locale's digit grouping: 12,345 in en_US, 12.345 in de_DE.
std::string formatInteger(std::int64_t value, std::string_view locale = userLocale());
// A number as the locale writes it, with exactly `fractionDigits` digits after its separator:
// 1.5 with 2 digits is "1.50" in en_US, "1,50" in de_DE.
std::string formatDecimal(double value, int fractionDigits, std::string_view locale = userLocale());
// The locale's compact notation with at most one fraction digit: 12.3K in en_US.
std::string formatCompact(double value, std::string_view locale = userLocale());
// An amount in a currency (an ISO 4217 code such as "USD") with the given fraction digits.
std::string formatCurrency(double amount, std::string_view currency, int minFractionDigits,
                           int maxFractionDigits, std::string_view locale = userLocale());
// A ratio as the locale writes a percentage, with up to `maxFractionDigits`: 0.125 with 1 digit
// is "12.5%" in en_US, "12,5 %" in de_DE.
std::string formatPercent(double ratio, int maxFractionDigits,
                          std::string_view locale = userLocale());
// A size in bytes as a file manager writes it: decimal units, one unit chosen to fit, "Zero KB"
// for nothing, "1 byte" and "N bytes" below a kilobyte, whole kilobytes, megabytes with one
// fraction digit and larger units with two (trailing zeros dropped): 4.8 MB, 1.25 GB.
std::string formatByteCount(std::int64_t bytes, std::string_view locale = userLocale());
// The items joined as the locale writes a list: "a, b, and c" in en_US.
std::string formatList(const std::vector<std::string>& items,
                       std::string_view locale = userLocale());

// The Gregorian calendar of a locale in a time zone: day and month arithmetic and the locale's
// date formats. Copies are cheap and every member is safe to call from any thread.
class Calendar {
 public:
  struct Interval {
    Date start;
    Date end; // exclusive
    friend bool operator==(const Interval&, const Interval&) = default;
  };

  // `timeZone` is an IANA identifier ("Europe/Berlin"); one ICU does not know is refused.
  Calendar(std::string locale, std::string_view timeZone);
  // The user's locale in the system's time zone (TZ, else /etc/localtime).
  static const Calendar& current();

  const std::string& locale() const { return locale_; }
  const std::string& timeZone() const { return timeZone_; }

  // The first moment of the date's day.
  Date startOfDay(Date date) const;
  // The same wall-clock time `days` days later (earlier when negative).
  Date addingDays(Date date, int days) const;
  // The calendar month that holds the date.
  std::optional<Interval> monthInterval(Date date) const;
  // Whole days from `from` to `to` on the wall clock (negative when `to` is earlier).
  std::optional<std::int64_t> days(Date from, Date to) const;
  bool sameYear(Date a, Date b) const;
  // The date written with the locale's pattern for an ICU skeleton: "jmm" (short time), "EEE"
  // (abbreviated weekday), "MMMd", "MMMy", "MMMMy", "yMMMdjmm".
  std::string format(Date date, std::string_view skeleton) const;

  // ICU's calendar, kept out of this header.
  struct Zone;

 private:
  Calendar(std::string locale, std::string timeZone, std::shared_ptr<const Zone> zone)
      : locale_(std::move(locale)), timeZone_(std::move(timeZone)), zone_(std::move(zone)) {}

  std::string locale_;
  std::string timeZone_;
  std::shared_ptr<const Zone> zone_;
};

} // namespace quorl
