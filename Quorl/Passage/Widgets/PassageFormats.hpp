#pragma once

// The Qt character formats of passage attribute sets, shared by every passage the program lays
// out. A reply's blocks repeat a few dozen sets; one format per set, with its font made once,
// lets Qt find its font engines and format hashes already made instead of building them again for
// every block's layout.
//
// Invariants kept here (`PassageFormats::format`):
// - Every format held was made with the palette and appearance held: another palette or
//   appearance empties the cache first.
// - The cache holds at most `kLimit` formats; past it, it starts again empty (a set is cheap to
//   make again, and a passage keeps the formats it uses).

#include "Quorl/Look/Palette.hpp"
#include "Quorl/Passage/StyledPassage.hpp"

#include <QColor>
#include <QFont>
#include <QTextCharFormat>

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorl {

// What stands for an attachment character in the laid-out text: a glyph every face has, that
// draws nothing and keeps the line from breaking around the image, widened to the image.
inline constexpr char16_t kAttachmentStandIn = u'\u00A0';

class PassageFormats {
 public:
  // The program's one cache; the interface thread's only.
  static PassageFormats& shared();

  // The formats of one attribute set. `full` names every font property; `lean` only those its
  // face sets, and so holds a few properties for Qt to copy, merge and hash in place of twenty.
  // Qt fills a property a format leaves out from its layout's font: `lean` draws as `full` does
  // in a layout whose font sets no property the face leaves out (`leanFits`).
  struct Formats {
    QTextCharFormat full;
    QTextCharFormat lean;
    QFont::ResolveProperties faceProperties = QFont::NoPropertiesResolved;

    bool leanFits(const QFont& layoutFont) const {
      return (layoutFont.resolveMask() & ~static_cast<uint>(faceProperties)) == 0;
    }
  };

  // The formats drawing `attributes` in `palette`, dark or not. A copy shares Qt's data.
  Formats format(const PassageAttributes& attributes, const Palette& palette, bool dark);
  // The face of `font`, made once.
  const QFont& face(const PassageFont& font);
  std::size_t size() const { return formats_.size(); }

  static constexpr std::size_t kLimit = 4096;

 private:
  std::unordered_multimap<std::size_t, std::pair<PassageAttributes, Formats>> formats_;
  std::vector<std::pair<PassageFont, QFont>> faces_;
  Palette palette_;
  bool dark_ = false;
};

// `color` as drawn in `palette`, dark or not.
QColor passageColor(const PassageColor& color, const Palette& palette, bool dark);

} // namespace quorl
