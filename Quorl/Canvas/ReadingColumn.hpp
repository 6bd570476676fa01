#pragma once

// The reading column of a chat pane: how wide the text is, where it stands and how much room is
// left for wide blocks and the inspector, computed from the pane's width on every layout. The
// transcript's rows, the composer row and the banners under the transcript all take their
// horizontal geometry from one value. Lengths are points.

namespace quorl {

struct ReadingColumn {
  // The margin on each side of the pane, and the gap before the inspector.
  static constexpr double margin = 32;
  static constexpr double inspectorGap = 24;
  // What a limited column adds to the reading width, and what a wide block keeps clear.
  static constexpr double limitSlack = 28;
  static constexpr double blockInset = 28;

  // The text column's width.
  double width = 0;
  // The room the column may use: the pane less its margins, and less the inspector when shown.
  double available = 0;
  // From the pane's leading edge to the column.
  double leading = margin;
  // The widest a table or code block inside a message may grow.
  double maxBlockWidth = 1;
  // From the pane's leading edge to the inspector.
  double inspectorLeading = margin + inspectorGap;
  // The inspector is shown.
  bool pane = false;
  // The column keeps its width when the inspector comes and goes, so its move is animated.
  bool slides = false;

  struct Input {
    double paneWidth = 0;
    bool limitReadingWidth = true;
    // The reading font's average character width times the columns, rounded up.
    double readingWidth = 0;
    double inspectorWidth = 260;
    // The window's inspector flag, and whether the open chat is in the Trash (which never shows
    // the inspector).
    bool inspector = false;
    bool inTrash = false;
  };
  static ReadingColumn compute(const Input& input);

  // Where the column's centre lies in a box `available` wide that starts `margin` from the pane's
  // leading edge: rows aligned on it are centred on the column.
  double center() const { return leading - margin + width / 2; }

  friend bool operator==(const ReadingColumn&, const ReadingColumn&) = default;
};

} // namespace quorl
