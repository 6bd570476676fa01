#pragma once

// What the composer's dictation controls show for the window's voice recorder: the microphone
// button's picture, name and tooltip in each state, the discard button and elapsed time while
// recording, and how far the level pulse swells.

#include "Quorl/Look/Palette.hpp"
#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Providers/VoiceInput.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorl {

struct VoiceButton {
  static constexpr std::string_view discardLabel = "Discard recording";
  static constexpr std::string_view timeLabel = "Recording time";
  // The level pulse is redrawn at most this often.
  static constexpr Duration levelInterval = std::chrono::milliseconds(50);

  enum class Glyph {
    // The outlined microphone, in `color`.
    microphone,
    // A filled circle in `trouble` with the filled microphone in `paper`, over the level pulse.
    recording,
    // A small progress indicator.
    progress
  };

  Glyph glyph = Glyph::microphone;
  Palette::Role color = Palette::Role::secondary;
  std::string accessibleName;
  std::string tooltip;
  // While recording: the discard button and the time since the start ("0:07").
  bool showsDiscard = false;
  std::optional<std::string> elapsed;
  // The pulse circle's scale: 1 + 0.4 × the input level.
  double pulseScale = 1;

  // The controls for `state` at `now`, with the microphone's current `level`.
  static VoiceButton of(const VoiceState& state, double level, Instant now);
  // Whole seconds since the start, never below 0, as minutes, a colon and two-digit seconds.
  static std::string elapsedText(Instant since, Instant now);

  friend bool operator==(const VoiceButton&, const VoiceButton&) = default;
};

} // namespace quorl
