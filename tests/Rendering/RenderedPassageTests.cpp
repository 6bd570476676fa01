/*
 * Checks how a quote from Markdown source is found again in the text a reader sees. An anchor of
 * byte offset and quote becomes a passage: a block id, a search term, a table cell if there is
 * one, and counts of earlier matches. Given a view's displayed text and its key, range then turns
 * the passage into a UTF-16 position and length, or nothing when the key or text does not fit.
 */
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include "QuorlCore/Rendering/Markdown.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

std::optional<RenderedPassage> rendered(std::string_view markdown, std::string_view quote) {
  // The search takes the first match, so a quote must be long enough to be unique up to the wanted
  // place: "words." with its full stop skips the earlier "words".
  const std::size_t offset = markdown.find(quote);
  EXPECT_NE(offset, std::string_view::npos) << quote;
  return RenderedPassage::make(
      *PassageAnchor::make(static_cast<std::int64_t>(offset), std::string(quote)), markdown);
}

TEST(RenderedPassageTest, FindsThePassageInTheDisplayedBlock) {
  const std::string markdown = "Intro.\n\nSome **bold** words and more words.";
  const std::vector<MarkdownDocument::Block> blocks = MarkdownDocument::parse(markdown);
  ASSERT_EQ(blocks.size(), 2u);
  const std::u16string displayed = utf16(blocks[1].value().text());
  const std::vector<std::int64_t> order{blocks[1].id};

  const auto words = rendered(markdown, "words.");
  ASSERT_TRUE(words);
  // The 1 counts the "words" before this one in the block. In "Some bold words and more words."
  // they start at 10 and 25, so the range below starts at 25, with the asterisks gone.
  EXPECT_EQ(*words, (RenderedPassage{blocks[1].id, "words", {}, 1, 0}));
  EXPECT_EQ(words->range(displayed, order), (UTF16Range{25, 5}));

  // A passage starting inside a word takes the rest of that word as its term.
  const auto inside = rendered(markdown, "ords and");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->term, "ords");
  EXPECT_EQ(inside->range(displayed, order), (UTF16Range{11, 4}));

  // Another view's text or key finds nothing.
  EXPECT_EQ(words->range(displayed, std::vector<std::int64_t>{blocks[0].id}), std::nullopt);
  EXPECT_EQ(words->range(u"no such text", order), std::nullopt);
}

TEST(RenderedPassageTest, NothingForPunctuationHiddenMarkupOrAGoneQuote) {
  // A quote that opens with punctuation or a space gives no passage, even though a word follows.
  EXPECT_EQ(rendered("Well, then we go.", ", then"), std::nullopt);
  EXPECT_EQ(rendered("Well, then we go.", " then"), std::nullopt);
  // The link's address is in the source but not in the displayed text.
  EXPECT_EQ(rendered("[text](https://example.com/path) after", "example.com"), std::nullopt);
  EXPECT_EQ(RenderedPassage::make(*PassageAnchor::make(0, "gone"), "nothing here"), std::nullopt);
}

TEST(RenderedPassageTest, CountsTheTermInEarlierCellsOfATable) {
  const std::string markdown = "| a | cat |\n|---|-----|\n| cat cat | x cat y |\n";
  const auto passage = rendered(markdown, "cat y");
  ASSERT_TRUE(passage);
  const std::int64_t block = MarkdownDocument::parse(markdown).at(0).id;
  // The cell is row 1, column 1, counted from zero with the header as row 0. No "cat" precedes it
  // in its own cell, but three do in the table: one in the header and two in the cell before.
  EXPECT_EQ(*passage, (RenderedPassage{block, "cat", {1, 1}, 0, 3}));

  // A view of the whole table counts the earlier cells' matches first; a view of the cell alone
  // does not.
  EXPECT_EQ(passage->range(u"a\tcat\ncat cat\tx cat y", std::vector<std::int64_t>{block}),
            (UTF16Range{16, 3}));
  EXPECT_EQ(passage->range(u"x cat y", std::vector<std::int64_t>{block, 1, 1}), (UTF16Range{2, 3}));
  // The key names the neighbouring cell, so nothing is found although the text would match.
  EXPECT_EQ(passage->range(u"x cat y", std::vector<std::int64_t>{block, 1, 0}), std::nullopt);
}

TEST(RenderedPassageTest, LongWordsGiveTermsOfFortyCharacters) {
  // The limit counts characters, not bytes: "é" takes two bytes in UTF-8 but uses up one of the
  // forty, leaving 39 for the x's.
  const std::string word = "é" + std::string(50, 'x');
  const auto passage = rendered("Start " + word + " end", word);
  ASSERT_TRUE(passage);
  EXPECT_EQ(passage->term, "é" + std::string(39, 'x'));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
