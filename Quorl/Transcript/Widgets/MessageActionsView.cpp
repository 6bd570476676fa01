/*
 * Draws the message symbols as vector paths and runs the row of icon buttons that use them. The
 * constructor asks MessageRow::actions which buttons the message gets and wires their clicks to
 * MessageActions::perform, except "more", which opens the menu. The information popover follows
 * the window's infoFor value: a change there opens or closes it, and a popover that closes by
 * itself clears the value. The window is held weakly and locked at each use, so a click after it
 * has gone does nothing.
 */
#include "Quorl/Transcript/Widgets/MessageActionsView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/MessageActions.hpp"
#include "Quorl/Transcript/Widgets/MessageMenuView.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/ReplyFigures.hpp"

#include <QFocusEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorl {

// Coordinates are fractions of the box's shorter side, measured from its centre with y pointing
// down, so the same numbers fit any size: in a 12 point box at (7, 7) the centre is (13, 13) and
// at(-0.5, 0.5) lands on (7, 19). A name that matches no branch draws nothing.
void paintMessageSymbol(QPainter& painter, std::string_view symbol, const QRectF& box,
                        const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  // The stroke scales with the symbol, 1.32 points in a 12 point box, but never gets thinner than
  // 1.2.
  QPen pen(color, std::max(1.2, s * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  auto at = [&](double x, double y) { return QPointF(c.x() + x * s, c.y() + y * s); };
  if (symbol == "doc.on.doc") {
    const QRectF back(at(-0.42, -0.48), QSizeF(0.6 * s, 0.7 * s));
    const QRectF front(at(-0.18, -0.22), QSizeF(0.6 * s, 0.7 * s));
    QPainterPath behind;
    behind.addRoundedRect(back, 0.12 * s, 0.12 * s);
    QPainterPath covered;
    // The front sheet, grown by 0.08 of the side, is cut out of the back one. Neither is filled,
    // so without the cut the back outline would show through the front sheet.
    covered.addRoundedRect(front.adjusted(-0.08 * s, -0.08 * s, 0.08 * s, 0.08 * s), 0.12 * s,
                           0.12 * s);
    painter.drawPath(behind.subtracted(covered));
    painter.drawRoundedRect(front, 0.12 * s, 0.12 * s);
  } else if (symbol == "pencil") {
    painter.drawLine(at(-0.38, 0.38), at(0.3, -0.3));
    painter.drawLine(at(-0.38, 0.38), at(-0.42, 0.46));
    painter.drawLine(at(0.22, -0.38), at(0.38, -0.22));
  } else if (symbol == "arrow.clockwise") {
    const QRectF circle(at(-0.36, -0.36), QSizeF(0.72 * s, 0.72 * s));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. This one starts
    // at 100°, just left of the top, and runs 290° clockwise to 170°, leaving the gap at the upper
    // left with the arrowhead at its top end.
    painter.drawArc(circle, 100 * 16, -290 * 16);
    const QPointF tip = at(0.02, -0.36);
    painter.drawLine(tip, at(-0.14, -0.5));
    painter.drawLine(tip, at(-0.14, -0.22));
  } else if (symbol == "stop.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(at(-0.3, -0.3), QSizeF(0.6 * s, 0.6 * s)), 0.1 * s, 0.1 * s);
  } else if (symbol == "ellipsis") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (double x : {-0.34, 0.0, 0.34}) painter.drawEllipse(at(x, 0), 0.075 * s, 0.075 * s);
  } else if (symbol == "chevron.right") {
    painter.drawPolyline(QPolygonF({at(-0.15, -0.35), at(0.15, 0), at(-0.15, 0.35)}));
  } else if (symbol == "exclamationmark.triangle.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(QPolygonF({at(0, -0.45), at(0.48, 0.4), at(-0.48, 0.4)}));
    // The exclamation mark lies on the filled triangle, so it takes the painter's background
    // colour, or white when that is fully transparent.
    painter.setPen(QPen(painter.background().color().alpha() ? painter.background().color()
                                                             : QColor(Qt::white),
                        std::max(1.2, s * 0.1), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(at(0, -0.15), at(0, 0.1));
    painter.drawPoint(at(0, 0.25));
  } else if (symbol == "text.quote") {
    for (double y : {-0.3, 0.0, 0.3}) painter.drawLine(at(-0.2, y), at(0.42, y));
    painter.drawLine(at(-0.42, -0.32), at(-0.42, 0.32));
  } else if (symbol == "arrow.triangle.branch") {
    painter.drawLine(at(-0.2, 0.45), at(-0.2, -0.45));
    painter.drawLine(at(-0.2, 0.05), at(0.3, -0.3));
    painter.drawLine(at(0.3, -0.3), at(0.3, -0.45));
  }
  painter.restore();
}

const HoverButtonStyle MessageActionButton::buttonStyle{
    .horizontal = 0, .vertical = 0, .raised = false, .radius = 13, .dimsWhenDisabled = true};

MessageActionButton::MessageActionButton(MessageRow::Action action, std::string_view symbol,
                                         QWidget* parent)
    : HoverButton(QString(), buttonStyle, parent), action_(action), symbol_(symbol) {
  setFixedSize(26, 26);
  // Tab reaches the button but a click does not focus it; otherwise a clicked button would go on
  // painting after its icons were hidden.
  setFocusPolicy(Qt::TabFocus);
}

// The widget is not really hidden: it keeps its place and can still be reached by Tab, while mouse
// events pass to whatever lies beneath.
void MessageActionButton::setShown(bool shown) {
  if (shown_ == shown) return;
  shown_ = shown;
  setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
  update();
}

void MessageActionButton::paintEvent(QPaintEvent*) {
  const bool visible = shown_ || hasFocus();
  if (!visible) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintBackground(painter);
  if (hasFocus()) {
    painter.setPen(QPen(Appearance::color(Palette::Role::accent), 1.5));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
  }
  paintMessageSymbol(painter, symbol_, QRectF(7, 7, 12, 12),
                     Appearance::color(Palette::Role::secondary));
}

void MessageActionButton::focusInEvent(QFocusEvent* event) {
  HoverButton::focusInEvent(event);
  update();
  if (focusChanged) focusChanged(true);
}

void MessageActionButton::focusOutEvent(QFocusEvent* event) {
  HoverButton::focusOutEvent(event);
  update();
  if (focusChanged) focusChanged(false);
}

MessageActionsView::MessageActionsView(std::weak_ptr<Workspace> workspace, Message node,
                                       MessageRowWindow facts, std::function<void()> collapse,
                                       QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)), node_(std::move(node)), window_(facts),
      collapse_(std::move(collapse)) {
  int x = 0;
  for (const MessageRow::Action action : MessageRow::actions(node_, window_)) {
    auto* button = new MessageActionButton(action, MessageActions::symbol(action), this);
    const QString tip = QString::fromStdString(MessageActions::tooltip(action, node_));
    button->setToolTip(plainToolTip(tip));
    button->setAccessibleName(tip);
    button->move(x, 0);
    x += 26;
    button->focusChanged = [this](bool) {
      if (focusChanged) focusChanged();
    };
    // The action is fixed per button, but node_ is read at the click, so a message given later
    // through setMessage is the one acted on.
    QObject::connect(button, &QAbstractButton::clicked, this, [this, action] {
      if (action == MessageRow::Action::more) {
        openMenu();
        return;
      }
      if (auto window = workspace_.lock()) MessageActions::perform(*window, node_, action);
    });
    buttons_.push_back(button);
  }
  // Needs the finished button list, since sizeHint counts it: three buttons give 78 × 26.
  setFixedSize(sizeHint());
  // The value may already name this message when the row is built, and no change would then
  // announce it, so it is also checked once after connecting.
  if (auto window = workspace_.lock()) {
    infoWatch_ = window->infoFor().changed.connect(
        [this](const std::optional<std::string>& info) { showInfo(info == node_.id); });
    if (window->infoFor().get() == node_.id) showInfo(true);
  }
}

MessageActionsView::~MessageActionsView() {
  // The buttons lose their focus while the base class deletes them, after this view's members are
  // gone: they must not call back into it.
  for (MessageActionButton* button : buttons_) button->focusChanged = {};
  focusChanged = {};
  if (!info_) return;
  // Going away with the row is not the popover closing by itself: the window keeps its choice.
  QObject::disconnect(info_.data(), &QObject::destroyed, nullptr, nullptr);
  // The popover was created without a parent, so deleting this view would not delete it.
  delete info_.data();
}

QSize MessageActionsView::sizeHint() const {
  return QSize(26 * static_cast<int>(buttons_.size()), 26);
}

void MessageActionsView::setVisibleIcons(bool visible) {
  for (MessageActionButton* button : buttons_) button->setShown(visible);
}

bool MessageActionsView::hasActionFocus() const {
  for (MessageActionButton* button : buttons_) {
    if (button->hasFocus()) return true;
  }
  return false;
}

// The local shared pointer keeps the workspace alive while the menu runs its own event loop.
void MessageActionsView::openMenu() {
  auto window = workspace_.lock();
  if (!window || buttons_.empty()) return;
  QMenu menu(this);
  addMessageMenu(menu, *window, node_, window_, collapse_);
  menu.exec(buttons_.back()->mapToGlobal(QPoint(0, buttons_.back()->height())));
}

// Asking for an open popover again changes nothing. Closing deletes the widget, which empties
// info_ and lets the next opening build a fresh one. When infoFor moves from message A to B, A's
// popover closes, and its destroyed handler finds B and leaves the value alone.
void MessageActionsView::showInfo(bool open) {
  if (!open) {
    if (info_) info_->close();
    return;
  }
  if (info_ || buttons_.empty()) return;
  // Built only when opened: most rows never show it.
  auto* popover = new QWidget(nullptr, Qt::Popup);
  popover->setAttribute(Qt::WA_DeleteOnClose);
  auto* grid = new QGridLayout(popover);
  grid->setContentsMargins(14, 12, 14, 12);
  grid->setHorizontalSpacing(16);
  int line = 0;
  for (const FigureRow& row : figures(node_)) {
    auto* title = new QLabel(QString::fromStdString(row.title), popover);
    auto* value = new QLabel(QString::fromStdString(row.value), popover);
    for (QLabel* label : {title, value}) {
      // Plain text keeps anything resembling markup in a figure from being interpreted.
      label->setTextFormat(Qt::PlainText);
      label->setFont(Appearance::interfaceFont(11));
    }
    title->setStyleSheet(
        QString("color: %1")
            .arg(Appearance::color(Palette::Role::secondary).name(QColor::HexArgb)));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(title, line, 0, Qt::AlignLeft);
    grid->addWidget(value, line, 1, Qt::AlignRight);
    ++line;
  }
  info_ = popover;
  // The handler holds its own copies instead of this view, so it does not depend on the view's
  // members.
  std::weak_ptr<Workspace> weak = workspace_;
  const std::string id = node_.id;
  QObject::connect(popover, &QObject::destroyed, [weak, id] {
    // Closed by itself: the window forgets the popover if it still names this message.
    if (auto window = weak.lock(); window && window->infoFor().get() == id) {
      window->setInfoFor(std::nullopt);
    }
  });
  // The width must be settled before centring: 200 points wide under an anchor centred at x 500,
  // the popover starts at 400.
  popover->adjustSize();
  const QWidget* anchor = buttons_.back();
  const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
  popover->move(below - QPoint(popover->width() / 2, 0));
  if (isVisible()) popover->show();
}

} // namespace quorl
