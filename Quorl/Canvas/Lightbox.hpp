#pragma once

// The lightbox's placement of a picture: fitted in the pane at zoom 1, never drawn larger than
// its own pixels, centred.

namespace quorl {

struct Lightbox {
  // Clear room kept around the picture on every side.
  static constexpr double margin = 24;

  struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
  };

  // The picture's frame in a pane of the given size; empty for an empty picture.
  static Rect fit(double pictureWidth, double pictureHeight, double paneWidth, double paneHeight,
                  double zoom = 1);
};

} // namespace quorl
