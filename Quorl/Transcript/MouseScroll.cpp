/*
 * Computes the scroll offsets of a sideways strip, leaving the scrolling itself to the caller.
 * Reported geometry is stored as the pan, which placement, dragging and fading read, so
 * geometryChanged has to come before place can return a target.
 */
#include "Quorl/Transcript/MouseScroll.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

void MouseScroll::geometryChanged(double contentWidth, double containerWidth, double offset) {
  const Bounds bounds{.offset = offset,
                      .width = containerWidth,
                      .limit = std::max(contentWidth - containerWidth, 0.0)};
  pan_ = TabPan{.x = bounds.offset, .limit = bounds.limit};
  width_ = bounds.width;
  // Before placement the strip has not been moved yet, so the saved position must be kept.
  if (placed_ && restoring_) {
    const double target = std::min(std::max(restoring_->x, 0.0), bounds.limit);
    if (std::abs(bounds.offset - target) < 1) restoring_.reset();
  }
}

std::optional<double> MouseScroll::wantedOffset() const {
  if (placed_ || width_ <= 0 || pan_.limit <= 0) return std::nullopt;
  std::optional<double> wanted;
  if (restoring_) {
    wanted = restoring_->x;
  } else if (selectedCenter_) {
    // A centre at 300 in a width of 200 wants offset 200.
    wanted = *selectedCenter_ - width_ * 0.5;
  }
  if (!wanted) return std::nullopt;
  return std::clamp(*wanted, 0.0, pan_.limit);
}

std::optional<double> MouseScroll::place() {
  const std::optional<double> target = wantedOffset();
  if (!target) return std::nullopt;
  placed_ = true;
  if (std::abs(pan_.x - *target) < 1) restoring_.reset();
  return target;
}

double MouseScroll::rubberBand(double clamped, double raw) {
  // Overshooting by 100 stretches about 22.6; no overshoot gives 0.
  const double d = clamped - raw;
  return d / (std::abs(d) / maxStretch + 2.5);
}

double MouseScroll::dragChanged(double translation) {
  // Kept from the first move, since the translation counts from there while the pan follows the
  // scrolling.
  if (!drag_.start) drag_.start = pan_.x;
  const double raw = *drag_.start - translation;
  const double clamped = std::min(std::max(raw, 0.0), pan_.limit);
  drag_.overdrag = rubberBand(clamped, raw);
  return clamped;
}

StripFade MouseScroll::fade() const {
  const TabPan& p = restoring_ ? *restoring_ : pan_;
  return StripFade{.before = p.x > 1, .after = p.x < p.limit - 1, .width = fadeWidth};
}

} // namespace quorl
