#pragma once

// The picture viewer's arithmetic: a picture drawn one image pixel to one screen pixel at
// magnification 1, fitted to the free space (never enlarged to fit), zoomed between the fit and
// 16 times it (at least 8), kept in the middle while smaller than the space, scrolled while
// larger, and horizontal two-finger swipes at fit turned into paging.
//
// Invariants kept here:
// - The magnification lies within [`minimum()`, `maximum()`] once a picture is fitted.
// - A picture at fit is refitted when the space changes; a zoomed-in picture keeps its
//   magnification unless the new fit exceeds it.
// - The scroll offset always keeps the picture covering the space where it is larger, and centred
//   where it is smaller (`constrain`).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class ZoomableImage {
 public:
  static constexpr double fitTolerance = 0.0001;
  static constexpr double swipePage = 44;
  static constexpr double swipeAbort = 16;
  static constexpr double swipeRatio = 1.2;
  static constexpr double fallbackScale = 2;
  // The free space around the picture in the pane.
  static constexpr double insetLeft = 24;
  static constexpr double insetRight = 24;
  static constexpr double insetTop = 12;
  static constexpr double insetBottom = 40;
  // A wheel notch zooms by this factor.
  static constexpr double wheelStep = 1.25;

  struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };
  struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
  };

  // Shows a picture of these pixels on a display of `scale` (the fallback when not positive):
  // its size in points, refitted at the next layout.
  void show(double pixelWidth, double pixelHeight, double scale);
  void clear();
  bool hasPicture() const { return width_ > 0 && height_ > 0; }
  // The space the picture is shown in; refits (see above). False while the space is empty.
  bool layout(double width, double height);

  double fit() const { return fit_; }
  double magnification() const { return magnification_; }
  double minimum() const { return fit_; }
  double maximum() const;
  bool atFit() const;
  // The picture's size in points at magnification 1.
  double pictureWidth() const { return width_; }
  double pictureHeight() const { return height_; }

  // Sets the magnification, within the bounds, keeping the picture's point under `anchor` (a
  // point of the space) where it is.
  void zoom(double magnification, Point anchor);
  // A double click: from fit to 100 % (or 200 % for a picture shown whole at 100 %), from
  // anything else back to fit, at the clicked point.
  void toggleZoom(Point anchor);
  // Wheel notches (positive zooms in) at a point.
  void zoomBy(double notches, Point anchor);
  void scrollBy(double dx, double dy);
  // The top left of the space within the magnified picture (negative while centred).
  Point offset() const { return offset_; }
  // The picture's frame in the space.
  Rect frame() const;

  // A scroll event of a touchpad gesture.
  enum class Phase { began, changed, ended, other };
  struct Swipe {
    // The event pages or continues a swipe that may page; otherwise it scrolls.
    bool consumed = false;
    // The pages to move: +1 the next picture, −1 the previous one, 0 none.
    int step = 0;
    friend bool operator==(const Swipe&, const Swipe&) = default;
  };
  Swipe scroll(Phase phase, double dx, double dy, bool momentum);

  // ---- The bar

  // "2 / 5" with two or more pictures.
  static std::optional<std::string> positionText(std::size_t index, std::size_t count);
  static std::string positionLabel(std::size_t index, std::size_t count);
  static int percent(double magnification);
  static std::string zoomText(double magnification);
  static std::string zoomLabel(double magnification);
  // The index `delta` places on, when it lies within `count`: paging never wraps.
  static std::optional<std::size_t> stepped(std::size_t index, std::size_t count, int delta);

 private:
  void fitToView();
  void constrain();

  double width_ = 0;
  double height_ = 0;
  double spaceWidth_ = 0;
  double spaceHeight_ = 0;
  double fit_ = 1;
  double magnification_ = 1;
  bool opened_ = false;
  Point offset_;
  std::optional<Point> swipeDistance_;
};

} // namespace quorl
