/*
 * Pins down how earlier replies and marked passages become text for a draft. quotedReplies joins
 * messages into tagged blocks and escapes what would break the markup. passageQuote leaves the
 * draft alone and returns an edit instead: a UTF-16 range to replace and the text to put there.
 * The table test applies that edit itself, so the range and the replacement are checked both
 * singly and in combination.
 */
#include "QuorlCore/Model/QuotedReplies.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Sets just the fields the tags are built from; all others keep their defaults.
Message reply(std::string model, std::string text) {
  return Message{.role = Role::assistant, .text = std::move(text), .model = std::move(model)};
}

TEST(QuotedRepliesTest, TagsEachReplyWithItsEscapedModelName) {
  // No replies give an empty string, so a caller gets no stray tag or line break.
  EXPECT_EQ(quotedReplies({}), "");
  const std::vector<Message> replies{
      reply("openai/gpt-5", "Use <b> & \"quotes\"\tfreely;\r\nit's fine."),
      reply("odd/na\"me\n\t\r<&>\f", "form\ffeed \xEF\xBF\xBE end"),
  };
  // The attribute escapes quotes, tabs and line breaks as references, while the body keeps them
  // and escapes just the ampersand and angle brackets. Form feed and U+FFFE become U+FFFD in both
  // places. The literal is split before "feed" because a hex escape takes in each hex digit that
  // follows, and f, e and d are hex digits.
  EXPECT_EQ(quotedReplies(replies),
            "<reply model=\"gpt-5\">\n"
            "Use &lt;b&gt; &amp; \"quotes\"\tfreely;\r\nit's fine.\n"
            "</reply>\n\n"
            "<reply model=\"na&quot;me&#10;&#9;&#13;&lt;&amp;&gt;\xEF\xBF\xBD\">\n"
            "form\xEF\xBF\xBD"
            "feed \xEF\xBF\xBD end\n"
            "</reply>");
}

TEST(PassageQuoteTest, PlacesTheQuoteAsAParagraphOfItsOwn) {
  struct Case {
    std::string name;
    std::string text;
    // Caret and selection count UTF-16 units. An absent caret puts the quote at the end of the
    // draft.
    std::optional<std::int64_t> caret;
    std::optional<std::int64_t> selection;
    std::string passage;
    // Location and length of the part of the draft that the replacement displaces.
    UTF16Range range;
    std::string replacement;
    std::string result;
  };
  // Blanks next to the insertion point are swallowed and line breaks are topped up to one blank
  // line. In "hello world" with the caret at 5, range {5, 1} takes the space, which leaves "hello"
  // and "world" as paragraphs around the quote. A caret of 2 in "a😀b" falls between the two halves
  // of the emoji, so it is treated like one out of range and the quote goes to the end, offset 4.
  const std::vector<Case> cases = {
      {"empty draft", "", std::nullopt, std::nullopt, "word", {0, 0}, "> word\n\n", "> word\n\n"},
      {"after a word",
       "word",
       std::nullopt,
       std::nullopt,
       "q",
       {4, 0},
       "\n\n> q\n\n",
       "word\n\n> q\n\n"},
      {"after a line break",
       "word\n",
       std::nullopt,
       std::nullopt,
       "q",
       {5, 0},
       "\n> q\n\n",
       "word\n\n> q\n\n"},
      {"after a blank line and blanks",
       "word\n\n  ",
       std::nullopt,
       std::nullopt,
       "q",
       {6, 2},
       "> q\n\n",
       "word\n\n> q\n\n"},
      {"draft of white space only",
       " \n\t",
       std::nullopt,
       std::nullopt,
       "q",
       {0, 3},
       "> q\n\n",
       "> q\n\n"},
      {"caret in a line before a blank",
       "hello world",
       5,
       std::nullopt,
       "q",
       {5, 1},
       "\n\n> q\n\n",
       "hello\n\n> q\n\nworld"},
      {"caret at the start of an indented line",
       "first\n  second",
       8,
       std::nullopt,
       "q",
       {6, 0},
       "\n> q\n\n",
       "first\n\n> q\n\n  second"},
      {"caret at the start of the text",
       "text",
       0,
       std::nullopt,
       "q",
       {0, 0},
       "> q\n\n",
       "> q\n\ntext"},
      {"selection of a whole line", "a\nline\nb", 2, 4, "q", {2, 5}, "\n> q\n\n", "a\n\n> q\n\nb"},
      {"selection before blanks and line breaks",
       "a\n\nsel  \n\n\nb",
       3,
       3,
       "q",
       {3, 7},
       "> q\n\n",
       "a\n\n> q\n\n\nb"},
      {"caret out of range", "abc", 9, std::nullopt, "q", {3, 0}, "\n\n> q\n\n", "abc\n\n> q\n\n"},
      // Stored or received carets: their sum must not overflow on the way to "out of range".
      {"caret and selection past the largest offset",
       "abc",
       std::numeric_limits<std::int64_t>::max() - 1,
       2,
       "q",
       {3, 0},
       "\n\n> q\n\n",
       "abc\n\n> q\n\n"},
      {"selection of the largest length",
       "abc",
       1,
       std::numeric_limits<std::int64_t>::max(),
       "q",
       {3, 0},
       "\n\n> q\n\n",
       "abc\n\n> q\n\n"},
      {"caret inside a surrogate pair",
       "a😀b",
       2,
       std::nullopt,
       "q",
       {4, 0},
       "\n\n> q\n\n",
       "a😀b\n\n> q\n\n"},
      {"passage lines",
       "",
       std::nullopt,
       std::nullopt,
       " \n first\r\n\r\n  second \n\n",
       {0, 0},
       "> first\n>\n>   second\n\n",
       "> first\n>\n>   second\n\n"},
      {"CR LF is one line break",
       "x\r\n",
       std::nullopt,
       std::nullopt,
       "q",
       {3, 0},
       "\n> q\n\n",
       "x\r\n\n> q\n\n"},
  };
  for (const Case& c : cases) {
    Draft draft{.text = c.text, .caret = c.caret, .selectionLength = c.selection};
    const auto quote = passageQuote(draft, c.passage);
    // Must be an assertion that stops the test, since the lines below dereference the result.
    ASSERT_TRUE(quote) << c.name;
    EXPECT_EQ(quote->range, c.range) << c.name;
    EXPECT_EQ(quote->replacement, c.replacement) << c.name;
    // The edit is applied in UTF-16 because the offsets count its units. In UTF-8 the emoji takes
    // four bytes instead of two, so offset 4 would cut into it.
    std::u16string edited = utf16(c.text);
    edited.replace(quote->range.location, quote->range.length, utf16(quote->replacement));
    EXPECT_EQ(utf8(edited), c.result) << c.name;
  }
}

TEST(PassageQuoteTest, WhiteSpaceAloneQuotesNothing) {
  // U+2029, the paragraph separator, counts as white space too. The result is no edit at all, not
  // an edit with an empty quote.
  EXPECT_EQ(passageQuote(Draft{.text = "draft"}, " \n\t\u2029 "), std::nullopt);
  EXPECT_EQ(passageQuote(Draft{.text = "draft"}, ""), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
