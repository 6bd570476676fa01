#pragma once

// What the passage rules measure with the toolkit's fonts: the widgets answer with Qt's metrics,
// the tests with fixed figures.

#include <string_view>

namespace quorl {

struct PassageFont;

class PassageMetrics {
 public:
  virtual ~PassageMetrics() = default;

  // Baseline to baseline of a single-spaced line set in `font`, in points.
  virtual double defaultLineHeight(const PassageFont& font) const = 0;
  // The typographic width of `text` set in `font`, in points.
  virtual double width(std::u16string_view text, const PassageFont& font) const = 0;
};

} // namespace quorl
