#include "Quorl/Transcript/Widgets/ReplyFooterOverlayView.hpp"

#include "Quorl/Look/ViewStyles.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QSinglePointEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

QRect overlayFooterRect(const ReadingRect& frame) {
  return QRect(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
               static_cast<int>(std::lround(frame.width)),
               static_cast<int>(std::lround(frame.height)));
}

} // namespace

ReplyFooterOverlayView::ReplyFooterOverlayView(QWidget* viewport) : QWidget(viewport) {
  setObjectName("replyFooters");
  setAttribute(Qt::WA_NoSystemBackground);
  setGeometry(viewport->rect());
  hide();
  qApp->installEventFilter(this);
}

ReplyFooterOverlayView::~ReplyFooterOverlayView() {
  qApp->removeEventFilter(this);
}

QWidget* ReplyFooterOverlayView::controls(const std::string& id) const {
  for (const Entry& entry : entries_) {
    if (entry.footer.id == id) return entry.controls;
  }
  return nullptr;
}

void ReplyFooterOverlayView::setFooters(std::vector<Entry> entries) {
  std::erase_if(entries, [](const Entry& entry) { return entry.controls.isNull(); });
  entries_ = std::move(entries);
  std::erase_if(adopted_, [](const QPointer<QWidget>& control) { return control.isNull(); });
  for (const Entry& entry : entries_) {
    if (entry.controls->parentWidget() == this) continue;
    entry.controls->setParent(this);
    adopted_.push_back(entry.controls);
  }
  if (QWidget* viewport = parentWidget(); viewport && geometry() != viewport->rect()) {
    setGeometry(viewport->rect());
  }
  std::vector<ReplyFooters::Footer> footers;
  footers.reserve(entries_.size());
  for (const Entry& entry : entries_) footers.push_back(entry.footer);
  placements_ = ReplyFooterOverlay::place(footers, height());
  // A footer that left keeps no hover.
  if (hovered_ &&
      std::none_of(placements_.begin(), placements_.end(),
                   [this](const auto& placement) { return placement.footer.id == *hovered_; })) {
    hovered_.reset();
  }
  apply();
}

void ReplyFooterOverlayView::setSolid(bool solid) {
  if (solid_ == solid) return;
  solid_ = solid;
  for (const QRect& rect : painted_) update(rect);
}

void ReplyFooterOverlayView::setHovered(std::optional<std::string> hovered) {
  if (hovered_ == hovered) return;
  hovered_ = std::move(hovered);
  apply();
}

void ReplyFooterOverlayView::apply() {
  QRegion taken;
  std::vector<QWidget*> placed;
  for (const ReplyFooterOverlay::Placement& placement : placements_) {
    const auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return e.footer.id == placement.footer.id;
    });
    if (entry == entries_.end()) continue;
    const bool shown = ReplyFooterOverlay::shown(placement, hovered_);
    const QRect frame = overlayFooterRect(placement.frame);
    entry->controls->setGeometry(frame);
    if (entry->setShown) entry->setShown(shown);
    entry->controls->show();
    placed.push_back(entry->controls);
    if (shown) taken += frame;
  }
  for (const QPointer<QWidget>& control : adopted_) {
    if (control && std::find(placed.begin(), placed.end(), control.data()) == placed.end()) {
      control->hide();
    }
  }
  if (placed.empty()) {
    painted_.clear();
    hide();
    return;
  }
  // Only shown controls take the pointer; the rest of the overlay lets it through. Hidden
  // controls stay in the overlay, where the keyboard still reaches them. An empty mask would mean
  // no mask at all: with nothing shown, the mask is a point outside the overlay.
  const QRegion mask = taken.isEmpty() ? QRegion(-1, -1, 1, 1) : taken;
  if (this->mask() != mask) setMask(mask);
  // Above rows built since; raising repaints the whole overlay's area, so only when needed.
  if (parentWidget() && parentWidget()->children().constLast() != this) raise();
  show();
  // Only the backdrops are the overlay's own paint: repainted where they come, go or move.
  std::vector<QRect> backdrops = this->backdrops();
  if (backdrops != painted_) {
    QRegion changed;
    for (const QRect& rect : painted_) changed += rect;
    for (const QRect& rect : backdrops) changed += rect;
    painted_ = std::move(backdrops);
    update(changed);
  }
}

bool ReplyFooterOverlayView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
  case QEvent::MouseMove:
  case QEvent::HoverMove:
  case QEvent::HoverEnter:
  case QEvent::Enter:
  case QEvent::Wheel:
    break;
  case QEvent::Leave:
    // The pointer left this window altogether.
    if (hovered_ && watched == window()) setHovered(std::nullopt);
    return false;
  default:
    return false;
  }
  if (!watched->isWidgetType() || (!hovered_ && placements_.empty())) return false;
  const auto* pointer = dynamic_cast<QSinglePointEvent*>(event);
  if (!pointer) return false;
  const auto* widget = static_cast<QWidget*>(watched);
  std::optional<std::string> hit;
  // Another window's pointer says nothing of where it stands over this one.
  if (widget->window() == window() && parentWidget() && parentWidget()->isVisible()) {
    const QPointF at = mapFromGlobal(pointer->globalPosition());
    hit = ReplyFooterOverlay::hit(placements_, at.x(), at.y());
  }
  const bool over = hit.has_value();
  setHovered(std::move(hit));
  // A wheel turn over a footer scrolls the transcript: handed to the scroll view whose viewport
  // the overlay covers, and taken from the footer's controls.
  auto* area =
      parentWidget() ? qobject_cast<QAbstractScrollArea*>(parentWidget()->parentWidget()) : nullptr;
  if (event->type() != QEvent::Wheel || !over || forwarding_ || !area) return false;
  const auto* wheel = static_cast<QWheelEvent*>(event);
  const QPointF inViewport = area->viewport()->mapFromGlobal(wheel->globalPosition());
  QWheelEvent handed(inViewport, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                     wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                     wheel->source());
  forwarding_ = true;
  QCoreApplication::sendEvent(area->viewport(), &handed);
  forwarding_ = false;
  return true;
}

std::vector<QRect> ReplyFooterOverlayView::backdrops() const {
  // Behind a pinned, shown footer: a pill of pane chrome, so its controls stay legible over the
  // text it hovers above. Footers on their own row's bottom need none.
  std::vector<QRect> out;
  for (const ReplyFooterOverlay::Placement& placement : placements_) {
    if (placement.pinned && ReplyFooterOverlay::shown(placement, hovered_))
      out.push_back(overlayFooterRect(placement.frame));
  }
  return out;
}

void ReplyFooterOverlayView::paintEvent(QPaintEvent*) {
  const PaneStyle style{.solid = solid_, .radius = ReplyFooterOverlay::footerHeight / 2};
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  for (const QRect& backdrop : backdrops()) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(backdrop).adjusted(0.5, 0.5, -0.5, -0.5), style.radius,
                         style.radius);
    QColor fill = Appearance::color(style.background().value_or(Palette::Role::panel));
    if (!style.opaque()) fill.setAlphaF(0.88f);
    painter.fillPath(shape, fill);
    painter.strokePath(shape,
                       QPen(Appearance::color(style.border().value_or(Palette::Role::rule)), 1));
  }
}

} // namespace quorl
