#pragma once

// Where the composer puts its text and its controls. A single line leaves room beside it for the
// controls row; once the text wraps it takes the whole width and the controls move below it.

#include "Quorl/Composer/DraftMeasure.hpp"

#include <string_view>

namespace quorl {

struct ComposerLayout {
  // The text area's insets around the text, left and right of the container's own.
  static constexpr double textInset = 14;
  // Room below a wrapped text for the controls row.
  static constexpr double controlsBelow = 30;
  static constexpr double controlsInset = 8;
  static constexpr double controlsSpacing = 4;
  static constexpr double initialControlsWidth = 100;
  static constexpr double cornerRadius = 22;
  static constexpr double textSize = 13;
  static constexpr double stripInset = 8;
  static constexpr std::string_view placeholder = "Write a message…";

  bool multiline = false;
  // The text's content height (one line up to 190 points).
  double contentHeight = 0;
  // The text area: the content height plus its 14-point insets above and below.
  double textAreaHeight = 0;
  // Padding of the text area on its trailing side (the controls beside a single line) and at its
  // bottom (the controls below a wrapped text).
  double trailingInset = 0;
  double bottomInset = 0;

  // The text area under the attachment strip, at the composer's `width` with the controls row
  // `controlsWidth` wide (its trailing inset included).
  static ComposerLayout place(DraftMeasure& measure, std::string_view text, double width,
                              double controlsWidth, const FontSpec& font);

  // The composer's height without the strip.
  double height() const { return textAreaHeight + bottomInset; }
};

} // namespace quorl
