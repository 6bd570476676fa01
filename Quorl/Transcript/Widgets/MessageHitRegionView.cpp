/*
 * Turns a left press in a window into a routing decision for the workspace. A surface shares its
 * locator with the regions object; the router looks for a passage view under the press and,
 * finding none, pairs each live locator with its surface and measures the press in that surface's
 * coordinates. With a passage under the press the list stays empty, yet the decision is still made
 * and applied.
 */
#include "Quorl/Transcript/Widgets/MessageHitRegionView.hpp"

#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/PassageWhitespace.hpp"

namespace quorl {

namespace {

// The views that own their presses: text selection and links handle the click.
bool isPassage(const QWidget* hit) {
  // Climbs the parents because childAt returns the deepest child, which may lie inside a passage
  // view. A null hit skips the loop and counts as no passage.
  for (const QWidget* view = hit; view; view = view->parentWidget()) {
    if (dynamic_cast<const PassageTextView*>(view) ||
        dynamic_cast<const PassageWhitespace*>(view)) {
      return true;
    }
  }
  return false;
}

} // namespace

MessageHitRegionView::MessageHitRegionView(MessageRegions& regions, QWidget* parent)
    : QWidget(parent), locate_(std::make_shared<MessageHitRegion::Locate>()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  regions.add(locate_);
}

MessageHitRegionView::~MessageHitRegionView() = default;

// Assigns through the pointer rather than replacing it: the regions object and the router's
// comparison both rely on the same shared object.
void MessageHitRegionView::setLocate(MessageHitRegion::Locate locate) {
  *locate_ = std::move(locate);
}

void MessageHitRegionView::routeClick(const QPoint& globalPosition, QWidget* window,
                                      Workspace& workspace, MessageRegions& regions) {
  if (!window) return;
  const QWidget* hit = window->childAt(window->mapFromGlobal(globalPosition));
  const bool onPassage = isPassage(hit);
  std::vector<MessageHitRegion::SurfaceHit> surfaces;
  if (!onPassage) {
    for (const std::shared_ptr<MessageHitRegion::Locate>& locate : regions.live()) {
      // The surface whose locator this is.
      MessageHitRegionView* view = nullptr;
      // A locator with no surface in this window leaves view null; its entry is still added, with
      // inWindow false.
      for (MessageHitRegionView* candidate : window->findChildren<MessageHitRegionView*>()) {
        if (candidate->locate_ == locate) view = candidate;
      }
      MessageHitRegion::SurfaceHit surface;
      surface.inWindow = view && view->window() == window;
      if (view) {
        const QPoint point = view->mapFromGlobal(globalPosition);
        const QRect visible = view->visibleRegion().boundingRect();
        surface.point = {static_cast<double>(point.x()), static_cast<double>(point.y())};
        surface.bounds = {0, 0, static_cast<double>(view->width()),
                          static_cast<double>(view->height())};
        surface.visible = {static_cast<double>(visible.x()), static_cast<double>(visible.y()),
                           static_cast<double>(visible.width()),
                           static_cast<double>(visible.height())};
      }
      surface.locate = locate.get();
      surfaces.push_back(surface);
    }
  }
  MessageHitRegion::apply(MessageHitRegion::routeClick(onPassage, surfaces), workspace);
}

} // namespace quorl
