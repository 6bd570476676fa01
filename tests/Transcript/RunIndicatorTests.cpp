/*
 * Pins down when a reply counts as being written and how the caret looks at a given interface size
 * and moment. reply() builds bare messages that differ only in state and first-token marks, and
 * the first test asks about one message and then a list of them. The other two tests need no clock
 * or view, since size, opacity and tint are plain functions of their arguments.
 */
#include "Quorl/Transcript/RunIndicator.hpp"
#include "Quorl/Workspace/Writing.hpp"
#include "QuorlCore/Model/Message.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A default Date is enough here, because isWriting is expected to answer from the presence of a
// first thought or output and not from its time.
Message reply(RunState state, bool thought, bool output) {
  Message m;
  m.role = Role::assistant;
  m.state = state;
  if (thought) m.info.firstThought = Date{};
  if (output) m.info.firstOutput = Date{};
  return m;
}

TEST(Writing, OnlyAStreamingReplyWithAFirstTokenIsWriting) {
  struct Case {
    RunState state;
    bool thought;
    bool output;
    bool writing;
  };
  for (const Case& t : std::vector<Case>{
           {RunState::streaming, false, false, false}, // streaming, nothing received yet
           {RunState::streaming, true, false, true},
           {RunState::streaming, false, true, true},
           {RunState::queued, true, true, false},
           {RunState::awaitingTool, false, true, false},
           {RunState::complete, true, true, false},
       }) {
    EXPECT_EQ(isWriting(reply(t.state, t.thought, t.output)), t.writing)
        << static_cast<int>(t.state) << t.thought << t.output;
  }
  // A streaming reply without a first token does not count, so this list is still waiting. The
  // next list differs only in having an output mark, and one such message is enough.
  const std::vector<Message> waiting = {reply(RunState::queued, false, false),
                                        reply(RunState::streaming, false, false)};
  EXPECT_FALSE(RunIndicator::writingIn(waiting));
  const std::vector<Message> one = {reply(RunState::queued, false, false),
                                    reply(RunState::streaming, false, true)};
  EXPECT_TRUE(RunIndicator::writingIn(one));
}

TEST(RunIndicator, TheCaretFollowsTheInterfaceSize) {
  struct Case {
    double uiSize;
    CaretSize size;
  };
  // The sizes fit the 13 case scaled and rounded side by side: 16 gives 16 * 5 / 13 = 6.15 and 16
  // * 11 / 13 = 13.54, hence 6 and 14.
  for (const Case& t :
       {Case{13, {5, 11}}, Case{16, {6, 14}}, Case{9, {3, 8}}, Case{30, {12, 25}}}) {
    Preferences preferences;
    preferences.uiSize = t.uiSize;
    EXPECT_EQ(RunIndicator::caretSize(preferences), t.size) << t.uiSize;
  }
}

TEST(RunIndicator, TheBlinkHoldsFadesAndReturns) {
  struct Case {
    double seconds;
    double opacity;
  };
  // One period lasts 1.06 s: full until 0.424, faded to 0.14 at 0.53, held there, and full again
  // at 1.06. The fade's middle is (0.424 + 0.53) / 2 = 0.477.
  for (const Case& t : std::vector<Case>{
           {0, 1},
           {0.3, 1},
           {0.424, 1},
           {0.477, (1 + 0.14) / 2}, // half way through the fade out, eased symmetrically
           {0.53, 0.14},
           {0.9, 0.14},
           {1.06, 1},
           {1.06 + 0.2, 1}, // the next period
       }) {
    EXPECT_NEAR(RunIndicator::blinkOpacity(t.seconds), t.opacity, 1e-6) << t.seconds;
  }
  EXPECT_LT(RunIndicator::blinkOpacity(0.45), 1);
  EXPECT_GT(RunIndicator::blinkOpacity(0.45), RunIndicator::blinkOpacity(0.46));
  EXPECT_EQ(RunIndicator::tint(true), Palette::Role::ink);
  EXPECT_EQ(RunIndicator::tint(false), Palette::Role::secondary);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
