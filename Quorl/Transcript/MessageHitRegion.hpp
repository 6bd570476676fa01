#pragma once

// Whether a press in a window landed on a message. The transcript lays invisible surfaces behind
// its rows that map a point to the message there; a press outside every message (and outside
// passage text, which handles its own clicks) returns the window to its latest turn.
//
// Invariants kept here:
// - The registry holds its surfaces weakly: a surface leaves it when its view goes away.
// - A later surface that contains the point replaces an earlier answer; a surface without a
//   locator ends the search with no answer.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;

struct HitPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const HitPoint&, const HitPoint&) = default;
};

struct HitRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool contains(HitPoint p) const {
    return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
  }
  HitRect intersected(const HitRect& other) const;
  friend bool operator==(const HitRect&, const HitRect&) = default;
};

class MessageHitRegion {
 public:
  // A point in the surface's own coordinates (y down from its top) to the message there.
  using Locate = std::function<std::optional<std::string>(HitPoint)>;

  // One surface as the router sees it at the press: whether it is in the pressed window, the
  // press in its coordinates, its bounds and the part of them in sight.
  struct SurfaceHit {
    bool inWindow = false;
    HitPoint point;
    HitRect bounds;
    HitRect visible;
    const Locate* locate = nullptr;
  };

  enum class Route {
    // Passage text or a message took the press; nothing changes.
    none,
    // The press hit no message: the window returns to its latest turn unless it is there.
    latestTurn,
  };

  // `onPassage`: the press hit passage text or the gap surface between passages.
  static Route routeClick(bool onPassage, const std::vector<SurfaceHit>& surfaces);
  // Carries the route out on the window.
  static void apply(Route route, Workspace& window);
};

// The surfaces of one window, held weakly; the views add their own `Locate` holders.
class MessageRegions {
 public:
  void add(const std::shared_ptr<MessageHitRegion::Locate>& surface);
  // The live surfaces in the order they were added; the dead ones are dropped.
  std::vector<std::shared_ptr<MessageHitRegion::Locate>> live();

 private:
  std::vector<std::weak_ptr<MessageHitRegion::Locate>> surfaces_;
};

} // namespace quorl
