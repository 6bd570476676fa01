#pragma once

// The height of the composer's text while the user types. Measured on every keystroke, so it
// lays out as little as it can: prefixes from 512 characters, doubling, stopping once one fills
// the largest height; and for a long text, it remembers the font and, for up to two widths, the
// prefix that filled it there, and answers any text that begins with that prefix and goes on
// past it without any layout (more text never lays out shorter).

#include "Quorl/Look/Look.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// How the toolkit lays text out: plain text in a font at a width, wrapped, with unbounded height.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The layout's default line height for the font, in points.
  virtual double lineHeight(const FontSpec& font) const = 0;
  // The height of `text` laid out at `width`, in points.
  virtual double height(std::string_view text, const FontSpec& font, double width) const = 0;
};

class DraftMeasure {
 public:
  static constexpr double maximumDraftHeight = 190;
  static constexpr double minimumLayoutWidth = 60;
  static constexpr std::size_t prefixLength = 512;

  struct Result {
    bool multiline = false;
    // Between one line and `maximumDraftHeight`.
    double height = 0;
    friend bool operator==(const Result&, const Result&) = default;
  };

  explicit DraftMeasure(const TextMeasurer& measurer) : measurer_(measurer) {}

  Result measure(std::string_view text, double width, const FontSpec& font);

  // The cache, for tests and benchmarks: the prefix last remembered (empty when none) and the
  // widths remembered, oldest first.
  std::string filledPrefix() const;
  std::vector<double> filledWidths() const;

 private:
  struct Filled {
    double width = 0;
    std::string prefix;
  };

  const TextMeasurer& measurer_;
  std::optional<FontSpec> measuredFont_;
  std::vector<Filled> filled_;
};

} // namespace quorl
