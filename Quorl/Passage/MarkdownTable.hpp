#pragma once

// How a Markdown table is sized and which of its two forms it takes: one text with tab stops when
// every column is left-aligned, every cell is plain one-line ASCII and there are at most 64
// columns, else a grid of cell texts.
// Columns keep their natural widths when the table fits its widest allowed space; otherwise each
// is squeezed no further than its longest unbreakable piece (capped) or an image it holds, and
// the room left goes first to the columns that need least.
//
// Invariants kept here (`MarkdownTable::measure`):
// - Every width is at least 1 and never above the column's natural width.
// - The cost is linear in the cells (plus a sort of the columns): a cell's pieces are measured
//   only until one reaches the cap, so a huge table stays bounded.

#include "Quorl/Passage/StyledPassage.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorl {

struct PassageEnvironment;
struct Preferences;

// One cell as the measurer sees it: its place among the shown rows and whether it is a header cell
// (semibold, secondary).
struct TableCell {
  std::size_t row = 0;
  std::size_t column = 0;
  bool header = false;
  const StyledText* text = nullptr;
};

// Widths of a cell's text as it is drawn (the cell font, its formula images). Implemented by the
// widgets with the toolkit's fonts; tests give a fake.
class TableMeasuring {
 public:
  virtual ~TableMeasuring() = default;
  // The whole cell laid out on one line.
  virtual double lineWidth(const TableCell& cell) = 0;
  // Bytes [begin, end) of the cell's text, a piece between two line-break opportunities.
  virtual double segmentWidth(const TableCell& cell, std::size_t begin, std::size_t end) = 0;
  // The widths of the images the cell holds (typeset formulas), in order.
  virtual std::vector<double> attachmentWidths(const TableCell& cell) = 0;
};

struct TableMeasure {
  std::vector<double> natural;
  std::vector<double> widths;
  // The text-table form.
  bool plain = true;
  // Σ widths plus the gaps between columns.
  double totalWidth = 0;

  friend bool operator==(const TableMeasure&, const TableMeasure&) = default;
};

// The text table's layout besides its cells, for the tabbed text and its rules.
struct TabbedLayout {
  // One left tab stop per column but the last.
  std::vector<double> tabStops;
  double paragraphSpacing = 0;
  // The rule above each shown row but the first, drawn from the line break before it.
  std::vector<double> breakOpacities;
  // The rule under the whole text.
  double bottomRuleOpacity = 0.5;

  friend bool operator==(const TabbedLayout&, const TabbedLayout&) = default;
};

// Where a drawn table puts its rows and rules, in the table's own points.
struct TableRule {
  double y = 0;
  double opacity = 0.5;

  friend bool operator==(const TableRule&, const TableRule&) = default;
};

struct TableGeometry {
  // The left edge of each column.
  std::vector<double> columnX;
  // The top of each row's texts (below its padding); the text table has one.
  std::vector<double> rowTops;
  // One under each row (under the whole text in the text table), one point high.
  std::vector<TableRule> rules;
  // max(total width, 1) and the bottom of the last rule.
  double width = 1;
  double height = 0;

  friend bool operator==(const TableGeometry&, const TableGeometry&) = default;
};

struct MarkdownTable {
  static constexpr double columnGap = 22;
  static constexpr double squeezedColumn = 45;
  static constexpr double rowPadding = 5;
  static constexpr double cellFontSize = 12;
  static constexpr double ruleHeight = 1;
  // The most columns the text table takes: the toolkit lays out each tab of a line by walking
  // the rest of the line, so a row costs the square of its tabs; wider tables take the grid.
  static constexpr std::size_t tabbedColumns = 64;

  // Whether a cell's characters allow the text table: ASCII only, no line break and no tab.
  static bool plainCell(std::string_view text);

  // Natural widths, the plain flag, column widths and the total width.
  static TableMeasure measure(const MarkdownDocument::Table& table, TableMeasuring& measuring,
                              double maxWidth, double scale);

  // Step 4 of the sizing alone: `minimums` grown into the room `available` leaves, least demand
  // first. Natural widths when nothing needs squeezing.
  static std::vector<double> distribute(const std::vector<double>& natural,
                                        const std::vector<double>& minimums, double available);

  // The width the whole takes: at least the column, at most `maxWidth` unless the column is wider;
  // a wider table scrolls inside it.
  static double frameWidth(double totalWidth, double width, double maxWidth);

  // The rule under shown row `row`: opaque under the header row, half transparent elsewhere.
  static double ruleOpacity(const MarkdownDocument::Table& table, std::size_t row);

  static TabbedLayout tabbedLayout(const MarkdownDocument::Table& table,
                                   const std::vector<double>& widths, double scale);

  // The cell grid: each row as tall as its tallest cell (`rowHeights`), padded above and below,
  // followed by its rule; columns `columnGap` apart.
  static TableGeometry gridGeometry(const MarkdownDocument::Table& table,
                                    const std::vector<double>& widths,
                                    const std::vector<double>& rowHeights, double scale);
  // The text table: its one text `textHeight` tall, padded above and below, and the bottom rule.
  static TableGeometry textGeometry(const MarkdownDocument::Table& table,
                                    const std::vector<double>& widths, double textHeight,
                                    double scale);

  // The font of the table's joints (tabs and line breaks): the reading font at 12.
  static PassageFont cellFont(const Preferences& preferences);
  // The styled text of the cell at shown row `row`, column `column`: the reading font at 12,
  // semibold and secondary in the header row, aligned as its column.
  static StyledPassage cellText(const MarkdownDocument::Table& table, std::size_t row,
                                std::size_t column, const PassageEnvironment& environment);
  // The text table: the rows' cells joined by tabs carrying `cellFont`, the rows by line feeds
  // that carry the rule drawn above the next row, all under one paragraph style with the tab stops
  // and the row spacing of `layout`.
  static StyledPassage tabbedText(const std::vector<std::vector<StyledPassage>>& cells,
                                  const TabbedLayout& layout, const PassageFont& cellFont);
};

} // namespace quorl
