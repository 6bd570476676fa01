#include "Quorl/Passage/MarkdownParagraphs.hpp"
#include "Quorl/Passage/PassageMetrics.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "tests/Passage/FixedPassageMetrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Block = MarkdownDocument::Block;

using FixedMetrics = testing::FixedPassageMetrics;

struct Fixture {
  Preferences preferences;
  Palette palette = Palette::of(
      Theme{.id = "d", .ground = RGB::fromHex(0xffffff), .text = RGB::fromHex(0x101010)},
      Theme{.id = "n", .dark = true, .ground = RGB::fromHex(0), .text = RGB::fromHex(0xeeeeee)});
  FixedMetrics metrics;

  PassageEnvironment environment() const {
    return PassageEnvironment{preferences, palette, false, metrics, nullptr};
  }
};

// The paragraph style at the start of each line-feed-separated paragraph of `passage`, and the
// index of the line feed that ends it (none for the last).
struct Paragraph {
  ParagraphStyle style;
  std::optional<std::size_t> feed;
};

std::vector<Paragraph> paragraphsOf(const StyledPassage& passage) {
  std::vector<Paragraph> all;
  std::size_t start = 0;
  const std::u16string& text = passage.text();
  while (start <= text.size()) {
    const std::size_t feed = text.find(u'\n', start);
    const std::size_t at = std::min(start, text.size() - 1);
    all.push_back({passage.attributesAt(at).paragraph,
                   feed == std::u16string::npos ? std::nullopt : std::optional(feed)});
    if (feed == std::u16string::npos) break;
    start = feed + 1;
  }
  return all;
}

TEST(MarkdownParagraphs, EachBlockButTheLastEndsInItsSpacingAndABreakThatCopiesAsABlankLine) {
  Fixture fixture;
  const std::vector<Block> blocks = MarkdownDocument::parse("## Title\n\nOne.\n\nTwo.\n\nThree.");
  ASSERT_EQ(blocks.size(), 4U);
  struct Case {
    double scale;
    // scale × spacing − the block's own line spacing, for title, One., Two.
    std::vector<double> spacing;
  };
  // A heading spaces its lines by half: 0.5 × 0.25 em of its 19.4 points is 2.5 on the half grid;
  // plain 14-point text 0.25 em, 3.5.
  for (const Case& c :
       {Case{1, {10 - 2.5, 17 - 3.5, 17 - 3.5}}, Case{2, {20 - 2.5, 34 - 3.5, 34 - 3.5}}}) {
    SCOPED_TRACE(c.scale);
    const StyledPassage passage = MarkdownParagraphs::text(blocks, c.scale, fixture.environment());
    const std::vector<Paragraph> paragraphs = paragraphsOf(passage);
    ASSERT_EQ(paragraphs.size(), 4U);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(paragraphs[k].style.paragraphSpacing, c.spacing[k]) << k;
      ASSERT_TRUE(paragraphs[k].feed);
      const PassageAttributes& joint = passage.attributesAt(*paragraphs[k].feed);
      ASSERT_TRUE(joint.passageBreak);
      EXPECT_EQ(*joint.passageBreak, "\n\n");
      EXPECT_EQ(joint.paragraph, paragraphs[k].style);
    }
    EXPECT_EQ(paragraphs[3].style.paragraphSpacing, 0);
    EXPECT_FALSE(paragraphs[3].feed);
    EXPECT_EQ(passage.copiedText({0, passage.length()}), "Title\n\nOne.\n\nTwo.\n\nThree.");
  }
}

TEST(MarkdownParagraphs, ListItemsIndentInsideTheirParagraphStyle) {
  Fixture fixture;
  const double scale = 1.5;
  std::vector<Block> blocks = MarkdownDocument::parse("- one\n\n  more\n- two\n  - deep");
  ASSERT_EQ(blocks.size(), 4U);
  ASSERT_TRUE(blocks[1].continues);
  ASSERT_EQ(blocks[3].nesting, 2);
  for (Block& block : blocks) block.typicalItemLength = 3;
  const StyledPassage passage = MarkdownParagraphs::text(blocks, scale, fixture.environment());
  const std::vector<Paragraph> paragraphs = paragraphsOf(passage);
  ASSERT_EQ(paragraphs.size(), 4U);
  // A bullet reserves 1.2 em of the reading font, rounded.
  const double marker = std::round(fixture.preferences.fontSize * 1.2);
  const double step = 18 * scale;
  struct Expected {
    double first;
    double head;
  };
  const std::vector<Expected> indents = {
      {0, marker}, {marker, marker}, {0, marker}, {step, step + marker}};
  for (std::size_t k = 0; k < indents.size(); ++k) {
    EXPECT_EQ(paragraphs[k].style.firstLineHeadIndent, indents[k].first) << k;
    EXPECT_EQ(paragraphs[k].style.headIndent, indents[k].head) << k;
  }
  // A further paragraph stands 14 × scale below its item; the next item of the list, whose
  // typical length is short, 7 × scale; a nested item, 7 × scale.
  EXPECT_DOUBLE_EQ(paragraphs[0].style.paragraphSpacing, 14 * scale - 3.5);
  EXPECT_DOUBLE_EQ(paragraphs[1].style.paragraphSpacing, 7 * scale - 3.5);
  EXPECT_DOUBLE_EQ(paragraphs[2].style.paragraphSpacing, 7 * scale - 3.5);
}

TEST(MarkdownParagraphs, OnlyTheLastParagraphOfABlockTakesTheSpacing) {
  Fixture fixture;
  // A hard break inside a paragraph is no paragraph of its own; a block whose text holds line
  // feeds (a heading set over two lines cannot, but a text built by hand can) spaces only its last.
  std::vector<Block> blocks = {Block(0, StyledText("first\nsecond")), Block(1, StyledText("next"))};
  const StyledPassage passage = MarkdownParagraphs::text(blocks, 1, fixture.environment());
  const std::vector<Paragraph> paragraphs = paragraphsOf(passage);
  ASSERT_EQ(paragraphs.size(), 3U);
  EXPECT_EQ(paragraphs[0].style.paragraphSpacing, 0);
  EXPECT_FALSE(passage.attributesAt(*paragraphs[0].feed).passageBreak);
  EXPECT_DOUBLE_EQ(paragraphs[1].style.paragraphSpacing, 17 - 3.5);
  EXPECT_TRUE(passage.attributesAt(*paragraphs[1].feed).passageBreak);

  EXPECT_TRUE(MarkdownParagraphs::text({}, 1, fixture.environment()).empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
