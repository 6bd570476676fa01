/*
 * Shows the keyboard shortcuts, the export choices or the command choices as a grid of cells in a
 * scrolling pane, and runs the command of a clicked cell. A change in the picker's flags, the
 * preferences or the application's look calls rebuild, which deletes the old cells, makes those of
 * the current face and gives them to Content. Content measures and places them, while relayout
 * picks the width it gets. A click goes through a zero timer to runKey, which gathers what is
 * known of the window and performs the key.
 */
#include "Quorl/Picker/Widgets/CommandGridView.hpp"

#include "Quorl/Commands/LeaderKeys.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// Text on one line, cut with an ellipsis when the column is too narrow for it.
class OneLineText : public QWidget {
 public:
  OneLineText(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    // Clicks pass through to the cell beneath, which is the button in a choice cell.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Ignored lets the layout squeeze the text below its hint, so a long title is elided instead
    // of widening its cell.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  const QString& text() const { return text_; }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
                 static_cast<int>(std::ceil(metrics.height())));
  }
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(Appearance::color(Palette::Role::ink));
    const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }

 private:
  QString text_;
};

// A key cap, then the title: the row both cell kinds are made of.
void fillCell(QWidget* cell, QWidget* cap, const QString& title, std::optional<int> capBox) {
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(static_cast<int>(CommandGrid::cellPadding), 0,
                          static_cast<int>(CommandGrid::cellPadding), 0);
  row->setSpacing(8);
  if (capBox) {
    auto* box = new QWidget(cell);
    // The attribute covers the box's children too, so the cap needs no setting of its own here.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFixedWidth(*capBox);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(0, 0, 0, 0);
    boxRow->addWidget(cap, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(box);
  } else {
    cap->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(cap, 0, Qt::AlignVCenter);
  }
  auto* text = new OneLineText(title, cell);
  text->setFont(Appearance::interfaceFont(13));
  row->addWidget(text, 1, Qt::AlignVCenter);
  cell->setMinimumHeight(static_cast<int>(CommandGrid::cellMinimumHeight));
}

// A read-only line of the keyboard-shortcuts face.
QWidget* shortcutCell(const ShortcutRow& row, QWidget* parent) {
  auto* cell = new QWidget(parent);
  const QString keys = QString::fromStdString(row.keys);
  const QString title = QString::fromStdString(row.title);
  fillCell(cell, new KeyCapView(keys, cell), title, static_cast<int>(CommandGrid::keyBoxWidth));
  cell->setAccessibleName(keys + " " + title);
  return cell;
}

// A ⌘K choice: the whole cell is the button.
class ChoiceButton : public HoverButton {
 public:
  ChoiceButton(const CommandChoice& choice, QWidget* parent)
      : HoverButton(QString(),
                    HoverButtonStyle{.horizontal = 0,
                                     .vertical = 0,
                                     .raised = true,
                                     .radius = 7,
                                     .dimsWhenDisabled = true},
                    parent) {
    const QString key = QString::fromStdString(choice.id);
    const QString title = QString::fromStdString(choice.title);
    setObjectName(key);
    fillCell(this, new KeyCapView(key, this), title, std::nullopt);
    setAccessibleName(key + " " + title);
    setToolTip(plainToolTip(title));
    // A click on a choice leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
  }
  // The size comes from the row of cap and title, since the button itself carries no text.
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // This opacity reaches the background alone; the child widgets paint with their own painters.
    painter.setOpacity(style().opacity(isEnabled()));
    paintBackground(painter);
  }
};

} // namespace

// The heading and the cells, placed down then across at the width the scroller gives.
class CommandGridView::Content : public QWidget {
 public:
  explicit Content(QWidget* parent) : QWidget(parent) {}

  // The pointers are borrowed: rebuild deletes the widgets, so it must call this again with the
  // new ones before anything measures or places them.
  void set(QLabel* heading, std::vector<QWidget*> cells, DownThenAcross layout) {
    heading_ = heading;
    cells_ = std::move(cells);
    layout_ = layout;
    place();
  }

  std::vector<double> cellHeights() const {
    std::vector<double> heights;
    heights.reserve(cells_.size());
    for (const QWidget* cell : cells_) {
      // A widget's size hint does not take in its minimum height, so the larger of the two is
      // used.
      heights.push_back(std::max<double>(cell->sizeHint().height(), cell->minimumHeight()));
    }
    return heights;
  }
  int headingHeight() const {
    // The heading stands 6 points above the grid.
    return heading_ ? heading_->sizeHint().height() + 6 : 0;
  }
  bool hasHeightForWidth() const override { return true; }
  // Measures without moving anything, so a width can be tried before it is applied.
  int heightForWidth(int width) const override {
    const auto size = layout_.sizeThatFits(static_cast<double>(width), cellHeights());
    return headingHeight() + static_cast<int>(std::ceil(size.height));
  }
  QSize sizeHint() const override { return QSize(600, heightForWidth(600)); }

  void place() {
    const int top = headingHeight();
    if (heading_) heading_->setGeometry(5, 0, std::max(width() - 5, 0), top - 6);
    const auto places = layout_.place(0, top, width(), cellHeights());
    // Places are matched to cells by index, so cellHeights must keep the order of cells_.
    for (std::size_t i = 0; i < places.size(); ++i) {
      const auto& p = places[i];
      const int x = static_cast<int>(std::round(p.x));
      const int y = static_cast<int>(std::round(p.y));
      // The right edge is rounded and the left subtracted, so neighbouring cells meet without
      // drifting. From x 100.4 with width 50.3 the edges are 100 and 151, giving 51, where
      // rounding the width alone would give 50.
      cells_[i]->setGeometry(x, y, static_cast<int>(std::round(p.x + p.width)) - x,
                             static_cast<int>(std::round(p.height)));
    }
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  QLabel* heading_ = nullptr;
  std::vector<QWidget*> cells_;
  DownThenAcross layout_;
};

CommandGridView::CommandGridView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("commandGrid");
  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // relayout sets the content's size itself, so the scroll area must not resize it.
  scroller_->setWidgetResizable(false);
  scroller_->viewport()->setAutoFillBackground(false);
  scroller_->setAutoFillBackground(false);
  content_ = new Content(scroller_->viewport());
  scroller_->setWidget(content_);
  // This has to follow setWidget, which turns the fill on; a filled content would cover the pane
  // painted in paintEvent.
  content_->setAutoFillBackground(false);

  // The changed value is ignored, because rebuild reads all the state again.
  const auto follow = [this](const auto&) { rebuild(); };
  const PickerState& picker = workspace_->picker();
  watches_.push_back(picker.showsKeys().changed.connect(follow));
  watches_.push_back(picker.showsExport().changed.connect(follow));
  // Key bindings, titles and the pane's solidity all live in the preferences.
  watches_.push_back(workspace_->store().prefs().changed.connect(follow));
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { rebuild(); });
  // The first build comes last, since it needs content_ and scroller_ in place.
  rebuild();
}

CommandGridView::~CommandGridView() = default;

// A source set here wins over the one shared by all grids when a key runs.
void CommandGridView::setCommandWindow(std::function<CommandWindow()> around) {
  around_ = std::move(around);
}

namespace {

std::function<CommandWindow()>& windowSource() {
  // One source for the whole program, created empty on first use; runKey tests it before calling.
  static std::function<CommandWindow()> source;
  return source;
}

} // namespace

void CommandGridView::setWindowSource(std::function<CommandWindow()> source) {
  windowSource() = std::move(source);
}

void CommandGridView::rebuild() {
  const PickerState& picker = workspace_->picker();
  face_ = CommandGrid::face(picker.showsKeys().get(), picker.showsExport().get());
  setAccessibleName(QString::fromUtf8(CommandGrid::accessibleName(face_).data(),
                                      static_cast<int>(CommandGrid::accessibleName(face_).size())));
  // The cells are deleted at once, not later, which is possible because a clicked button's command
  // runs from the timer after its click has ended.
  for (QWidget* cell : cells_) delete cell;
  cells_.clear();
  delete heading_;
  heading_ = nullptr;

  if (face_ == CommandGrid::Face::shortcuts) {
    for (const ShortcutRow& row : CommandGrid::shortcutRows()) {
      cells_.push_back(shortcutCell(row, content_));
    }
  } else {
    if (face_ == CommandGrid::Face::exports) {
      heading_ = new QLabel(QStringLiteral("Export"), content_);
      heading_->setTextFormat(Qt::PlainText);
      QFont font = Appearance::interfaceFont(13, FontWeight::semibold);
      heading_->setFont(font);
    }
    // These temporary flags tell commandChoices which table to list, the export one or the main
    // one.
    LeaderDrawer flags;
    flags.setShowsExport(face_ == CommandGrid::Face::exports);
    // The timer below has no context object and fires even if the grid has gone meanwhile; the
    // guarded pointer is then null and the key is dropped. The key is captured by value, as choice
    // ends with the loop step.
    QPointer<CommandGridView> self(this);
    for (const CommandChoice& choice : commandChoices(*workspace_, &flags)) {
      auto* button = new ChoiceButton(choice, content_);
      connect(button, &QAbstractButton::clicked, this, [self, key = choice.id] {
        // The command may close the drawer, and this grid with it: run it once the click is over.
        QTimer::singleShot(0, [self, key] {
          if (self) self->runKey(key);
        });
      });
      cells_.push_back(button);
    }
  }
  // Children added to a parent that is already visible stay hidden until they are shown.
  for (QWidget* cell : cells_) cell->show();
  if (heading_) heading_->show();
  // The new pointers must reach Content before relayout, which measures through them.
  content_->set(heading_, cells_, CommandGrid::layout(face_));
  relayout();
  updateGeometry();
  // The drawer around the grid takes its height anew when told the grid's layout changed.
  QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
  update();
}

// Takes the window's details from this grid's own source, else from the shared one, else from the
// widget's top-level window.
void CommandGridView::runKey(const std::string& key) {
  CommandWindow around;
  if (around_) {
    around = around_();
  } else if (windowSource()) {
    // The first call fetches the stored function, the second runs it.
    around = windowSource()();
  } else if (QWidget* shown = window()) {
    // What the grid can tell of its own window.
    around.exists = true;
    around.isKey = shown->isActiveWindow();
    around.fullScreen = shown->isFullScreen();
    around.copyText = [](const std::string& text) {
      QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
  }
  // Without the window's own flags the grid's face says which table the key belongs to.
  LeaderDrawer flags;
  if (!around.leaderDrawer) {
    flags.setShowsKeys(workspace_->picker().showsKeys().get());
    flags.setShowsExport(workspace_->picker().showsExport().get());
    // The pointer refers to the local flags, so they are declared outside this block and live
    // until performLeaderKey returns.
    around.leaderDrawer = &flags;
  }
  performLeaderKey(*workspace_, key, around);
}

int CommandGridView::heightForWidth(int width) const {
  const int pad = static_cast<int>(CommandGrid::outerPadding);
  // The padding is taken off both sides before measuring and added back to the height. If it were
  // 8, a width of 600 would measure the content at 584 and add 16.
  return content_->heightForWidth(std::max(width - 2 * pad, 1)) + 2 * pad;
}

QSize CommandGridView::sizeHint() const {
  return QSize(600, heightForWidth(600));
}

void CommandGridView::relayout() {
  const int pad = static_cast<int>(CommandGrid::outerPadding);
  const QRect inner = rect().adjusted(pad, pad, -pad, -pad);
  scroller_->setGeometry(inner);
  // At its natural height when that fits; otherwise narrower by the scroll bar and scrolling.
  int width = std::max(inner.width(), 1);
  int natural = content_->heightForWidth(width);
  if (natural > inner.height()) {
    // The bar takes its width from the content: 300 with a 15-point bar leaves 285. The height is
    // then measured again, as it can depend on the width.
    width = std::max(width - scroller_->verticalScrollBar()->sizeHint().width(), 1);
    natural = content_->heightForWidth(width);
  }
  content_->resize(width, natural);
  // Resizing to an unchanged size sends no resize event, so new cells would stay unplaced without
  // this call.
  content_->place();
}

void CommandGridView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void CommandGridView::paintEvent(QPaintEvent*) {
  const PaneStyle style{.solid = workspace_->store().prefs().get().solid,
                        .radius = CommandGrid::paneRadius,
                        .flat = false,
                        .floats = true};
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Half a point of inset keeps the 1-point outline inside the widget: at a width of 100 the path
  // runs from 0.5 to 99.5 and the stroke covers 0 to 1 and 99 to 100.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style.radius, style.radius);
  // Glass has no toolkit form here, and without a blur the transcript would show through the
  // keys: glass and solid both draw the panel.
  painter.fillPath(shape, Appearance::color(style.background().value_or(Palette::Role::panel)));
  painter.strokePath(shape, QPen(Appearance::color(Palette::Role::rule), 1));
}

} // namespace quorl
