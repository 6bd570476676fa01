/*
 * Maps a voice input state, a sound level and the current time to the look of a button, as a fresh
 * value that keeps nothing between calls.
 */
#include "Quorl/Composer/VoiceButton.hpp"

#include "Quorl/Commands/Command.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorl {

// Whole seconds, rounded down, as minutes and two-digit seconds: 65 s gives "1:05". Minutes don't
// roll over into hours, so 3600 s gives "60:00".
std::string VoiceButton::elapsedText(Instant since, Instant now) {
  // A `now` earlier than `since` shows as "0:00" instead of a negative time.
  const auto seconds = std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - since).count(), 0);
  const std::int64_t rest = seconds % 60;
  return std::to_string(seconds / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

VoiceButton VoiceButton::of(const VoiceState& state, double level, Instant now) {
  const Command voice(Command::voice);
  // Fields a case leaves alone keep their defaults.
  VoiceButton button;
  switch (state.kind) {
  case VoiceState::Kind::idle:
    button.accessibleName = "Voice input";
    button.tooltip = voice.tooltip("Voice input");
    break;
  case VoiceState::Kind::asking:
    button.color = Palette::Role::tertiary;
    button.accessibleName = "Stop recording";
    button.tooltip = voice.tooltip("Stop and transcribe");
    break;
  case VoiceState::Kind::recording: {
    button.glyph = Glyph::recording;
    button.color = Palette::Role::paper;
    button.accessibleName = "Stop recording";
    button.tooltip = voice.tooltip("Stop and transcribe");
    button.showsDiscard = true;
    button.elapsed = elapsedText(state.since, now);
    // NaN would pass through `std::clamp` unchanged, so any non-finite level counts as silence.
    const double shown = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    // Ranges from 1 to 1.4; a level of 0.5 gives 1.2.
    button.pulseScale = 1 + 0.4 * shown;
    break;
  }
  case VoiceState::Kind::transcribing:
    button.glyph = Glyph::progress;
    button.accessibleName = "Cancel transcription";
    button.tooltip = "Transcribing (click to cancel)";
    break;
  }
  return button;
}

} // namespace quorl
