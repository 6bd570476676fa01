/*
 * Draws an ellipsis button that builds a fresh menu on each click and, from the menu's second
 * entry, a checklist popover. The control keeps the messages it was given and looks up their
 * current state when a comparison or a collection starts. Whether the popover is open is recorded
 * only in popover_, a QPointer that turns null when the popup is destroyed, so no flag has to be
 * reset.
 */
#include "Quorl/Transcript/Widgets/CompareControlView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/CompareMenu.hpp"
#include "Quorl/Transcript/MessageRow.hpp"
#include "Quorl/Transcript/ReplyChecklist.hpp"
#include "Quorl/Transcript/Widgets/ReplyChecklistView.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace quorl {

namespace {

// The popover: a frameless popup that tells the control when it goes away.
class ChecklistPopover : public QWidget {
 public:
  explicit ChecklistPopover(QWidget* anchor)
      : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint) {
    // A Qt::Popup closes on a click outside it; deleting it on close is what clears popover_ and
    // sends the destroyed signal the control listens to.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Appearance::color(Palette::Role::panel));
    setPalette(palette);
  }
};

} // namespace

// Keeps the workspace twice: a reference for work done at once, and a weak pointer for menu
// actions that fire later. The weak pointer can be locked only if a shared_ptr owns the workspace;
// otherwise the compare actions do nothing.
CompareControlView::CompareControlView(Workspace& workspace, Message node,
                                       std::vector<Message> siblings, QWidget* parent)
    : HoverButton(QString(),
                  HoverButtonStyle{.horizontal = 0,
                                   .vertical = 0,
                                   .raised = false,
                                   .radius = 13,
                                   .dimsWhenDisabled = true},
                  parent),
      workspace_(workspace.weak_from_this()), frame_(workspace), node_(std::move(node)),
      siblings_(std::move(siblings)) {
  setFixedSize(side, side);
  setToolTip(QStringLiteral("Compare or collect replies"));
  setAccessibleName(QStringLiteral("Compare or collect replies"));
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

QMenu* CompareControlView::buildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QMenu* compare = menu->addMenu(QStringLiteral("Compare With"));
  std::vector<std::string> models;
  for (const Message& m : siblings_) {
    // Only assistant messages have their models labelled; siblings in other roles add nothing to
    // the list.
    if (m.role == Role::assistant) models.push_back(m.model);
  }
  const auto labels = frame_.store().modelLabels(models);
  for (const CompareMenuItem& item : compareMenuItems(node_, siblings_, labels)) {
    QAction* action = compare->addAction(QString::fromStdString(item.title));
    // The action holds copies and has the menu as its context, so it doesn't depend on this
    // control; if the workspace is gone, it does nothing.
    QObject::connect(action, &QAction::triggered, menu,
                     [weak = workspace_, node = node_, reply = item.reply] {
                       if (auto workspace = weak.lock()) {
                         workspace->navigation().compare(currentMessage(*workspace, node),
                                                         currentMessage(*workspace, reply));
                       }
                     });
  }
  QAction* collect = menu->addAction(QStringLiteral("Collect Replies…"));
  // The caller chooses the menu's parent, so the menu may outlive this control.
  QPointer<CompareControlView> self(this);
  QObject::connect(collect, &QAction::triggered, menu, [self] {
    if (self) self->setChoosingReplies(true);
  });
  return menu;
}

void CompareControlView::openMenu() {
  QMenu* menu = buildMenu(this);
  // A chosen action is triggered after the menu starts to hide, so the menu must not be deleted on
  // the spot.
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  Q_EMIT menuBuilt(menu);
  menu->popup(mapToGlobal(QPoint(0, height())));
}

ReplyChecklistView* CompareControlView::checklist() const {
  return popover_ ? popover_->findChild<ReplyChecklistView*>() : nullptr;
}

// Opening builds the popover anew. Closing only schedules its deletion, so choosingReplies() stays
// true, and the change is announced, only once the popover is really destroyed.
void CompareControlView::setChoosingReplies(bool choosing) {
  if (choosing == choosingReplies()) return;
  if (!choosing) {
    popover_->close();
    return;
  }
  auto* popover = new ChecklistPopover(this);
  auto* layout = new QVBoxLayout(popover);
  layout->setContentsMargins(0, 0, 0, 0);
  QPointer<QWidget> guard(popover);
  std::vector<Message> siblings;
  for (const Message& sibling : siblings_) siblings.push_back(currentMessage(frame_, sibling));
  auto* view = new ReplyChecklistView(
      frame_, ReplyChecklist::groupsOf(siblings), currentMessage(frame_, node_),
      [guard] {
        if (guard) guard->close();
      },
      popover);
  layout->addWidget(view);
  popover_ = popover;
  QPointer<CompareControlView> self(this);
  // The popover is a child of the control and may go down with it; self keeps a dying control from
  // emitting.
  QObject::connect(popover, &QObject::destroyed, this, [self] {
    if (self) Q_EMIT self->choosingRepliesChanged(false);
  });
  // The placement below needs the final width and height.
  popover->adjustSize();
  // The arrow stands on the popover's bottom edge: it opens above the control, below when the
  // screen has no room above.
  const QPoint anchor = mapToGlobal(QPoint(width() / 2, 0));
  // With the control's top at y 300 and a popover 200 high, it opens at 300 - 200 - 4 = 96. With
  // the top at 150 the result is -54, above a screen starting at 0, so it moves to 150 + 26 + 4 =
  // 180.
  QPoint at(anchor.x() - popover->width() / 2, anchor.y() - popover->height() - 4);
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    if (at.y() < area.top()) at.setY(mapToGlobal(QPoint(0, height())).y() + 4);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // doesn't allow, when the popover is wider than the screen.
    at.setX(
        std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popover->width())));
  }
  popover->move(at);
  popover->show();
  view->setFocus();
  Q_EMIT choosingRepliesChanged(true);
}

void CompareControlView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(style().opacity(isEnabled()));
  paintBackground(painter);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Appearance::color(Palette::Role::secondary));
  const QPointF c = QRectF(rect()).center();
  // In a control 26 wide the dots' centres lie at 8.5, 13 and 17.5.
  for (int i = -1; i <= 1; ++i) painter.drawEllipse(QPointF(c.x() + i * 4.5, c.y()), 1.4, 1.4);
}

} // namespace quorl
