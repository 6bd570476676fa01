#include "QuorlCore/Rendering/Formula.hpp"

#include "QuorlCore/Platform/Regex.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/MarkdownRuns.hpp"
#include "QuorlCore/Rendering/StyledText.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorl {

namespace {

// The placeholder of formula `index`: private-use characters around its decimal number, which the
// Markdown parser passes through as plain text.
constexpr std::string_view tokenOpen = "\uE000";
constexpr std::string_view tokenClose = "\uE001";

// The placeholders of consecutive formulas, each made from the one before by counting its digits
// up: a reply lifts hundreds, and each then costs one append.
class Tokens {
 public:
  explicit Tokens(std::size_t first) {
    char* at = std::end(bytes_) - tokenClose.size();
    std::copy(tokenClose.begin(), tokenClose.end(), at);
    do {
      *--at = static_cast<char>('0' + first % 10);
      first /= 10;
    } while (first != 0);
    begin_ = at - tokenOpen.size();
    std::copy(tokenOpen.begin(), tokenOpen.end(), begin_);
  }
  // Points into itself.
  Tokens(const Tokens&) = delete;
  Tokens& operator=(const Tokens&) = delete;

  std::string_view current() const {
    return {begin_, static_cast<std::size_t>(std::end(bytes_) - begin_)};
  }
  void advance() {
    char* const first = begin_ + tokenOpen.size();
    char* digit = std::end(bytes_) - tokenClose.size() - 1;
    for (; digit >= first && *digit == '9'; --digit) *digit = '0';
    if (digit >= first) {
      ++*digit;
      return;
    }
    // Nines alone: one digit more.
    std::copy(begin_, first, begin_ - 1);
    --begin_;
    begin_[tokenOpen.size()] = '1';
  }

 private:
  // The token ends the array; a count takes at most 20 digits.
  char bytes_[tokenOpen.size() + 20 + tokenClose.size()];
  char* begin_;
};

const std::array<std::string_view, 17> environments = {
    "equation", "align",    "aligned", "gather", "gathered", "multline",
    "split",    "eqnarray", "cases",   "matrix", "pmatrix",  "bmatrix",
    "vmatrix",  "Bmatrix",  "Vmatrix", "array",  "alignat"};

constexpr std::size_t shortLimit = 2000;
constexpr std::size_t longLimit = 6000;
constexpr std::size_t nameLimit = 24;

#if defined(__SSE2__)
// Which of sixteen bytes are U+000A to U+000D: at most 3 past a line feed, unsigned.
inline __m128i controlLineBreaks(__m128i block) {
  const __m128i fromLineFeed = _mm_sub_epi8(block, _mm_set1_epi8('\n'));
  return _mm_cmpeq_epi8(_mm_min_epu8(fromLineFeed, _mm_set1_epi8(3)), fromLineFeed);
}
#endif

// The bytes a formula, code or an escape may begin with: "$", "\\", "`", and "~" (which opens a
// fence at a line's start). Line breaks are no stop: whether a delimiter begins its line is asked
// only of the delimiters, looking back from them.
constexpr bool isDelimiterByte(char c) {
  return c == '$' || c == '\\' || c == '`' || c == '~';
}

// The first block of sixty-four bytes from `base` on (a multiple of 64) that holds a delimiter
// byte, with `bits` set to them (bit k for byte k of the block); or, with `bits` zero, the first
// block that does not end before `size`, whose bytes the caller reads. Most blocks hold none: each
// is looked at in a few instructions.
#if !defined(__SSE2__)
std::size_t delimiterBlockPlain(const char* text, std::size_t base, std::size_t size,
                                std::uint64_t& bits) {
  for (; base + 64 <= size; base += 64) {
    bits = 0;
    for (std::size_t k = 0; k < 64; ++k) {
      if (isDelimiterByte(text[base + k])) bits |= std::uint64_t{1} << k;
    }
    if (bits != 0) return base;
  }
  bits = 0;
  return base;
}
#endif

#if defined(__SSE2__)
std::size_t delimiterBlockSSE2(const char* text, std::size_t base, std::size_t size,
                               std::uint64_t& bits) {
  for (; base + 64 <= size; base += 64) {
    bits = 0;
    for (std::size_t q = 0; q < 64; q += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + base + q));
      const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('$')),
                                                      _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))),
                                         _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('`')),
                                                      _mm_cmpeq_epi8(block, _mm_set1_epi8('~'))));
      bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(found))} << q;
    }
    if (bits != 0) return base;
  }
  bits = 0;
  return base;
}
#endif

#if defined(__x86_64__)
// The same, 32 bytes at a time, for processors that have them.
__attribute__((target("avx2"))) inline __m256i delimitersAVX2(const char* at) {
  const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('$')),
                                         _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\\'))),
                         _mm256_or_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('`')),
                                         _mm256_cmpeq_epi8(block, _mm256_set1_epi8('~'))));
}
__attribute__((target("avx2"))) std::size_t
delimiterBlockAVX2(const char* text, std::size_t base, std::size_t size, std::uint64_t& bits) {
  for (; base + 64 <= size; base += 64) {
    const __m256i low = delimitersAVX2(text + base);
    const __m256i high = delimitersAVX2(text + base + 32);
    if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high))) continue;
    bits = std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
    return base;
  }
  bits = 0;
  return base;
}

#endif

using DelimiterBlock = std::size_t (*)(const char*, std::size_t, std::size_t, std::uint64_t&);

// The search for this processor, chosen on first use rather than by a static initialiser, which
// another file's static initialiser could run before.
DelimiterBlock delimiterBlock() {
#if defined(__x86_64__)
  static const DelimiterBlock chosen = [] {
    __builtin_cpu_init(); // the compiler's runtime may not have read the processor yet
    return __builtin_cpu_supports("avx2") ? delimiterBlockAVX2 : delimiterBlockSSE2;
  }();
  return chosen;
#elif defined(__SSE2__)
  return delimiterBlockSSE2;
#else
  return delimiterBlockPlain;
#endif
}

// Finds the delimiter bytes of a text in order, sixty-four bytes at a time: the bits of the block
// that holds the last one found are kept, so the next is mostly a shift and a count.
class DelimiterFinder {
 public:
  explicit DelimiterFinder(std::string_view text) : text_(text), block_(delimiterBlock()) {
    seek(0);
  }

  // The first delimiter byte at or after `from`, or the end.
  std::size_t next(std::size_t from) {
    if (from < base_ || from >= base_ + 64) seek(from & ~std::size_t{63});
    // The block found may lie past `from`'s.
    std::uint64_t bits = from > base_ ? bits_ & (~std::uint64_t{0} << (from - base_)) : bits_;
    while (bits == 0) {
      if (base_ + 64 >= text_.size()) return text_.size();
      seek(base_ + 64);
      bits = bits_;
    }
    return base_ + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

 private:
  // Moves to the first block from `base` on that holds a delimiter, or to the last, short one.
  void seek(std::size_t base) {
    base_ = block_(text_.data(), base, text_.size(), bits_);
    if (bits_ != 0) return;
    for (std::size_t q = base_; q < text_.size(); ++q) {
      if (isDelimiterByte(text_.data()[q])) bits_ |= std::uint64_t{1} << (q - base_);
    }
  }

  std::string_view text_;
  DelimiterBlock block_;
  // The delimiter bytes of text_[base_, base_ + 64), bit k for byte base_ + k.
  std::size_t base_ = 0;
  std::uint64_t bits_ = 0;
};

// The Markdown source with the searches formulas need. Positions are byte offsets at character
// (grapheme cluster) boundaries, and a step is one character: the cursor answers without ICU
// wherever code points join nothing, so a scan costs what the places it looks at cost, not a
// segmentation of the whole text. Counts and limits are in characters, as a reader counts them.
class FormulaScanner {
 public:
  struct Match {
    enum class Kind { verbatim, formula };
    Kind kind;
    std::size_t end;
    std::size_t contentBegin = 0;
    std::size_t contentEnd = 0;
    bool display = false;
  };

  explicit FormulaScanner(std::string_view text)
      : text_(text), data_(text.data()), size_(text.size()), cursor_(text) {}

  std::size_t size() const { return size_; }
  // The byte at `p`, before the end, read through the pointer: the walks ask in their tightest
  // loops.
  unsigned char byte(std::size_t p) const { return static_cast<unsigned char>(data_[p]); }
  // Between two ASCII characters lies a boundary, but inside CR LF: answered here, where it is
  // asked most, and by the cursor beyond ASCII.
  bool asciiPair(std::size_t p) const {
    return (byte(p) | byte(p + 1)) < 0x80 && !(byte(p) == '\r' && byte(p + 1) == '\n');
  }
  std::size_t next(std::size_t p) {
    return p + 1 < size_ && asciiPair(p) ? p + 1 : cursor_.next(p);
  }
  std::size_t previous(std::size_t p) {
    return p >= 2 && asciiPair(p - 2) ? p - 1 : cursor_.previous(p);
  }
  bool isBoundary(std::size_t p) {
    return p > 0 && p < size_ && asciiPair(p - 1) ? true : cursor_.isBoundary(p);
  }
  std::string_view character(std::size_t p) { return text_.substr(p, next(p) - p); }
  std::string_view characters(std::size_t from, std::size_t to) const {
    return text_.substr(from, to - from);
  }
  // Whether the character at `p` is the ASCII character `c` alone. Asked at every delimiter.
  [[gnu::always_inline]] bool is(std::size_t p, char c) {
    if (p >= size_ || data_[p] != c) return false;
    // Nothing joins onto the end, nor an ASCII character onto one (CR LF aside, and `c` is no CR).
    return p + 1 == size_ || byte(p + 1) < 0x80 || next(p) == p + 1;
  }
  // Whether the characters from `p` are those of the ASCII `target`. Between two ASCII characters
  // lies a boundary (but inside CR LF), so only the last one can carry a mark.
  bool startsWith(std::size_t p, std::string_view target) {
    // The first byte settles almost every place a walk asks at.
    if (p >= size_ || data_[p] != target[0] || target.size() > size_ - p) return false;
    for (std::size_t k = 1; k < target.size(); ++k) {
      if (data_[p + k] != target.data()[k]) return false;
    }
    return is(p + target.size() - 1, target.back());
  }
  // The character's first code point: one byte around most delimiters, decoded only beyond ASCII.
  char32_t scalar(std::size_t p) const {
    if (byte(p) < 0x80) return byte(p);
    std::size_t at = p;
    return decodeCodePoint(text_, at);
  }
  bool isLineBreak(std::size_t p) const {
    if (p >= size_ || byte(p) < 0x0A) return false;
    if (byte(p) <= 0x0D) return true;
    return byte(p) >= 0x80 && lineBreakLength(text_, p) > 0;
  }
  // White space, a letter and a number are judged by the character's first code point.
  bool isWhite(std::size_t p) const { return isWhiteSpace(scalar(p)); }
  bool isNumber(std::size_t p) const { return hasNumericType(scalar(p)); }
  bool isLetterOrNumber(std::size_t p) const {
    const char32_t c = scalar(p);
    return isAlphabetic(c) || hasNumericType(c);
  }
  std::optional<Match> match(std::size_t i, bool lineStart);
  std::optional<std::size_t> endOfBlankLine(std::size_t start);
  // Whether a search for a closer ran into the end of the text (Math::Lifted::open).
  bool reachedEnd() const { return reachedEnd_; }

 private:
  struct Target;
  // What targetFor answered for one closer, kept where the closer is asked for again and again:
  // the answer never changes once given (a target stays remembered, and the list only grows).
  struct Lookup {
    bool done = false;
    Target* target = nullptr;
  };
  std::optional<std::size_t> closing(std::string_view target, std::size_t start, bool paragraph,
                                     std::size_t limit, Lookup* lookup = nullptr);
  // The walk of `closing` where no walk toward the target is remembered, and the one through the
  // remembered walks, which is rare and kept out of the common one's way. `reached` is where the
  // first stopped.
  std::optional<std::size_t> plainWalk(std::string_view target, std::size_t p, bool paragraph,
                                       std::size_t limit, std::size_t& reached);
  [[gnu::noinline]] std::optional<std::size_t> rememberedWalk(Target& remembered,
                                                              std::string_view target,
                                                              std::size_t start, bool paragraph,
                                                              std::size_t limit);
  // Moves a walk on from `p`, where no closer begins, by one character or an escape; false where
  // the paragraph ends there.
  [[gnu::always_inline]] bool stepOn(std::size_t& p, std::size_t& steps, bool paragraph) {
    // A backslash before a line break is a hard break, not an escape: the break may still end
    // the paragraph.
    if (is(p, '\\') && !isLineBreak(p + 1)) {
      p = p + 1 < size_ ? next(p + 1) : size_ + 1;
      steps += 2;
      return true;
    }
    if (paragraph && isLineBreak(p) && endsParagraph(p)) return false;
    p = next(p);
    ++steps;
    return true;
  }
  std::size_t codeSpanEnd(std::size_t length, std::size_t start);
  std::size_t fenceEnd(char marker, std::size_t length, std::size_t start);
  // Whether a line break at `p` is followed, past spaces and tabs, by the end or another break.
  bool endsParagraph(std::size_t p) {
    std::size_t q = next(p);
    while (q < size_ && (is(q, ' ') || is(q, '\t'))) ++q;
    return q >= size_ || isLineBreak(q);
  }

  // Where the walk toward a closing delimiter from a position is known to lead: a later position
  // it passes without meeting the target or a stop, and how many characters on that is, or
  // `noClosing`. Walks from nearby openers merge, so each position is walked once however many
  // unclosed openers precede it. Kept in pages made as walks reach them.
  struct Walk {
    std::int32_t reach;
    std::int32_t steps;
  };
  static constexpr std::int32_t unknown = -1;
  static constexpr std::int32_t noClosing = -2;
  class Walks {
   public:
    explicit Walks(std::size_t size) : pages_((size >> kPageBits) + 1) {}
    Walk at(std::size_t p) const {
      const auto& page = pages_[p >> kPageBits];
      return page ? page[p & kPageMask] : Walk{unknown, 0};
    }
    void set(std::size_t p, Walk walk) {
      auto& page = pages_[p >> kPageBits];
      if (!page) {
        page = std::make_unique<Walk[]>(kPageMask + 1);
        std::fill_n(page.get(), kPageMask + 1, Walk{unknown, 0});
      }
      page[p & kPageMask] = walk;
    }

   private:
    static constexpr std::size_t kPageBits = 8;
    static constexpr std::size_t kPageMask = (std::size_t{1} << kPageBits) - 1;
    std::vector<std::unique_ptr<Walk[]>> pages_;
  };
  // The walks toward one target. Most walks never meet: each starts past where the one before
  // ended. Until one starts before that, nothing is remembered; from then on every walk is, and
  // that walk goes once more over what earlier walks passed, so each position is still walked
  // at most twice.
  struct Target {
    std::size_t walkedUntil = 0;
    std::optional<Walks> walks;
  };
  Target* targetFor(std::string_view target, bool paragraph);
  // How far from `p` the characters run that a walk toward `target` passes without a look: ASCII
  // characters of one byte that are not the target's first, a backslash or a line break. Stops
  // short of `limit` bytes.
  std::size_t plainRun(std::size_t p, char first, std::size_t limit) const {
    const std::size_t stop = std::min(size_ - 1, p + limit);
    std::size_t q = p;
#if defined(__SSE2__)
    // Sixteen bytes at a time, each with the byte after it (which lies before the end).
    const __m128i target = _mm_set1_epi8(first);
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; q + 16 <= stop; q += 16) {
      const char* at = text_.data() + q;
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
      const __m128i looked =
          _mm_or_si128(controlLineBreaks(block), _mm_or_si128(_mm_cmpeq_epi8(block, target),
                                                              _mm_cmpeq_epi8(block, backslash)));
      // The sign bit of a byte is set from 0x80 on.
      const auto found = static_cast<unsigned>(_mm_movemask_epi8(looked) |
                                               _mm_movemask_epi8(block) | _mm_movemask_epi8(after));
      if (found != 0) return q + static_cast<std::size_t>(__builtin_ctz(found)) - p;
    }
#endif
    while (q < stop) {
      const auto b = byte(q);
      if (b >= 0x80 || b == static_cast<unsigned char>(first) || b == '\\' ||
          (b >= 0x0A && b <= 0x0D) || byte(q + 1) >= 0x80) {
        break;
      }
      ++q;
    }
    return q - p;
  }

  std::string_view text_;
  const char* data_;
  std::size_t size_;
  GraphemeCursor cursor_;
  struct Remembered {
    std::string target;
    bool paragraph;
    Target walks;
  };
  // Few: a list searched in order, each in a box of its own so that a pointer to one stays valid.
  std::vector<std::unique_ptr<Remembered>> targets_;
  Lookup dollar_, doubleDollar_, parenthesis_, bracket_;
  std::array<Lookup, 4> backtickRuns_; // closers of code spans one to four backticks long
  // The positions a walk visited, with the characters walked to reach each.
  std::vector<std::pair<std::size_t, std::size_t>> visited_;
  bool reachedEnd_ = false;
};

// Remembered walks for a few targets; past them (many distinct code-span lengths or environment
// names) each walk stays within its own bounded look-ahead.
constexpr std::size_t rememberedTargets = 8;

FormulaScanner::Target* FormulaScanner::targetFor(std::string_view target, bool paragraph) {
  for (const auto& remembered : targets_) {
    if (remembered->paragraph == paragraph && remembered->target == target) {
      return &remembered->walks;
    }
  }
  if (targets_.size() >= rememberedTargets || size_ > INT32_MAX - 2) return nullptr;
  targets_.push_back(
      std::make_unique<Remembered>(Remembered{std::string(target), paragraph, Target()}));
  return &targets_.back()->walks;
}

std::optional<std::size_t> FormulaScanner::closing(std::string_view target, std::size_t start,
                                                   bool paragraph, std::size_t limit,
                                                   Lookup* lookup) {
  Target* remembered;
  if (lookup && lookup->done) {
    remembered = lookup->target;
  } else {
    remembered = targetFor(target, paragraph);
    if (lookup) *lookup = Lookup{true, remembered};
  }
  if (remembered && !remembered->walks && start < remembered->walkedUntil) {
    remembered->walks.emplace(size_);
  }
  if (remembered && remembered->walks) {
    return rememberedWalk(*remembered, target, start, paragraph, limit);
  }
  std::size_t reached = start;
  const std::optional<std::size_t> found = plainWalk(target, start, paragraph, limit, reached);
  if (remembered) remembered->walkedUntil = std::max(remembered->walkedUntil, reached);
  return found;
}

std::optional<std::size_t> FormulaScanner::plainWalk(std::string_view target, std::size_t p,
                                                     bool paragraph, std::size_t limit,
                                                     std::size_t& reached) {
  std::size_t steps = 0; // characters walked to reach `p`
  while (true) {
    if (p >= size_) {
      reachedEnd_ = true;
      break;
    }
    if (steps >= limit) break;
    const std::size_t run = plainRun(p, target[0], limit - steps);
    p += run;
    steps += run;
    // The run ends where a look is due; past the end or the limit, the checks above settle.
    if (run > 0 && (p >= size_ || steps >= limit)) continue;
    if (startsWith(p, target)) {
      reached = p;
      return p;
    }
    if (!stepOn(p, steps, paragraph)) break;
  }
  reached = p;
  return std::nullopt;
}

std::optional<std::size_t> FormulaScanner::rememberedWalk(Target& remembered,
                                                          std::string_view target,
                                                          std::size_t start, bool paragraph,
                                                          std::size_t limit) {
  Walks& walks = *remembered.walks;
  visited_.clear();
  std::size_t p = start;
  std::size_t steps = 0; // characters from `start` to `p`
  std::optional<std::size_t> found;
  bool ended = false; // a stop or the end: no walk through the visited positions closes
  while (true) {
    if (p >= size_) {
      ended = reachedEnd_ = true;
      break;
    }
    if (steps >= limit) break;
    const Walk known = walks.at(p);
    if (known.reach == noClosing) {
      ended = true;
      break;
    }
    if (known.reach > static_cast<std::int32_t>(p)) {
      visited_.emplace_back(p, steps);
      p = static_cast<std::size_t>(known.reach);
      steps += static_cast<std::size_t>(known.steps);
      continue;
    }
    if (startsWith(p, target)) {
      found = p;
      break;
    }
    visited_.emplace_back(p, steps);
    if (!stepOn(p, steps, paragraph)) {
      ended = true;
      break;
    }
  }
  remembered.walkedUntil = std::max(remembered.walkedUntil, p);
  const std::int32_t reach = ended ? noClosing : static_cast<std::int32_t>(std::min(p, size_));
  for (const auto& [v, at] : visited_) {
    walks.set(v, Walk{reach, static_cast<std::int32_t>(steps - at)});
  }
  return found;
}

std::size_t FormulaScanner::codeSpanEnd(std::size_t length, std::size_t start) {
  const std::string closer(length, '`');
  Lookup* lookup = length <= backtickRuns_.size() ? &backtickRuns_[length - 1] : nullptr;
  std::size_t s = start;
  while (auto q = closing(closer, s, true, longLimit, lookup)) {
    if (!is(previous(*q), '`') && !is(*q + length, '`')) return *q + length;
    s = *q + 1;
  }
  return start;
}

std::size_t FormulaScanner::fenceEnd(char marker, std::size_t length, std::size_t start) {
  // A closing fence is a line of spaces, markers and white space, so the walk goes from marker to
  // marker rather than from line to line: code is long, and its lines seldom hold a marker.
  for (std::size_t p = start; p < size_; ++p) {
    const void* found = std::memchr(data_ + p, marker, size_ - p);
    if (!found) break;
    p = static_cast<std::size_t>(static_cast<const char*>(found) - data_);
    // Only spaces before it on a line after the opener's.
    std::size_t q = p;
    while (q > start && data_[q - 1] == ' ') --q;
    const std::size_t breakLength = q > start ? lineBreakLengthBefore(text_, q) : 0;
    if (breakLength == 0 || q - breakLength < start) continue;
    std::size_t run = 0;
    while (is(p + run, marker)) ++run;
    if (run >= length && endOfBlankLine(p + run)) return p + run;
    // The markers after these on the line follow a marker, not spaces.
    p += run;
  }
  reachedEnd_ = true;
  return size_;
}

std::optional<std::size_t> FormulaScanner::endOfBlankLine(std::size_t start) {
  std::size_t p = start;
  while (p < size_ && isWhite(p) && !isLineBreak(p)) p = next(p);
  if (p >= size_) return size_;
  if (isLineBreak(p)) return next(p);
  return std::nullopt;
}

std::optional<FormulaScanner::Match> FormulaScanner::match(std::size_t i, bool lineStart) {
  using Kind = Match::Kind;
  const std::size_t n = size_;
  // Each delimiter character below is ASCII and alone, one byte: the character after it starts
  // at the next byte.
  if (is(i, '`') || (lineStart && is(i, '~'))) {
    const char c = data_[i];
    std::size_t r = 0;
    while (is(i + r, c)) ++r;
    if (lineStart && r >= 3) return Match{Kind::verbatim, fenceEnd(c, r, i + r)};
    if (c == '`') return Match{Kind::verbatim, codeSpanEnd(r, i + r)};
    return std::nullopt;
  }
  if (is(i, '$')) {
    if (startsWith(i, "$$")) {
      auto q = closing("$$", i + 2, false, longLimit, &doubleDollar_);
      if (!q) return std::nullopt;
      return Match{Kind::formula, *q + 2, i + 2, *q, true};
    }
    if (i + 1 >= n || isWhite(i + 1)) return std::nullopt;
    if (i > 0 && isLetterOrNumber(previous(i))) return std::nullopt;
    auto q = closing("$", i + 1, true, shortLimit, &dollar_);
    if (!q || *q <= i + 1 || isWhite(previous(*q))) return std::nullopt;
    if (*q + 1 < n && isNumber(*q + 1)) return std::nullopt;
    return Match{Kind::formula, *q + 1, i + 1, *q, false};
  }
  if (is(i, '\\') && i + 1 < n) {
    if (is(i + 1, '(')) {
      auto q = closing("\\)", i + 2, true, longLimit, &parenthesis_);
      if (!q) return std::nullopt;
      return Match{Kind::formula, *q + 2, i + 2, *q, false};
    }
    if (is(i + 1, '[')) {
      auto q = closing("\\]", i + 2, false, longLimit, &bracket_);
      if (!q) return std::nullopt;
      if (*q + 2 < n && (is(*q + 2, '(') || is(*q + 2, '['))) {
        return Match{Kind::verbatim, *q + 2};
      }
      return Match{Kind::formula, *q + 2, i + 2, *q, true};
    }
    if (is(i + 1, '$') || is(i + 1, '\\') || is(i + 1, '`')) return Match{Kind::verbatim, i + 2};
    if (is(i + 1, 'b') && lineStart && startsWith(i, "\\begin{")) {
      // The name ends at a "}" within a few characters.
      std::size_t j = i;
      std::size_t steps = 0;
      while (steps < nameLimit && j < n && !is(j, '}')) {
        j = next(j);
        ++steps;
      }
      if (j >= n) reachedEnd_ = true;
      if (steps >= nameLimit || j >= n || steps < 7) return std::nullopt;
      const std::string name(characters(i + 7, j));
      std::string bare = name;
      std::erase(bare, '*');
      if (std::find(environments.begin(), environments.end(), bare) == environments.end()) {
        return std::nullopt;
      }
      // The name is ASCII here, so the closer is as many characters as bytes.
      const std::string closer = "\\end{" + name + "}";
      auto q = closing(closer, j, false, longLimit);
      if (!q) return std::nullopt;
      return Match{Kind::formula, *q + closer.size(), i, *q + closer.size(), true};
    }
  }
  return std::nullopt;
}

} // namespace

namespace Math {

bool withinFormulaLimit(std::string_view content) {
  // Every character takes at least one byte.
  if (content.size() < longLimit) return true;
  std::size_t count = 0;
  forEachGrapheme(content, [&](std::size_t, std::size_t) { return ++count < longLimit; });
  return count < longLimit;
}

bool mayHoldFormulas(std::string_view markdown) {
  if (markdown.find('$') != std::string_view::npos) return true;
  // One search for the backslashes, which are rare, rather than one per opener.
  for (std::size_t at = markdown.find('\\'); at != std::string_view::npos;
       at = markdown.find('\\', at + 1)) {
    const std::string_view rest = markdown.substr(at + 1);
    if (rest.starts_with('(') || rest.starts_with('[') || rest.starts_with("begin{")) return true;
  }
  return false;
}

bool mayHoldPlaceholders(std::string_view markdown) {
  if (markdown.find(tokenOpen) != std::string_view::npos) return true;
  // A numeric character reference the parser decodes to the token's first character.
  for (std::size_t at = markdown.find("&#"); at != std::string_view::npos;
       at = markdown.find("&#", at + 2)) {
    // Leading zeros make a reference as long as anyone cares to write it.
    const std::size_t digits = markdown.find_first_not_of("0123456789abcdefABCDEFxX", at + 2);
    if (digits == std::string_view::npos || markdown[digits] != ';') continue;
    if (decodeCharacterReference(markdown.substr(at + 1, digits - at - 1)) == tokenOpen)
      return true;
  }
  return false;
}

namespace {

// Whether a delimiter begins its line: nothing but white space before it since the line's start.
// Asked of the delimiters alone, in order, each looking back no further than the place settled
// before, so no byte is looked at twice however long the lines; a line break is never a stop.
class LineStarts {
 public:
  LineStarts(FormulaScanner& scanner, std::string_view text) : scanner_(scanner), text_(text) {}

  // Whether only white space lies between the start of its line and the boundary `i`, which is
  // at or after the last place settled. Settles `i`.
  bool at(std::size_t i) {
    std::size_t q = i;
    bool wide = false; // some character of several bytes lies between
    for (; q > known_; --q) {
      // Most delimiters follow a letter or punctuation: the byte before settles them.
      const auto b = scanner_.byte(q - 1);
      if (b == ' ' || b == '\t') continue;
      if (b >= 0x0A && b <= 0x0D) break;
      if (b < 0x80) return settle(i, false);
      if (const std::size_t length = lineBreakLengthBefore(text_, q);
          length > 0 && length <= q - known_) {
        break;
      }
      wide = true;
    }
    bool blank = blank_;
    if (q > known_) {
      // A line break ends at q.
      begin_ = q;
      blank = true;
    } else {
      q = known_;
    }
    // An ASCII byte that is no space, tab or line break makes the line no blank one whatever its
    // neighbours (only a prepended mark, itself no white space, joins one onto what comes before),
    // so only a line with characters of several bytes is read character by character, each
    // judged by its first code point.
    if (blank && wide) {
      while (blank && q < i) {
        blank = scanner_.isWhite(q);
        q = scanner_.next(q);
      }
    }
    return settle(i, blank);
  }
  // The text before `p` is settled: the line holds something other than white space before it.
  void passed(std::size_t p) {
    known_ = p;
    blank_ = false;
  }
  // `p` begins a line.
  void restart(std::size_t p) {
    known_ = begin_ = p;
    blank_ = true;
  }
  // Where the line of the last place found blank begins.
  std::size_t lineBegin() const { return begin_; }

 private:
  bool settle(std::size_t i, bool blank) {
    known_ = i;
    blank_ = blank;
    return blank;
  }

  FormulaScanner& scanner_;
  std::string_view text_;
  // Everything before known_ is settled: blank_ tells whether its line held only white space
  // from begin_ to there.
  std::size_t known_ = 0;
  std::size_t begin_ = 0;
  bool blank_ = true;
};

// A formula found by the scan, as positions in the source: the text is written once every formula
// is known, into a string of the size it will have.
struct FoundFormula {
  std::size_t begin, end;
  std::size_t latexBegin, latexEnd;
  bool display;
  // Alone on its line: the line from `indent` to `resume` becomes a paragraph of its own.
  bool alone = false;
  std::size_t indent = 0, resume = 0;
};

struct Scan {
  std::vector<FoundFormula> found;
  bool open = false;
};

Scan scan(std::string_view markdown) {
  FormulaScanner scanner(markdown);
  DelimiterFinder delimiters(markdown);
  LineStarts lines(scanner, markdown);
  Scan result;
  // A reply with formulas holds one in every hundred or two bytes.
  result.found.reserve(markdown.size() / 128 + 4);
  using Kind = FormulaScanner::Match::Kind;
  const std::size_t n = scanner.size();
  std::size_t i = 0;
  // Only a delimiter changes anything: the bytes between them are passed sixty-four at a time.
  while ((i = delimiters.next(i)) < n) {
    // A delimiter's byte inside a character is text.
    if (!scanner.isBoundary(i)) {
      ++i;
      continue;
    }
    const bool lineStart = lines.at(i);
    // A tilde opens a fence at a line's start and is text anywhere else.
    auto found = markdown[i] == '~' && !lineStart ? std::nullopt : scanner.match(i, lineStart);
    if (!found) {
      // The delimiter is its character's only ASCII byte: the next one lies past it.
      lines.passed(++i);
      continue;
    }
    const std::size_t begin = i;
    i = found->end;
    // Verbatim text, or a formula with nothing in it, stays as it stands.
    if (found->kind == Kind::verbatim) {
      lines.passed(i);
      continue;
    }
    std::size_t from = found->contentBegin, to = found->contentEnd;
    while (from < to && scanner.isWhite(from)) from = scanner.next(from);
    while (to > from) {
      const std::size_t before = scanner.previous(to);
      if (!scanner.isWhite(before)) break;
      to = before;
    }
    if (from == to) {
      lines.passed(i);
      continue;
    }
    FoundFormula formula{begin, found->end, from, to, found->display};
    if (found->display && lineStart) {
      if (auto next = scanner.endOfBlankLine(found->end)) {
        formula.alone = true;
        formula.indent = lines.lineBegin();
        formula.resume = *next;
        lines.restart(*next);
        i = *next;
        result.found.push_back(formula);
        continue;
      }
    }
    lines.passed(i);
    result.found.push_back(formula);
  }
  result.open = scanner.reachedEnd();
  return result;
}

Lifted scanned(std::string_view markdown, std::size_t firstToken) {
  const Scan scanResult = scan(markdown);
  const std::vector<FoundFormula>& found = scanResult.found;
  Lifted lifted;
  lifted.open = scanResult.open;
  std::size_t size = markdown.size();
  Tokens counted(firstToken);
  for (const FoundFormula& f : found) {
    size += counted.current().size();
    size -= f.alone ? f.resume - f.begin - 3 : f.end - f.begin;
    counted.advance();
  }
  // The text is sized once: everything but a formula stands as it is, so it is copied in one
  // piece up to each formula.
  std::string& text = lifted.text;
  text.reserve(size);
  const char* const source = markdown.data();
  lifted.formulas.reserve(found.size());
  Tokens tokens(firstToken);
  std::size_t copied = 0;
  for (const FoundFormula& f : found) {
    lifted.formulas.push_back(Formula{std::string(source + f.begin, f.end - f.begin),
                                      std::string(source + f.latexBegin, f.latexEnd - f.latexBegin),
                                      f.display});
    if (f.alone) {
      // A paragraph of its own at the same indentation.
      text.append(source + copied, f.indent - copied);
      text += '\n';
      text.append(source + f.indent, f.begin - f.indent);
      text += tokens.current();
      text.append("\n\n", 2);
      copied = f.resume;
    } else {
      text.append(source + copied, f.begin - copied);
      text += tokens.current();
      copied = f.end;
    }
    tokens.advance();
  }
  text.append(source + copied, markdown.size() - copied);
  return lifted;
}

} // namespace

Lifted lift(std::string_view markdown, std::size_t firstToken) {
  if (!mayHoldFormulas(markdown)) return Lifted{std::string(markdown), {}};
  return scanned(markdown, firstToken);
}

bool leavesOpen(std::string_view markdown) {
  return scan(markdown).open;
}

namespace {

// Calls `visit(begin, end, index)` for each token of `plain` that stands for one of `formulas`
// (numbered from `firstToken`), in order, with the formula's index in `formulas`. A token is its
// opening character, decimal digits and its closing character; the characters are private-use
// and stand for nothing else, so a search for the opening one finds every candidate.
template <class Visit>
void forEachToken(std::string_view plain, const std::vector<Formula>& formulas,
                  std::size_t firstToken, Visit visit) {
  for (std::size_t at = plain.find(tokenOpen); at != std::string_view::npos;
       at = plain.find(tokenOpen, at)) {
    const std::size_t digits = at + tokenOpen.size();
    std::size_t end = digits;
    while (end < plain.size() && plain[end] >= '0' && plain[end] <= '9') ++end;
    if (end == digits || plain.substr(end, tokenClose.size()) != tokenClose) {
      at = digits;
      continue;
    }
    // Digits beyond what an index can hold stand for no formula.
    std::size_t index = 0;
    bool fits = end - digits <= 18;
    for (std::size_t d = digits; fits && d < end; ++d) {
      index = index * 10 + static_cast<std::size_t>(plain[d] - '0');
    }
    if (fits && index >= firstToken && index - firstToken < formulas.size()) {
      visit(at, end + tokenClose.size(), index - firstToken);
    }
    at = end + tokenClose.size();
  }
}

// A link destination that a formula was lifted out of gets the formula's source back: the link
// must lead where its text said.
void restoreLinks(StyledText& text, const std::vector<Formula>& formulas, std::size_t firstToken) {
  const auto holdsToken = [](const TextAttributes& attributes) {
    return attributes.link && attributes.link->find(tokenOpen) != std::string::npos;
  };
  if (std::none_of(text.runs().begin(), text.runs().end(),
                   [&](const StyledText::Run& run) { return holdsToken(run.attributes); })) {
    return;
  }
  text.updateAttributes(0, text.size(), [&](TextAttributes& attributes) {
    if (!holdsToken(attributes)) return;
    const std::string& link = *attributes.link;
    std::string restored;
    std::size_t copied = 0;
    forEachToken(link, formulas, firstToken,
                 [&](std::size_t begin, std::size_t end, std::size_t index) {
                   restored.append(link, copied, begin - copied);
                   restored += formulas[index].source;
                   copied = end;
                 });
    restored.append(link, copied);
    attributes.link = std::move(restored);
  });
}

} // namespace

void restore(StyledText& text, const SharedFormulas& formulas, std::size_t firstToken) {
  if (!formulas || formulas->empty()) return;
  const std::vector<Formula>& all = *formulas;
  restoreLinks(text, all, firstToken);
  if (text.text().find(tokenOpen) == std::string::npos) return;
  // Each token is replaced where it stands, in one pass. A token text inside a restored source
  // stays text: restoring never re-reads what it inserted.
  const std::string& plain = text.text();
  // The new text is sized first: grown piece by piece instead, the reallocations of thousands of
  // blocks leave the heap so that a 200 KB reply parsed between other work took 40 % longer.
  struct Found {
    std::size_t begin, end, index;
  };
  // Found once: most texts hold a few, and the search is the costly part.
  std::vector<Found> found;
  std::size_t size = plain.size(), runs = text.runs().size();
  forEachToken(plain, all, firstToken, [&](std::size_t begin, std::size_t end, std::size_t index) {
    found.push_back({begin, end, index});
    size = size - (end - begin) + all[index].source.size();
    runs += 2;
  });
  if (found.empty()) return;
  StyledText result;
  result.reserve(size, runs);
  std::size_t copied = 0;
  for (const auto& [begin, end, index] : found) {
    TextAttributes attributes = text.runAt(begin).attributes;
    // Shares the document's list rather than copying the formula for every run that shows it.
    attributes.formula = std::shared_ptr<const Formula>(formulas, &all[index]);
    result.appendRange(text, copied, begin);
    result.append(all[index].source, attributes);
    copied = end;
  }
  result.appendRange(text, copied, plain.size());
  text = std::move(result);
}

void restore(StyledText& text, const std::vector<Formula>& formulas, std::size_t firstToken) {
  if (formulas.empty()) return;
  restore(text, std::make_shared<const std::vector<Formula>>(formulas), firstToken);
}

namespace {

// One rewrite: every match of the pattern, left to right, becomes the expanded template.
struct Rule {
  Regex pattern;
  std::string_view replacement;
  // Every match ends at a "}" and the pattern looks neither ahead nor behind, so text after the
  // last "}" cannot take part; leaving it out keeps a run of unclosed openers ("\tag{\tag{…")
  // from being rescanned to the end once per opener.
  bool closesWithBrace = false;

  void apply(std::string& text) const {
    std::string_view scanned = text;
    if (closesWithBrace) {
      const std::size_t last = text.rfind('}');
      if (last == std::string::npos) return;
      scanned = scanned.substr(0, last + 1);
    }
    std::string rewritten = pattern.replaceAll(scanned, replacement);
    rewritten.append(text, scanned.size());
    text = std::move(rewritten);
  }
};

std::vector<Rule> synonyms() {
  // Patterns and templates as the regular-expression engine reads them: R"(\\)" is one
  // backslash in the pattern, and a backslash in a template takes the next character literally.
  const std::pair<const char*, const char*> open[] = {
      {R"(\\(begin|end)\{(align|alignat|flalign)\*?\}(\{\d+\})?)", R"(\\$1{aligned})"},
      {R"(\\(begin|end)\{(equation|multline|displaymath)\*?\})", ""},
      {R"(\\(begin|end)\{(gather|gathered)\*?\})", R"(\\$1{gather})"},
      {R"(\\(begin|end)\{eqnarray\*\})", R"(\\$1{eqnarray})"},
      {R"(\\(begin|end)\{dcases\*?\})", R"(\\$1{cases})"},
      {R"(\\begin\{array\}(\{[^}]*\})?)", R"(\\begin{matrix})"},
      {R"(\\end\{array\})", R"(\\end{matrix})"},
      {R"(\\(dots[co]?|ldotp)(?![A-Za-z]))", R"(\\ldots)"},
      {R"(\\dots[bmi](?![A-Za-z]))", R"(\\cdots)"},
      {R"(\\[lr]vert(?![A-Za-z]))", R"(\\vert)"},
      {R"(\\[lr]Vert(?![A-Za-z]))", R"(\\Vert)"},
      {R"(\\lbrack(?![A-Za-z]))", "["},
      {R"(\\rbrack(?![A-Za-z]))", "]"},
      {R"(\\bmod(?![A-Za-z]))", R"(\\mod)"},
      {R"(\\middle(?![A-Za-z]))", ""},
      {R"(\\tag\*?\{([^}]*)\})", R"(\\qquad ($1))"},
      {R"(\\(nonumber|notag)(?![A-Za-z]))", ""},
      {R"(\\label\{[^}]*\})", ""},
      {R"(\\:)", R"(\\;)"},
      {R"(\\(thinspace)(?![A-Za-z]))", R"(\\,)"},
      {R"(\\(medspace|thickspace)(?![A-Za-z]))", R"(\\;)"},
      {R"(\\enspace(?![A-Za-z]))", R"(\\ )"},
      {R"(\\negthinspace(?![A-Za-z]))", R"(\\!)"},
      {R"(\\(hspace|mspace)\*?\{[^}]*\})", R"(\\quad )"},
      {R"(\\(mkern|kern)-?[\d.]+(mu|em|pt|ex))", R"(\\,)"},
      {R"(\\(tiny|scriptsize|footnotesize|small|normalsize|large|Large|LARGE|huge|Huge)(?![A-Za-z]))",
       ""},
      {R"(\\mathscr(?![A-Za-z]))", R"(\\mathcal)"},
      {R"(\\pmb(?![A-Za-z]))", R"(\\boldsymbol)"},
      {R"(\\[dt]binom(?![A-Za-z]))", R"(\\binom)"},
      {R"(\\math(rel|bin|ord|open|close|punct)(?![A-Za-z]))", ""},
      {R"(\\arg(max|min)(?![A-Za-z]))", R"(\\operatorname*{arg\\,$1})"},
      {R"(\\not\s*=)", "\u2260"},
      {R"(\\therefore(?![A-Za-z]))", "\u2234"},
      {R"(\\because(?![A-Za-z]))", "\u2235"},
      {R"(\\lesssim(?![A-Za-z]))", "\u2272"},
      {R"(\\gtrsim(?![A-Za-z]))", "\u2273"},
      {R"(\\checkmark(?![A-Za-z]))", "\u2713"},
      {R"(\\complement(?![A-Za-z]))", "\u2201"},
      {R"(\\blacksquare(?![A-Za-z]))", "\u25A0"},
      {R"(\\coloneqq(?![A-Za-z]))", "\u2254"},
      {R"(\\triangleq(?![A-Za-z]))", "\u225C"},
      {R"(\\rightsquigarrow(?![A-Za-z]))", "\u21DD"},
  };
  std::vector<Rule> rules;
  rules.reserve(std::size(open));
  for (const auto& [pattern, replacement] : open) {
    const std::string_view text = pattern;
    // The tag, label and explicit-space rules end at a "}" reached through "[^}]*".
    const bool braced = text.ends_with(R"([^}]*\})") || text.ends_with(R"([^}]*)\})");
    rules.push_back(Rule{Regex(pattern), replacement, braced});
  }
  return rules;
}

std::vector<Rule> inlineRules() {
  std::vector<Rule> rules;
  rules.push_back(Rule{Regex(R"(\\(sum|prod|coprod|bigcup|bigcap|bigoplus|bigotimes|bigvee|)"
                             R"(bigwedge|lim|limsup|liminf|max|min|sup|inf|det|gcd|Pr))"
                             R"((?![A-Za-z])(?!\s*\\(no)?limits))"),
                       R"($0\\nolimits)"});
  rules.push_back(Rule{Regex(R"(\\frac(?![A-Za-z]))"), R"(\\tfrac)"});
  return rules;
}

// Unwraps every \boxed group in one pass: a box opens where the output so far ends with
// "\boxed{" (unwrapping an inner box can make an outer "\boxed" meet the brace), and the first box
// without a closing brace leaves itself and the rest as written. True when one box was the whole
// text.
bool unbox(std::string& text) {
  constexpr std::string_view box = "\\boxed{";
  if (text.find(box) == std::string::npos) return false;
  std::vector<std::size_t> closer(text.size(), std::string::npos);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      open.push_back(i);
    } else if (text[i] == '}' && !open.empty()) {
      closer[open.back()] = i;
      open.pop_back();
    }
  }
  bool boxed = false;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] != '{') continue;
    while (std::string_view(out).ends_with(box)) {
      if (closer[i] == std::string::npos) {
        out.append(text, i + 1);
        text = std::move(out);
        return boxed;
      }
      if (out.size() == box.size() && closer[i] == text.size() - 1) boxed = true;
      out.erase(out.size() - box.size(), box.size() - 1);
    }
  }
  text = std::move(out);
  return boxed;
}

} // namespace

Translated translate(std::string_view latex, bool display) {
  static const std::vector<Rule> synonymRules = synonyms();
  static const std::vector<Rule> inlineOnly = inlineRules();
  std::string text(latex);
  for (const Rule& rule : synonymRules) rule.apply(text);
  if (!display) {
    for (const Rule& rule : inlineOnly) rule.apply(text);
  }
  text = std::string(trimmedSpace(text));
  const bool boxed = unbox(text);
  return Translated{std::move(text), boxed};
}

} // namespace Math

} // namespace quorl
