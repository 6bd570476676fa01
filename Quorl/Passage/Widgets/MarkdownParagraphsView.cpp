/*
 * Joins a run of blocks into one text, shown by a single passage that fills the view. `setBlocks`
 * converts the text when the blocks, host or look differ, while a new width alone only lays the
 * passage out again. Size hint and geometry both come from the stored width, so they agree. When
 * the inner text asks for a new layout, `event` fits the passage and emits `sizeChanged`, so that
 * the owner can place its views again.
 */
#include "Quorl/Passage/Widgets/MarkdownParagraphsView.hpp"

#include "Quorl/Passage/MarkdownParagraphs.hpp"
#include "Quorl/Passage/Widgets/PassageText.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/SearchablePassageView.hpp"

#include <QEvent>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// Rounded up and at least 1: 300.2 gives 301, and 0 gives 1.
int wholePoints(double value) {
  return std::max(static_cast<int>(std::ceil(value)), 1);
}

} // namespace

MarkdownParagraphsView::MarkdownParagraphsView(QWidget* parent)
    : QWidget(parent), passage_(new SearchablePassageView(this)) {
  // Growing, it repaints only what changed (what a taller view uncovers).
  setAttribute(Qt::WA_StaticContents);
}

void MarkdownParagraphsView::setBlocks(std::span<const MarkdownDocument::Block> blocks,
                                       double width, const PassageHost& host,
                                       const PassageEnvironment& environment, std::uint64_t look) {
  // `shown_` makes the first call build the passage even if its arguments equal the initial
  // values.
  const bool same = shown_ && look == look_ && host == host_ &&
                    std::equal(blocks.begin(), blocks.end(), blocks_.begin(), blocks_.end());
  if (same && width == width_) return;
  width_ = width;
  if (!same) {
    blocks_.assign(blocks.begin(), blocks.end());
    host_ = host;
    look_ = look;
    shown_ = true;
    PassageText passage{
        .text = MarkdownParagraphs::text(blocks_, host_.scale, environment),
        .group = host_.group,
        .order = {blocks_.empty() ? 0 : static_cast<int>(blocks_.front().id)},
        .workspace = host_.workspace,
        .messageID = host_.messageID,
        .wraps = true,
        .separator = "\n\n",
        .live = false,
    };
    // Read before the next line moves the passage away.
    awaitsFormulas_ = passage.text.awaitsFormulas();
    passage_->setPassage(std::move(passage));
  }
  // The stack lays its views out right after handing them their blocks.
  passage_->setGeometry(0, 0, wholePoints(width_),
                        passage_->view().heightForWidth(wholePoints(width_)));
}

void MarkdownParagraphsView::setSearch(const std::vector<std::string>& terms,
                                       const std::optional<RenderedPassage>& citation) {
  passage_->setSearch(terms, citation);
}

QSize MarkdownParagraphsView::sizeHint() const {
  return {wholePoints(width_), passage_->view().heightForWidth(wholePoints(width_))};
}

bool MarkdownParagraphsView::event(QEvent* event) {
  // The text's size changed by itself: the stack lays out again.
  if (event->type() == QEvent::LayoutRequest && sizeHint() != size()) {
    // Reached only when the wanted size differs from the present one, so a request that changes
    // nothing does not set the stack laying out again.
    passage_->setGeometry(0, 0, wholePoints(width_),
                          passage_->view().heightForWidth(wholePoints(width_)));
    Q_EMIT sizeChanged();
  }
  return QWidget::event(event);
}

void MarkdownParagraphsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Uses the width from `setBlocks`, not the one the view was resized to.
  passage_->setGeometry(0, 0, wholePoints(width_),
                        passage_->view().heightForWidth(wholePoints(width_)));
}

} // namespace quorl
