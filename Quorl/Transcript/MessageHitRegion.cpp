/*
 * Decides whether a press missed every message, and if so takes the window back to its latest
 * turn. `routeClick` works on plain geometry and leaves the window alone; `apply` makes the
 * change. The registry supplies the locators without keeping their views' surfaces alive.
 */
#include "Quorl/Transcript/MessageHitRegion.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Workspace.hpp"

#include <algorithm>

namespace quorl {

HitRect HitRect::intersected(const HitRect& other) const {
  const double left = std::max(x, other.x);
  const double top = std::max(y, other.y);
  const double right = std::min(x + width, other.x + other.width);
  const double bottom = std::min(y + height, other.y + other.height);
  // Touching edges count as empty: spans 0 to 10 and 10 to 20 give left 10 and right 10.
  // `contains` excludes the far edge, so an empty rectangle holds no point.
  if (right <= left || bottom <= top) return HitRect{left, top, 0, 0};
  return HitRect{left, top, right - left, bottom - top};
}

MessageHitRegion::Route MessageHitRegion::routeClick(bool onPassage,
                                                     const std::vector<SurfaceHit>& surfaces) {
  if (onPassage) return Route::none;
  std::optional<std::string> message;
  for (const SurfaceHit& surface : surfaces) {
    if (!surface.inWindow) continue;
    // Clipped to the part in sight, so a surface scrolled out of view cannot claim the press.
    if (!surface.bounds.intersected(surface.visible).contains(surface.point)) continue;
    if (!surface.locate || !*surface.locate) {
      message.reset();
      break;
    }
    // Overwrites even with none, so a later surface that finds no message cancels an earlier hit.
    message = (*surface.locate)(surface.point);
  }
  return message ? Route::none : Route::latestTurn;
}

void MessageHitRegion::apply(Route route, Workspace& window) {
  if (route != Route::latestTurn) return;
  BranchNavigation& navigation = window.navigation();
  if (!navigation.isAtLatestTurn()) navigation.returnToLatestTurn();
}

void MessageRegions::add(const std::shared_ptr<MessageHitRegion::Locate>& surface) {
  // Called for its pruning, so expired entries do not pile up as views come and go.
  live();
  surfaces_.push_back(surface);
}

std::vector<std::shared_ptr<MessageHitRegion::Locate>> MessageRegions::live() {
  std::vector<std::shared_ptr<MessageHitRegion::Locate>> alive;
  // The predicate prunes and collects in one pass; the locked pointers keep the surfaces alive
  // while the caller uses them.
  std::erase_if(surfaces_, [&](const auto& weak) {
    auto strong = weak.lock();
    if (!strong) return true;
    alive.push_back(std::move(strong));
    return false;
  });
  return alive;
}

} // namespace quorl
