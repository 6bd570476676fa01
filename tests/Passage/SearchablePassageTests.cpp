#include "Quorl/Passage/SearchablePassage.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(SearchablePassageTest, TermsMatchEveryOccurrenceIgnoringCaseAndDiacritics) {
  struct Case {
    std::u16string text;
    std::vector<std::string> terms;
    std::vector<UTF16Range> matches;
  };
  const Case cases[] = {
      // Lower case without accents finds capitals with accents, precomposed or combining.
      {u"CAF\u00c9 and Cafe\u0301 and cafeteria", {"cafe"}, {{0, 4}, {9, 5}, {19, 4}}},
      {u"na\u00efve", {"NA\u00cfVE"}, {{0, 5}}},
      // Substrings, word boundaries playing no part; a later search starts after the match.
      {u"aaaa", {"aa"}, {{0, 2}, {2, 2}}},
      // A term given twice is searched once; an empty term and a term of marks are ignored.
      {u"to be or not to be", {"be", "", "be", "\u0301"}, {{3, 2}, {16, 2}}},
      // Several terms, in order of place.
      {u"red green red", {"green", "red"}, {{0, 3}, {4, 5}, {10, 3}}},
      // Full case folding: "ss" finds the sharp s whole.
      {u"Stra\u00dfe", {"strasse"}, {{0, 6}}},
      // Outside the Basic Multilingual Plane, ranges stay in UTF-16 units.
      {u"\U0001F600x\U0001F600X", {"x"}, {{2, 1}, {5, 1}}},
      {u"nothing here", {"absent"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchablePassage::matches(c.text, c.terms), c.matches) << utf8(c.text);
  }
}

TEST(SearchablePassageTest, HighlightsPaintACopyAndReportTheFirstMatch) {
  StyledPassage passage;
  passage.append(u"Alpha beta ", PassageAttributes{});
  PassageAttributes bold;
  bold.font.bold = true;
  passage.append(u"BETA gamma", bold);
  const StyledPassage before = passage;

  EXPECT_EQ(SearchablePassage::highlighted(passage, {}, std::nullopt, {0}), std::nullopt);
  EXPECT_EQ(SearchablePassage::highlighted(passage, {"delta"}, std::nullopt, {0}), std::nullopt);

  const auto found = SearchablePassage::highlighted(passage, {"gamma", "beta"}, std::nullopt, {0});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, 6u);
  EXPECT_EQ(found->passage.text(), passage.text());
  std::vector<UTF16Range> painted;
  for (const StyledPassage::Run& run : found->passage.runs()) {
    if (found->passage.attributes(run).background == SearchablePassage::highlightColor()) {
      painted.push_back({run.begin, run.length()});
    }
  }
  EXPECT_EQ(painted, (std::vector<UTF16Range>{{6, 4}, {11, 4}, {16, 5}}));
  EXPECT_TRUE(found->passage.attributesAt(12).font.bold);
  EXPECT_EQ(passage, before);
}

TEST(SearchablePassageTest, ACitationHighlightsOnlyTheCitedPassageInItsOwnBlock) {
  const std::u16string text = u"the word and the word again";
  RenderedPassage citation;
  citation.block = 4;
  citation.term = "word";
  citation.occurrence = 1;
  EXPECT_EQ(SearchablePassage::ranges(text, {"again"}, citation, {4}),
            (std::vector<UTF16Range>{{17, 4}}));
  // Another block holds no part of the citation: no highlight, though it holds the terms.
  EXPECT_TRUE(SearchablePassage::ranges(text, {"again"}, citation, {5}).empty());
  // Without terms, highlighting is off even with a citation.
  EXPECT_TRUE(SearchablePassage::ranges(text, {}, citation, {4}).empty());
  // A table cell's passage is found by block, row and column.
  citation.cell = {1, 2};
  citation.occurrence = 0;
  EXPECT_EQ(SearchablePassage::ranges(text, {"x"}, citation, {4, 1, 2}),
            (std::vector<UTF16Range>{{4, 4}}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
