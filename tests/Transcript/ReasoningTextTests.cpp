/*
 * Sends reasoning text through `reasoningMarkdown` and then the Markdown parser, and checks the
 * parsed blocks rather than the string in between. Block syntax has to come out as plain
 * paragraphs that read as typed, while inline emphasis, code and links keep their meaning.
 */
#include "Quorl/Transcript/ReasoningText.hpp"

#include "QuorlCore/Rendering/Markdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

std::vector<MarkdownDocument::Block> parsed(std::string_view reasoning) {
  return MarkdownDocument::parse(reasoningMarkdown(reasoning));
}

// Every block a plain paragraph: no heading, list, quote, rule, table, code block or formula.
bool onlyParagraphs(const std::vector<MarkdownDocument::Block>& blocks) {
  // An empty list passes too, so the tests assert the number of blocks first.
  for (const auto& block : blocks) {
    if (block.heading || block.nesting || block.isQuote() || block.isRule || block.table ||
        block.language || block.formula || block.noteNumber)
      return false;
  }
  return true;
}

TEST(ReasoningText, BlockSyntaxStaysTextAndLineBreaksStay) {
  struct Case {
    const char* reasoning;
    const char* shown;
  };
  // Each case must give exactly one block. Plain Markdown would turn `Title` over `---` into a
  // heading and `***` into a rule, and would drop `[a]: ...` from the text as a link definition.
  const Case cases[] = {
      {"# Plan\nFirst, read it.", "# Plan\nFirst, read it."},
      {"Steps:\n- one\n* two\n+ three", "Steps:\n- one\n* two\n+ three"},
      {"1. first\n2) second", "1. first\n2) second"},
      {"> quoted", "> quoted"},
      {"Title\n=====", "Title\n====="},
      {"Title\n---", "Title\n---"},
      {"***", "***"},
      {"a | b\n--|--\n1 | 2", "a | b\n--|--\n1 | 2"},
      {"```\ncode?\n```", "```\ncode?\n```"},
      {"[a]: https://example.com", "[a]: https://example.com"},
      {"<div>raw</div>", "<div>raw</div>"},
      // Indentation is kept, and never makes a code block.
      {"Check:\n    indented", "Check:\n\u00A0\u00A0\u00A0\u00A0indented"},
      // A stray delimiter shows as written.
      {"The **answer is 42", "The **answer is 42"},
      {"ends with a backslash\\\nnext", "ends with a backslash\\\nnext"},
  };
  for (const Case& c : cases) {
    const auto blocks = parsed(c.reasoning);
    ASSERT_EQ(blocks.size(), 1u) << c.reasoning;
    EXPECT_TRUE(onlyParagraphs(blocks)) << c.reasoning;
    EXPECT_EQ(blocks[0].value().text(), c.shown) << c.reasoning;
  }
  // Blank lines still part paragraphs.
  const auto two = parsed("One.\r\n\r\n# Two.");
  // The \r\n pair must count as a blank line, and the `#` after it must still be kept as text.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(onlyParagraphs(two));
  EXPECT_EQ(two[1].value().text(), "# Two.");
}

TEST(ReasoningText, InlineEmphasisCodeAndLinksStillCount) {
  const auto blocks = parsed("**Bold** then *soft*,\n`code` and [a link](https://example.com)");
  ASSERT_EQ(blocks.size(), 1u);
  const StyledText& text = blocks[0].value();
  EXPECT_EQ(text.text(), "Bold then soft,\ncode and a link");
  std::vector<std::string> styled;
  bool linked = false;
  // Runs index the text without its delimiters, so a piece reads `Bold`, not `**Bold**`.
  for (const auto& run : text.runs()) {
    const std::string piece = text.text().substr(run.begin, run.length());
    if (run.attributes.intents.contains(InlineIntent::stronglyEmphasized) ||
        run.attributes.intents.contains(InlineIntent::emphasized) ||
        run.attributes.intents.contains(InlineIntent::code))
      styled.push_back(piece);
    // Target and piece must match on the same run, so a link that covers too much or too little
    // fails.
    linked = linked || (run.attributes.link && *run.attributes.link == "https://example.com" &&
                        piece == "a link");
  }
  // Comparing the whole list also checks the order and that no plain run carries a style.
  EXPECT_EQ(styled, (std::vector<std::string>{"Bold", "soft", "code"}));
  EXPECT_TRUE(linked);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
