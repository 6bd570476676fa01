/*
 * Chooses a drawer's limits by its kind, then clamps the height its content asks for to those
 * limits and the pane.
 */
#include "Quorl/Canvas/DrawerFrame.hpp"

#include <algorithm>

namespace quorl {

DrawerFrame DrawerFrame::of(Drawer::Kind kind, double paneHeight) {
  using K = Drawer::Kind;
  DrawerFrame frame;
  frame.content = kind == K::commands ? Content::commandGrid : Content::picker;
  frame.maxWidth = kind == K::commands ? 888 : 700;
  switch (kind) {
  case K::chats:
  case K::favoriteChats:
  case K::trash:
    frame.maxContentHeight = 0.55 * paneHeight;
    break;
  case K::tags:
  case K::serverTools:
  case K::models:
  case K::instructions:
  case K::mcp:
  case K::commands:
    frame.maxHeight = 0.85 * paneHeight;
    break;
  case K::effort:
  case K::instructionEditor:
  case K::rename:
  case K::palette:
  case K::find:
    break;
  }
  return frame;
}

double DrawerFrame::contentHeight(double wanted, double paneHeight) const {
  // Whatever the kind, the drawer never reaches beyond the pane.
  double limit = paneHeight - 2 * verticalPadding;
  // In a 600-point pane the padding leaves 568; a chat list stops at 330, the commands drawer at
  // 510 - 32 = 478.
  if (maxContentHeight) limit = std::min(limit, *maxContentHeight);
  if (maxHeight) limit = std::min(limit, *maxHeight - 2 * verticalPadding);
  // A pane shorter than the padding gives a negative limit; raising it to 0 keeps the clamp's
  // bounds in order.
  return std::clamp(wanted, 0.0, std::max(limit, 0.0));
}

} // namespace quorl
