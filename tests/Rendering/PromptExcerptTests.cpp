#include "QuorlCore/Rendering/PromptExcerpt.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Block = MarkdownDocument::Block;

// Lines measured from a budget: how many characters they hold and how many lines they took.
std::pair<std::size_t, std::int64_t> measure(std::string_view text, std::int64_t budget,
                                             std::int64_t columns) {
  const std::vector<std::string_view> chars = graphemes(text);
  const std::int64_t start = budget;
  const std::size_t end = PromptExcerpt::end(budget, chars, columns);
  return {end, start - budget};
}

std::string lines(int count, std::string_view prefix = "line ") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text.append(prefix).append(std::to_string(i)).append("\n\n");
  }
  return text;
}

std::vector<std::string> texts(const std::vector<Block>& blocks) {
  std::vector<std::string> result;
  for (const Block& block : blocks) result.push_back(block.value().text());
  return result;
}

TEST(PromptExcerptTest, MeasuresVisualLines) {
  const std::string word(100, 'w');
  EXPECT_EQ(measure(word, 99, 40), (std::pair<std::size_t, std::int64_t>{100, 3}));
  EXPECT_EQ(measure(word, 1, 40), (std::pair<std::size_t, std::int64_t>{40, 1}));
  // A line breaks after its last white space that fits.
  const std::string words = std::string(30, 'a') + " " + std::string(20, 'b');
  EXPECT_EQ(measure(words, 1, 40), (std::pair<std::size_t, std::int64_t>{31, 1}));
  EXPECT_EQ(measure(words, 99, 40).second, 2);
  // A tab takes four columns; a newline character ends a line, CR LF counting once.
  EXPECT_EQ(measure("\t\t\tabcdefgh", 1, 20), (std::pair<std::size_t, std::int64_t>{11, 1}));
  EXPECT_EQ(measure("\t\t\tabcdefghi", 1, 20).first, 3u); // wraps after the last tab
  EXPECT_EQ(measure("a\r\nb\u2028c", 99, 40), (std::pair<std::size_t, std::int64_t>{5, 3}));
  EXPECT_EQ(measure("abc", 0, 40), (std::pair<std::size_t, std::int64_t>{0, 0}));
}

TEST(PromptExcerptTest, OnlyAPromptOverTheThresholdFolds) {
  // Ten paragraphs of one line each take 19 lines with the blank lines between them.
  EXPECT_FALSE(PromptExcerpt::make(lines(10), 40, 19, 4, 3));
  EXPECT_FALSE(PromptExcerpt::make("\n\n\n" + lines(10) + "\n\n\n", 40, 19, 4, 3));
  EXPECT_FALSE(PromptExcerpt::make("short", 40, 0, 4, 3)); // under 18 bytes: no parse at all
  EXPECT_FALSE(PromptExcerpt::make(lines(10), 0, 1, 4, 3));

  const auto excerpt = PromptExcerpt::make("\n\n" + lines(10) + "\n", 40, 18, 4, 3);
  ASSERT_TRUE(excerpt);
  EXPECT_EQ(excerpt->hiddenLines, 12);
  // Four head lines hold two paragraphs and the gap after each; three tail lines two paragraphs.
  EXPECT_EQ(texts(excerpt->head), (std::vector<std::string>{"line 1", "line 2"}));
  EXPECT_EQ(excerpt->head.front().id, -2);
  EXPECT_EQ(excerpt->head.back().id, -1);
  EXPECT_EQ(texts(excerpt->tail), (std::vector<std::string>{"line 9", "line 10"}));
  const std::vector<Block> blocks = MarkdownDocument::parse(lines(10));
  EXPECT_EQ(excerpt->tail.front().id, blocks[8].id);
  EXPECT_EQ(excerpt->tail.back().id, blocks[9].id);
  EXPECT_TRUE(excerpt->definitions.empty());

  // Head and tail together reaching every line still leave one hidden.
  EXPECT_EQ(PromptExcerpt::make(lines(10), 40, 18, 10, 10).value_or(PromptExcerpt{}).hiddenLines,
            1);
}

TEST(PromptExcerptTest, OneLongParagraphFoldsOnlyWhileSomethingIsLeftOut) {
  std::string paragraph;
  for (int i = 0; i < 60; ++i) paragraph += "word" + std::to_string(i % 10) + " ";
  paragraph.pop_back(); // 60 words of 5 characters: 359 characters, 10 lines of 40 columns
  const auto excerpt = PromptExcerpt::make(paragraph, 40, 6, 2, 2);
  ASSERT_TRUE(excerpt);
  ASSERT_EQ(excerpt->head.size(), 1u);
  ASSERT_EQ(excerpt->tail.size(), 1u);
  EXPECT_EQ(excerpt->head[0].id, -1);
  EXPECT_EQ(excerpt->hiddenLines, 6);
  EXPECT_TRUE(paragraph.starts_with(excerpt->head[0].value().text()));
  EXPECT_TRUE(paragraph.ends_with(excerpt->tail[0].value().text()));
  EXPECT_EQ(excerpt->head[0].value().text().size(), 72u); // two lines, broken after their blanks
  // The two pieces would cover the whole paragraph: shown whole.
  EXPECT_FALSE(PromptExcerpt::make(paragraph, 40, 6, 5, 5));
}

TEST(PromptExcerptTest, TablesKeepRowsAndListPiecesContinue) {
  std::string table = "| n | v |\n|---|---|\n";
  for (int i = 1; i <= 12; ++i) table += "| " + std::to_string(i) + " | x |\n";
  const auto excerpt = PromptExcerpt::make(table, 40, 8, 3, 2);
  ASSERT_TRUE(excerpt);
  ASSERT_EQ(excerpt->head.size(), 1u);
  EXPECT_EQ(excerpt->head[0].table->rows.size(), 3u); // the header and two rows
  EXPECT_EQ(excerpt->tail[0].table->rows.size(), 2u);
  EXPECT_EQ(excerpt->tail[0].table->firstRow, 11u);
  EXPECT_EQ(excerpt->tail[0].table->rows.back()[0].text(), "12");
  EXPECT_FALSE(PromptExcerpt::make(table, 40, 8, 7, 6)); // 13 rows in all

  // The tail's cut list item continues its item, drawn without a marker. Measured backwards, the
  // line wraps after the blank that precedes its first word.
  std::string item = "- ";
  for (int i = 0; i < 40; ++i) item += "alpha ";
  const auto list = PromptExcerpt::make(lines(3, "intro ") + item, 40, 4, 1, 1);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->tail[0].continues);
  EXPECT_EQ(list->tail[0].value().text(), " alpha alpha alpha alpha alpha alpha");
}

TEST(PromptExcerptTest, FootnoteDefinitionsAndOneFootnote) {
  std::vector<Block> blocks(4);
  for (std::int64_t i = 0; i < 4; ++i) blocks[static_cast<std::size_t>(i)].id = i;
  EXPECT_TRUE(footnoteDefinitions(blocks).empty());
  blocks[1].noteNumber = 1;
  EXPECT_TRUE(footnoteDefinitions(blocks).empty()); // the last block is no definition
  blocks[2].noteNumber = 1;
  blocks[2].startsNote = blocks[2].startsNotes = true;
  blocks[3].noteNumber = 2;
  blocks[3].startsNote = true;
  const auto notes = footnoteDefinitions(blocks);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes.front().id, 1);
  EXPECT_TRUE(footnoteDefinitions({}).empty());

  const std::vector<Block> first = footnote(blocks, 1);
  ASSERT_EQ(first.size(), 2u);
  for (const Block& block : first) {
    EXPECT_FALSE(block.noteNumber);
    EXPECT_FALSE(block.startsNote || block.startsNotes);
  }
  EXPECT_EQ(first[1].id, 2);
  EXPECT_TRUE(footnote(blocks, 3).empty());

  const auto excerpt =
      PromptExcerpt::make(lines(12, "see[^1] ") + "[^1]: The note.\n", 40, 4, 1, 1);
  ASSERT_TRUE(excerpt);
  ASSERT_EQ(excerpt->definitions.size(), 1u);
  EXPECT_EQ(excerpt->definitions[0].value().text(), "The note.");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
