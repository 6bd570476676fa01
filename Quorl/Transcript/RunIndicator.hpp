#pragma once

// The mark of a run with a queued or streaming reply, in place of the model's icon on a branch
// tab: a caret-like bar, outlined while the replies wait, filled and blinking once one writes.

#include "Quorl/Look/Palette.hpp"
#include "Quorl/Workspace/Preferences.hpp"

#include <span>

namespace quorl {

struct Message;

struct CaretSize {
  int width = 5;
  int height = 11;
  friend bool operator==(const CaretSize&, const CaretSize&) = default;
};

struct RunIndicator {
  // The width of the frame the branch tab's run glyph places the caret in.
  static constexpr double frameWidth = 13;
  // One blink: steady, fading out, dim, fading in.
  static constexpr double blinkPeriod = 1.06;

  // The row is the selected one.
  bool selected = false;
  // Some message of the run is writing.
  bool writing = false;
  // Reduce Motion: the caret never blinks.
  bool reduceMotion = false;

  // Some message of the run is writing (`isWriting`).
  static bool writingIn(std::span<const Message> run);
  // The caret follows the interface font at 11 points: width p × 5 / 11 and height p, each
  // rounded to the nearest whole number, halves away from zero.
  static CaretSize caretSize(const Preferences& preferences);
  static Palette::Role tint(bool selected) {
    return selected ? Palette::Role::ink : Palette::Role::secondary;
  }
  // The caret blinks while writing, with motion allowed, in a window.
  static bool blinks(bool writing, bool still, bool inWindow) {
    return writing && !still && inWindow;
  }
  // The bar's opacity `seconds` into the blink: keyframes 1, 1, 0.14, 0.14, 1 at 0, 0.4, 0.5,
  // 0.9 and 1 of the period, each segment eased in and out.
  static double blinkOpacity(double seconds);
};

} // namespace quorl
