#pragma once

// A Markdown table of a message, in one of its two forms: a plain table (left-aligned columns of
// one-line ASCII cells) is one passage whose cells stand on tab stops, its rules drawn by the text
// view from the line breaks; any other table is a grid of cell passages, each in its column's
// width, with a rule under every row. A table wider than `maxWidth` scrolls sideways with its
// right edge faded; a narrow one still takes the column.
//
// Invariants kept here (`MarkdownTableView::setTable`):
// - Equal arguments change nothing; anything else measures and builds the table again.
// - Every passage joins the message's selection group with an order after the block's id (a
//   grid cell's is {blockID, row, column}), so a copy across the grid joins cells with tabs and
//   rows with line feeds.

#include "Quorl/Passage/MarkdownTable.hpp"
#include "Quorl/Passage/PassageHost.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class PassageMetrics;
class PassageOverflowView;
class SearchablePassageView;
struct Preferences;

// Cell widths with the fonts and formula images the cells are drawn with.
class QtTableMeasuring final : public TableMeasuring {
 public:
  // `cells` are the styled cell texts by shown row and column.
  QtTableMeasuring(const std::vector<std::vector<StyledPassage>>& cells,
                   const PassageMetrics& metrics, const Preferences& preferences);

  double lineWidth(const TableCell& cell) override;
  double segmentWidth(const TableCell& cell, std::size_t begin, std::size_t end) override;
  std::vector<double> attachmentWidths(const TableCell& cell) override;

 private:
  const StyledPassage& passage(const TableCell& cell) const;

  const std::vector<std::vector<StyledPassage>>& cells_;
  const PassageMetrics& metrics_;
  const Preferences& preferences_;
};

class MarkdownTableView : public QWidget {
  Q_OBJECT

 public:
  explicit MarkdownTableView(QWidget* parent = nullptr);
  ~MarkdownTableView() override;

  // `width` is the reading column's, `maxWidth` the widest the table shows before it scrolls.
  void setTable(const MarkdownDocument::Table& table, std::int64_t blockID, double width,
                double maxWidth, const PassageHost& host);
  void setSearch(const std::vector<std::string>& terms,
                 const std::optional<RenderedPassage>& citation);

  // One text with tab stops, rather than a grid of cells.
  bool textForm() const { return measure_.plain; }
  // The whole table's size for its widths.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  const TableMeasure& measure() const { return measure_; }
  const TableGeometry& tableGeometry() const { return geometry_; }
  // The text table's one passage, or the grid's cells row by row.
  const std::vector<SearchablePassageView*>& passages() const { return passages_; }
  PassageOverflowView* overflow() const { return overflow_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Content;

  void rebuild();
  SearchablePassageView* passageView(int width);
  void buildText(const std::vector<std::vector<StyledPassage>>& cells, double scale);
  void buildGrid(std::vector<std::vector<StyledPassage>> cells, double scale);

  MarkdownDocument::Table table_;
  std::int64_t blockID_ = 0;
  double width_ = 1;
  double maxWidth_ = 1;
  PassageHost host_;
  bool set_ = false;
  std::vector<std::string> terms_;
  std::optional<RenderedPassage> citation_;

  TableMeasure measure_;
  TableGeometry geometry_;
  Content* content_;
  PassageOverflowView* overflow_;
  std::vector<SearchablePassageView*> passages_;
};

} // namespace quorl
