#pragma once

// A hosted passage that, while the window searches within its chats, shows the search terms'
// matches (or the cited passage of a search hit) painted over a copy of its text, and reports the
// line of the first highlight so that the transcript can bring it into view. Adding or removing
// highlights changes attributes only, so a selection in the passage stays.

#include "Quorl/Passage/SearchablePassage.hpp"
#include "Quorl/Passage/Widgets/PassageText.hpp"

#include <QRectF>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace quorl {

class PassageTextView;

class SearchablePassageView : public QWidget {
  Q_OBJECT

 public:
  explicit SearchablePassageView(QWidget* parent = nullptr);

  void setPassage(PassageText passage);
  // The window's search terms (empty: no highlighting) and the passage a search hit cites.
  void setSearch(std::vector<std::string> terms, std::optional<RenderedPassage> citation);

  PassageTextView& view() const { return *view_; }
  // The first highlight's location in the text, while there is one.
  std::optional<std::size_t> firstMatch() const { return firstMatch_; }
  // The band of the first highlight's line across the passage, in this view's coordinates.
  std::optional<QRectF> matchStrip() const;

 Q_SIGNALS:
  // The first highlight appeared, moved or went (an empty rectangle).
  void matchChanged(const QRectF& strip);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();

  PassageTextView* view_;
  PassageText passage_;
  std::vector<std::string> terms_;
  std::optional<RenderedPassage> citation_;
  std::optional<std::size_t> firstMatch_;
};

} // namespace quorl
