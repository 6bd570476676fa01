#pragma once

// What the band at the foot of a chat pane shows, and its measures: the iCloud storage notice
// above everything while the storage is full; nothing more while two replies are compared; the
// Trash bar for a chat in the Trash; otherwise the composer row and, under it, the mode line.

#include <cmath>
#include <cstddef>

namespace quorl {

struct BottomBar {
  struct Input {
    // The replica is linked and the user's iCloud storage is full.
    bool cloudStorageFull = false;
    bool comparing = false;
    bool inTrash = false;
    bool inspectorShown = false;
    bool drawerOpen = false;
    // The requests one send of the draft makes: its recipe's combinations.
    std::size_t requests = 1;
    // The interface size preference.
    double uiSize = 13;
  };

  static constexpr double cloudNoticeBottom = 6;
  static constexpr double modeLineLeading = 14;

  bool cloudNotice = false;
  bool trashBar = false;
  // The composer row and the mode line under it.
  bool composer = false;
  double bottomPadding = 4;
  double modeLineRowHeight = 22;
  double modeLineTrailing = 8;
  // The mode line keeps its place while a drawer is open, but is not seen.
  double modeLineOpacity = 1;

  static BottomBar decide(const Input& input);
  // ceil(max(uiSize / 13, 1) × 22): the default size and smaller keep 22 points.
  static double modeLineRowHeightFor(double uiSize);

  friend bool operator==(const BottomBar&, const BottomBar&) = default;
};

} // namespace quorl
