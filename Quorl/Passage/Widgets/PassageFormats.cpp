/*
 * Builds the Qt character formats of passage attribute sets and caches them by the set's hash.
 * `format` takes its font from `face` and its colours from `passageColor`; a new palette or
 * appearance drops the formats but keeps the faces, which hold no colour.
 */
#include "Quorl/Passage/Widgets/PassageFormats.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"

#include <QFontMetricsF>

#include <algorithm>

namespace quorl {

PassageFormats& PassageFormats::shared() {
  static PassageFormats formats;
  return formats;
}

QColor passageColor(const PassageColor& color, const Palette& palette, bool dark) {
  QColor qt = Appearance::qtColor(color.resolved(palette, dark));
  // The passage's own alpha replaces the one the resolved colour came with.
  qt.setAlphaF(static_cast<float>(std::clamp(color.alpha, 0.0, 1.0)));
  return qt;
}

const QFont& PassageFormats::face(const PassageFont& font) {
  for (const auto& [made, qt] : faces_) {
    if (made == font) return qt;
  }
  // The reference points into a vector, so it holds only until another new font is added; copy it
  // to keep it longer.
  return faces_.emplace_back(font, qtFont(font)).second;
}

PassageFormats::Formats PassageFormats::format(const PassageAttributes& a, const Palette& palette,
                                               bool dark) {
  if (!(palette == palette_) || dark != dark_) {
    formats_.clear();
    palette_ = palette;
    dark_ = dark;
  }
  const std::size_t hash = hashValue(a);
  const auto [first, last] = formats_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    // Different sets may share a hash, so equality decides.
    if (it->second.first == a) return it->second.second;
  }
  if (formats_.size() >= kLimit) formats_.clear();

  const QFont& font = face(a.font);
  const auto color = [&](const PassageColor& c) { return passageColor(c, palette, dark); };
  const auto made = [&](QTextCharFormat::FontPropertiesInheritanceBehavior properties) {
    QTextCharFormat f;
    // The font goes in first: naming all its properties would overwrite letter spacing, underline
    // and strikeout set earlier.
    f.setFont(font, properties);
    f.setForeground(color(a.foreground));
    if (a.attachment) {
      const double advance = QFontMetricsF(font).horizontalAdvance(QChar(kAttachmentStandIn));
      f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
      f.setFontLetterSpacing(a.attachment->width - advance);
    } else if (a.kern != 0) {
      f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
      f.setFontLetterSpacing(a.kern);
    }
    if (a.underline) {
      f.setFontUnderline(true);
      if (a.underlineColor) f.setUnderlineColor(color(*a.underlineColor));
    }
    if (a.strikethrough) f.setFontStrikeOut(true);
    // An offset of 4 in a font 16 high becomes 25.
    if (a.baselineOffset != 0) {
      // Qt raises text by a share of the font's height, in percent.
      f.setBaselineOffset(a.baselineOffset / QFontMetricsF(font).height() * 100);
    }
    if (a.background) f.setBackground(color(*a.background));
    if (a.link) {
      f.setAnchor(true);
      f.setAnchorHref(QString::fromStdString(*a.link));
    }
    return f;
  };
  Formats formats{made(QTextCharFormat::FontPropertiesAll),
                  made(QTextCharFormat::FontPropertiesSpecifiedOnly),
                  static_cast<QFont::ResolveProperties>(font.resolveMask())};
  formats_.emplace(hash, std::pair(a, formats));
  return formats;
}

} // namespace quorl
