#include "Quorl/Passage/Widgets/MarkdownBlockView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/CodeBlockView.hpp"
#include "Quorl/Passage/Widgets/MarkdownTableView.hpp"
#include "Quorl/Passage/Widgets/PassageOverflowView.hpp"
#include "Quorl/Passage/Widgets/PassageText.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/SearchablePassageView.hpp"

#include <QEvent>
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

MarkdownBlockView::MarkdownBlockView(QWidget* parent) : QWidget(parent) {
  // Growing, it repaints only what changed; its own paint, a rule, is a line at its top.
  setAttribute(Qt::WA_StaticContents);
}

void MarkdownBlockView::setBlock(const MarkdownDocument::Block& block, const Section& section,
                                 const PassageHost& host, const PassageEnvironment& environment,
                                 std::uint64_t look) {
  const Frame frame{.content = section.content,
                    .width = section.width,
                    .blockWidth = section.blockWidth,
                    .inset = section.inset,
                    .contentWidth = section.contentWidth,
                    .contentMaxWidth = section.contentMaxWidth,
                    .piece = section.piece};
  // A reply that finishes keeps what it shows: a passage once written stays written, so a host
  // that only stops being live changes nothing, and the views are not made again (a code block or
  // table would rebuild for a new host, which for a long reply stalls the window at its end).
  PassageHost settled = host;
  settled.live = host_.live;
  const bool same = shown_ && look == look_ && settled == host_ && block == block_;
  if (same && host.live && !host_.live) {
    host_ = host;
    if (passage_) passage_->view().setLive(true);
    if (code_ || table_) render(environment);
  }
  if (same && frame == frame_) return;
  const bool contentChanged = frame.content != frame_.content;
  frame_ = frame;
  if (!same || contentChanged) {
    block_ = block;
    host_ = host;
    look_ = look;
    shown_ = true;
    render(environment);
  } else if (code_ || table_) {
    // New widths only: they ignore what is unchanged.
    render(environment);
  }
  // The stack lays its views out right after handing them their blocks.
  place();
  // Its inner views repaint what changed in them; its own paint is a rule's line.
  if (contentChanged || frame_.content == BlockContent::rule) update();
}

void MarkdownBlockView::render(const PassageEnvironment& environment) {
  const BlockContent content = frame_.content;
  const bool formula = content == BlockContent::formula;
  const bool text = content == BlockContent::text;
  // A block whose kind changed (a streamed line that turned out to open a fence) starts over.
  if (!formula && overflow_) {
    delete overflow_;
    overflow_ = nullptr;
    passage_ = nullptr;
  }
  if (!text && !formula && passage_) {
    delete passage_;
    passage_ = nullptr;
  }
  if (content != BlockContent::code && code_) {
    delete code_;
    code_ = nullptr;
  }
  if (content != BlockContent::table && table_) {
    delete table_;
    table_ = nullptr;
  }
  awaitsFormulas_ = false;
  indent_ = 0;

  if (content == BlockContent::code) {
    if (!code_) {
      code_ = new CodeBlockView(this);
      code_->show();
    }
    code_->setBlock(block_.value().text(),
                    block_.language ? std::optional<std::string>(*block_.language) : std::nullopt,
                    static_cast<int>(block_.id), frame_.contentWidth, frame_.contentMaxWidth,
                    host_);
    code_->setSearch(terms_, citation_);
    return;
  }
  if (content == BlockContent::table) {
    if (!table_) {
      table_ = new MarkdownTableView(this);
      table_->show();
    }
    table_->setTable(*block_.table, block_.id, frame_.contentWidth, frame_.contentMaxWidth, host_);
    table_->setSearch(terms_, citation_);
    return;
  }
  if (!text && !formula) return;

  const PassageStyle style(block_, host_.scale, environment);
  if (text) indent_ = style.indent;
  PassageText passage{
      .text = style.attributedText(block_.value(), std::nullopt, environment),
      .group = host_.group,
      // A piece of a long paragraph sorts after the pieces before it, within its block.
      .order = frame_.piece > 0
                   ? std::vector<int>{static_cast<int>(block_.id), static_cast<int>(frame_.piece)}
                   : std::vector<int>{static_cast<int>(block_.id)},
      .workspace = host_.workspace,
      .messageID = host_.messageID,
      .wraps = text,
      // Pieces of one paragraph copy as the paragraph.
      .separator = frame_.piece > 0 ? "" : "\n\n",
      .live = host_.live,
  };
  awaitsFormulas_ = passage.text.awaitsFormulas();
  if (!passage_) {
    passage_ = new SearchablePassageView(formula ? nullptr : this);
    passage_->setPassage(std::move(passage));
    // The scroller is made around text already set, so it knows its natural width at once.
    if (formula) overflow_ = new PassageOverflowView(passage_, frame_.contentWidth, this);
    // Placed at its width before it is shown: shown unplaced, it would first be laid out at the
    // size Qt gives a new widget.
    place();
    (formula ? static_cast<QWidget*>(overflow_) : passage_)->show();
  } else {
    passage_->setPassage(std::move(passage));
  }
  passage_->setSearch(terms_, citation_);
}

double MarkdownBlockView::leading() const {
  switch (frame_.content) {
  case BlockContent::formula:
  case BlockContent::code:
  case BlockContent::table:
    return frame_.inset;
  case BlockContent::text:
    return indent_;
  case BlockContent::rule:
    break;
  }
  return 0;
}

QWidget* MarkdownBlockView::sized() const {
  if (code_) return code_;
  if (table_) return table_;
  return overflow_;
}

QSize MarkdownBlockView::sizeHint() const {
  const int width = points(frame_.width);
  if (code_ || table_) {
    // Code and tables start at the column's edge and may grow to their block width.
    const QSize inner = sized()->sizeHint();
    return {std::max(width, points(leading()) + inner.width()), inner.height()};
  }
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
  if (code_ || table_) {
    QWidget* inner = sized();
    inner->setGeometry(x, 0, inner->sizeHint().width(), inner->sizeHint().height());
  } else if (overflow_) {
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
  if (code_) code_->setSearch(terms_, citation_);
  if (table_) table_->setSearch(terms_, citation_);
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
  if (frame_.content == BlockContent::rule) update();
  place();
}

bool MarkdownBlockView::event(QEvent* event) {
  // The inner view's size changed by itself (a code block highlighted, a table measured): the
  // stack lays out again.
  if (event->type() == QEvent::LayoutRequest && sizeHint() != size()) {
    place();
    Q_EMIT sizeChanged();
  }
  return QWidget::event(event);
}

} // namespace quorl
