/*
 * Checks the short texts that stand for messages: first words, tab excerpts, speaker labels,
 * openings, reply excerpts, status texts and reasoning captions. Two helpers build a prompt and
 * replies that name it as their parent, and the tests then vary text, model, state or metadata.
 * Lengths are counted in grapheme clusters and not in bytes. An ellipsis comes on top of the
 * limit, so a cut text can be longer than the limit by the marks added.
 */
#include "QuorlCore/Model/MessageLabels.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(FirstWordsTest, StripsLightMarkdownAndFoldsWhiteSpace) {
  struct Case {
    const char* text;
    std::int64_t limit;
    const char* expected;
  };
  // A limit of zero or less gives an empty text. Double asterisks and backticks go wherever they
  // stand, but a single underscore goes only at the start, so "_quoted_" keeps its last one. White
  // space left at the cut is dropped before the ellipsis: five characters of "1234 6789" end in a
  // blank, which leaves "1234…".
  const Case cases[] = {
      {"anything", 0, ""},
      {"anything", -3, ""},
      {"# Heading", 20, "Heading"},
      {"> _quoted_ text", 20, "quoted_ text"},
      {"**bold** and **more**", 30, "bold and more"},
      {"a `code` b", 20, "a code b"},
      {"one\n\n  two\tthree", 30, "one two three"},
      {"single * and _ stay", 30, "single * and _ stay"},
      {"   \n\t", 10, ""},
      {"12345", 5, "12345"},
      {"123456", 5, "12345…"},
      {"1234 6789", 5, "1234…"},
      // Characters are grapheme clusters: a flag and an accented letter count one each.
      {"🇩🇪e\u0301xy", 3, "🇩🇪e\u0301x…"},
      // Where ASCII meets a mark that joins the letter before it, and around CR LF.
      {"ab\u0301cd", 3, "ab\u0301c…"},
      {"ab\u0301c", 3, "ab\u0301c"},
      {"one\r\n\r\ntwo", 30, "one two"},
      {"x\r\n\u0301y", 10, "x \u0301y"},
      // Ill-formed bytes read as U+FFFD, after ASCII as anywhere else.
      {"ab\xFF\xFE"
       "cd",
       10, "ab\uFFFD\uFFFDcd"},
      {"\xE2\x82 x", 10, "\uFFFD x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstWords(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
  }
}

TEST(FirstWordsTest, ALongTextIsCutToTheLimit) {
  std::string huge = "**" + std::string(2'000'000, 'y') + "**";
  std::string result = firstWords(huge, 90);
  // Ninety characters plus the ellipsis.
  EXPECT_EQ(graphemeCount(result), 91u);
  // The ellipsis takes three bytes in UTF-8, hence the 3 in a byte-based substr.
  EXPECT_EQ(result.substr(result.size() - 3), "…");
}

Message prompt(std::string text) {
  return Message{.id = "p", .role = Role::user, .text = std::move(text)};
}

Message reply(std::string id, std::string model, std::string text = "",
              RunState state = RunState::complete) {
  return Message{.id = std::move(id),
                 .parent = "p",
                 .role = Role::assistant,
                 .text = std::move(text),
                 .model = std::move(model),
                 .state = state};
}

TEST(PromptTabExcerptTest, StartsInsideTheSharedPartAtAWord) {
  struct Case {
    const char* text;
    std::int64_t shared;
    std::int64_t limit;
    const char* expected;
  };
  const char* siblings = "Please review the following code for bugs: the parser";
  // A text that fits the limit is trimmed and shown whole. Otherwise the window starts half a
  // limit before the end of the shared part: with 20 shared and a limit of 10 it starts at
  // character 15, the letter p, and runs ten characters to y. An ellipsis marks each side where
  // text was left out.
  const Case cases[] = {
      {"  short  ", 0, 24, "short"},
      {"exactly twenty-four chr!", 0, 24, "exactly twenty-four chr!"},
      {"a prompt longer than the limit", 0, 10, "a prompt l…"},
      // The context is characters 29...40 ("ode for bugs"); the start moves past its first blank.
      {siblings, 41, 24, "…for bugs: the parser"},
      // A context without a blank keeps its start; the window still ends before the text does.
      {"abcdefghijklmnopqrstuvwxyz0123456789", 20, 10, "…pqrstuvwxy…"},
      {"aaaa bbbbbbbbbb", 7, 10, "…bbbbbbbbbb"},
      // A blank right before the context keeps the start where it is.
      {"aaaa bbbbbbbbbb", 7, 4, "…bbbb…"},
      // Characters are grapheme clusters.
      {"🇩🇪🇩🇪🇩🇪🇩🇪", 0, 2, "🇩🇪🇩🇪…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(promptTabExcerpt(c.text, c.shared, c.limit), c.expected)
        << c.text << " / " << c.shared << " / " << c.limit;
  }
}

TEST(MessageLabelTest, PromptLinesAndBranchLabels) {
  // The Unicode line separator U+2028 is folded like any other white space.
  EXPECT_EQ(promptLine(prompt("  one\n\ttwo \u2028 three  ")), "one two three");

  EXPECT_EQ(branchLabel(prompt("Summarise the attached article for me please")),
            "Summarise the attached a…");
  // The tenth character is the blank after the first word, so it is dropped before the ellipsis.
  EXPECT_EQ(branchLabel(prompt("Summarise  the\narticle"), 10), "Summarise…");

  // A text of nothing but white space counts as empty, so the name of the first file takes its
  // place.
  Message files = prompt(" \n ");
  files.info.files = {Attachment{"F1", "notes.txt", Attachment::Kind::text},
                      Attachment{"F2", "b.pdf", Attachment::Kind::pdf}};
  EXPECT_EQ(branchLabel(files), "notes.txt");
  Message pictures = prompt("");
  pictures.info.images = {"P1"};
  EXPECT_EQ(branchLabel(pictures), "image");

  // A reply shows its short model name whatever the limit.
  EXPECT_EQ(branchLabel(reply("r", "anthropic/claude-sonnet-4.5:thinking"), 3),
            "claude-sonnet-4.5:thinking");
}

TEST(MessageLabelTest, SpeakerLabels) {
  Message r = reply("r2", "openai/gpt-5");
  EXPECT_EQ(label(prompt("hi")), "You");
  EXPECT_EQ(transcriptLabel(prompt("hi")), "You");
  EXPECT_EQ(label(r), "openai/gpt-5");
  // The transcript form drops the vendor before the slash, while the plain label keeps the full
  // model id.
  EXPECT_EQ(transcriptLabel(r), "gpt-5");
  r.instruction = Instruction{.id = "i", .name = "Terse", .body = "Be terse."};
  EXPECT_EQ(label(r), "openai/gpt-5 · Terse");
  EXPECT_EQ(transcriptLabel(r), "gpt-5 · Terse");
  // A display name passed in replaces the model name, but the instruction is still added.
  EXPECT_EQ(transcriptLabel(r, "GPT-5"), "GPT-5 · Terse");

  const std::vector<Message> one{r};
  const std::vector<Message> three{reply("r1", "a/x"), r, reply("r3", "b/y")};
  // A reply without siblings gets no position, as "1/1" would tell the reader nothing.
  EXPECT_EQ(replyLabel(r, one), "gpt-5 · Terse");
  EXPECT_EQ(replyLabel(r, three), "gpt-5 · Terse · 2/3");
  EXPECT_EQ(replyLabel(three[0], three, "X"), "X · 1/3");
  // This id is not among the siblings, so the position is left out and no number is made up.
  EXPECT_EQ(replyLabel(reply("elsewhere", "c/z"), three), "z");
}

TEST(MessageLabelTest, OpeningsAndContent) {
  // The think block is removed before the Markdown, so the heading marker is then at the start and
  // can be stripped.
  EXPECT_EQ(opening(reply("r", "a/model", "<think>\nhmm\n</think>\n## The **answer** is here")),
            "The answer is here");
  // A reply still thinking has no answer yet: its model stands in.
  EXPECT_EQ(opening(reply("r", "a/model", "<think>\nhmm", RunState::streaming)), "model");
  EXPECT_EQ(opening(prompt("   ")), "image");

  EXPECT_FALSE(hasReplyContent(reply("r", "m")));
  // A single blank already counts as content, since the text is not trimmed for this check.
  EXPECT_TRUE(hasReplyContent(reply("r", "m", " ")));
  Message picture = reply("r", "m");
  // A list that is present but empty is not a picture; the check has to look at its size.
  picture.info.images = std::vector<std::string>{};
  EXPECT_FALSE(hasReplyContent(picture));
  picture.info.images->push_back("P");
  EXPECT_TRUE(hasReplyContent(picture));
}

TEST(MessageLabelTest, ReplyExcerpts) {
  Message failed = reply("r", "m", "", RunState::failed);
  failed.error = "Rate limit reached";
  EXPECT_EQ(replyExcerpt(failed), "Rate limit reached");

  std::string lines;
  for (int i = 1; i <= 20; ++i) lines += "line" + std::to_string(i) + "\n\n";
  // At most twelve lines that hold text are used. The blank lines between them do not count, and
  // no ellipsis marks the eight that are left out.
  EXPECT_EQ(replyExcerpt(reply("r", "m", lines)),
            "line1 line2 line3 line4 line5 line6 line7 line8 line9 line10 line11 line12");

  // Markers go line by line, and the think block never shows.
  EXPECT_EQ(replyExcerpt(reply("r", "m", "<think>\nx\n</think>\n# Title\r\n\r\n- **one**\n> two")),
            "Title - one two");

  // The budget runs out: 160 characters of the first line, then one of the second.
  const std::string longLine(200, 'a');
  const std::string excerpt = replyExcerpt(reply("r", "m", longLine + "\n" + longLine));
  EXPECT_EQ(excerpt, std::string(160, 'a') + "…");
  // The blank that joins two lines uses up budget too: 158 + 1 + 1 = 160, so one c fits before the
  // ellipsis.
  const std::string near = replyExcerpt(reply("r", "m", std::string(158, 'b') + "\nccc\nddd"));
  EXPECT_EQ(near, std::string(158, 'b') + " c…");
  for (const std::string& text : {excerpt, near}) EXPECT_LE(graphemeCount(text), 161u);
}

TEST(MessageLabelTest, ReplyStatuses) {
  // A finished reply is the one state without a status text.
  const std::pair<RunState, std::optional<std::string>> cases[] = {
      {RunState::queued, "Queued"},       {RunState::awaitingTool, "Waiting for tool approval"},
      {RunState::truncated, "Truncated"}, {RunState::streaming, "Writing…"},
      {RunState::complete, std::nullopt}, {RunState::stopped, "Stopped"},
      {RunState::failed, "Failed"},       {RunState::interrupted, "Interrupted"},
  };
  for (const auto& [state, status] : cases) {
    EXPECT_EQ(replyStatus(reply("r", "m", "", state)), status) << name(state);
  }
}

TEST(MessageLabelTest, ReasoningCaptions) {
  // Splits the message first and passes on the reasoning and whether there is an answer, since the
  // caption depends on both.
  const auto caption = [](const Message& m, std::string_view locale = "en_US") {
    const TranscriptContent content = transcriptContent(m);
    return reasoningLabel(m, content.reasoning, !content.answer.empty(), locale);
  };
  // Takes the message by value, so the shared samples stay unchanged between checks.
  const auto withTokens = [](Message m, std::int64_t tokens) {
    m.info.usage = Usage{.completion_tokens_details = Usage::Output{tokens}};
    return m;
  };
  const Message thinking = reply("r", "m", "<think>\nplanning", RunState::streaming);
  const Message answered = reply("r", "m", "<think>\nplanning\n</think>\nDone");
  const Message plain = reply("r", "m", "Done");

  EXPECT_EQ(caption(prompt("<think>\nx\n</think>\n")), std::nullopt);
  EXPECT_EQ(caption(thinking), "Reasoning…");
  // While the reply is still reasoning, a token count that is already known is not shown.
  EXPECT_EQ(caption(withTokens(thinking, 5)), "Reasoning…");
  EXPECT_EQ(caption(withTokens(answered, 1)), "Reasoning · 1 token");
  EXPECT_EQ(caption(withTokens(answered, 2)), "Reasoning · 2 tokens");
  // A token count is enough for a caption even when the text holds no reasoning. The digits are
  // grouped by the locale, with a comma here and a dot in German.
  EXPECT_EQ(caption(withTokens(plain, 12345)), "Reasoning · 12,345 tokens");
  EXPECT_EQ(caption(withTokens(plain, 12345), "de_DE"), "Reasoning · 12.345 tokens");
  // A count of zero is treated like no count: the caption then depends on whether there is
  // reasoning text.
  EXPECT_EQ(caption(withTokens(answered, 0)), "Reasoning");
  EXPECT_EQ(caption(withTokens(plain, 0)), std::nullopt);
  EXPECT_EQ(caption(answered), "Reasoning");
  EXPECT_EQ(caption(plain), std::nullopt);

  Message encrypted = plain;
  encrypted.info.details =
      std::vector<JSONObject>{JSONObject{{"type", "reasoning.encrypted"}, {"data", "opaque"}}};
  // The details show that reasoning took place, but none of it can be read, and the caption says
  // so.
  EXPECT_EQ(caption(encrypted), "Reasoning · no summary");
  encrypted.state = RunState::streaming;
  // The same message gets no caption while it is still streaming.
  EXPECT_EQ(caption(encrypted), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
