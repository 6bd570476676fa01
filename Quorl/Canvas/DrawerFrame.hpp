#pragma once

// The drawer's frame over the pane by drawer kind: what it shows (the shortcut grid for the
// commands drawer, the picker for every other kind), how wide it may grow and how tall. Widths
// and the 0.85 height limit include the drawer's padding; the chat lists limit their content.

#include "Quorl/Workspace/Workspace.hpp"

#include <optional>

namespace quorl {

struct DrawerFrame {
  enum class Content { picker, commandGrid };

  static constexpr double horizontalPadding = 14;
  static constexpr double verticalPadding = 16;

  Content content = Content::picker;
  // With the padding.
  double maxWidth = 700;
  // The content's height, without the padding (chat lists).
  std::optional<double> maxContentHeight;
  // The height with the padding.
  std::optional<double> maxHeight;

  static DrawerFrame of(Drawer::Kind kind, double paneHeight);
  // The content's height within the frame's limits for a pane `paneHeight` tall, given the
  // height it asks for.
  double contentHeight(double wanted, double paneHeight) const;

  friend bool operator==(const DrawerFrame&, const DrawerFrame&) = default;
};

} // namespace quorl
