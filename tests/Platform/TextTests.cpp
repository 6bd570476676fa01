#include "QuorlCore/Platform/Text.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

using namespace std::string_view_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

// "a", U+1F600 (four bytes, a surrogate pair), "e" + U+0301 (a combining sequence), "b".
constexpr std::string_view kMixed = "a\xF0\x9F\x98\x80"
                                    "e\xCC\x81"
                                    "b";

TEST(UTF16, OffsetsAroundAnAstralEmojiAndACombiningMark) {
  EXPECT_EQ(utf16Length(kMixed), 6u);
  EXPECT_EQ(utf16(kMixed), u"a\U0001F600e\u0301b");

  // byte offset -> UTF-16 offset
  const std::pair<std::size_t, std::size_t> toUTF16[] = {
      {0, 0}, {1, 1}, {3, 1}, {5, 3}, {6, 4}, {7, 4}, {8, 5}, {9, 6}, {100, 6},
  };
  for (const auto& [bytes, units] : toUTF16) EXPECT_EQ(utf16Offset(kMixed, bytes), units) << bytes;

  // UTF-16 offset -> byte offset
  const std::pair<std::size_t, std::optional<std::size_t>> toBytes[] = {
      {0, 0}, {1, 1}, {2, std::nullopt}, {3, 5}, {4, 6}, {5, 8}, {6, 9}, {7, std::nullopt},
  };
  for (const auto& [units, bytes] : toBytes) EXPECT_EQ(byteOffset(kMixed, units), bytes) << units;
}

TEST(UTF16, OffsetsRoundTripAtEveryCodePointBoundaryEvenInIllFormedText) {
  // Random mixes of ASCII, lead bytes and stray continuation bytes; fixed seed.
  const char pieces[] = {'a',    '\x80', '\x8F', '\xA9', '\xBF', '\xC3',
                         '\xE2', '\xED', '\xF0', '\xF4', '\xFF'};
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (std::size_t n = random() % 12; n > 0; --n)
      text.push_back(pieces[random() % sizeof pieces]);
    SCOPED_TRACE(::testing::PrintToString(text));
    std::size_t pos = 0;
    std::size_t units = 0;
    while (true) {
      ASSERT_EQ(utf16Offset(text, pos), units);
      ASSERT_EQ(byteOffset(text, units), pos);
      if (pos == text.size()) break;
      units += decodeCodePoint(text, pos) >= 0x10000 ? 2 : 1;
    }
    ASSERT_EQ(utf16Length(text), units);
    ASSERT_EQ(utf16(text).size(), units);
  }
}

TEST(UTF16, AMarkedOffsetAgreesWithCountingFromTheStart) {
  // Long ASCII runs take the word-at-a-time path both ways; ill-formed bytes the careful one.
  const std::string pieces[] = {"abcdefghijk", "a",    "\xC3\xA9",  "\xF0\x9F\x98\x80",   "\x80",
                                "\xE2\x82",    "\xF0", "e\xCC\x81", "0123456789abcdefXYZ"};
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (std::size_t n = random() % 10; n > 0; --n) text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(::testing::PrintToString(text));
    std::vector<UTF16Mark> marks;
    for (std::size_t pos = 0, units = 0;;) {
      marks.push_back({units, pos});
      if (pos == text.size()) break;
      units += decodeCodePoint(text, pos) >= 0x10000 ? 2 : 1;
    }
    const std::size_t length = utf16Length(text);
    ASSERT_EQ(length, marks.back().units);
    for (const UTF16Mark mark : marks) {
      for (std::size_t units = 0; units <= length + 1; ++units) {
        ASSERT_EQ(byteOffset(text, units, mark), byteOffset(text, units))
            << "from " << mark.units << " to " << units;
      }
    }
  }
}

TEST(UTF16, ConvertsBothWaysAndReplacesLoneSurrogates) {
  const std::string text = "ASCII, é, €, \xF0\x9F\x98\x80, \xF4\x8F\xBF\xBF";
  EXPECT_EQ(utf8(utf16(text)), text);
  EXPECT_EQ(utf16Length(text), utf16(text).size());

  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8(std::u16string{char16_t{0xD800}, u'x'}), fffd + "x");
  EXPECT_EQ(utf8(std::u16string{u'x', char16_t{0xDBFF}}), "x" + fffd);
  EXPECT_EQ(utf8(std::u16string{char16_t{0xDC00}, char16_t{0xD800}}), fffd + fffd);
  EXPECT_EQ(utf8(std::u16string{char16_t{0xD83D}, char16_t{0xDE00}}), "\xF0\x9F\x98\x80");
}

std::u16string icuConversion(std::string_view text) {
  std::u16string result(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(result.data(), static_cast<int32_t>(result.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  result.resize(static_cast<std::size_t>(length));
  return result;
}

TEST(UTF8, ReplacesEachMaximalIllFormedSubpartLikeICU) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      // text, replacement characters expected
      {"\x80", 1}, // stray continuation
      {"a\xFF"
       "b",
       1},                                             // byte never used in UTF-8
      {"\xC0\x80", 2},                                 // overlong NUL
      {"\xE0\x80\x80", 3},                             // overlong
      {"\xE2\x82", 1},                                 // truncated at the end
      {"\xE2\x82x", 1},                                // truncated before ASCII
      {"\xF0\x9F\x98", 1},                             // truncated four-byte sequence
      {"\xED\xA0\x80", 3},                             // encoded surrogate
      {"\xF4\x90\x80\x80", 4},                         // past U+10FFFF
      {"\xF5\x80", 2},                                 // lead byte past U+10FFFF
      {"\xC3\xA9\xC3", 1},                             // valid then truncated
      {"eight ok\xFF then more ASCII text", 1},        // after a whole ASCII word
      {"abc\xE2\x82 inside the first eight bytes", 1}, // within a word
  };
  for (const auto& [text, replacements] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_FALSE(isValidUTF8(text));
    const std::u16string converted = utf16(text);
    EXPECT_EQ(converted, icuConversion(text));
    EXPECT_EQ(std::count(converted.begin(), converted.end(), u'\uFFFD'),
              static_cast<std::ptrdiff_t>(replacements));
    EXPECT_EQ(repairUTF8(text), utf8(converted));
    EXPECT_TRUE(isValidUTF8(repairUTF8(text)));
    EXPECT_EQ(utf16Length(text), converted.size());
  }
}

TEST(UTF8, AcceptsWellFormedTextIncludingEdgeScalars) {
  const std::string_view valid[] = {
      "",
      "plain ASCII that is longer than one eight-byte word",
      "ASCII first, then \xC3\xA9 and \xE2\x82\xAC past a word boundary",
      "\0"sv,
      "\xEF\xBF\xBD",     // a genuine U+FFFD
      "\xEF\xBF\xBF",     // noncharacter U+FFFF is still well-formed
      "\xED\x9F\xBF",     // U+D7FF, just below the surrogates
      "\xF4\x8F\xBF\xBF", // U+10FFFF
      "\xC2\x80",         // U+0080
  };
  for (const std::string_view text : valid) {
    EXPECT_TRUE(isValidUTF8(text)) << ::testing::PrintToString(std::string(text));
    EXPECT_EQ(repairUTF8(text), text);
  }
}

// Long ASCII runs are skipped in blocks: a sequence anywhere in them, at every offset into a block
// and across a block's end, is still checked.
TEST(UTF8, ChecksSequencesAtEveryOffsetOfALongText) {
  const std::string ascii(200, 'a');
  for (std::size_t at = 0; at + 4 <= ascii.size(); ++at) {
    SCOPED_TRACE(at);
    std::string text = ascii;
    text.replace(at, 4, "\xF0\x9F\x98\x80");
    EXPECT_TRUE(isValidUTF8(text));
    // The text ending inside the sequence, wherever the blocks leave off.
    EXPECT_FALSE(isValidUTF8(text.substr(0, at + 3)));
    text[at + 3] = 'x';
    EXPECT_FALSE(isValidUTF8(text));
    text = ascii;
    text[at] = '\xFF';
    EXPECT_FALSE(isValidUTF8(text));
  }
}

TEST(CodePoints, DecodeInOrderAndEncodeBack) {
  std::u32string decoded;
  forEachCodePoint("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF", [&](char32_t c) { decoded += c; });
  EXPECT_EQ(decoded, U"a\u00E9\u20AC\U0001F600\uFFFD");

  std::string encoded;
  for (const char32_t c : decoded) appendUTF8(encoded, c);
  EXPECT_EQ(encoded, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");

  std::string replaced;
  appendUTF8(replaced, 0xD800);
  appendUTF8(replaced, 0x110000);
  EXPECT_EQ(replaced, "\xEF\xBF\xBD\xEF\xBF\xBD");

  EXPECT_TRUE(isUTF8Continuation(0x80));
  EXPECT_TRUE(isUTF8Continuation(0xBF));
  EXPECT_FALSE(isUTF8Continuation(0xC0));
  EXPECT_FALSE(isUTF8Continuation('a'));
}

TEST(Graphemes, CountsWhatAReaderSeesAsOneCharacter) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\r\nb", 3},                           // CR LF is one
      {"e\xCC\x81", 1},                        // e + combining acute
      {"\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", 1}, // one flag
      {"\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2},         // two flags
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1}, // ZWJ family
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},     // thumbs up + skin tone
      {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1}, // Hangul jamo L V T
      {"\xE0\xA4\xA8\xE0\xA4\xBF", 1},             // Devanagari NA + vowel sign I
  };
  for (const auto& [text, count] : cases) {
    EXPECT_EQ(graphemeCount(text), count) << ::testing::PrintToString(std::string(text));
    EXPECT_EQ(graphemeBoundaries(text).size(), count + 1);
  }
}

TEST(Graphemes, BoundariesAreByteOffsetsFromZeroToTheEnd) {
  // "a", a flag (8 bytes), "e" + U+0301 (3 bytes), CR LF
  const std::string_view text = "a\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8"
                                "e\xCC\x81\r\n";
  EXPECT_EQ(graphemeBoundaries(text), (std::vector<std::size_t>{0, 1, 9, 12, 14}));
  EXPECT_EQ(graphemeBoundaries("x\r\ny"), (std::vector<std::size_t>{0, 1, 3, 4}));
  EXPECT_EQ(graphemeBoundaries(""), (std::vector<std::size_t>{0}));
}

// Boundaries are found without ICU between code points that join nothing; everywhere else ICU
// decides. Random texts drawn from every grapheme break class (and from ill-formed bytes) must
// divide exactly as ICU divides them whole.
TEST(Graphemes, BoundariesMatchICUOverEveryBreakClass) {
  const std::vector<std::string> pieces = {
      "a",                  // Other
      " ",                  // Other
      ".",                  // Other
      "\r",                 // CR
      "\n",                 // LF
      "\t",                 // Control
      "\x7F",               // Control
      "\xC3\xA9",           // é: Other
      "\xE2\x80\x94",       // em dash: Other
      "\xE2\x80\x99",       // apostrophe: Other
      "\xE6\x97\xA5",       // 日: Other
      "\xD0\x96",           // Ж: Other
      "\xEF\xBF\xBD",       // a real U+FFFD: Other
      "\xCC\x81",           // combining acute: Extend
      "\xEF\xB8\x8F",       // VS16: Extend
      "\xF0\x9F\x8F\xBD",   // skin tone: Extend
      "\xE2\x80\x8D",       // ZWJ
      "\xF0\x9F\x91\xA8",   // man: Extended_Pictographic
      "\xE2\x9D\xA4",       // heart: Extended_Pictographic
      "\xC2\xA9",           // ©: Extended_Pictographic
      "\xF0\x9F\x87\xBA",   // U: Regional_Indicator
      "\xF0\x9F\x87\xB8",   // S: Regional_Indicator
      "\xE0\xA4\xA8",       // Devanagari NA: Other
      "\xE0\xA5\x8D",       // Devanagari virama: Extend
      "\xE0\xA4\xBF",       // Devanagari vowel sign I: SpacingMark
      "\xE0\xB8\xB3",       // Thai SARA AM: SpacingMark
      "\xD8\x80",           // Arabic number sign: Prepend
      "\xE1\x84\x80",       // Hangul L
      "\xE1\x85\xA1",       // Hangul V
      "\xE1\x86\xA8",       // Hangul T
      "\xEA\xB0\x80",       // Hangul LV
      "\xEA\xB0\x81",       // Hangul LVT
      "\xE2\x80\xA8",       // line separator: Control
      "\xC2\x85",           // NEL: Control
      "\xE2\x80\x8B",       // ZWSP: Control
      "\xFF",               // ill-formed
      "\xE2\x82",           // ill-formed: cut short
      "\xED\xA0\x80",       // ill-formed: a surrogate
      "\x80",               // ill-formed: a lone continuation
      std::string(70, 'x'), // a run long enough that ICU is started again after it
  };

  auto icuBoundaries = [](const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* utext =
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    iterator->setText(utext, status);
    std::vector<std::size_t> boundaries{0};
    for (std::int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next())
      boundaries.push_back(static_cast<std::size_t>(b));
    utext_close(utext);
    EXPECT_TRUE(U_SUCCESS(status));
    return boundaries;
  };
  // The cursor answers at every byte, from wherever it is asked, as the whole division does.
  const auto expectCursorAgrees = [](const std::string& text,
                                     const std::vector<std::size_t>& boundaries) {
    GraphemeCursor cursor(text);
    for (std::size_t k = 0; k + 1 < boundaries.size(); ++k) {
      ASSERT_EQ(cursor.next(boundaries[k]), boundaries[k + 1]) << k;
      ASSERT_EQ(cursor.previous(boundaries[k + 1]), boundaries[k]) << k;
    }
    for (std::size_t at = 0; at <= text.size(); ++at) {
      ASSERT_EQ(cursor.isBoundary(at), std::binary_search(boundaries.begin(), boundaries.end(), at))
          << at;
    }
  };
  std::mt19937 random(24);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t length = 1 + random() % 10;
    for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    const std::vector<std::size_t> boundaries = icuBoundaries(text);
    ASSERT_EQ(graphemeBoundaries(text), boundaries) << ::testing::PrintToString(text);
    if (round % 4 == 0) {
      SCOPED_TRACE(::testing::PrintToString(text));
      expectCursorAgrees(text, boundaries);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // A stretch longer than the lookahead goes to ICU whole, and still divides as ICU does.
  std::string hangul;
  for (int i = 0; i < 3000; ++i) hangul += "\xEA\xB0\x80";
  const std::string stretch = "a" + hangul + "\xCC\x81 b";
  EXPECT_EQ(graphemeBoundaries(stretch), icuBoundaries(stretch));
  expectCursorAgrees(stretch, icuBoundaries(stretch));
}

TEST(Graphemes, PrefixNeverSplitsACluster) {
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string text = family + "e\xCC\x81z";
  EXPECT_EQ(graphemePrefix(text, 0), "");
  EXPECT_EQ(graphemePrefix(text, 1), family);
  EXPECT_EQ(graphemePrefix(text, 2), family + "e\xCC\x81");
  EXPECT_EQ(graphemePrefix(text, 3), text);
  EXPECT_EQ(graphemePrefix(text, 99), text);
  EXPECT_EQ(graphemePrefix("ab\r\ncd", 3), "ab\r\n");
}

TEST(Properties, FollowTheUnicodeCharacterDatabase) {
  struct Case {
    char32_t c;
    bool whiteSpace, letter, mark, digit, separator;
  };
  const Case cases[] = {
      {U'a', false, true, false, false, false},
      {U'7', false, false, false, true, false},
      {U' ', true, false, false, false, true},
      {U'\t', true, false, false, false, true},
      {U'\n', true, false, false, false, true},
      {0x0085, true, false, false, false, true},     // NEXT LINE
      {0x00A0, true, false, false, false, true},     // NO-BREAK SPACE (Zs)
      {0x2028, true, false, false, false, true},     // LINE SEPARATOR (Zl)
      {0x2029, true, false, false, false, true},     // PARAGRAPH SEPARATOR (Zp)
      {0x3000, true, false, false, false, true},     // IDEOGRAPHIC SPACE
      {0x200B, false, false, false, false, false},   // ZERO WIDTH SPACE is neither
      {0x001C, false, false, false, false, false},   // FILE SEPARATOR is a control, not White_Space
      {0x00E9, false, true, false, false, false},    // é
      {0x0436, false, true, false, false, false},    // Cyrillic zhe
      {0x4E2D, false, true, false, false, false},    // CJK ideograph (Lo)
      {0x02B0, false, true, false, false, false},    // modifier letter (Lm)
      {0x0301, false, false, true, false, false},    // combining acute (Mn)
      {0x093F, false, false, true, false, false},    // Devanagari vowel sign I (Mc)
      {0x0663, false, false, false, true, false},    // Arabic-Indic three (Nd)
      {0xFF11, false, false, false, true, false},    // fullwidth one (Nd)
      {0x00B2, false, false, false, false, false},   // superscript two (No)
      {0x2163, false, false, false, false, false},   // Roman numeral four (Nl)
      {0x1F600, false, false, false, false, false},  // emoji
      {0x110000, false, false, false, false, false}, // not a code point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
    EXPECT_EQ(isWhiteSpace(c.c), c.whiteSpace);
    EXPECT_EQ(isLetter(c.c), c.letter);
    EXPECT_EQ(isMark(c.c), c.mark);
    EXPECT_EQ(isDigit(c.c), c.digit);
    EXPECT_EQ(isSeparatorOrLineBreak(c.c), c.separator);
  }
}

TEST(CaseMapping, UsesFullMappingsInTheRootLocale) {
  EXPECT_EQ(lowercased("Hello, World"), "hello, world");
  EXPECT_EQ(uppercased("Hello, World"), "HELLO, WORLD");
  EXPECT_EQ(uppercased("stra\xC3\x9F"
                       "e"),
            "STRASSE");                                                          // ß -> SS
  EXPECT_EQ(lowercased("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82"); // final sigma
  EXPECT_EQ(lowercased("I"), "i");                                               // never dotless
  EXPECT_EQ(lowercased("\xC4\xB0"), "i\xCC\x87");                  // İ -> i + dot above
  EXPECT_EQ(uppercased("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89"); // été -> ÉTÉ
  EXPECT_EQ(lowercased("A\xFF"), "a\xEF\xBF\xBD");                 // ill-formed repaired
  EXPECT_EQ(lowercased(""), "");
}

TEST(CaseMapping, ASCIILowercasingLeavesOtherBytesAlone) {
  EXPECT_EQ(asciiLowercased("Content-Type"), "content-type");
  EXPECT_EQ(asciiLowercased("\xC3\x80"
                            "B[@Z]"),
            "\xC3\x80"
            "b[@z]");
}

TEST(TextTest, LocalizedStandardCompareOrdersLikeAFileManager) {
  const std::pair<const char*, const char*> ascending[] = {
      {"Theme 2", "Theme 10"},
      {"theme 3", "Theme 10"},
      {"apple", "Banana"},
      {"File9", "file10"},
      {"a", "ab"},
      {"Zinc", "Zoo 1"},
  };
  for (const auto& [a, b] : ascending) {
    EXPECT_LT(localizedStandardCompare(a, b), 0) << a << " < " << b;
    EXPECT_GT(localizedStandardCompare(b, a), 0) << b << " > " << a;
  }
  EXPECT_EQ(localizedStandardCompare("Slate", "slate"), 0);
  EXPECT_EQ(localizedStandardCompare("", ""), 0);
}

TEST(Graphemes, LazySegmentationAgreesWithICUOnMixedText) {
  // ASCII is segmented without ICU until a byte beyond ASCII may join the cluster before it.
  const std::string_view pieces[] = {"a",
                                     "\r",
                                     "\n",
                                     " ",
                                     "\xCC\x81",
                                     "\xF0\x9F\x87\xBA",
                                     "\xE2\x80\x8D",
                                     "\xF0\x9F\x91\xA9",
                                     "\xE0\xA4\xBF",
                                     "\xE2\x80\xA8"};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> icuIterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (std::size_t n = random() % 10; n > 0; --n)
      text.append(pieces[random() % std::size(pieces)]);
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::u16string units = utf16(text);
    icu::UnicodeString unicode(false, units.data(), static_cast<std::int32_t>(units.size()));
    icuIterator->setText(unicode);
    std::vector<std::size_t> expected{0};
    for (std::int32_t b = icuIterator->next(); b != icu::BreakIterator::DONE;
         b = icuIterator->next()) {
      expected.push_back(*byteOffset(text, static_cast<std::size_t>(b)));
    }
    ASSERT_EQ(graphemeBoundaries(text), expected);
    std::vector<std::size_t> visited{0};
    forEachGrapheme(text, [&](std::size_t start, std::size_t end) {
      EXPECT_EQ(start, visited.back());
      visited.push_back(end);
      return true;
    });
    ASSERT_EQ(visited, expected);
  }
  // Stopping early reads no further.
  std::size_t seen = 0;
  forEachGrapheme("e\xCC\x81" + std::string(1 << 20, 'x') + "\xFF",
                  [&](std::size_t, std::size_t) { return ++seen < 3; });
  EXPECT_EQ(seen, 3u);
}

TEST(LineBreaks, LengthsOfEachKind) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"\n", 1}, {"\r\n", 2},     {"\r", 1},           {"\v", 1},
      {"\f", 1}, {"\xC2\x85", 2}, {"\xE2\x80\xA8", 3}, {"\xE2\x80\xA9", 3},
      {"\t", 0}, {" ", 0},        {"\xE2\x80\xAA", 0}, {"", 0},
  };
  for (const auto& [text, length] : cases) {
    EXPECT_EQ(lineBreakLength(std::string(text) + "x", 0), length)
        << ::testing::PrintToString(std::string(text));
  }
  EXPECT_EQ(lineBreakLength("a\n", 5), 0u);
}

TEST(Formats, FixedDecimalsNeverFollowTheLocale) {
  const std::tuple<double, int, std::string_view> cases[] = {
      {0.5, 2, "0.50"},
      {0.125, 2, "0.12"},
      {0.00005, 6, "0.000050"},
      {1234.5, 4, "1234.5000"},
      {-0.25, 1, "-0.2"},
      {59.96, 1, "60.0"},
      {12, 0, "12"},
      {1e21, 1, "1000000000000000000000.0"},
  };
  for (const auto& [value, digits, text] : cases) EXPECT_EQ(fixedDecimal(value, digits), text);
}

TEST(Formats, NonNegativeDecimalsReadOnlyPlainFiniteNumbers) {
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"30", 30},
      {"0.5", 0.5},
      {"1e-6", 1e-6},
      {"+2", 2},
      {"-0", 0},
      {"1e400", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"-1", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1e", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(nonNegativeDecimal(text), value) << text;
  EXPECT_FALSE(std::signbit(*nonNegativeDecimal("-0")));
}

TEST(Formats, NumbersAndListsInFixedLocales) {
  EXPECT_EQ(formatInteger(1234567, "en_US"), "1,234,567");
  EXPECT_EQ(formatInteger(1234567, "de_DE"), "1.234.567");
  EXPECT_EQ(formatInteger(-1234, "fr_FR"), "-1\u202f234");
  EXPECT_EQ(formatInteger(999, "de_DE"), "999");

  EXPECT_EQ(formatDecimal(1.5, 2, "en_US"), "1.50");
  EXPECT_EQ(formatDecimal(1.55, 2, "de_DE"), "1,55");
  EXPECT_EQ(formatDecimal(2, 0, "en_US"), "2");

  EXPECT_EQ(formatCompact(12345, "en_US"), "12.3K");
  EXPECT_EQ(formatCompact(1'500'000, "de_DE"), "1,5\u00a0Mio.");

  EXPECT_EQ(formatCurrency(0.004, "USD", 2, 10, "en_US"), "$0.004");
  EXPECT_EQ(formatCurrency(1234.5, "USD", 2, 10, "en_US"), "$1,234.50");
  EXPECT_EQ(formatCurrency(1234.5, "EUR", 2, 2, "de_DE"), "1.234,50\u00a0€");
  EXPECT_THROW(formatCurrency(1, "not a code", 2, 2, "en_US"), AppError);

  EXPECT_EQ(formatList({}, "en_US"), "");
  EXPECT_EQ(formatList({"a"}, "en_US"), "a");
  EXPECT_EQ(formatList({"a", "b"}, "en_US"), "a and b");
  EXPECT_EQ(formatList({"a", "b", "c"}, "en_US"), "a, b, and c");
  EXPECT_EQ(formatList({"a", "b", "c"}, "de_DE"), "a, b und c");
}

TEST(CalendarTest, DaysAndMonthsInAZone) {
  EXPECT_THROW(Calendar("en_US", "Mars/Olympus_Mons"), AppError);
  const Calendar newYork("en_US", "America/New_York");
  // 2024-11-03 in New York had 25 hours: clocks went back at 02:00.
  const Date noon = Date::fromUnix(1730653200);     // 2024-11-03 17:00 UTC, 12:00 EST
  const Date midnight = Date::fromUnix(1730606400); // 04:00 UTC, 00:00 EDT
  EXPECT_EQ(newYork.startOfDay(noon), midnight);
  EXPECT_EQ(newYork.startOfDay(midnight), midnight);
  EXPECT_EQ(newYork.addingDays(midnight, 1).since(midnight), 25 * 3600);
  EXPECT_EQ(newYork.addingDays(midnight, -1).since(midnight), -24 * 3600);
  EXPECT_EQ(newYork.monthInterval(noon),
            (Calendar::Interval{Date::fromUnix(1730433600), Date::fromUnix(1733029200)}));
  EXPECT_EQ(newYork.days(midnight, newYork.addingDays(midnight, 40)), 40);
  EXPECT_EQ(newYork.days(midnight, newYork.addingDays(midnight, -3)), -3);
  EXPECT_EQ(newYork.days(midnight, noon), 0);

  // A day whose midnight the clock skips starts when the clock resumes.
  const Calendar saoPaulo("pt_BR", "America/Sao_Paulo");
  EXPECT_EQ(saoPaulo.startOfDay(Date::fromUnix(1541336400)), Date::fromUnix(1541300400));

  // 23:00 on New Year's Eve in New York is already the next year in UTC.
  const Date eve = Date::fromUnix(1735704000); // 2025-01-01 04:00 UTC
  EXPECT_TRUE(newYork.sameYear(eve, Date::fromUnix(1704067200 + 86400 * 10)));
  EXPECT_FALSE(Calendar("en_US", "UTC").sameYear(eve, Date::fromUnix(1704067200 + 86400 * 10)));
  EXPECT_EQ(newYork.format(eve, "MMMMy"), "December 2024");
  EXPECT_EQ(Calendar("de_DE", "Europe/Berlin").format(eve, "yMMMdjmm"), "1. Jan. 2025, 05:00");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
