#pragma once

// Passage metrics without a toolkit: every character half an em wide, lines 1.25 em apart (so
// reading text at line height 1.5 gets 3.5 points of line spacing).

#include "Quorl/Passage/PassageMetrics.hpp"
#include "Quorl/Passage/StyledPassage.hpp"

#include <string_view>

namespace quorl::testing {

class FixedPassageMetrics final : public PassageMetrics {
 public:
  double defaultLineHeight(const PassageFont& font) const override { return font.spec.size * 1.25; }
  double width(std::u16string_view text, const PassageFont& font) const override {
    return static_cast<double>(text.size()) * font.spec.size * 0.5;
  }
};

} // namespace quorl::testing
