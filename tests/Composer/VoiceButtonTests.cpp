/*
 * Checks how a voice state is turned into what the button shows. VoiceButton::of takes the state,
 * the input level and the current time, so the tests need no clock, microphone or window. One test
 * goes through the kinds of state and the other through the elapsed time and the pulse.
 */
#include "Quorl/Commands/Command.hpp"
#include "Quorl/Composer/VoiceButton.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Kind = VoiceState::Kind;
using Glyph = VoiceButton::Glyph;
using Role = Palette::Role;

TEST(VoiceButton, EachStateHasItsPictureNameAndTooltip) {
  // Read from the command itself, so the expected tooltips follow a changed shortcut. An empty one
  // would only compare tooltips with empty brackets, hence the assertion.
  const std::string shortcut = Command(Command::voice).shortcutText();
  ASSERT_FALSE(shortcut.empty());
  struct Case {
    Kind kind;
    Glyph glyph;
    Role color;
    std::string name;
    std::string tooltip;
    bool discard;
  };
  const std::vector<Case> cases = {
      {Kind::idle, Glyph::microphone, Role::secondary, "Voice input",
       "Voice input (" + shortcut + ")", false},
      {Kind::asking, Glyph::microphone, Role::tertiary, "Stop recording",
       "Stop and transcribe (" + shortcut + ")", false},
      {Kind::recording, Glyph::recording, Role::paper, "Stop recording",
       "Stop and transcribe (" + shortcut + ")", true},
      {Kind::transcribing, Glyph::progress, Role::secondary, "Cancel transcription",
       "Transcribing (click to cancel)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each kind gets the same start and a time 7 s later, so an elapsed time could be worked out
    // for all four. Only recording may return one.
    const VoiceButton button = VoiceButton::of(VoiceState{c.kind, Instant(10s)}, 0.5, Instant(17s));
    EXPECT_EQ(button.glyph, c.glyph);
    EXPECT_EQ(button.color, c.color);
    EXPECT_EQ(button.accessibleName, c.name);
    EXPECT_EQ(button.tooltip, c.tooltip);
    EXPECT_EQ(button.showsDiscard, c.discard);
    EXPECT_EQ(button.elapsed.has_value(), c.discard) << "the time shows beside the discard button";
  }
}

TEST(VoiceButton, TheElapsedTimeAndPulseFollowTheRecording) {
  // Time is cut to whole seconds, not rounded: 59,999 ms is still "0:59". Minutes aren't padded,
  // and a clock that reads earlier than the start gives "0:00".
  const std::vector<std::pair<std::chrono::milliseconds, std::string>> times = {
      {0ms, "0:00"}, {999ms, "0:00"}, {7s, "0:07"},    {59'999ms, "0:59"},
      {61s, "1:01"}, {600s, "10:00"}, {900s, "15:00"}, {-3s, "0:00"},
  };
  for (const auto& [since, text] : times) {
    EXPECT_EQ(VoiceButton::elapsedText(Instant(100s), Instant(100s) + since), text)
        << since.count();
  }
  // The scale is 1 + 0.4 × level with the level held between 0 and 1, so 0.5 gives 1.2 and 3 gives
  // 1.4. NaN must count as 0, or it would spread into the drawing size.
  const std::vector<std::pair<double, double>> pulses = {{0, 1},   {0.5, 1.2}, {1, 1.4},
                                                         {3, 1.4}, {-1, 1},    {NAN, 1}};
  for (const auto& [level, scale] : pulses) {
    const VoiceButton button =
        VoiceButton::of(VoiceState{Kind::recording, Instant(0s)}, level, Instant(1s));
    EXPECT_DOUBLE_EQ(button.pulseScale, scale) << level;
  }
  // The level is at its maximum here, so a scale of 1 can only come from the state.
  EXPECT_EQ(VoiceButton::of(VoiceState{Kind::idle}, 1, Instant(1s)).pulseScale, 1)
      << "no pulse unless recording";
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
