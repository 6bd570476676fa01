/*
 * Turns passage fonts into Qt faces and measures text with them; both metrics go through
 * `faceIndex`, which makes a face the first time its font is asked for.
 */
#include "Quorl/Passage/Widgets/PassageFonts.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QFontMetricsF>

namespace quorl {

QFont qtFont(const PassageFont& font) {
  QFont face = Appearance::font(font.spec);
  // Traits are only added: a spec whose face is already bold stays bold when `font.bold` is false.
  if (font.bold) face.setBold(true);
  if (font.italic) face.setItalic(true);
  // Qt 6.4 sets no OpenType features; the system faces' digits are tabular already, so the
  // monospaced digits a footnote label asks for need nothing more.
  return face;
}

std::size_t QtPassageMetrics::faceIndex(const PassageFont& font) const {
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    if (faces_[i].first == font) return i;
  }
  // Both vectors grow together, since one index names a face and its widths.
  faces_.emplace_back(font, qtFont(font));
  widths_.emplace_back();
  return faces_.size() - 1;
}

double QtPassageMetrics::defaultLineHeight(const PassageFont& font) const {
  return Appearance::defaultLineHeight(faces_[faceIndex(font)].second);
}

double QtPassageMetrics::width(std::u16string_view text, const PassageFont& font) const {
  const std::size_t index = faceIndex(font);
  auto& widths = widths_[index];
  const std::u16string key(text);
  if (const auto found = widths.find(key); found != widths.end()) return found->second;
  // Only this face's map is emptied: with 1024 texts held, the next new one leaves just itself.
  if (widths.size() >= kWidths) widths.clear();
  const double width = QFontMetricsF(faces_[index].second)
                           .horizontalAdvance(QString(reinterpret_cast<const QChar*>(text.data()),
                                                      static_cast<qsizetype>(text.size())));
  widths.emplace(key, width);
  return width;
}

} // namespace quorl
