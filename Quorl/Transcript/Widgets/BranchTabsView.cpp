/*
 * Builds a message's row of branch tabs once, in the constructor, and then keeps it fitted to the
 * width it gets. `BranchTabRow` decides the tabs; `buildList` makes their widgets and `addButton`
 * wires up clicks, menus and accessibility actions. `fit` runs on show and on resize and moves the
 * list between this widget and a `BranchStripView`, whose pan is mirrored in `pan_` and handed to
 * the operations that switch branch. Those operations may replace the row, so their callbacks hold
 * a weak workspace and copies, and ask for the current messages when they run.
 */
#include "Quorl/Transcript/Widgets/BranchTabsView.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Look/ViewStyles.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/BranchTabMenu.hpp"
#include "Quorl/Transcript/MessageRow.hpp"
#include "Quorl/Transcript/Widgets/BranchStripView.hpp"
#include "Quorl/Transcript/Widgets/BranchTabMenuTarget.hpp"
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace quorl {

namespace {

// The capsule of a tab with several segments: its header (run glyph and name), then one button
// per segment.
class SegmentedTab : public QWidget {
 public:
  // Reserves the header as empty spacing at the front of the layout, which `paintEvent` then draws
  // into, so both must count the same widths. With a leading of 10, a glyph and a 40-wide name the
  // header is 10 + 13 + 6 + 40 + 4 = 73; without a glyph it is 54.
  SegmentedTab(const BranchTabHeader& header, QString name, double leading,
               const RunIndicatorFactory& indicator, QWidget* parent)
      : QWidget(parent), header_(header), name_(std::move(name)), leading_(leading) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    // Rounded up, since a name measured at 40.2 needs more than 40.
    const int nameWidth = static_cast<int>(std::ceil(
        QFontMetricsF(Appearance::interfaceFont(12, FontWeight::medium)).horizontalAdvance(name_)));
    const int glyph =
        header_.glyph.kind == RunGlyph::Kind::none ? 0 : BranchTabButtonView::glyphWidth;
    headerWidth_ = static_cast<int>(leading_) + glyph +
                   (glyph > 0 ? BranchTabButtonView::spacing : 0) + nameWidth + 4;
    layout->addSpacing(headerWidth_);
    layout_ = layout;
    if (header_.glyph.kind == RunGlyph::Kind::indicator && indicator) {
      // The indicator is placed by hand, since the layout knows the header just as spacing, and
      // lets mouse events through. Its height is held between 1 and 24: a hint of 17 puts it at y
      // = (24 - 17) / 2 = 3.
      if (QWidget* mark = indicator(header_.glyph.selected, header_.glyph.writing)) {
        mark->setParent(this);
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        const int h = std::min(BranchTabButtonView::height, std::max(mark->sizeHint().height(), 1));
        mark->setGeometry(static_cast<int>(leading_), (BranchTabButtonView::height - h) / 2,
                          BranchTabButtonView::glyphWidth, h);
      }
    }
  }
  // Hides `QWidget::layout` with the concrete type, which `addButton` needs to take the segments.
  QHBoxLayout* layout() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const double radius = height() / 2.0;
    capsule.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(capsule, Appearance::color(Palette::Role::well));
    int x = static_cast<int>(leading_);
    if (header_.glyph.kind != RunGlyph::Kind::none) {
      if (header_.glyph.kind == RunGlyph::Kind::icon) {
        const double side = BranchTabButtonView::glyphWidth;
        paintModelIcon(
            painter, QRectF(x, (height() - side) / 2, side, side), header_.glyph.model,
            Appearance::color(header_.matches ? Palette::Role::accent : Palette::Role::tertiary));
      }
      // An indicator is drawn by its own widget, but its room is skipped here as well, so the name
      // starts where the constructor measured it.
      x += BranchTabButtonView::glyphWidth + BranchTabButtonView::spacing;
    }
    painter.setFont(Appearance::interfaceFont(12, FontWeight::medium));
    painter.setPen(
        Appearance::color(header_.matches ? Palette::Role::ink : Palette::Role::secondary));
    painter.drawText(QRect(x, 0, headerWidth_ - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     name_);
  }

 private:
  BranchTabHeader header_;
  QString name_;
  double leading_;
  int headerWidth_ = 0;
  QHBoxLayout* layout_ = nullptr;
};

// The "plus" of the add-models button.
class AddModelsButton : public HoverButton {
 public:
  explicit AddModelsButton(QWidget* parent)
      : HoverButton(QString(),
                    HoverButtonStyle{.horizontal = 0,
                                     .vertical = 0,
                                     .raised = false,
                                     .radius = 12,
                                     .dimsWhenDisabled = true},
                    parent) {
    setFixedSize(24, 24);
  }
  QSize sizeHint() const override { return QSize(24, 24); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(style().opacity(isEnabled()));
    paintBackground(painter);
    QPen pen(Appearance::color(Palette::Role::tertiary));
    pen.setWidthF(1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Each arm runs 4.5 either side of the centre: in the 24-point square, from 7.5 to 16.5.
    const QPointF c = QRectF(rect()).center();
    painter.drawLine(QPointF(c.x() - 4.5, c.y()), QPointF(c.x() + 4.5, c.y()));
    painter.drawLine(QPointF(c.x(), c.y() - 4.5), QPointF(c.x(), c.y() + 4.5));
  }
};

} // namespace

// Members are initialised in the order they are declared, and the order matters: `operations_` and
// `restoring_` read `setup_` after the parameter was moved into it. `row_` must be made before
// `buildList`, which walks its tabs, and `list_` before `fit`, which measures it.
BranchTabsView::BranchTabsView(Workspace& workspace, Setup setup, QWidget* parent)
    : QWidget(parent), workspace_(workspace.weak_from_this()), frame_(workspace),
      setup_(std::move(setup)), operations_(workspace, setup_.strip),
      restoring_(operations_.restoringPan(setup_.node.id)) {
  const std::map<std::string, std::string> labels =
      workspace.store().modelLabels(BranchTabRow::modelIDs(setup_.siblings));
  row_ = BranchTabRow::make(setup_.node, setup_.siblings, labels, setup_.preview,
                            workspace.isInTrash());
  list_ = buildList();
  list_->setParent(this);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  fit();
}

BranchTabsView::~BranchTabsView() = default;

// Fills `buttons_` and `menus_` as it goes. A tab with one segment becomes a plain button under
// the tab's name; otherwise the capsule's header shows the tab's name and the buttons show the
// segments' names.
QWidget* BranchTabsView::buildList() {
  auto* list = new QWidget;
  auto* layout = new QHBoxLayout(list);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  for (const BranchTab& tab : row_.tabs) {
    if (tab.segments.size() == 1) {
      addButton(layout, tab.segments.front().runs, tab.name, false);
      continue;
    }
    auto* capsule =
        new SegmentedTab(BranchTabHeader::of(tab, setup_.node), QString::fromStdString(tab.name),
                         row_.labelPadding(false), setup_.runIndicator, list);
    for (const BranchTab::Segment& segment : tab.segments) {
      addButton(capsule->layout(), segment.runs, segment.name, true);
    }
    layout->addWidget(capsule);
  }
  if (row_.addModels) {
    auto* add = new AddModelsButton(list);
    const std::string shortcut = Command(Command::another).shortcutText(frame_);
    add->setToolTip(plainToolTip(
        QString::fromStdString(shortcut.empty() ? "Add models" : "Add models " + shortcut)));
    add->setAccessibleName(QStringLiteral("Add models"));
    QObject::connect(add, &QAbstractButton::clicked, this, [this] {
      if (auto workspace = workspace_.lock())
        BranchTabOperations(*workspace, {}).addModels(currentMessage(*workspace, setup_.node));
    });
    layout->addWidget(add);
    addModels_ = add;
  }
  list->resize(list->sizeHint());
  return list;
}

// Makes the button for one set of runs, as a tab of its own or as a segment. A preview gets no
// branch memory, menu or accessibility actions, so `menus_` stays empty there; otherwise it
// matches `buttons_` index for index.
BranchTabButtonView* BranchTabsView::addButton(QHBoxLayout* layout,
                                               const std::vector<Message>& runs,
                                               const std::string& name, bool segment) {
  const BranchMemory& memory = frame_.branches().get();
  BranchTabButton button =
      BranchTabButton::make(runs, name, segment, setup_.node, setup_.preview ? nullptr : &memory);
  const std::string label = button.label(operations_.customModelName(button.shown.model));
  auto* view =
      new BranchTabButtonView(button, QString::fromStdString(label),
                              QString::fromStdString(button.tooltip(label, setup_.node)),
                              row_.labelPadding(segment), setup_.preview, setup_.runIndicator);
  layout->addWidget(view);
  buttons_.push_back(view);
  QObject::connect(
      view, &BranchTabButtonView::clicked, this,
      [this, view](Qt::KeyboardModifiers modifiers) { click(view->button(), modifiers); });
  if (!setup_.preview) {
    auto* target = new BranchTabMenuTarget(view);
    const Message node = setup_.node;
    std::weak_ptr<Workspace> weak = workspace_;
    BranchStripContext strip = setup_.strip;
    QPointer<BranchTabsView> self(this);
    target->setMenu(BranchTabMenu(
        frame_, button.shown, button.runs, node.id, [weak, strip, node, self](const Message& run) {
          // The pan is read when the run is chosen, so it is where the strip stands then; a row
          // already gone gives the default pan.
          const TabPan pan = self ? self->tabPan() : TabPan{};
          if (auto workspace = weak.lock()) {
            BranchTabOperations(*workspace, strip)
                .selectRun(currentMessage(*workspace, run), currentMessage(*workspace, node), pan);
          }
        }));
    menus_.push_back(target);
    view->setAccessibleActions(
        [weak, strip, button] {
          auto workspace = weak.lock();
          if (!workspace) return std::vector<BranchTabAction>{};
          return BranchTabOperations(*workspace, strip).actions(button);
        },
        [weak, strip, node, self](const BranchTabAction& action) {
          // The pan is taken now, while the row may still exist; the timer hangs on `qApp`, so
          // deleting the row before it fires does not cancel the action.
          const TabPan pan = self ? self->tabPan() : TabPan{};
          // Like a click, the action runs once the event that asked for it is over.
          QTimer::singleShot(0, qApp, [weak, strip, node, pan, action] {
            auto workspace = weak.lock();
            if (!workspace) return;
            // The message as it stands now: a reply that finished meanwhile is not stopped.
            const Message* now = workspace->tree().get().find(action.message.id);
            // A message that has left the tree meanwhile makes the action do nothing.
            if (!now) return;
            // A copy, in case the operation below changes the tree that `now` points into.
            const Message message = *now;
            const BranchTabOperations operations(*workspace, strip);
            switch (action.kind) {
            case BranchTabAction::Kind::chooseRun:
              operations.selectRun(message, currentMessage(*workspace, node), pan);
              break;
            case BranchTabAction::Kind::stopReply:
              operations.stopReply(message);
              break;
            case BranchTabAction::Kind::retry:
              operations.retry(message);
              break;
            case BranchTabAction::Kind::openTab:
              operations.openInNewTab(message.id);
              break;
            case BranchTabAction::Kind::openWindow:
              operations.openInNewWindow(message.id);
              break;
            case BranchTabAction::Kind::copyLink:
              workspace->forks().copyPublicLink(message.id);
              break;
            }
          });
        });
  }
  return view;
}

// Works out from the button and the modifiers what the click means, then queues it. The kind of
// action is fixed at the click, while the target and the node are fetched afresh when it runs.
void BranchTabsView::click(const BranchTabButton& button, Qt::KeyboardModifiers modifiers) {
  // On Linux the Command key of the shortcuts is Ctrl and Option is Alt.
  const BranchTabClick action =
      BranchTabClick::of(button, setup_.node, modifiers.testFlag(Qt::AltModifier),
                         modifiers.testFlag(Qt::ControlModifier), setup_.preview);
  if (action.kind == BranchTabClick::Kind::none) return;
  // The switch may rebuild this row; it runs once the click's event is over, on copies.
  QTimer::singleShot(
      0, qApp, [weak = workspace_, strip = setup_.strip, node = setup_.node, pan = pan_, action] {
        auto workspace = weak.lock();
        if (!workspace) return;
        BranchTabClick live = action;
        live.target = currentMessage(*workspace, action.target);
        BranchTabOperations(*workspace, strip).perform(live, currentMessage(*workspace, node), pan);
      });
}

bool BranchTabsView::scrolls() const {
  return strip_ != nullptr;
}

// Asks for the list's natural width even while the strip scrolls, so a host that gains room can
// give the row enough to stand on its own.
QSize BranchTabsView::sizeHint() const {
  return QSize(list_->sizeHint().width(), BranchTabButtonView::height);
}

// There is no minimum width: the row may be squeezed below its list's width, and that is when the
// strip comes in.
QSize BranchTabsView::minimumSizeHint() const {
  return QSize(0, BranchTabButtonView::height);
}

// The horizontal middle of the first selected button, in the list's coordinates. `mapTo` climbs
// through a capsule where there is one, so a 60-wide segment at 20 in a capsule at 100 gives 100 +
// 20 + 30 = 150. Empty when no button is selected.
std::optional<double> BranchTabsView::selectedCenter() const {
  for (const BranchTabButtonView* button : buttons_) {
    if (!button->button().selected) continue;
    const QRect bounds(button->mapTo(list_, QPoint(0, 0)), button->size());
    return bounds.left() + bounds.width() / 2.0;
  }
  return std::nullopt;
}

// Chooses between the bare list and the scrolling strip. Once visible, a 500-wide list stands
// alone at widths of 500 and up and gets a strip at 499; a width of zero also leaves it bare.
void BranchTabsView::fit() {
  const int natural = list_->sizeHint().width();
  // The strip places itself once, at its first width: wait for the width the row is shown at.
  if (!isVisible() && !strip_) {
    list_->setGeometry(0, 0, natural, BranchTabButtonView::height);
    return;
  }
  if (natural <= width() || width() <= 0) {
    if (strip_) {
      // Wide enough again: the list stands on its own.
      // Deleted at once: a strip left to a later deletion would still place the list on its
      // pending resize.
      list_->setParent(this);
      delete strip_;
      strip_ = nullptr;
    }
    list_->setGeometry(0, 0, natural, BranchTabButtonView::height);
    list_->show();
    return;
  }
  if (!strip_) {
    list_->resize(list_->sizeHint());
    strip_ = new BranchStripView(list_, restoring_, this);
    strip_->setReduceMotion(setup_.reduceMotion);
    QObject::connect(strip_, &BranchStripView::panChanged, this, [this](TabPan pan) {
      // Stored before the signal goes out, so a listener calling `tabPan` gets the new pan.
      pan_ = pan;
      Q_EMIT tabPanChanged(pan);
    });
    strip_->setGeometry(0, 0, width(), BranchTabButtonView::height);
    // Hidden layouts place their children only when shown: lay out the capsules' segments too,
    // so the selected segment's centre is known now.
    list_->layout()->activate();
    for (QLayout* inner : list_->findChildren<QLayout*>()) inner->activate();
    strip_->setSelectedCenter(selectedCenter());
    strip_->show();
    return;
  }
  // A strip already there just takes the new width; it is not given the selected centre again.
  strip_->setGeometry(0, 0, width(), BranchTabButtonView::height);
}

// Qt has marked the widget visible by now, so `fit` can make the strip here; resizes before the
// first show stop at its visibility test.
void BranchTabsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fit();
  operations_.rowShown(setup_.node.id);
}

void BranchTabsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit();
}

} // namespace quorl
