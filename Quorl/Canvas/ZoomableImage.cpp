/*
 * Keeps one picture's size, magnification and scroll offset consistent as the picture, the space
 * and the user's input change. A new picture or a new space goes through fitToView, while clicks
 * and wheel notches go through zoom. Those paths and scrollBy end in constrain, which has the last
 * word on the offset. The touchpad path only decides whether a gesture turns the page and never
 * moves the picture itself.
 */
#include "Quorl/Canvas/ZoomableImage.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

void ZoomableImage::show(double pixelWidth, double pixelHeight, double scale) {
  // Written as a negation so that NaN also takes the fallback. A 2000 × 1000 pixel picture at
  // scale 2 becomes 1000 × 500 points.
  if (!(scale > 0)) scale = fallbackScale;
  width_ = std::max(pixelWidth / scale, 1.0);
  height_ = std::max(pixelHeight / scale, 1.0);
  // Makes fitToView adopt the new fit, whatever magnification the previous picture was left at.
  opened_ = false;
  swipeDistance_.reset();
  fitToView();
}

void ZoomableImage::clear() {
  width_ = 0;
  height_ = 0;
  opened_ = false;
  magnification_ = 1;
  fit_ = 1;
  offset_ = {};
}

bool ZoomableImage::layout(double width, double height) {
  spaceWidth_ = width;
  spaceHeight_ = height;
  if (width <= 0 || height <= 0) return false;
  fitToView();
  return true;
}

double ZoomableImage::maximum() const {
  // At fit 0.25, 16 times the fit is only 4, so 8 applies; at fit 0.75 the limit is 12.
  return std::max(16 * fit_, 8.0);
}

bool ZoomableImage::atFit() const {
  return std::abs(magnification_ - fit_) <= fitTolerance;
}

void ZoomableImage::fitToView() {
  if (!hasPicture() || spaceWidth_ <= 0 || spaceHeight_ <= 0) return;
  // Must be read before fit_ changes, since atFit compares against the old fit. A 1000 × 500
  // picture in a 500 × 500 space gets fit 0.5.
  const bool wasAtFit = !opened_ || atFit();
  fit_ = std::min({1.0, spaceWidth_ / width_, spaceHeight_ / height_});
  if (wasAtFit || magnification_ < fit_) {
    opened_ = true;
    magnification_ = fit_;
  }
  constrain();
}

void ZoomableImage::constrain() {
  const double documentWidth = width_ * magnification_;
  const double documentHeight = height_ * magnification_;
  // Smaller than the space: centred. Larger: the space stays within the picture.
  offset_.x = documentWidth <= spaceWidth_
                  ? (documentWidth - spaceWidth_) / 2
                  : std::clamp(offset_.x, 0.0, documentWidth - spaceWidth_);
  offset_.y = documentHeight <= spaceHeight_
                  ? (documentHeight - spaceHeight_) / 2
                  : std::clamp(offset_.y, 0.0, documentHeight - spaceHeight_);
}

void ZoomableImage::zoom(double magnification, Point anchor) {
  if (!hasPicture()) return;
  const double next = std::clamp(magnification, minimum(), maximum());
  // The picture's point under the anchor, in points at magnification 1.
  const double px = (anchor.x + offset_.x) / magnification_;
  const double py = (anchor.y + offset_.y) / magnification_;
  magnification_ = next;
  // Solves the two lines above for the offset at the new magnification. With offset 50 and anchor
  // 100 at magnification 1, px is 150; at 2 the offset becomes 200, and (100 + 200) / 2 is 150
  // again. Near an edge constrain may still shift the point.
  offset_ = {px * next - anchor.x, py * next - anchor.y};
  constrain();
}

void ZoomableImage::toggleZoom(Point anchor) {
  if (atFit()) {
    zoom(fit_ < 0.99 ? 1.0 : 2.0, anchor);
  } else {
    zoom(fit_, anchor);
  }
}

void ZoomableImage::zoomBy(double notches, Point anchor) {
  // Each notch multiplies, so two notches in give 1.5625 times and one notch out gives 0.8 times.
  zoom(magnification_ * std::pow(wheelStep, notches), anchor);
}

void ZoomableImage::scrollBy(double dx, double dy) {
  offset_.x += dx;
  offset_.y += dy;
  constrain();
}

ZoomableImage::Rect ZoomableImage::frame() const {
  if (!hasPicture()) return {spaceWidth_ / 2, spaceHeight_ / 2, 0, 0};
  return {-offset_.x, -offset_.y, width_ * magnification_, height_ * magnification_};
}

ZoomableImage::Swipe ZoomableImage::scroll(Phase phase, double dx, double dy, bool momentum) {
  const bool fitted = atFit();
  // A gesture that begins while zoomed in gets no distance, so it cannot page even if the picture
  // reaches fit before it ends.
  if (phase == Phase::began) swipeDistance_ = fitted ? std::optional<Point>(Point{}) : std::nullopt;
  if (fitted && !momentum && swipeDistance_ && (phase == Phase::began || phase == Phase::changed)) {
    swipeDistance_->x += dx;
    swipeDistance_->y += dy;
    const double x = std::abs(swipeDistance_->x);
    const double y = std::abs(swipeDistance_->y);
    // Mostly vertical movement drops the distance, and the rest of the gesture cannot page.
    if (y > swipeAbort && x < y) {
      swipeDistance_.reset();
      return {};
    }
    // A total of −44 across and 30 down pages forward, because 1.2 × 30 = 36 is below 44.
    // Resetting the distance then limits a gesture to one page.
    if (x >= swipePage && swipeRatio * y < x) {
      const int step = swipeDistance_->x < 0 ? 1 : -1;
      swipeDistance_.reset();
      return {true, step};
    }
    return {};
  }
  swipeDistance_.reset();
  return {};
}

std::optional<std::string> ZoomableImage::positionText(std::size_t index, std::size_t count) {
  if (count < 2) return std::nullopt;
  return std::to_string(index + 1) + " / " + std::to_string(count);
}

std::string ZoomableImage::positionLabel(std::size_t index, std::size_t count) {
  return "Image " + std::to_string(index + 1) + " of " + std::to_string(count);
}

int ZoomableImage::percent(double magnification) {
  return static_cast<int>(std::lround(magnification * 100));
}

std::string ZoomableImage::zoomText(double magnification) {
  return std::to_string(percent(magnification)) + "%";
}

std::string ZoomableImage::zoomLabel(double magnification) {
  return "Zoom " + std::to_string(percent(magnification)) + " percent";
}

std::optional<std::size_t> ZoomableImage::stepped(std::size_t index, std::size_t count, int delta) {
  // Signed arithmetic lets index 0 with delta −1 become −1 and be refused, instead of wrapping to
  // a huge unsigned value.
  const auto next = static_cast<long long>(index) + delta;
  if (next < 0 || next >= static_cast<long long>(count)) return std::nullopt;
  return static_cast<std::size_t>(next);
}

} // namespace quorl
