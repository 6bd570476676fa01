/*
 * Measures the text beside the controls first, and only if it wraps there measures it again at the
 * full width.
 */
#include "Quorl/Composer/ComposerLayout.hpp"

namespace quorl {

ComposerLayout ComposerLayout::place(DraftMeasure& measure, std::string_view text, double width,
                                     double controlsWidth, const FontSpec& font) {
  ComposerLayout layout;
  const double inset = 2 * textInset;
  DraftMeasure::Result result = measure.measure(text, width - inset - controlsWidth, font);
  // Kept from the narrow measurement, so text that would fit on one line at full width still has
  // the controls below it.
  layout.multiline = result.multiline;
  if (result.multiline) {
    // The wrapped text takes the whole width; its height is measured there.
    result = measure.measure(text, width - inset, font);
    layout.bottomInset = controlsBelow;
  } else {
    layout.trailingInset = controlsWidth;
  }
  layout.contentHeight = result.height;
  layout.textAreaHeight = result.height + inset;
  return layout;
}

} // namespace quorl
