/*
 * Draws the line above a message and places the reasoning section under it. The constructor turns
 * the facts from MessageRow::header into a row of items; tabs, compare control and reasoning
 * arrive later through setters, which each lay the block out again. Both place and heightForWidth
 * start from lineHeight, so the drawn layout and the reported height agree on where the line ends.
 * The instruction button keeps track of one popover, while the forks button builds a new menu each
 * time it opens.
 */
#include "Quorl/Transcript/Widgets/MessageHeaderView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/MessageHeader.hpp"
#include "Quorl/Transcript/Widgets/MessageActionsView.hpp"
#include "Quorl/Transcript/Widgets/ReasoningView.hpp"

#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace quorl {

namespace {

constexpr int itemSpacing = 10;
constexpr int reasoningGap = 5;

// Measuring and painting both use this font; if they differed, texts would be cut off or leave
// gaps.
QFont lineFont() {
  return Appearance::interfaceFont(11);
}

// Rounded up so that a fractional advance is not clipped: 40.2 becomes 41.
int textWidth(const QString& text) {
  return static_cast<int>(std::ceil(QFontMetricsF(lineFont()).horizontalAdvance(text)));
}

} // namespace

MessageLineText::MessageLineText(QString text, Palette::Role role, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), role_(role) {
  setAccessibleName(text_);
}

QSize MessageLineText::sizeHint() const {
  const QFontMetricsF metrics(lineFont());
  return QSize(textWidth(text_), static_cast<int>(std::ceil(metrics.height())));
}

void MessageLineText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(lineFont());
  painter.setPen(Appearance::color(role_));
  // TextSingleLine turns line breaks into spaces, which keeps the text to the one line that
  // sizeHint allows for.
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

MessageInstructionButton::MessageInstructionButton(QString label, Instruction instruction,
                                                   QWidget* parent)
    : HoverButton(label, HoverButtonStyle{.horizontal = 0, .vertical = 0, .radius = 4}, parent),
      instruction_(std::move(instruction)) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(plainToolTip(QString::fromUtf8(MessageHeader::instructionTooltip.data())));
  setAccessibleName("Show instruction: " + label);
  connect(this, &QAbstractButton::clicked, this, [this] { openPopover(); });
}

QSize MessageInstructionButton::sizeHint() const {
  const QFontMetricsF metrics(lineFont());
  // The 12 + 4 points before the text match the 16 at which paintEvent starts it; the 10 point
  // symbol sits inside the 12 with one point on either side.
  return QSize(12 + 4 + textWidth(text()), static_cast<int>(std::ceil(metrics.height())));
}

void MessageInstructionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor color = Appearance::color(Palette::Role::secondary);
  const double middle = height() / 2.0;
  paintMessageSymbol(painter, "text.quote", QRectF(1, middle - 5, 10, 10), color);
  painter.setFont(lineFont());
  painter.setPen(color);
  painter.drawText(QRectF(16, 0, width() - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void MessageInstructionButton::openPopover() {
  // popover_ empties itself when the closed popover is deleted, so this refuses a second one only
  // while the first exists.
  if (popover_) return;
  auto* popover = new QWidget(nullptr, Qt::Popup);
  popover->setAttribute(Qt::WA_DeleteOnClose);
  popover->setFixedWidth(340);
  auto* stack = new QVBoxLayout(popover);
  stack->setContentsMargins(14, 14, 14, 14);
  stack->setSpacing(10);
  auto* name = new QLabel(QString::fromStdString(instruction_.name), popover);
  name->setTextFormat(Qt::PlainText);
  QFont headline = Appearance::interfaceFont(13, FontWeight::semibold);
  name->setFont(headline);
  // No parent is given because the scroll area takes ownership in setWidget.
  auto* body = new QLabel(QString::fromStdString(instruction_.body));
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->setFont(Appearance::interfaceFont(13));
  body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* scroll = new QScrollArea(popover);
  scroll->setWidget(body);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Measured after the font and wrapping are set, at the 312 points left between the two 14 point
  // margins. The scroll area takes the text's own height up to 320, so a text 500 high scrolls,
  // and the floor of 1 rules out a zero or negative height.
  const int natural = body->heightForWidth(340 - 28);
  scroll->setFixedHeight(std::min(320, std::max(natural, 1)));
  stack->addWidget(name);
  stack->addWidget(scroll);
  popover_ = popover;
  popover->adjustSize();
  const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
  // Centred under the button; subtracting -4 moves the popover 4 points down, clear of the
  // button's edge.
  popover->move(below - QPoint(popover->width() / 2, -4));
  popover->show();
}

MessageForksButton::MessageForksButton(std::weak_ptr<Workspace> workspace, std::vector<Chat> forks,
                                       QWidget* parent)
    : HoverButton(QString::fromStdString(MessageRow::forksLabel(forks.size())),
                  HoverButtonStyle{.horizontal = 6, .vertical = 3, .raised = false, .radius = 7},
                  parent),
      workspace_(std::move(workspace)), forks_(std::move(forks)) {
  setToolTip(plainToolTip(QString::fromUtf8(MessageHeader::forksTooltip.data())));
  setAccessibleName(text());
  connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

QSize MessageForksButton::sizeHint() const {
  const QFontMetricsF metrics(lineFont());
  // Padding 6, symbol 10, gap 4, the text, padding 6: a text 60 wide gives 86. In paintEvent the
  // text therefore starts at 20 and gets the width less 26.
  return QSize(6 + 10 + 4 + textWidth(text()) + 6,
               static_cast<int>(std::ceil(metrics.height())) + 6);
}

void MessageForksButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintBackground(painter);
  const QColor color = Appearance::color(Palette::Role::secondary);
  const double middle = height() / 2.0;
  paintMessageSymbol(painter, "arrow.triangle.branch", QRectF(6, middle - 5, 10, 10), color);
  painter.setFont(lineFont());
  painter.setPen(color);
  painter.drawText(QRectF(20, 0, width() - 26, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// Each entry captures the fork's id and a weak workspace by value, so it needs neither the list
// nor the button afterwards, and forks with equal titles still open the right chat. The menu is
// the connections' context, so they end with it.
void MessageForksButton::fillMenu(QMenu& menu, std::weak_ptr<Workspace> workspace,
                                  const std::vector<Chat>& forks) {
  for (const Chat& fork : forks) {
    QAction* here = menu.addAction(QString::fromStdString(fork.title));
    QObject::connect(here, &QAction::triggered, &menu, [workspace, id = fork.id] {
      if (auto window = workspace.lock()) MessageHeader::openFork(*window, id);
    });
  }
  QMenu* elsewhere = menu.addMenu("Open in New Window");
  for (const Chat& fork : forks) {
    QAction* there = elsewhere->addAction(QString::fromStdString(fork.title));
    QObject::connect(there, &QAction::triggered, &menu, [workspace, id = fork.id] {
      if (auto window = workspace.lock()) MessageHeader::openForkInNewWindow(*window, id);
    });
  }
}

void MessageForksButton::openMenu() {
  QMenu menu(this);
  fillMenu(menu, workspace_, forks_);
  menu.exec(mapToGlobal(QPoint(0, height())));
}

MessageHeaderView::MessageHeaderView(std::weak_ptr<Workspace> workspace, const MessageRowInput& row,
                                     const MessageRowWindow& window, QWidget* parent)
    : QWidget(parent), header_(MessageRow::header(row, window)) {
  // The order of these checks is the order of the items from left to right, which place relies on.
  if (header_.waiting) {
    items_.push_back(new MessageLineText(QString::fromStdString(*header_.waiting),
                                         Palette::Role::secondary, this));
  }
  if (header_.stateWord) {
    items_.push_back(new MessageLineText(
        QString::fromStdString(*header_.stateWord),
        header_.stateIsTrouble ? Palette::Role::trouble : Palette::Role::tertiary, this));
  }
  // The label alone is not enough: the popover needs the instruction itself, which is dereferenced
  // below.
  if (header_.promptInstruction && row.node.instruction) {
    items_.push_back(new MessageInstructionButton(
        QString::fromStdString(*header_.promptInstruction), *row.node.instruction, this));
  }
  if (header_.forks) items_.push_back(new MessageForksButton(workspace, row.forks, this));
}

// The former tabs are deleted first; null only removes them and leaves the space empty.
void MessageHeaderView::setBranchTabs(QWidget* tabs) {
  delete tabs_.data();
  tabs_ = tabs;
  if (tabs) tabs->setParent(this);
  place();
  updateGeometry();
}

void MessageHeaderView::setCompareControl(QWidget* control) {
  delete compare_.data();
  compare_ = control;
  if (control) control->setParent(this);
  place();
  updateGeometry();
}

void MessageHeaderView::setReasoning(ReasoningSectionView* section) {
  reasoning_ = section;
  if (section) section->setParent(this);
  place();
  updateGeometry();
}

// The tallest item sets the line, but never below the header's minimum: with a minimum of 20 and
// items 14 and 26 high, it is 26. Reasoning is not part of it.
int MessageHeaderView::lineHeight() const {
  int height = static_cast<int>(header_.minimumHeight);
  for (QWidget* item : items_) height = std::max(height, item->sizeHint().height());
  if (tabs_) height = std::max(height, tabs_->sizeHint().height());
  if (compare_) height = std::max(height, compare_->sizeHint().height());
  return height;
}

int MessageHeaderView::heightForWidth(int width) const {
  int height = lineHeight();
  // A section with no line present adds neither its height nor the gap, even though it is set.
  if (reasoning_ && reasoning_->line().present()) {
    height += reasoningGap + reasoning_->heightForWidth(width);
  }
  return height;
}

QSize MessageHeaderView::sizeHint() const {
  return QSize(width(), heightForWidth(width()));
}

void MessageHeaderView::resizeEvent(QResizeEvent*) {
  place();
}

void MessageHeaderView::place() {
  const int line = lineHeight();
  // Trailing items from the right edge, spacing 10; the tabs take what is left.
  int right = width();
  // The compare control joins a copy, so it ends up rightmost without appearing in items().
  std::vector<QWidget*> trailing = items_;
  if (compare_) trailing.push_back(compare_);
  // Walks from right to left. At width 400, with items 60 and 80 wide and a compare control of 30,
  // the control goes to x 370, the items to 280 and 210, and the tabs get the 200 points that
  // remain after the last gap.
  for (auto it = trailing.rbegin(); it != trailing.rend(); ++it) {
    const QSize size = (*it)->sizeHint();
    right -= size.width();
    (*it)->setGeometry(right, (line - size.height()) / 2, size.width(), size.height());
    right -= itemSpacing;
  }
  if (tabs_) {
    const int tabsHeight = tabs_->sizeHint().height();
    // When the items need more than the whole width, right goes negative and the tabs shrink to
    // nothing.
    tabs_->setGeometry(0, (line - tabsHeight) / 2, std::max(0, right), tabsHeight);
  }
  if (reasoning_) {
    reasoning_->setGeometry(0, line + reasoningGap, width(), reasoning_->heightForWidth(width()));
  }
}

} // namespace quorl
