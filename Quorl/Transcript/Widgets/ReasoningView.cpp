/*
 * Shows a line of small widgets and, below it, a passage of text. The constructor turns the row's
 * reasoning line into items; a click on the toggle reaches setOpen, which builds the passage once,
 * connects it to a feed and sends the current text. Later texts come through setMessage and the
 * same feed. Children are placed by hand in resizeEvent, so code that changes what is shown calls
 * it directly and then reports through heightChanged.
 */
#include "Quorl/Transcript/Widgets/ReasoningView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Transcript/ReasoningText.hpp"
#include "Quorl/Transcript/Widgets/MessageActionsView.hpp"
#include "Quorl/Transcript/Widgets/MessageHeaderView.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <cmath>

namespace quorl {

namespace {

constexpr int lineSpacing = 6;
constexpr int passageGap = 6;

QFont reasoningLineFont() {
  return Appearance::interfaceFont(11);
}

} // namespace

ReasoningPassage::ReasoningPassage(std::string messageID, std::weak_ptr<Workspace> workspace,
                                   Scheduler& scheduler, FormulaImages* formulas, QWidget* parent)
    : QWidget(parent), messageID_(std::move(messageID)), workspace_(std::move(workspace)),
      text_(new MarkdownTextView(scheduler, formulas, this)) {
  // Passages draw in the palette's ink; the reasoning stands back from the answer as secondary
  // text does.
  auto* fade = new QGraphicsOpacityEffect(this);
  fade->setOpacity(0.62);
  // The effect covers the passage together with its child text view, so the text view needs no
  // colour of its own.
  setGraphicsEffect(fade);
}

const std::shared_ptr<PassageSelection>& ReasoningPassage::selection() const {
  return text_->selection();
}

// Source, live flag and width are kept so that heightForWidth can lay the same text out again at
// another width.
void ReasoningPassage::setText(std::string text, double width, bool live) {
  // Inline Markdown only, with the model's line breaks kept.
  source_ = reasoningMarkdown(text);
  live_ = live;
  width_ = width;
  text_->setSource(source_, width, std::nullopt, messageID_, workspace_, live_);
  updateGeometry();
}

// Measuring has a side effect: a new width lays the text out again and is remembered, hence the
// mutable width_. After setText at 400, asking for 400 only reads the size, while asking for 320
// sets the source again and leaves it at 320.
int ReasoningPassage::heightForWidth(int width) const {
  if (width != width_ && !source_.empty()) {
    width_ = width;
    text_->setSource(source_, width, std::nullopt, messageID_, workspace_, live_);
  }
  return text_->sizeHint().height();
}

QSize ReasoningPassage::sizeHint() const {
  return text_->sizeHint();
}

void ReasoningPassage::resizeEvent(QResizeEvent*) {
  // Asking for the height at the real width also brings the text back to that width if another one
  // was measured in between.
  text_->setGeometry(0, 0, width(), heightForWidth(width()));
}

ReasoningToggle::ReasoningToggle(QString label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(label);
  setOpen(false);
}

void ReasoningToggle::setOpen(bool open) {
  setCheckable(true);
  // A checkable button has already flipped itself when `clicked` arrives; this sets it to the
  // state the section decided on.
  setChecked(open);
  setAccessibleDescription(QString::fromUtf8(MessageRow::disclosureValue(open).data()));
  update();
}

QSize ReasoningToggle::sizeHint() const {
  const QFontMetricsF metrics(reasoningLineFont());
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 4 + 8,
               static_cast<int>(std::ceil(metrics.height())));
}

void ReasoningToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(reasoningLineFont());
  painter.setPen(Appearance::color(Palette::Role::secondary));
  const double textWidth = QFontMetricsF(reasoningLineFont()).horizontalAdvance(text());
  painter.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  // Moves the origin to the chevron's centre, a gap of 4 and half its width of 8 past the text, so
  // that the rotation turns it in place from right to down.
  painter.translate(textWidth + 4 + 4, height() / 2.0);
  if (isChecked()) painter.rotate(90);
  paintMessageSymbol(painter, "chevron.right", QRectF(-4, -4, 8, 8),
                     Appearance::color(Palette::Role::tertiary));
}

// Items are added in reading order, and resizeEvent places them from left to right in that order.
ReasoningSectionView::ReasoningSectionView(const MessageRowInput& row, Context context,
                                           QWidget* parent)
    : QWidget(parent), line_(MessageRow::reasoningLine(row)), node_(row.node),
      preview_(row.preview), context_(std::move(context)) {
  if (line_.instruction && row.node.instruction) {
    items_.push_back(new MessageInstructionButton(QString::fromStdString(*line_.instruction),
                                                  *row.node.instruction, this));
  }
  if (line_.separator()) {
    items_.push_back(new MessageLineText(QStringLiteral("·"), Palette::Role::tertiary, this));
  }
  if (line_.label) {
    const QString label = QString::fromStdString(*line_.label);
    if (line_.toggles) {
      toggle_ = new ReasoningToggle(label, this);
      connect(toggle_, &QAbstractButton::clicked, this, [this] { setOpen(!open_); });
      items_.push_back(toggle_);
    } else {
      auto* text = new MessageLineText(label, Palette::Role::secondary, this);
      text->setToolTip(plainToolTip(QString::fromUtf8(MessageRow::emptyReasoningTooltip.data())));
      items_.push_back(text);
    }
  }
}

void ReasoningSectionView::setOpen(bool open) {
  // Opening is refused when the line has nothing to toggle; closing is still accepted.
  if (open_ == open || (open && !line_.toggles)) return;
  open_ = open;
  if (toggle_) toggle_->setOpen(open);
  // Without a scheduler no passage is built: the section counts as open but shows only its line.
  if (open && !passage_ && context_.scheduler) {
    // Built on first opening: most replies are read without their reasoning.
    passage_ =
        new ReasoningPassage(node_.id, preview_ ? std::weak_ptr<Workspace>() : context_.workspace,
                             *context_.scheduler, context_.formulas, this);
    // A reveal factory may keep Show for later. The passage is a child of this view, so once
    // either is gone the pointer is null and the call returns before it touches `this`.
    QPointer<ReasoningPassage> target = passage_;
    Show show = [this, target](std::string text, bool live) {
      if (!target) return;
      // The text goes in before resizeEvent, which measures the passage to place it.
      target->setText(std::move(text), std::max(0, width()), live);
      resizeEvent(nullptr);
      if (heightChanged) heightChanged();
    };
    // Without a factory Show serves as the feed itself, and its "writing" flag becomes "live".
    feed_ = context_.reveal ? context_.reveal(show) : Feed(show);
    feed_(transcriptReasoning(node_), node_.state == RunState::streaming);
  }
  // Closing only hides the passage; it keeps its feed, so text that arrives meanwhile is there on
  // reopening.
  if (passage_) passage_->setVisible(open);
  resizeEvent(nullptr);
  updateGeometry();
  if (heightChanged) heightChanged();
}

// The message is stored even when the method returns early or no feed exists yet, so a first
// opening later starts from the newest text.
void ReasoningSectionView::setMessage(const Message& node) {
  node_ = node;
  const MessageRowInput row{.node = node};
  const bool toggles = MessageRow::reasoningLine(row).toggles;
  if (toggles != line_.toggles) return; // the line itself changes: the row rebuilds the header
  if (feed_) feed_(transcriptReasoning(node_), node_.state == RunState::streaming);
}

int ReasoningSectionView::lineHeight() const {
  int height = 0;
  for (QWidget* item : items_) height = std::max(height, item->sizeHint().height());
  return height;
}

int ReasoningSectionView::heightForWidth(int width) const {
  if (!line_.present()) return 0;
  int height = lineHeight();
  if (open_ && passage_) height += passageGap + passage_->heightForWidth(width);
  return height;
}

QSize ReasoningSectionView::sizeHint() const {
  return QSize(width(), heightForWidth(width()));
}

// The event is not read, which is why other methods may pass nullptr. Each item is centred in the
// line: one 14 high in a line of 18 starts at y 2.
void ReasoningSectionView::resizeEvent(QResizeEvent*) {
  const int line = lineHeight();
  int x = 0;
  for (QWidget* item : items_) {
    const QSize size = item->sizeHint();
    item->setGeometry(x, (line - size.height()) / 2, size.width(), size.height());
    x += size.width() + lineSpacing;
  }
  if (open_ && passage_) {
    passage_->setGeometry(0, line + passageGap, width(), passage_->heightForWidth(width()));
  }
}

} // namespace quorl
