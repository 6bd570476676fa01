/*
 * A press is converted to window coordinates, the space in which the group measures distances and
 * the chosen passage is driven. That passage stays in origin_ from press to release, and moves and
 * the release reach it only through that pointer. The group is held weakly and locked on each
 * press.
 */
#include "Quorl/Passage/Widgets/PassageWhitespace.hpp"

#include "Quorl/Passage/PassageSelection.hpp"

#include <QMouseEvent>

namespace quorl {

PassageWhitespace::PassageWhitespace(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  // It paints nothing: growing with its stack, it has nothing to repaint.
  setAttribute(Qt::WA_StaticContents);
}

void PassageWhitespace::mousePressEvent(QMouseEvent* event) {
  origin_ = nullptr;
  const std::shared_ptr<PassageSelection> group = group_.lock();
  if (event->button() != Qt::LeftButton || !group) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPointF at = mapTo(window(), event->position());
  const std::vector<PassageMember*> visible = group->visibleMembers();
  const auto nearest = PassageSelection::nearestMember({at.x(), at.y()}, visible);
  // The cast yields null for a member that is not a PassageTextView, and the press then goes to
  // QWidget as if no member were near.
  if (nearest) origin_ = dynamic_cast<PassageTextView*>(visible[*nearest]);
  if (!origin_) {
    QWidget::mousePressEvent(event);
    return;
  }
  origin_->beginSelection(at, clicks_.press(*event));
  event->accept();
}

void PassageWhitespace::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends a double click in place of the second press, so one not yet counted must run the
  // press path.
  if (clicks_.counted(*event)) {
    event->accept();
    return;
  }
  mousePressEvent(event);
}

void PassageWhitespace::mouseMoveEvent(QMouseEvent* event) {
  if (origin_ && origin_->mouseSelection()) {
    origin_->dragSelection(mapTo(window(), event->position()));
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void PassageWhitespace::mouseReleaseEvent(QMouseEvent* event) {
  if (origin_) origin_->endSelection(mapTo(window(), event->position()));
  origin_ = nullptr;
  QWidget::mouseReleaseEvent(event);
}

} // namespace quorl
