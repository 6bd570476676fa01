/*
 * Checks how a message is divided into reasoning and answer for display. The tests pass messages
 * to transcriptContent and compare both halves, and transcriptReasoning and transcriptAnswer have
 * to give the same result on their own. In an assistant reply a leading think block becomes
 * reasoning and is merged with the reasoning kept in the message's info, while other roles keep
 * their text whole. The last test drives MarkdownFence, whose state carries over from line to
 * line.
 */
#include "QuorlCore/Model/TranscriptContent.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The assistant role matters here: for other roles the same text would come back unsplit, as
// OtherRolesKeepTheirText shows.
Message reply(std::string text, RunState state = RunState::complete) {
  Message message;
  message.role = Role::assistant;
  message.text = std::move(text);
  message.state = state;
  return message;
}

// Both expected halves are compared exactly, white space included; the name serves to tell the
// cases apart when one fails.
struct SplitCase {
  std::string name;
  std::string text;
  RunState state;
  std::string reasoning;
  std::string answer;
};

TEST(TranscriptContentTest, SplitsALeadingThinkBlock) {
  // The closing tag here lies between two fence lines, so it does not end the block. With plain
  // text after it the block stays open to the end; with a further closing tag after it, that
  // second one ends the block.
  const std::string fence = "```\n</think>\n```\n";
  // The opening tag may follow blank lines and up to three blanks, but needs the rest of its line
  // empty. The closing tag needs the same, and four blanks or a tab before it make it ordinary
  // text. A block that is not closed takes the whole remainder as reasoning and leaves the answer
  // empty. The answer loses the line breaks before it but keeps those at its end, as in
  // "Answer\n\n".
  const std::vector<SplitCase> cases = {
      {"plain", "Just an answer", RunState::complete, "", "Just an answer"},
      {"block", "<think>\nweighing it\n</think>\nThe answer", RunState::complete, "weighing it",
       "The answer"},
      {"line breaks around",
       "\n  \n   <think>  \r\n\r\nstep one\n\nstep two\n\n  </think> \t\n\n\nAnswer\n\n",
       RunState::complete, "step one\n\nstep two", "Answer\n\n"},
      {"unicode line breaks",
       "<think>\xE2\x80\xA8"
       "a\xC2\x85</think>\xE2\x80\xA9"
       "b",
       RunState::complete, "a", "b"},
      {"closing indented four blanks", "<think>\nx\n    </think>\nrest", RunState::complete,
       "x\n    </think>\nrest", ""},
      {"closing after a tab", "<think>\nx\n\t</think>\nrest", RunState::complete,
       "x\n\t</think>\nrest", ""},
      {"closing inside a fence", "<think>\n" + fence + "rest", RunState::complete,
       "```\n</think>\n```\nrest", ""},
      {"closing after a fence", "<think>\n" + fence + "</think>\nrest", RunState::complete,
       "```\n</think>\n```", "rest"},
      {"text after the opening tag", "<think> not a block\n</think>\nrest", RunState::complete, "",
       "<think> not a block\n</think>\nrest"},
      {"four blanks before the opening tag", "    <think>\nx\n</think>\ny", RunState::complete, "",
       "    <think>\nx\n</think>\ny"},
      {"tag further down", "Intro\n<think>\nx\n</think>\ny", RunState::complete, "",
       "Intro\n<think>\nx\n</think>\ny"},
      {"closing tag with more on its line", "<think>\nx\n</think> done\nmore", RunState::complete,
       "x\n</think> done\nmore", ""},
      {"empty block", "<think>\n</think>\nAnswer", RunState::complete, "", "Answer"},
      {"only the opening tag", "<think>", RunState::complete, "", ""},
      {"a second block stays", "<think>\na\n</think>\n<think>\nb\n</think>\nc", RunState::complete,
       "a", "<think>\nb\n</think>\nc"},
      // Streaming: half-arrived tags are never shown.
      {"streaming partial opening", "<th", RunState::streaming, "", ""},
      {"streaming blank start", "\n ", RunState::streaming, "", ""},
      {"finished partial opening", "<th", RunState::stopped, "", "<th"},
      {"streaming partial closing", "<think>\nplanning\n</thi", RunState::streaming, "planning",
       ""},
      {"finished partial closing", "<think>\nplanning\n</thi", RunState::failed, "planning\n</thi",
       ""},
      {"streaming partial closing not last", "<think>\nplanning\n</thi\n", RunState::streaming,
       "planning\n</thi", ""},
      {"streaming after closing", "<think>\nplanning\n</think>\nAns", RunState::streaming,
       "planning", "Ans"},
  };
  for (const SplitCase& c : cases) {
    // The state can change the split of the same text: "<th" is held back while streaming but is
    // the answer once the reply has stopped. A partial closing tag is held back only at the very
    // end; with a line break after it, it is reasoning.
    const Message message = reply(c.text, c.state);
    const TranscriptContent content = transcriptContent(message);
    EXPECT_EQ(content.reasoning, c.reasoning) << c.name;
    EXPECT_EQ(content.answer, c.answer) << c.name;
    // The halves on their own say the same.
    EXPECT_EQ(transcriptReasoning(message), c.reasoning) << c.name;
    EXPECT_EQ(transcriptAnswer(message), c.answer) << c.name;
  }
}

// While a reply streams, each text so far shows no more than the finished reply will: a
// half-arrived tag never flashes up in the answer and the reasoning only grows.
TEST(TranscriptContentTest, StreamingTextsGrowIntoTheFinishedSplit) {
  // Chosen to put cuts in awkward places: inside a fence, between the two characters of a CRLF,
  // next to Unicode line separators, and within "<thinking>", which starts like a tag but turns
  // out not to be one.
  const std::vector<std::string> replies = {
      "<think>\nLet me weigh it.\n\n```\n</think>\n```\nStill — thinking.\n  </think>\n\nThe "
      "answer.\n",
      "\n  <think>\r\nshort\r\n</think>\r\nCRLF answer",
      "<think>\n\xE2\x80\xA8ünïcode\xE2\x80\xA9</think>\xE2\x80\xA8"
      "après",
      "Plain answer with <think> later",
      "<thinking>not a tag</thinking>",
  };
  for (const std::string& full : replies) {
    const TranscriptContent finished = transcriptContent(reply(full));
    // The loop has no step of its own because decodeCodePoint moves end forward. It starts at 0,
    // so the empty text is tried too.
    for (std::size_t end = 0; end <= full.size();) {
      const std::string sofar = full.substr(0, end);
      const TranscriptContent streaming = transcriptContent(reply(sofar, RunState::streaming));
      // An empty half passes, so holding text back is allowed; showing something that would later
      // have to be withdrawn is not.
      EXPECT_TRUE(finished.answer.starts_with(streaming.answer)) << ::testing::PrintToString(sofar);
      EXPECT_TRUE(finished.reasoning.starts_with(streaming.reasoning))
          << ::testing::PrintToString(sofar);
      if (end == full.size()) {
        // At full length the two states must agree, so a reply added to the list must not end in a
        // partial tag. The break also keeps decodeCodePoint from being called with nothing left to
        // decode.
        EXPECT_EQ(streaming, finished);
        break;
      }
      // Steps by whole code points, so that no text so far ends in the middle of a multi-byte
      // character such as the "è" of "après".
      decodeCodePoint(full, end);
    }
  }
}

TEST(TranscriptContentTest, ServiceReasoningComesFirstAndIsNotRepeated) {
  Message message = reply("<think>\nthe same thoughts\n</think>\nAnswer");
  message.info.reasoning = "the same thoughts";
  // The block's text equals the service's reasoning once its outer line breaks are gone, so it
  // appears once.
  EXPECT_EQ(transcriptContent(message), (TranscriptContent{"the same thoughts", "Answer"}));

  message.info.reasoning = "service thoughts";
  // Different thoughts are both kept, the service's first, with a blank line between them.
  EXPECT_EQ(transcriptContent(message).reasoning, "service thoughts\n\nthe same thoughts");

  // White space alone does not count as reasoning: the details take over.
  message.text = "Answer";
  message.info.reasoning = " \n";
  // A detail gives its text, or its summary when the text is blank or not a string: "  " yields
  // "second" and 42 yields "third". The encrypted entry has neither and adds nothing, not even an
  // empty paragraph. The last entry shows that no type is needed.
  message.info.details = std::vector<JSONObject>{
      JSONObject{{"type", "reasoning.text"}, {"text", "first"}},
      JSONObject{{"type", "reasoning.summary"}, {"text", "  "}, {"summary", "second"}},
      JSONObject{{"type", "reasoning.encrypted"}, {"data", "xyz"}},
      JSONObject{{"text", 42}, {"summary", "third"}},
  };
  EXPECT_EQ(transcriptContent(message), (TranscriptContent{"first\n\nsecond\n\nthird", "Answer"}));
  EXPECT_EQ(transcriptReasoning(message), "first\n\nsecond\n\nthird");
}

TEST(TranscriptContentTest, OtherRolesKeepTheirText) {
  Message prompt;
  prompt.role = Role::user;
  prompt.text = "<think>\nnot reasoning\n</think>\nquestion";
  EXPECT_EQ(transcriptContent(prompt), (TranscriptContent{"", prompt.text}));
  prompt.role = Role::system;
  // Blank reasoning is returned as it stands for a system message, whereas in a reply it counts as
  // none.
  prompt.info.reasoning = " ";
  EXPECT_EQ(transcriptContent(prompt), (TranscriptContent{" ", prompt.text}));
  EXPECT_EQ(transcriptReasoning(prompt), " ");
  EXPECT_EQ(transcriptAnswer(prompt), prompt.text);
}

TEST(MarkdownFenceTest, OpensAndClosesOnMatchingRuns) {
  // The lines that open and close a fence count as inside it, so the expected value turns false
  // one line after the closing run.
  struct Step {
    std::string line;
    bool inside;
  };
  const std::vector<Step> steps = {
      {"text", false},    {"``not a fence", false}, {"   ```swift", true}, // opens with a run of 3
      {"~~~", true},                               // other character: no change
      {"``", true},       {"```` trailing", true}, // something after the run: stays open
      {"``", true},       {"````", true},          // closes
      {"after", false},   {"~~~~", true},          // opens with a run of 4
      {"~~~", true},                               // too short to close
      {"~~~~~ \t", true},                          // closes: only white space after the run
      {"after", false},
  };
  MarkdownFence fence;
  // contains also updates the fence, so the lines have to be passed once each and in order.
  for (const Step& step : steps) EXPECT_EQ(fence.contains(step.line), step.inside) << step.line;
  EXPECT_EQ(fence.open, std::nullopt);

  fence.contains("~~~~");
  // The open fence is kept as its character and run length, which a closing run must match and at
  // least reach.
  EXPECT_EQ(fence.open, (std::pair<char, std::size_t>{'~', 4}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
