/*
 * Checks the pure functions that work out what a message row shows: header words, reasoning line,
 * fold state, picture placement, sources, time line and action bar. They take a message or a
 * MessageRowInput, plus a MessageRowWindow for facts about the window, and return plain values, so
 * no workspace is needed. Most cases are tables or one row changed step by step, where each change
 * should move one part of the result.
 */
#include "Quorl/Transcript/MessageRow.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace MessageRow;

// The defaults describe a finished reply with text. Its parent is the id that prompt() uses, and
// all replies share one model unless a case changes it.
Message reply(std::string id, RunState state = RunState::complete, std::string text = "Answer") {
  return Message{.id = std::move(id),
                 .parent = "p",
                 .role = Role::assistant,
                 .text = std::move(text),
                 .model = "vendor/m",
                 .state = state};
}

Message prompt(std::string text = "Question") {
  return Message{.id = "p", .role = Role::user, .text = std::move(text)};
}

// Id and name are fixed, so two instructions made here differ in the body alone. That is what the
// revised mark is tested with.
Instruction instruction(std::string body) {
  return Instruction{.id = "i", .name = "Terse", .body = std::move(body)};
}

TEST(MessageRowHeader, StatusTextsFollowTheRunAndTheQueue) {
  struct Case {
    RunState state;
    bool preview;
    bool hasRun;
    std::optional<std::string> waiting;
    std::optional<std::string> word;
    bool trouble;
  };
  // The two optional texts exclude each other in these cases: an active reply without a run here
  // gets a waiting notice, an ended one gets a state word, and a complete one gets neither. Of the
  // ended states, failed alone counts as trouble.
  const std::vector<Case> cases = {
      {RunState::streaming, false, false, "Running on another device", std::nullopt, false},
      {RunState::queued, false, false, "Running on another device", std::nullopt, false},
      {RunState::awaitingTool, false, false, "Approve on the sending device", std::nullopt, false},
      {RunState::awaitingTool, true, false, std::nullopt, std::nullopt, false},
      // The run queue took the reply up in this window: no notice.
      {RunState::streaming, false, true, std::nullopt, std::nullopt, false},
      {RunState::failed, false, false, std::nullopt, "failed", true},
      {RunState::stopped, false, false, std::nullopt, "stopped", false},
      {RunState::truncated, false, false, std::nullopt, "truncated", false},
      {RunState::interrupted, false, false, std::nullopt, "interrupted", false},
      {RunState::complete, false, false, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    MessageRowInput row{.node = reply("r", c.state), .preview = c.preview};
    const Header h = header(row, MessageRowWindow{.hasRun = c.hasRun});
    EXPECT_TRUE(h.present);
    EXPECT_EQ(h.minimumHeight, 26);
    // The state number is printed on failure, since the loop itself does not say which row was
    // being checked.
    EXPECT_EQ(h.waiting, c.waiting) << static_cast<int>(c.state);
    EXPECT_EQ(h.stateWord, c.word) << static_cast<int>(c.state);
    EXPECT_EQ(h.stateIsTrouble, c.trouble);
  }
}

TEST(MessageRowHeader, APromptHasAHeaderOnlyForAWordAnInstructionOrForks) {
  MessageRowInput row{.node = prompt()};
  // A plain prompt has no header at all, whereas every reply in the table above has one.
  EXPECT_FALSE(header(row, {}).present);
  EXPECT_EQ(bodySpacing(row.node), 6);

  // The count follows the list and takes care of the plural: one chat gives "1 fork", two give "2
  // forks".
  row.forks = {Chat{.id = "f1", .title = "One"}};
  EXPECT_EQ(header(row, {}).forks, "1 fork");
  EXPECT_TRUE(header(row, {}).present);
  row.forks.push_back(Chat{.id = "f2"});
  EXPECT_EQ(header(row, {}).forks, "2 forks");

  MessageRowInput instructed{.node = prompt()};
  instructed.node.instruction = instruction("Be brief.");
  // A sibling prompt with another body never marks a prompt revised: its run key is its own id.
  Message sibling = prompt();
  sibling.id = "p2";
  sibling.instruction = instruction("Other.");
  // The sibling comes first in the list with a different body. If prompts were compared as runs
  // are, this one would be called revised.
  instructed.siblings = {sibling, instructed.node};
  EXPECT_EQ(header(instructed, {}).promptInstruction, "Terse");
  EXPECT_TRUE(header(instructed, {}).present);
  EXPECT_FALSE(header(instructed, {}).compare);
}

TEST(MessageRowHeader, AReplyRevisedFromItsRunsFirstInstructionSaysSo) {
  Message first = reply("r1");
  first.instruction = instruction("Be brief.");
  Message again = reply("r2");
  again.instruction = instruction("Be very brief.");
  Message same = reply("r3");
  same.instruction = instruction("Be brief.");
  Message other = reply("r4");
  other.model = "vendor/other";
  // The reply of another model comes first, to show that the comparison starts from the first run
  // of the same model. For r2 that is r1, whose body differs, so r2 is revised; r3 has the body of
  // r1 again and keeps the plain name.
  const std::vector<Message> siblings = {other, first, again, same};
  EXPECT_EQ(instructionLabel(first, siblings), "Terse");
  EXPECT_EQ(instructionLabel(again, siblings), "Terse (revised)");
  EXPECT_EQ(instructionLabel(same, siblings), "Terse");
  EXPECT_EQ(instructionLabel(other, siblings), std::nullopt);
  // Not among its siblings at all: the plain name.
  EXPECT_EQ(instructionLabel(again, {other}), "Terse");
}

TEST(MessageRowHeader, CompareNeedsAnotherReplyOutsideAPreview) {
  const Message r = reply("r1");
  // The prompt in the sibling list is not something a reply can be compared with, so the row still
  // counts as having no other reply.
  EXPECT_FALSE(showsCompare(r, {prompt(), r}, false));
  EXPECT_TRUE(showsCompare(r, {r, reply("r2")}, false));
  EXPECT_FALSE(showsCompare(r, {r, reply("r2")}, true));
  EXPECT_FALSE(showsCompare(prompt(), {prompt(), reply("r2")}, false));
}

TEST(MessageRowReasoning, TheLineShowsInstructionAndReasoningAndTogglesOnlyWithText) {
  MessageRowInput row{.node = reply("r")};
  EXPECT_FALSE(reasoningLine(row).present());

  // With reasoning alone there is nothing to separate. The separator appears below once an
  // instruction stands on the same line.
  row.node.info.reasoning = "Let me think.";
  ReasoningLine line = reasoningLine(row);
  EXPECT_EQ(line.label, "Reasoning");
  EXPECT_TRUE(line.toggles);
  EXPECT_FALSE(line.separator());

  row.node.instruction = instruction("Be brief.");
  row.siblings = {row.node};
  line = reasoningLine(row);
  EXPECT_EQ(line.instruction, "Terse");
  EXPECT_TRUE(line.separator());
  EXPECT_EQ(bodySpacing(row.node), 14);
  // A streaming reply with no text and no reasoning line keeps the narrow spacing of 6, against 14
  // for the row above.
  EXPECT_EQ(bodySpacing(reply("empty", RunState::streaming, "")), 6);

  // Still thinking, nothing said yet: the label shows, and opens what has arrived.
  MessageRowInput thinking{.node = reply("t", RunState::streaming, "")};
  thinking.node.info.reasoning = "Hmm";
  EXPECT_EQ(reasoningLine(thinking).label, "Reasoning…");
  EXPECT_TRUE(reasoningLine(thinking).toggles);

  // A prompt never has a reasoning line.
  EXPECT_FALSE(reasoningLine(MessageRowInput{.node = prompt()}).present());
}

TEST(MessageRowLayout, WidthsFoldsAndPicturesFollowTheColumn) {
  // The column gives up 28 points: 628 leaves 600, and 20 would leave minus 8, which is held at 0.
  EXPECT_EQ(contentWidth(20), 0);
  EXPECT_EQ(contentWidth(628), 600);
  // 600 divided by 7 is 85.7, rounded down to 85 columns. A column without room and a character
  // width of 0 both give 1, so callers never get zero columns or a division by zero.
  EXPECT_EQ(promptColumns(628, 7), 85);
  EXPECT_EQ(promptColumns(10, 7), 1);
  EXPECT_EQ(promptColumns(628, 0), 1);

  MessageRowInput row{.node = prompt()};
  // The last argument says whether the prompt is long enough to fold. Without it the answer is
  // none, and the expanded flag matters only once folding applies.
  EXPECT_EQ(promptFold(row, {}, false), PromptFold::none);
  EXPECT_EQ(promptFold(row, {}, true), PromptFold::folded);
  EXPECT_EQ(promptFold(row, {.expanded = true}, true), PromptFold::expanded);
  row.preview = true;
  EXPECT_EQ(promptFold(row, {}, true), PromptFold::folded);
  // Search matches in a preview are never hidden.
  row.matchedText = {"term"};
  EXPECT_EQ(promptFold(row, {}, true), PromptFold::expanded);
  // Replies do not fold, even with the same flag set.
  EXPECT_EQ(promptFold(MessageRowInput{.node = reply("r")}, {}, true), PromptFold::none);
}

TEST(MessageRowLayout, AShortPromptStandsBesideItsOnlyPicture) {
  const std::string long199(199, 'a');
  const std::string long200(200, 'a');
  struct Case {
    std::string text;
    double available;
    bool fits;
  };
  // At 5 points a character, 199 characters need 995: that width fits and 994 does not. 200
  // characters are refused whatever the width, as are empty text and any text with a line or
  // paragraph break. Two accented letters need 10 points; counted as UTF-8 bytes they would need
  // 20.
  const std::vector<Case> cases = {
      {"", 1000, false},
      {long199, 199 * 5, true},
      {long199, 199 * 5 - 1, false},
      {long200, 10000, false},
      {"two\nlines", 1000, false},
      {"para\u2029graph", 1000, false},
      {"next\u0085line", 1000, false},
      {"carriage\rreturn", 1000, false},
      // Counted in characters, not bytes.
      {"\u00e9\u00e9", 10, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fitsBesidePicture(c.text, c.available, 5), c.fits) << c.text;

  // The short text and single picture allow them to stand side by side. Setting the flag or adding
  // a file moves the picture to the strip, because the text then no longer has one picture as its
  // sole companion.
  Message pictured = prompt("Look");
  pictured.info.images = std::vector<std::string>{"img"};
  EXPECT_EQ(attachments(pictured, false, 628, 7), Attachments::beside);
  EXPECT_EQ(attachments(pictured, true, 628, 7), Attachments::assetStrip);
  pictured.info.files = std::vector<Attachment>{Attachment{.id = "f", .name = "a.txt"}};
  EXPECT_EQ(attachments(pictured, false, 628, 7), Attachments::assetStrip);

  // In a reply the pictures decide the layout even when files are present. With the pictures
  // removed, the same file falls back to the strip.
  Message made = reply("r");
  made.info.images = std::vector<std::string>{"a", "b"};
  made.info.files = std::vector<Attachment>{Attachment{.id = "f", .name = "a.txt"}};
  EXPECT_EQ(attachments(made, false, 628, 7), Attachments::madePictures);
  made.info.images.reset();
  EXPECT_EQ(attachments(made, false, 628, 7), Attachments::assetStrip);
  EXPECT_EQ(attachments(reply("plain"), false, 628, 7), Attachments::none);
}

TEST(MessageRowSources, LinesShowTitleAndHostAndSkipWhatDoesNotParse) {
  // The first source has a title, so its host is added without the www prefix. The second has
  // none, so the host becomes the title and is not repeated. The third gives no line.
  const std::vector<Source> sources = {
      {.url = "https://www.example.com/a", .title = "Example"},
      {.url = "https://news.site.org/b"},
      {.url = "not a url at all"},
  };
  const std::vector<SourceLine> lines = sourceLines(sources);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (SourceLine{"https://www.example.com/a", "Example", "example.com"}));
  EXPECT_EQ(lines[1], (SourceLine{"https://news.site.org/b", "news.site.org", std::nullopt}));
  // The heading counts what it is given, here all 3 sources, although 2 of them produced lines.
  EXPECT_EQ(sourcesTitle(sources.size()), "Sources · 3");
}

TEST(MessageRowTimeLine, TimestampsSayTheDayOnlyWhenItIsNotToday) {
  const Calendar calendar("en_US", "UTC");
  // 2025-06-10 15:07 UTC.
  const Date at = Date::fromUnix(1749568020);
  // The first argument is the moment shown and the second is the present. An hour later and nine
  // hours earlier fall on the same UTC day, so the time stands alone; 400 days back is in the year
  // before, so the year is added.
  EXPECT_EQ(timestamp(at, at.adding(3600), calendar), "3:07pm");
  EXPECT_EQ(timestamp(at.adding(-9 * 3600), at, calendar), "6:07am");
  EXPECT_EQ(timestamp(at.adding(-86400 * 2), at, calendar), "Jun 8 at 3:07pm");
  EXPECT_EQ(timestamp(at.adding(-86400 * 400), at, calendar), "May 6, 2024 at 3:07pm");

  MessageInfo info;
  // Without a creation date there is no text at all. The agent's name and folder are added after
  // the time, and a missing folder drops its part together with the dot.
  EXPECT_EQ(metaText(info, at, calendar), std::nullopt);
  info.created = at;
  info.agent = AgentSource{.name = "builder", .cwd = "/src/app"};
  EXPECT_EQ(metaText(info, at, calendar), "3:07pm · builder · /src/app");
  info.agent = AgentSource{.name = "builder"};
  EXPECT_EQ(metaText(info, at, calendar), "3:07pm · builder");

  // Either flag is enough to show the time line.
  EXPECT_TRUE(showsTimeLine(true, false));
  EXPECT_FALSE(showsTimeLine(false, false));
  EXPECT_TRUE(showsTimeLine(false, true));
}

TEST(MessageRowActions, TheBarFollowsRoleStateTrashAndQueue) {
  using A = Action;
  struct Case {
    Message node;
    MessageRowWindow window;
    std::vector<Action> bar;
  };
  // Stop depends on the run and not on the Trash: a trashed reply that is still running here can
  // be stopped. Edit and retry both disappear in the Trash, while copy and more are present in
  // each row.
  const std::vector<Case> cases = {
      {prompt(), {}, {A::copy, A::edit, A::more}},
      {prompt(), {.inTrash = true}, {A::copy, A::more}},
      {reply("r"), {}, {A::copy, A::retry, A::more}},
      {reply("r", RunState::failed), {}, {A::copy, A::retry, A::more}},
      {reply("r"), {.inTrash = true}, {A::copy, A::more}},
      {reply("r", RunState::streaming), {.hasRun = true}, {A::copy, A::stop, A::more}},
      {reply("r", RunState::streaming),
       {.inTrash = true, .hasRun = true},
       {A::copy, A::stop, A::more}},
      // Active without a run here: it runs on another device.
      {reply("r", RunState::streaming), {}, {A::copy, A::more}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(actions(c.node, c.window), c.bar);
    // Each button takes 26 points, so three need 78 and two need 52. Deriving the width from the
    // expected bar keeps the two in step.
    EXPECT_EQ(footerWidth(c.node, c.window), 26.0 * static_cast<double>(c.bar.size()));
  }
  // With the first flag off, any one of the other three shows the bar. With all four set it stays
  // hidden, so the first flag overrides the rest.
  EXPECT_FALSE(showsActions(true, true, true, true));
  EXPECT_FALSE(showsActions(false, false, false, false));
  EXPECT_TRUE(showsActions(false, true, false, false));
  EXPECT_TRUE(showsActions(false, false, true, false));
  EXPECT_TRUE(showsActions(false, false, false, true));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
