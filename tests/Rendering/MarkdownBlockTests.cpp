#include "QuorlCore/Rendering/Markdown.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Block = MarkdownDocument::Block;
using Table = MarkdownDocument::Table;

TextAttributes strong() {
  return TextAttributes{.intents = InlineIntent::stronglyEmphasized};
}

TEST(StyledText, AdjacentEqualRunsAlwaysMerge) {
  StyledText text;
  text.append("ab");
  text.append("cd");
  text.append("ef", strong());
  text.append(StyledText("gh", strong()));
  ASSERT_EQ(text.runs().size(), 2u);
  EXPECT_EQ(text.text(), "abcdefgh");
  EXPECT_EQ(text.runs()[1].begin, 4u);

  // Replacing the plain part with bold text leaves one run.
  text.replace(0, 4, StyledText("xy", strong()));
  ASSERT_EQ(text.runs().size(), 1u);
  EXPECT_EQ(text.text(), "xyefgh");

  // Restyling the middle splits, restyling it back merges again.
  text.updateAttributes(2, 4, [](TextAttributes& a) { a.link = "https://a.example"; });
  EXPECT_EQ(text.runs().size(), 3u);
  text.updateAttributes(2, 4, [](TextAttributes& a) { a.link.reset(); });
  EXPECT_EQ(text.runs().size(), 1u);
  EXPECT_EQ(text, StyledText("xyefgh", strong()));

  text.erase(0, text.size());
  EXPECT_TRUE(text.runs().empty());
  EXPECT_EQ(text, StyledText());
}

TEST(StyledText, SliceAndReplaceKeepRunsCovering) {
  StyledText text("one ");
  text.append("two", strong());
  text.append(" three");
  const StyledText middle = text.slice(2, 9);
  EXPECT_EQ(middle.text(), "e two t");
  ASSERT_EQ(middle.runs().size(), 3u);
  EXPECT_EQ(middle.runs()[1].begin, 2u);
  EXPECT_EQ(middle.runs()[1].end, 5u);
  EXPECT_EQ(text.runAt(5).attributes, strong());
  EXPECT_EQ(text.runAt(8).attributes, TextAttributes{});

  text.replace(4, 7, StyledText("2"));
  EXPECT_EQ(text, StyledText("one 2 three"));
}

// Erasing works on the runs in place; replacing with nothing rebuilds them: both must agree,
// wherever the erased bytes start and end.
TEST(StyledText, ErasingAgreesWithReplacingByNothing) {
  StyledText text("aa");
  text.append("bb", strong());
  text.append("cc");
  text.append("dd", strong());
  for (std::size_t begin = 0; begin <= text.size(); ++begin) {
    for (std::size_t end = begin; end <= text.size(); ++end) {
      StyledText erased = text, replaced = text;
      erased.erase(begin, end);
      replaced.replace(begin, end, StyledText());
      EXPECT_EQ(erased, replaced) << begin << "-" << end;
      // Equal texts have equal runs, merged alike.
      EXPECT_EQ(erased.runs().size(), replaced.runs().size()) << begin << "-" << end;
    }
  }
  // The strong run between the plain ones goes, and those merge.
  text.erase(2, 4);
  EXPECT_EQ(text.runs().size(), 2u);
}

// A lone run is kept in place and a second one moves both into storage: copies, moves and
// comparisons must not tell the two apart.
TEST(StyledText, OneRunAndManyRunsBehaveAlike) {
  StyledText single("ab");
  StyledText split("a");
  split.append("b", strong());
  split.updateAttributes(1, 2, [](TextAttributes& a) { a = TextAttributes{}; });
  EXPECT_EQ(split, single);
  EXPECT_EQ(split.runs().size(), 1u);

  StyledText copied = split;
  EXPECT_EQ(copied, single);
  StyledText moved = std::move(copied);
  EXPECT_EQ(moved, single);
  copied = StyledText("xy", strong()); // a moved-from text takes a new value
  EXPECT_EQ(copied, StyledText("xy", strong()));

  moved.append("c", strong());
  moved.append("d");
  ASSERT_EQ(moved.runs().size(), 3u);
  EXPECT_EQ(moved.runs().back().begin, 3u);
  EXPECT_EQ(moved.runAt(2).attributes, strong());
  moved.erase(2, 4);
  EXPECT_EQ(moved, single);
}

TEST(StyledText, SharedAttributesCompareByValue) {
  TextAttributes a{.formula = std::make_shared<const Formula>(Formula{"$x$", "x", false})};
  TextAttributes b{.formula = std::make_shared<const Formula>(Formula{"$x$", "x", false})};
  TextAttributes c{.formula = std::make_shared<const Formula>(Formula{"$x$", "x", true})};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, TextAttributes{});

  // Links and labels made apart are equal when their texts are.
  const TextAttributes linked{.link = std::string("https://a.example"), .footnoteReference = "n"};
  EXPECT_EQ(linked, (TextAttributes{.link = "https://a.example", .footnoteReference = "n"}));
  EXPECT_NE(linked, (TextAttributes{.link = "https://a.example"}));
  EXPECT_NE(linked, (TextAttributes{.link = "https://b.example", .footnoteReference = "n"}));
  EXPECT_EQ(SharedText(), std::nullopt);
  EXPECT_NE(SharedText(""), SharedText());
}

TEST(MarkdownBlock, FingerprintCountsScalarsRunsAndHashesScalars) {
  // "é" is one scalar of two bytes.
  const Fingerprint print = Fingerprint::of(StyledText("a\xC3\xA9"));
  EXPECT_EQ(print.utf8Count, 2u);
  EXPECT_EQ(print.runCount, 1u);
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const std::uint32_t scalar : {0x61u, 0xE9u}) hash = (hash ^ scalar) * 0x100000001b3u;
  EXPECT_EQ(print.hash, hash);
  EXPECT_EQ(Fingerprint::of(StyledText()).runCount, 0u);
}

// A parse fingerprints its blocks several at a time; each print must be that of its text alone.
TEST(MarkdownBlock, FingerprintsOfAParseAreThoseOfEachText) {
  const std::vector<std::string> texts = {"",
                                          "a",
                                          std::string(40, 'b'),
                                          "d\xC3\xA9j\xC3\xA0 vu, " + std::string(50, 'c'),
                                          "\xE2\x80\x93 x",
                                          std::string(33, 'e') + "\xFF\xC3" + std::string(9, 'f'),
                                          std::string(300, 'g'),
                                          "h",
                                          "",
                                          std::string(70, 'i') + "\xF0\x9F\x98\x80"};
  for (std::size_t count = 1; count <= texts.size(); ++count) {
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < count; ++i) {
      StyledText value(texts[i]);
      if (i % 3 == 1) value.append("!", strong());
      blocks.emplace_back(static_cast<std::int64_t>(i), std::move(value));
    }
    Block::finishParsing(blocks);
    for (const Block& block : blocks) {
      EXPECT_TRUE(block.hasIdentity());
      EXPECT_EQ(block.fingerprint(), Fingerprint::of(block.value())) << count << " " << block.id;
    }
  }
}

TEST(MarkdownBlock, EqualityUsesIdentityThenFingerprintThenText) {
  Block bold(0, StyledText("a", strong()));
  Block plain(0, StyledText("a"));
  bold.finishParsing();
  plain.finishParsing();
  // Same scalars and run count: the fingerprints agree, and the text decides.
  EXPECT_EQ(bold.fingerprint(), plain.fingerprint());
  EXPECT_NE(bold, plain);

  // Different run counts differ by fingerprint already.
  StyledText split("a");
  split.append("b", strong());
  Block two(0, split);
  Block one(0, StyledText("ab"));
  two.finishParsing();
  one.finishParsing();
  EXPECT_NE(two.fingerprint(), one.fingerprint());
  EXPECT_NE(two, one);

  // A copy shares the identity; another finish of the same text is a new identity, still equal.
  const Block copy = plain;
  EXPECT_EQ(copy, plain);
  Block again(0, StyledText("a"));
  again.finishParsing();
  EXPECT_EQ(again, plain);

  // Writing the text drops both tokens; comparing then falls back to the text.
  Block edited = plain;
  edited.setValue(StyledText("a"));
  EXPECT_FALSE(edited.hasIdentity());
  EXPECT_FALSE(edited.fingerprint());
  EXPECT_EQ(edited, plain);
  edited.mutableValue().append("!");
  EXPECT_NE(edited, plain);
}

TEST(MarkdownBlock, EveryFieldTakesPartInEquality) {
  Block base(3, StyledText("x"));
  base.finishParsing();
  const std::vector<std::function<void(Block&)>> changes = {
      [](Block& b) { b.id = 4; },
      [](Block& b) { b.heading = 2; },
      [](Block& b) { b.language = ""; },
      [](Block& b) { b.nesting = 1; },
      [](Block& b) { b.listID = 1; },
      [](Block& b) { b.typicalItemLength = 5; },
      [](Block& b) { b.quotes = {1}; },
      [](Block& b) { b.noteNumber = 1; },
      [](Block& b) { b.startsNote = true; },
      [](Block& b) { b.startsNotes = true; },
      [](Block& b) { b.table = Table{}; },
      [](Block& b) { b.prefix = "– "; },
      [](Block& b) {
        b.formula = Formula{"$$x$$", "x", true};
      },
      [](Block& b) { b.continues = true; },
      [](Block& b) { b.isRule = true; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Block changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << i;
  }
}

TEST(MarkdownBlock, TablePutGrowsRowsAndSlicesKeepTheirNumbers) {
  Table table{.columns = {MarkdownDocument::Alignment::left, MarkdownDocument::Alignment::right},
              .firstRowIsHeader = true};
  table.put(StyledText("x"), 3, 1);
  ASSERT_EQ(table.rows.size(), 4u);
  for (std::size_t row = 0; row < 4; ++row) {
    EXPECT_TRUE(table.rows[row][0].empty());
    EXPECT_EQ(table.rows[row][1].text(), row == 3 ? "x" : "");
  }
  EXPECT_TRUE(table.hasHeader());

  Table part = table;
  part.firstRow = 2;
  part.rows.erase(part.rows.begin(), part.rows.begin() + 2);
  EXPECT_FALSE(part.hasHeader());
  part.put(StyledText("y"), 4, 0);
  EXPECT_EQ(part.rows.size(), 3u);
  EXPECT_EQ(part.rows[2][0].text(), "y");

  // Where a slice begins is not compared; its cells are.
  Table shifted = part;
  shifted.firstRow = 0;
  EXPECT_EQ(shifted, part);
}

// A block's table, formula and language are its own: a copy changed (as an excerpt cuts a table)
// leaves the original as it was, and assigning over one keeps nothing of the old value.
TEST(MarkdownBlock, CopiesOwnTheirTableFormulaAndLanguage) {
  Block original(0, StyledText("a"));
  original.table = Table{.columns = {MarkdownDocument::Alignment::left}, .firstRowIsHeader = true};
  original.table->put(StyledText("cell"), 1, 0);
  original.formula = Formula{"$$x$$", "x", true};
  original.language = "py";
  const Block before = original;

  Block copy = original;
  copy.table->firstRow = 1;
  copy.table->rows.erase(copy.table->rows.begin());
  copy.formula->latex = "y";
  *copy.language = "js";
  EXPECT_EQ(original, before);
  EXPECT_EQ(original.table->rows.size(), 2u);
  EXPECT_EQ(original.formula->latex, "x");
  EXPECT_EQ(original.language, "py");

  copy = original;
  EXPECT_EQ(copy, original);
  copy = Block(0, StyledText("a"));
  EXPECT_FALSE(copy.table);
  EXPECT_FALSE(copy.formula);
  EXPECT_FALSE(copy.language);
  Block moved = std::move(original);
  EXPECT_EQ(moved, before);
}

// Runs share their links: a copy outlives the text it was copied from, and resetting or assigning
// one copy leaves the others holding the text.
TEST(StyledText, SharedTextsOutliveTheirSource) {
  std::optional<SharedText> source(SharedText("https://a.example"));
  SharedText copy = *source;
  SharedText assigned;
  assigned = copy;
  source.reset();
  EXPECT_EQ(copy, "https://a.example");
  copy.reset();
  EXPECT_FALSE(copy);
  EXPECT_EQ(assigned, "https://a.example");
  const SharedText& same = assigned;
  assigned = same;
  EXPECT_EQ(assigned, "https://a.example");
  SharedText taken = std::move(assigned);
  EXPECT_FALSE(assigned); // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(*taken, "https://a.example");
  taken = SharedText("https://b.example");
  EXPECT_EQ(taken, "https://b.example");
}

TEST(MarkdownBlock, ItemAndQuoteFlags) {
  Block block(0, StyledText("second paragraph"));
  EXPECT_FALSE(block.isItem());
  block.nesting = 1;
  block.continues = true;
  block.quotes = {7};
  EXPECT_TRUE(block.isItem());
  EXPECT_TRUE(block.isQuote());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
