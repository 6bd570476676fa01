#pragma once

// Where the transcript puts its reply rows' footers. A footer sits at its row's lower trailing
// corner while the row's bottom is in sight, and is pinned a little above the bottom edge of the
// visible area while the row runs past it, so a long reply's controls stay at hand while it is
// read. Only the rows in sight are given: the cost follows the screen, not the chat.

#include "Quorl/Transcript/ReadingAnchor.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct ReplyFooters {
  struct Footer {
    // The footer's identity: its reply's message id.
    std::string id;
    // The reply row, in the overlay's coordinates (origin top left).
    ReadingRect row;
    // The width of the footer's controls.
    double width = 0;
    // Shows without the pointer over it.
    bool visible = false;
    friend bool operator==(const Footer&, const Footer&) = default;
  };
};

struct ReplyFooterOverlay {
  static constexpr double footerHeight = 26;
  // Between a pinned footer and the bottom edge of the visible area.
  static constexpr double bottomMargin = 8;
  // Between the footer and the row's trailing edge.
  static constexpr double trailingInset = 14;
  // No footer covers this much of the top of its row.
  static constexpr double topClearance = 12;

  struct Placement {
    ReplyFooters::Footer footer;
    ReadingRect frame;
    // Held at the bottom edge of the visible area.
    bool pinned = false;
    friend bool operator==(const Placement&, const Placement&) = default;
  };

  // The footers that show in an overlay of `height`, in the footers' order.
  static std::vector<Placement> place(const std::vector<ReplyFooters::Footer>& footers,
                                      double height);
  // The first placement whose frame holds the point.
  static std::optional<std::string> hit(const std::vector<Placement>& placements, double x,
                                        double y);
  static bool shown(const Placement& placement, const std::optional<std::string>& hovered) {
    return placement.footer.visible || hovered == placement.footer.id;
  }
};

} // namespace quorl
