/*
 * Turns positions in the transcript into characters and back. The reading glyph is taken by
 * walking the passage views under the page's scroll area and asking the topmost one past the
 * reading line which character stands there; locating walks the same views again and returns that
 * character's present y, so a caller can compare the two. Both give nothing until a page marker is
 * registered inside a scroll area, while message offsets rest on the markers registered by id.
 */
#include "Quorl/Transcript/Widgets/TranscriptViewport.hpp"

#include "Quorl/Passage/Widgets/PassageTextView.hpp"

#include <QAbstractScrollArea>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace quorl {

namespace {

// Calls `each` for every passage text view under `root`, depth first in child order, without
// looking inside one; stops when `each` returns true.
bool walkPassageViews(const QWidget& root, const std::function<bool(PassageTextView&)>& each) {
  for (QObject* child : root.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // A widget's children also include plain objects such as layouts, which have no views under
    // them.
    if (!widget) continue;
    if (auto* text = qobject_cast<PassageTextView*>(widget)) {
      if (each(*text)) return true;
      continue;
    }
    if (walkPassageViews(*widget, each)) return true;
  }
  return false;
}

// Checks explicit hiding from the view up to, but not including, the clip, so the state of the
// clip and its ancestors has no say.
bool hiddenBelowClip(const QWidget& view, const QWidget& clip) {
  for (const QWidget* w = &view; w && w != &clip; w = w->parentWidget()) {
    if (w->isHidden()) return true;
  }
  return false;
}

} // namespace

void TranscriptViewport::registerView(QWidget* view, const std::optional<std::string>& id) {
  if (!view) return;
  if (!id) {
    page_ = view;
    return;
  }
  // A new id creates a null entry here. Registering the same view again returns before a second
  // connection is made.
  QPointer<QWidget>& entry = views_[*id];
  if (entry == view) return;
  entry = view;
  // The entry goes with its view, unless another view took the id meanwhile.
  connect(view, &QObject::destroyed, this, [this, key = *id](QObject*) {
    // Qt clears a QPointer before it emits `destroyed`, so a null entry here is a dead one and a
    // non-null entry belongs to a newer view.
    const auto found = views_.find(key);
    if (found != views_.end() && !found->second) views_.erase(found);
  });
}

QWidget* TranscriptViewport::view(const std::string& id) const {
  const auto found = views_.find(id);
  return found == views_.end() ? nullptr : found->second.data();
}

QAbstractScrollArea* TranscriptViewport::enclosingScrollArea(const QWidget* view) {
  for (const QWidget* w = view; w; w = w->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
    // Being a child of a scroll area is not enough: scroll bars are children too, and only the
    // viewport's coordinates are wanted.
    if (area && area->viewport() == w) return area;
  }
  return nullptr;
}

std::optional<TranscriptViewport::Found>
TranscriptViewport::offset(const std::string& message) const {
  const QWidget* marker = view(message);
  QAbstractScrollArea* area = marker ? enclosingScrollArea(marker) : nullptr;
  if (!area) return std::nullopt;
  return Found{area, static_cast<double>(marker->mapTo(area->viewport(), QPoint(0, 0)).y())};
}

std::optional<double> TranscriptViewport::characterY(const PassageTextView& text, std::size_t index,
                                                     const QWidget& clip) {
  if (index >= text.passage().length()) return std::nullopt;
  const std::vector<PassageLayout::Span> spans = text.textLayout().spans({index, 1});
  if (spans.empty()) return std::nullopt;
  // The span is in the text view's coordinates. A line at 40 in a view whose top is at -25 in the
  // clip lies at 15.
  return spans.front().rect.top() + text.mapTo(&clip, QPoint(0, 0)).y();
}

std::optional<TranscriptBookmark::Glyph> TranscriptViewport::readingGlyph() const {
  QAbstractScrollArea* area = page_ ? enclosingScrollArea(page_) : nullptr;
  if (!area) return std::nullopt;
  const QWidget& clip = *area->viewport();
  const double line = readingLine;

  PassageTextView* best = nullptr;
  QRect bestRect;
  walkPassageViews(clip, [&](PassageTextView& text) {
    if (text.visibleRegion().isEmpty() || text.passage().length() == 0 ||
        hiddenBelowClip(text, clip)) {
      return false;
    }
    const QRect converted(text.mapTo(&clip, QPoint(0, 0)), text.size());
    // A view that ends exactly on the line is passed over: with the line at 8, a top of -92 and
    // height 100 is skipped, height 101 is kept. The sum is used because QRect's bottom() is one
    // less.
    if (converted.top() + converted.height() <= line) return false;
    // On equal tops the view met first in the walk stays.
    if (!best || converted.top() < bestRect.top()) {
      best = &text;
      bestRect = converted;
    }
    return false;
  });
  if (!best) return std::nullopt;

  // The probe is in the view's own coordinates: at the reading line, or one point inside a view
  // that starts lower. A top of -50 gives 58, a top of 20 gives 1.
  const QPointF probe(5, std::max(line, bestRect.top() + 1.0) - bestRect.top());
  const std::size_t length = best->passage().length();
  // A probe past the last character is pulled back onto it. The subtraction cannot wrap, since
  // empty passages were skipped above.
  const std::size_t index = std::min(best->textLayout().insertionIndex(probe), length - 1);
  const std::optional<double> y = characterY(*best, index, clip);
  if (!y) return std::nullopt;
  return TranscriptBookmark::Glyph{
      .message = best->messageID(), .order = best->order(), .character = index, .y = *y};
}

std::optional<TranscriptViewport::Found>
TranscriptViewport::locateGlyph(const TranscriptBookmark::Glyph& glyph) const {
  QAbstractScrollArea* area = page_ ? enclosingScrollArea(page_) : nullptr;
  if (!area) return std::nullopt;
  const QWidget& clip = *area->viewport();
  std::optional<double> y;
  walkPassageViews(clip, [&](PassageTextView& text) {
    if (text.messageID() != glyph.message || text.order() != glyph.order) return false;
    y = characterY(text, glyph.character, clip);
    // If the matching view has no such character, for instance because its text is now shorter,
    // the walk goes on and may end with no result.
    return y.has_value();
  });
  if (!y) return std::nullopt;
  return Found{area, *y};
}

std::optional<double> TranscriptViewport::offsetOf(const std::string& message) const {
  const std::optional<Found> found = offset(message);
  return found ? std::optional(found->y) : std::nullopt;
}

std::optional<double> TranscriptViewport::locate(const TranscriptBookmark::Glyph& glyph) const {
  const std::optional<Found> found = locateGlyph(glyph);
  return found ? std::optional(found->y) : std::nullopt;
}

} // namespace quorl
