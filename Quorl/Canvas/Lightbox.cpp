/*
 * Scales a picture to the pane's room inside the margins, applies the zoom and centres the result.
 */
#include "Quorl/Canvas/Lightbox.hpp"

#include <algorithm>

namespace quorl {

Lightbox::Rect Lightbox::fit(double pictureWidth, double pictureHeight, double paneWidth,
                             double paneHeight, double zoom) {
  // Returning early also keeps the divisions below away from zero.
  if (pictureWidth <= 0 || pictureHeight <= 0) return {paneWidth / 2, paneHeight / 2, 0, 0};
  const double roomWidth = std::max(paneWidth - 2 * margin, 1.0);
  const double roomHeight = std::max(paneHeight - 2 * margin, 1.0);
  // At zoom 1, 2000 × 1000 in a 1048 × 1048 pane scales by 0.5.
  const double scale =
      std::min({1.0, roomWidth / pictureWidth, roomHeight / pictureHeight}) * std::max(zoom, 0.01);
  const double width = pictureWidth * scale;
  const double height = pictureHeight * scale;
  return {(paneWidth - width) / 2, (paneHeight - height) / 2, width, height};
}

} // namespace quorl
