/*
 * Computes column widths for a Markdown table and turns them into text and geometry for drawing.
 * `measure` comes first: its `widths` feed every later step, and its `plain` flag tells which form
 * the table can take. The tabbed form goes through `tabbedLayout`, `tabbedText` and
 * `textGeometry`, while the grid form needs only `gridGeometry` once the row heights are known.
 * `cellText` styles single cells, and `tabbedText` joins cells so styled. Nothing is kept between
 * calls, so the same `scale` has to be passed to each step or gaps, tab stops and rules stop
 * lining up.
 */
#include "Quorl/Passage/MarkdownTable.hpp"

#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorl {

namespace {

double sum(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0);
}

double gaps(std::size_t columns, double scale) {
  // Without the zero check, `columns - 1` would wrap around to a huge unsigned number.
  return columns == 0 ? 0 : MarkdownTable::columnGap * scale * static_cast<double>(columns - 1);
}

// The widest unbreakable piece of a cell, each piece capped at `cap` (the search stops there), and
// its images uncapped: no column is squeezed below what it cannot wrap.
double longestPiece(const TableCell& cell, TableMeasuring& measuring, double cap) {
  // Starting at 1 keeps the width positive for a cell with no text and no images.
  double longest = 1;
  forEachLineSegment(cell.text->text(), [&](std::size_t begin, std::size_t end) {
    longest =
        std::max(longest, std::min(std::ceil(measuring.segmentWidth(cell, begin, end)) + 1, cap));
    // Once a piece has reached the cap no later one can raise the result, so the rest of a long
    // cell goes unmeasured.
    return longest < cap;
  });
  // Images are measured even when the text search stopped early, and may push the result above
  // `cap`; `measure` then limits it to the natural width.
  for (const double width : measuring.attachmentWidths(cell)) {
    longest = std::max(longest, std::ceil(width) + 1);
  }
  return longest;
}

} // namespace

bool MarkdownTable::plainCell(std::string_view text) {
  // Byte by byte is enough: any character of several scalars holds a byte above 127, except CR LF,
  // which is a line break anyway.
  return std::none_of(text.begin(), text.end(), [](char c) {
    // `char` may be signed, in which case bytes from 0x80 up would compare as negative without the
    // cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte >= '\t' && byte <= '\r');
  });
}

TableMeasure MarkdownTable::measure(const MarkdownDocument::Table& table, TableMeasuring& measuring,
                                    double maxWidth, double scale) {
  const std::size_t n = table.columns.size();
  TableMeasure result;
  result.natural.assign(n, 1);
  result.plain = n <= tabbedColumns &&
                 std::all_of(table.columns.begin(), table.columns.end(), [](auto alignment) {
                   return alignment == MarkdownDocument::Alignment::left;
                 });
  const bool hasHeader = table.hasHeader();
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    // Cells beyond the declared columns are ignored, and a short row simply adds nothing to the
    // columns it lacks.
    for (std::size_t c = 0; c < std::min(n, row.size()); ++c) {
      const TableCell cell{.row = r, .column = c, .header = r == 0 && hasHeader, .text = &row[c]};
      // Rounding up and adding a point leaves a column slightly wider than its measured text, so
      // fractional widths do not force a wrap.
      result.natural[c] = std::max(result.natural[c], std::ceil(measuring.lineWidth(cell)) + 1);
      if (result.plain && !plainCell(row[c].text())) result.plain = false;
    }
  }

  const double available = maxWidth - gaps(n, scale);
  const double naturalSum = sum(result.natural);
  result.widths = result.natural;
  if (n > 0 && available < naturalSum) {
    const double squeezed = squeezedColumn * scale;
    // The cap is an equal share of the space, but at least the squeezed width: with 200 available
    // and two columns at scale 1 it is max(45, 100) = 100.
    const double cap = std::max(squeezed, available / static_cast<double>(n));
    std::vector<double> minimums(n);
    // A column naturally narrower than the squeezed width starts at its natural width, so a
    // minimum never exceeds it.
    for (std::size_t c = 0; c < n; ++c) minimums[c] = std::min(squeezed, result.natural[c]);
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      const auto& row = table.rows[r];
      for (std::size_t c = 0; c < std::min(n, row.size()); ++c) {
        // The column's minimum has already reached its natural width, so measuring more of its
        // cells could not change it.
        if (result.natural[c] <= minimums[c]) continue;
        const TableCell cell{.row = r, .column = c, .header = r == 0 && hasHeader, .text = &row[c]};
        minimums[c] =
            std::min(std::max(minimums[c], longestPiece(cell, measuring, cap)), result.natural[c]);
      }
    }
    // When every minimum has risen to its natural width there is nothing to squeeze: the natural
    // widths stay and the table is wider than `maxWidth`.
    if (naturalSum > sum(minimums)) result.widths = distribute(result.natural, minimums, available);
  }
  result.totalWidth = sum(result.widths) + gaps(n, scale);
  return result;
}

std::vector<double> MarkdownTable::distribute(const std::vector<double>& natural,
                                              const std::vector<double>& minimums,
                                              double available) {
  const std::size_t n = natural.size();
  if (sum(natural) <= sum(minimums)) return natural;
  std::vector<double> demand(n);
  for (std::size_t c = 0; c < n; ++c) demand[c] = natural[c] - minimums[c];
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Visiting the smallest demand first lets what a column leaves unused pass to the wider ones;
  // the stable sort keeps equal demands in column order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return demand[a] < demand[b]; });
  // Minimums that already exceed the available space leave no room, so each column gets exactly
  // its minimum and the total overflows.
  double room = std::max(available - sum(minimums), 0.0);
  std::vector<double> widths(n);
  for (std::size_t visited = 0; visited < n; ++visited) {
    const std::size_t c = order[visited];
    // Each column takes an equal part of the remaining room, up to its demand. With naturals 60
    // and 300, minimums 45 and 45 and 200 available, the room is 110: the first takes 15 of its
    // possible 55, the second the remaining 95, giving 60 and 140.
    const double share = std::min(room / static_cast<double>(n - visited), demand[c]);
    widths[c] = minimums[c] + share;
    room -= share;
  }
  return widths;
}

double MarkdownTable::frameWidth(double totalWidth, double width, double maxWidth) {
  // The outer `max` lets the column win when `maxWidth` is below `width`, a case `std::clamp` does
  // not permit.
  return std::max(width, std::min(totalWidth, maxWidth));
}

double MarkdownTable::ruleOpacity(const MarkdownDocument::Table& table, std::size_t row) {
  return row == 0 && table.hasHeader() ? 1 : 0.5;
}

TabbedLayout MarkdownTable::tabbedLayout(const MarkdownDocument::Table& table,
                                         const std::vector<double>& widths, double scale) {
  TabbedLayout layout;
  double stop = 0;
  // Writing the bound as `c + 1 < size` also keeps an empty `widths` from underflowing.
  for (std::size_t c = 0; c + 1 < widths.size(); ++c) {
    stop += widths[c] + columnGap * scale;
    layout.tabStops.push_back(stop);
  }
  // This equals the grid's distance between the texts of two rows: padding of 5 below, the
  // unscaled one-point rule, padding of 5 above, so 11 at scale 1. It has to change along with
  // `rowPadding` and `ruleHeight`.
  layout.paragraphSpacing = 10 * scale + 1;
  for (std::size_t r = 1; r < table.rows.size(); ++r) {
    // Entry r - 1 belongs to the break between rows r - 1 and r, and takes the opacity of the rule
    // under the upper row.
    layout.breakOpacities.push_back(ruleOpacity(table, r - 1));
  }
  if (!table.rows.empty()) layout.bottomRuleOpacity = ruleOpacity(table, table.rows.size() - 1);
  return layout;
}

namespace {

TableGeometry columnsOf(const std::vector<double>& widths, double scale) {
  TableGeometry geometry;
  double x = 0;
  for (const double width : widths) {
    geometry.columnX.push_back(x);
    x += width + MarkdownTable::columnGap * scale;
  }
  geometry.width = std::max(sum(widths) + gaps(widths.size(), scale), 1.0);
  return geometry;
}

} // namespace

TableGeometry MarkdownTable::gridGeometry(const MarkdownDocument::Table& table,
                                          const std::vector<double>& widths,
                                          const std::vector<double>& rowHeights, double scale) {
  TableGeometry geometry = columnsOf(widths, scale);
  const double padding = rowPadding * scale;
  double y = 0;
  for (std::size_t r = 0; r < rowHeights.size(); ++r) {
    // Heights of 20 and 14 at scale 1 give row tops 5 and 36, rules at 30 and 55, and a total
    // height of 56.
    geometry.rowTops.push_back(y + padding);
    y += padding + rowHeights[r] + padding;
    geometry.rules.push_back({.y = y, .opacity = ruleOpacity(table, r)});
    y += ruleHeight;
  }
  geometry.height = y;
  return geometry;
}

TableGeometry MarkdownTable::textGeometry(const MarkdownDocument::Table& table,
                                          const std::vector<double>& widths, double textHeight,
                                          double scale) {
  TableGeometry geometry = columnsOf(widths, scale);
  const double padding = rowPadding * scale;
  geometry.rowTops.push_back(padding);
  const double rule = padding + textHeight + padding;
  // Only the bottom rule is placed here; those between rows travel as `tableRule` on the line
  // breaks of `tabbedText`.
  geometry.rules.push_back(
      {.y = rule, .opacity = table.rows.empty() ? 0.5 : ruleOpacity(table, table.rows.size() - 1)});
  geometry.height = rule + ruleHeight;
  return geometry;
}

PassageFont MarkdownTable::cellFont(const Preferences& preferences) {
  return PassageFont{Appearance::readingFont(preferences, cellFontSize, FontWeight::regular)};
}

StyledPassage MarkdownTable::cellText(const MarkdownDocument::Table& table, std::size_t row,
                                      std::size_t column, const PassageEnvironment& environment) {
  const bool header = row == 0 && table.hasHeader();
  PassageStyle style;
  style.font = PassageFont{Appearance::readingFont(
      environment.preferences, cellFontSize, header ? FontWeight::semibold : FontWeight::regular)};
  if (header) style.color = PassageColor::of(Palette::Role::secondary);
  ParagraphStyle paragraph;
  switch (column < table.columns.size() ? table.columns[column]
                                        : MarkdownDocument::Alignment::left) {
  case MarkdownDocument::Alignment::center:
    paragraph.alignment = TextAlignment::center;
    break;
  case MarkdownDocument::Alignment::right:
    paragraph.alignment = TextAlignment::right;
    break;
  case MarkdownDocument::Alignment::left:
    paragraph.alignment = TextAlignment::left;
    break;
  }
  static const StyledText empty;
  // `row` is not checked and must be a valid index, whereas a column missing from a short row
  // yields empty text.
  const auto& cells = table.rows[row];
  return style.attributedText(column < cells.size() ? cells[column] : empty, paragraph,
                              environment);
}

StyledPassage MarkdownTable::tabbedText(const std::vector<std::vector<StyledPassage>>& cells,
                                        const TabbedLayout& layout, const PassageFont& cellFont) {
  ParagraphStyle paragraph;
  paragraph.alignment = TextAlignment::left;
  paragraph.paragraphSpacing = layout.paragraphSpacing;
  for (const double stop : layout.tabStops) paragraph.tabStops.push_back({.location = stop});

  StyledPassage text;
  std::size_t characters = 0;
  for (const auto& row : cells) {
    // The extra one per cell allows for the tab or line break that follows it.
    for (const StyledPassage& cell : row) characters += cell.length() + 1;
  }
  text.reserve(characters, characters);
  PassageAttributes joint;
  joint.font = cellFont;
  for (std::size_t r = 0; r < cells.size(); ++r) {
    if (r > 0) {
      // The rule goes on a copy, so the tabs sharing `joint` do not carry it.
      PassageAttributes lineBreak = joint;
      lineBreak.tableRule =
          r - 1 < layout.breakOpacities.size() ? layout.breakOpacities[r - 1] : 0.5;
      text.append(u"\n", lineBreak);
    }
    for (std::size_t c = 0; c < cells[r].size(); ++c) {
      if (c > 0) text.append(u"\t", joint);
      text.append(cells[r][c]);
    }
  }
  // This must follow the appends: it replaces the paragraph style each cell brought along, so the
  // whole text shares the same tab stops and row spacing.
  text.update(0, text.length(),
              [&](PassageAttributes& attributes) { attributes.paragraph = paragraph; });
  return text;
}

} // namespace quorl
