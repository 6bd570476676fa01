#include "Quorl/Passage/Widgets/MarkdownBlockView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/PassageOverflowView.hpp"
#include "Quorl/Passage/Widgets/PassageText.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/SearchablePassageView.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr double ruleOpacity = 0.55;

int points(double value) {
  return static_cast<int>(std::ceil(value));
}

} // namespace

MarkdownBlockView::MarkdownBlockView(QWidget* parent) : QWidget(parent) {}

void MarkdownBlockView::setBlock(const MarkdownDocument::Block& block, const Section& section,
                                 const PassageHost& host, const PassageEnvironment& environment,
                                 std::uint64_t look) {
  const Frame frame{.content = section.content,
                    .width = section.width,
                    .blockWidth = section.blockWidth,
                    .inset = section.inset,
                    .contentWidth = section.contentWidth,
                    .contentMaxWidth = section.contentMaxWidth};
  const bool same = shown_ && look == look_ && host == host_ && block == block_;
  if (same && frame == frame_) return;
  const bool contentChanged = frame.content != frame_.content;
  frame_ = frame;
  if (!same || contentChanged) {
    block_ = block;
    host_ = host;
    look_ = look;
    shown_ = true;
    render(environment);
  } else if (overflow_) {
    overflow_->setColumnWidth(frame_.contentWidth);
  }
  place();
  updateGeometry();
  update();
}

void MarkdownBlockView::render(const PassageEnvironment& environment) {
  const bool formula = frame_.content == BlockContent::formula;
  const bool text = frame_.content == BlockContent::text || frame_.content == BlockContent::code ||
                    frame_.content == BlockContent::table;
  // A formula's passage lives inside its scroller; text's directly in the view.
  if (!formula && overflow_) {
    delete overflow_;
    overflow_ = nullptr;
    passage_ = nullptr;
  }
  if (!formula && !text && passage_) {
    delete passage_;
    passage_ = nullptr;
  }
  if (formula && !overflow_) {
    delete passage_;
    passage_ = new SearchablePassageView;
    overflow_ = new PassageOverflowView(passage_, frame_.contentWidth, this);
    overflow_->show();
  } else if (text && !passage_) {
    passage_ = new SearchablePassageView(this);
    passage_->show();
  }
  awaitsFormulas_ = false;
  indent_ = 0;
  if (!passage_) return;

  const PassageStyle style(block_, host_.scale, environment);
  if (!formula) indent_ = style.indent;
  PassageText passage{
      .text = style.attributedText(block_.value(), std::nullopt, environment),
      .group = host_.group,
      .order = {static_cast<int>(block_.id)},
      .workspace = host_.workspace,
      .messageID = host_.messageID,
      .wraps = !formula,
      .separator = "\n\n",
      .live = host_.live,
  };
  awaitsFormulas_ = passage.text.awaitsFormulas();
  passage_->setPassage(std::move(passage));
  passage_->setSearch(terms_, citation_);
  if (overflow_) overflow_->setColumnWidth(frame_.contentWidth);
}

double MarkdownBlockView::leading() const {
  return frame_.content == BlockContent::formula ? frame_.inset : indent_;
}

QSize MarkdownBlockView::sizeHint() const {
  const int width = points(frame_.width);
  if (overflow_) return {width, overflow_->sizeHint().height()};
  if (passage_) {
    const int textWidth = std::max(points(frame_.width - leading()), 1);
    return {width, passage_->view().heightForWidth(textWidth)};
  }
  // A rule: one point.
  return {width, 1};
}

void MarkdownBlockView::place() {
  const int x = points(leading());
  if (overflow_) {
    // Offered its column: wider content scrolls inside it.
    overflow_->setGeometry(x, 0, points(frame_.contentWidth), overflow_->sizeHint().height());
    // Lays the scroller out now, hidden or not, so it knows whether more lies to the right.
    overflow_->setColumnWidth(frame_.contentWidth);
  } else if (passage_) {
    const int textWidth = std::max(points(frame_.width - leading()), 1);
    passage_->setGeometry(x, 0, textWidth, passage_->view().heightForWidth(textWidth));
  }
}

void MarkdownBlockView::setSearch(const std::vector<std::string>& terms,
                                  const std::optional<RenderedPassage>& citation) {
  if (terms == terms_ && citation == citation_) return;
  terms_ = terms;
  citation_ = citation;
  if (passage_) passage_->setSearch(terms_, citation_);
}

void MarkdownBlockView::paintEvent(QPaintEvent*) {
  if (frame_.content != BlockContent::rule) return;
  QPainter painter(this);
  QColor color = ApplicationLook::shared().color(Palette::Role::tertiary);
  color.setAlphaF(static_cast<float>(color.alphaF() * ruleOpacity));
  painter.fillRect(QRectF(0, 0, frame_.width, 1), color);
}

void MarkdownBlockView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

} // namespace quorl
