/*
 * Shows the storage notice for one binding and keeps it in step with that binding's snapshots.
 * Each observed change goes through refresh, which derives a new notice, leaves if it equals the
 * held one, and otherwise updates the label and button, lays them out and reports a change between
 * having content and having none. One routine, place, does both the measuring and the moving, so
 * the height told to the parent and the height used cannot drift apart.
 */
#include "Quorl/Canvas/Widgets/CloudStorageNoticeView.hpp"

#include "Quorl/Canvas/Widgets/CanvasView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/Widgets/CloudOfferView.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace quorl {

CloudStorageNoticeView::CloudStorageNoticeView(CloudBinding binding, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)) {
  setObjectName("cloudStorageNotice");
  text_ = new QLabel(this);
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  retry_ = new QPushButton(QString::fromUtf8(CloudStorageNotice::retryTitle.data(),
                                             CloudStorageNotice::retryTitle.size()),
                           this);
  retry_->setFlat(true);
  connect(retry_, &QPushButton::clicked, this, [this] { binding_.actions.refresh(); });
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
          &CloudStorageNoticeView::restyle);
  restyle();
  watch_ = binding_.observe([this] { refresh(); });
  // Reads the present state at once. shownChanged is still empty during construction, so this
  // first result is reported to nobody; install passes it on itself.
  refresh();
}

CloudStorageNoticeView* CloudStorageNoticeView::install(CanvasView& canvas, CloudBinding binding) {
  auto* notice = new CloudStorageNoticeView(std::move(binding));
  notice->shownChanged = [&canvas](bool shown) { canvas.setCloudStorageFull(shown); };
  canvas.setCloudNotice(notice);
  canvas.setCloudStorageFull(notice->notice().has_value());
  return notice;
}

void CloudStorageNoticeView::refresh() {
  std::optional<CloudStorageNotice> next = CloudStorageNotice::of(binding_.snapshot());
  if (next == notice_) return;
  // Compared before the move below, which replaces the old value. A notice that only changes its
  // sentence or its button leaves this false, so the host hears of appearing and disappearing
  // alone.
  const bool toggled = next.has_value() != notice_.has_value();
  notice_ = std::move(next);
  if (notice_) {
    text_->setText(QString::fromStdString(notice_->text));
    text_->setAccessibleName(text_->text());
    retry_->setEnabled(notice_->retryEnabled);
  }
  updateGeometry();
  place(width(), true);
  // Last, so a host that lays out again in response already measures the new text.
  if (toggled && shownChanged) shownChanged(notice_.has_value());
}

void CloudStorageNoticeView::restyle() {
  text_->setFont(Appearance::interfaceFont(12));
  QPalette palette = retry_->palette();
  palette.setColor(QPalette::ButtonText, Appearance::color(Palette::Role::accent));
  retry_->setPalette(palette);
  retry_->setFont(Appearance::interfaceFont(12));
  update();
}

CloudStorageNotice::Arrangement CloudStorageNoticeView::arrangement(int width) const {
  // The sentence's width on one line, with 18 + 6 = 24 points before it for the symbol and its
  // gap.
  const int label = symbolSide + symbolGap + text_->fontMetrics().horizontalAdvance(text_->text());
  return CloudStorageNotice::arrange(width, label, retry_->sizeHint().width());
}

int CloudStorageNoticeView::place(int width, bool apply) const {
  if (!notice_) return 0;
  const QSize button = retry_->sizeHint();
  const int textLeft = symbolSide + symbolGap;
  if (arrangement(width) == CloudStorageNotice::Arrangement::row) {
    // At least 1, so a very narrow width never gives the label a zero or negative width.
    const int textWidth =
        std::max(width - textLeft - CloudStorageNotice::rowSpacing - button.width(), 1);
    const int textHeight = text_->heightForWidth(textWidth);
    // The button's label sits on the sentence's first line: the shorter of the two moves down.
    const int line = text_->fontMetrics().height();
    const int textTop = std::max(0, (button.height() - line) / 2);
    const int buttonTop = std::max(0, (line - button.height()) / 2);
    if (apply) {
      text_->setGeometry(textLeft, textTop, textWidth, textHeight);
      retry_->setGeometry(width - button.width(), buttonTop, button.width(), button.height());
    }
    return std::max(textTop + textHeight, buttonTop + button.height());
  }
  // Stacked: the sentence keeps its indent for the symbol, while the button starts at the left
  // edge below it.
  const int textWidth = std::max(width - textLeft, 1);
  const int textHeight = text_->heightForWidth(textWidth);
  const int buttonTop = textHeight + CloudStorageNotice::stackSpacing;
  if (apply) {
    text_->setGeometry(textLeft, 0, textWidth, textHeight);
    retry_->setGeometry(0, buttonTop, button.width(), button.height());
  }
  return buttonTop + button.height();
}

int CloudStorageNoticeView::heightForWidth(int width) const {
  return place(width, false);
}

QSize CloudStorageNoticeView::sizeHint() const {
  const int width = 480;
  return {width, heightForWidth(width)};
}

void CloudStorageNoticeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(width(), true);
}

void CloudStorageNoticeView::paintEvent(QPaintEvent*) {
  if (!notice_) return;
  QPainter painter(this);
  const int lineHeight = text_->fontMetrics().height();
  const QRectF frame(0, text_->y() + (lineHeight - symbolSide * 0.75) / 2, symbolSide,
                     symbolSide * 0.75);
  paintCloudSymbol(painter, frame, Appearance::color(Palette::Role::secondary), true);
}

} // namespace quorl
