/*
 * Stacks the head of an excerpt, a fold button and the tail, over a whitespace widget that covers
 * the whole area. The parts share one selection, so that it can run across the fold. Positions are
 * set by hand in relayout, which runs after new content and on each layout request.
 */
#include "Quorl/Transcript/Widgets/FoldedPromptView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Passage/Widgets/PassageWhitespace.hpp"
#include "Quorl/Transcript/PromptFold.hpp"
#include "Quorl/Transcript/Widgets/PromptFoldButton.hpp"

#include <QEvent>

#include <cmath>

namespace quorl {

FoldedPromptView::FoldedPromptView(Scheduler* scheduler, FormulaImages* formulas, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), formulas_(formulas),
      selection_(std::make_shared<PassageSelection>()),
      // Behind the passages, so a press between them still selects.
      whitespace_(new PassageWhitespace(this)), head_(new MarkdownSectionsView(this)),
      bar_(new PromptFoldButton(this)), tail_(new MarkdownSectionsView(this)) {
  whitespace_->setGroup(selection_);
  // Without a handler in expand_, a click does nothing.
  connect(bar_, &QAbstractButton::clicked, this, [this] {
    if (expand_) expand_();
  });
}

FoldedPromptView::~FoldedPromptView() = default;

void FoldedPromptView::setExcerpt(const PromptExcerpt& excerpt, double width, std::string messageID,
                                  std::weak_ptr<Workspace> workspace) {
  width_ = width;
  // Head and tail get the same frame below, and with it the same selection group. Its scale is
  // relative to a font size of 13, which gives 1.
  selection_->setDefinitions(excerpt.definitions);
  const MarkdownSectionsView::Frame frame{
      .width = width,
      .maxBlockWidth = std::nullopt,
      .grouped = true,
      .host = PassageHost{.group = selection_,
                          .workspace = std::move(workspace),
                          .messageID = std::move(messageID),
                          .live = false,
                          .scale = Appearance::look().preferences().get().fontSize / 13,
                          .formulas = formulas_,
                          .scheduler = scheduler_}};
  head_->setBlocks(excerpt.head, frame);
  tail_->setBlocks(excerpt.tail, frame);
  bar_->setFold(false, excerpt.hiddenLines);
  relayout();
}

bool FoldedPromptView::event(QEvent* event) {
  // This widget has no layout of its own, so a child whose size hint changes posts its request
  // here, and nothing else would move the parts below it.
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(event);
}

void FoldedPromptView::relayout() {
  // Rounded up, so a width of 300.2 gives 301 and no fraction is cut off.
  const int width = static_cast<int>(std::ceil(width_));
  const int gap = static_cast<int>(PromptFold::spacing);
  int y = 0;
  const QSize head = head_->sizeHint();
  head_->setGeometry(0, y, head.width(), head.height());
  y += head.height() + gap;
  const int barHeight = bar_->sizeHint().height();
  bar_->setGeometry(0, y, width, barHeight);
  y += barHeight + gap;
  const QSize tail = tail_->sizeHint();
  tail_->setGeometry(0, y, tail.width(), tail.height());
  y += tail.height();
  // The head or tail may be wider than the given width, so the widest part counts.
  const QSize size(std::max({width, head.width(), tail.width()}), y);
  whitespace_->setGeometry(0, 0, size.width(), size.height());
  whitespace_->lower();
  // The parent is asked for a new layout only when the size really changed.
  if (size != size_) {
    size_ = size;
    updateGeometry();
  }
}

} // namespace quorl
