#include "Quorl/Passage/Widgets/PassageFonts.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QFontMetricsF>

namespace quorl {

QFont qtFont(const PassageFont& font) {
  QFont face = Appearance::font(font.spec);
  if (font.bold) face.setBold(true);
  if (font.italic) face.setItalic(true);
  // Qt 6.4 sets no OpenType features; the system faces' digits are tabular already, so the
  // monospaced digits a footnote label asks for need nothing more.
  return face;
}

const QFont& QtPassageMetrics::face(const PassageFont& font) const {
  for (const auto& [spec, face] : faces_) {
    if (spec == font) return face;
  }
  faces_.emplace_back(font, qtFont(font));
  return faces_.back().second;
}

double QtPassageMetrics::defaultLineHeight(const PassageFont& font) const {
  return Appearance::defaultLineHeight(face(font));
}

double QtPassageMetrics::width(std::u16string_view text, const PassageFont& font) const {
  return QFontMetricsF(face(font))
      .horizontalAdvance(QString(reinterpret_cast<const QChar*>(text.data()),
                                 static_cast<qsizetype>(text.size())));
}

} // namespace quorl
