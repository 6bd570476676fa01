#pragma once

// Passage fonts as Qt fonts, and the metrics the passage rules measure with.

#include "Quorl/Passage/PassageMetrics.hpp"
#include "Quorl/Passage/StyledPassage.hpp"

#include <QFont>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorl {

// The face of `font`: the look's font for its spec, with the conversion's traits on top.
QFont qtFont(const PassageFont& font);

// Qt's metrics of passage fonts; remembers the fonts it made and the widths it measured (list
// markers, asked once per item, repeat the same few texts).
class QtPassageMetrics final : public PassageMetrics {
 public:
  double defaultLineHeight(const PassageFont& font) const override;
  double width(std::u16string_view text, const PassageFont& font) const override;

 private:
  std::size_t faceIndex(const PassageFont& font) const;

  mutable std::vector<std::pair<PassageFont, QFont>> faces_;
  // Per face, widths by text; emptied past `kWidths` texts.
  mutable std::vector<std::unordered_map<std::u16string, double>> widths_;
  static constexpr std::size_t kWidths = 1024;
};

} // namespace quorl
