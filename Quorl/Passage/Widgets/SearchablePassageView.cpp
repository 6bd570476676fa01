/*
 * New text and new search terms both end in refresh(), which builds the highlighted copy, updates
 * the view and then compares the first match with the stored one. A resize reports the strip again
 * without rebuilding anything.
 */
#include "Quorl/Passage/Widgets/SearchablePassageView.hpp"

#include "Quorl/Passage/Widgets/PassageTextView.hpp"

#include <QVBoxLayout>

namespace quorl {

SearchablePassageView::SearchablePassageView(QWidget* parent)
    : QWidget(parent), view_(new PassageTextView) {
  // Growing, it repaints only what changed (what a taller view uncovers).
  setAttribute(Qt::WA_StaticContents);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(view_);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void SearchablePassageView::setPassage(PassageText passage) {
  passage_ = std::move(passage);
  refresh();
}

void SearchablePassageView::setSearch(std::vector<std::string> terms,
                                      std::optional<RenderedPassage> citation) {
  if (terms == terms_ && citation == citation_) return;
  terms_ = std::move(terms);
  citation_ = std::move(citation);
  refresh();
}

void SearchablePassageView::refresh() {
  const std::optional<SearchablePassage::Highlighted> highlighted =
      SearchablePassage::highlighted(passage_.text, terms_, citation_, passage_.order);
  // The view must be updated before the signal goes out, because matchStrip() reads the spans of
  // its layout.
  passage_.update(*view_, highlighted ? &highlighted->passage : nullptr);
  const std::optional<std::size_t> first =
      highlighted ? std::optional<std::size_t>(highlighted->first) : std::nullopt;
  // Only the offset is compared: a first match going from 12 to 40 is reported, one staying at 12
  // is not.
  const bool moved = first != firstMatch_;
  firstMatch_ = first;
  if (moved) Q_EMIT matchChanged(matchStrip().value_or(QRectF()));
}

std::optional<QRectF> SearchablePassageView::matchStrip() const {
  if (!firstMatch_) return std::nullopt;
  // One UTF-16 unit at the match is enough to find its line.
  const std::vector<PassageLayout::Span> spans =
      view_->textLayout().spans(UTF16Range{*firstMatch_, 1});
  if (spans.empty()) return std::nullopt;
  const QRectF line = spans.front().rect;
  return QRectF(0, view_->y() + line.y(), width(), line.height());
}

void SearchablePassageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width can wrap the lines differently, moving the strip while firstMatch_ stays the same.
  if (firstMatch_) Q_EMIT matchChanged(matchStrip().value_or(QRectF()));
}

} // namespace quorl
