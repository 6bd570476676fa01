/*
 * Checks how a Markdown table is shown: as one text passage when it is plain, otherwise as a grid
 * with a passage for every cell. tableOf() builds the tables and Shown puts the view in a window,
 * sized to its own hint. The tests compare the passages' order and separators, which decide how a
 * selection is copied, with the measured column widths, the rules and the scrolling. Two of them
 * also paint the view, one to compare the strength of rules and one to get through a huge table.
 */
#include "Quorl/Passage/Widgets/MarkdownTableView.hpp"

#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/Widgets/PassageOverflowView.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/SearchablePassageView.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Table = MarkdownDocument::Table;
using Alignment = MarkdownDocument::Alignment;
constexpr Alignment left = Alignment::left;

// The first row is always the header. Rows may differ in length: a cell that is not given is
// simply never put into the table.
Table tableOf(std::vector<Alignment> columns, const std::vector<std::vector<std::string>>& rows) {
  Table table;
  table.columns = std::move(columns);
  table.firstRowIsHeader = true;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) table.put(StyledText(rows[r][c]), r, c);
  }
  return table;
}

struct Shown {
  QWidget window;
  PassageHost host{.group = std::make_shared<PassageSelection>(), .messageID = "M"};
  // The window is the parent and deletes the view.
  MarkdownTableView* view = new MarkdownTableView(&window);

  void set(const Table& table, double width = 300, double max = 600) {
    // The 4 is the table's place among the message's passages and becomes the first number of each
    // passage's order.
    view->setTable(table, 4, width, max, host);
    view->resize(view->sizeHint());
    // Keeps the window at least 10 high, even if the view asks for less.
    window.resize(700, std::max(view->height(), 10));
    window.show();
  }
  QImage image() const {
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so the alpha read from the image comes
    // from what the table itself paints.
    view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }
};

TEST(MarkdownTableView, PlainTablesAreOneTextAndAnythingElseAGrid) {
  struct Case {
    const char* name;
    std::vector<Alignment> columns;
    std::string cell;
    bool text;
  };
  const std::vector<Case> cases = {
      {"left ASCII", {left, left}, "plain", true},
      {"right-aligned column", {left, Alignment::right}, "plain", false},
      {"centred column", {Alignment::center, left}, "plain", false},
      {"accent", {left, left}, "caf\xC3\xA9", false},
      {"emoji", {left, left}, "ok \xF0\x9F\x91\x8D", false},
      {"tab", {left, left}, "a\tb", false},
  };
  for (const Case& c : cases) {
    Shown shown;
    shown.set(tableOf(c.columns, {{"Name", "Value"}, {"one", c.cell}, {"two", "2"}}));
    EXPECT_EQ(shown.view->textForm(), c.text) << c.name;
    // Three rows of two cells make six passages in a grid and one in the text form.
    ASSERT_EQ(shown.view->passages().size(), c.text ? 1u : 6u) << c.name;
    const PassageTextView& first = shown.view->passages().front()->view();
    EXPECT_EQ(first.group(), shown.host.group.get()) << c.name;
    if (c.text) {
      // In the text form the cells are joined by tabs and the rows by line feeds, the same
      // characters the grid uses as separators. A tab inside a cell would be mistaken for a column
      // break, which is why that case needs the grid.
      EXPECT_EQ(first.passage().text(), u"Name\tValue\none\t" + utf16(c.cell) + u"\ntwo\t2");
      EXPECT_EQ(first.order(), std::vector<int>{4});
      EXPECT_EQ(first.separator(), "\n");
    } else {
      const PassageTextView& second = shown.view->passages()[1]->view();
      // A cell's order is the table's number, then its row, then its column, so the group reads
      // the grid row by row.
      EXPECT_EQ(first.order(), (std::vector<int>{4, 0, 0})) << c.name;
      EXPECT_EQ(second.order(), (std::vector<int>{4, 0, 1})) << c.name;
      // A separator stands before its passage: a line feed where a row starts, a tab between cells
      // of the same row.
      EXPECT_EQ(first.separator(), "\n") << c.name;
      EXPECT_EQ(second.separator(), "\t") << c.name;
      // Each cell is as wide as its column, the second 22 points after the first.
      const TableMeasure& measure = shown.view->measure();
      EXPECT_EQ(shown.view->passages()[1]->x(),
                static_cast<int>(std::round(measure.widths[0] + 22)))
          << c.name;
      // Widths are rounded up so that no text is cut, while positions are rounded to the nearest:
      // a first column of 40.4 is 41 wide and the second cell starts at 62.
      EXPECT_EQ(shown.view->passages()[0]->width(), static_cast<int>(std::ceil(measure.widths[0])))
          << c.name;
    }
    // A narrow table still takes the column.
    EXPECT_EQ(shown.view->sizeHint().width(), 300) << c.name;
    EXPECT_EQ(shown.view->sizeHint().height(),
              static_cast<int>(std::ceil(shown.view->tableGeometry().height)))
        << c.name;
  }
}

TEST(MarkdownTableView, AHeaderOnlyTableEndsOnAnOpaqueRule) {
  Shown headerOnly;
  headerOnly.set(tableOf({left, left}, {{"Name", "Value"}}));
  Shown twoRows;
  twoRows.set(tableOf({left, left}, {{"Name", "Value"}, {"a", "b"}}));
  ASSERT_TRUE(headerOnly.view->textForm());
  // The expected rule borrows its y from the actual one, so this checks that there is exactly one
  // rule and that its opacity is 1.
  EXPECT_EQ(headerOnly.view->tableGeometry().rules,
            (std::vector<TableRule>{{headerOnly.view->tableGeometry().rules.front().y, 1}}));
  EXPECT_EQ(twoRows.view->tableGeometry().rules.front().opacity, 0.5);
  // Drawn: the bottom rule of the header-only table is twice as strong.
  const int y0 = static_cast<int>(headerOnly.view->tableGeometry().rules.front().y);
  const int y1 = static_cast<int>(twoRows.view->tableGeometry().rules.front().y);
  const int strong = qAlpha(headerOnly.image().pixel(20, y0));
  const int half = qAlpha(twoRows.image().pixel(20, y1));
  EXPECT_GT(strong, 0);
  // Allows for rounding to whole alpha steps.
  EXPECT_NEAR(half, strong / 2, 2);
  // The text view draws the opaque rule above the second row from the line break.
  const PassageTextView& text = twoRows.view->passages().front()->view();
  // The header line has 4 + 1 + 5 characters, so index 10 is its line feed.
  EXPECT_EQ(text.passage().attributesAt(10).tableRule, 1.0);
}

TEST(MarkdownTableView, CopyingAcrossTheGridJoinsCellsWithTabsAndRowsWithLineFeeds) {
  Shown shown;
  // The right-aligned column is what forces the grid here.
  shown.set(tableOf({left, Alignment::right}, {{"Name", "Age"}, {"Ada", "36"}, {"Bob", "41"}}));
  ASSERT_FALSE(shown.view->textForm());
  const auto& cells = shown.view->passages();
  const PassageTextView& first = cells.front()->view();
  const PassageTextView& last = cells.back()->view();
  // The last pixel of the last cell in window coordinates, which is what extend() is given for the
  // far end.
  const QPoint end = last.mapTo(&shown.window, QPoint(last.width() - 1, last.height() - 1));
  // Starts from an empty range at the beginning of the first cell, as a drag from there would, and
  // reaches over all six passages.
  shown.host.group->extend(
      first, UTF16Range{0, 0}, SelectionGranularity::character,
      PassagePoint{static_cast<double>(end.x()), static_cast<double>(end.y())});
  EXPECT_EQ(shown.host.group->text(), "Name\tAge\nAda\t36\nBob\t41");
}

TEST(MarkdownTableView, WideTablesStopAtTheLimitAndScroll) {
  // Fifteen columns of short words cannot shrink: the table scrolls inside the limit, faded.
  const std::vector<Alignment> columns(15, left);
  const std::vector<std::string> words(15, "word");
  const Table wide = tableOf(columns, {words, words});
  Shown shown;
  shown.set(wide, 300, 500);
  EXPECT_EQ(shown.view->sizeHint().width(), 500);
  // Widths equal to the natural ones show that no column was shrunk, so the rest has to be reached
  // by scrolling.
  EXPECT_EQ(shown.view->measure().widths, shown.view->measure().natural);
  EXPECT_GT(shown.view->measure().totalWidth, 500);
  EXPECT_TRUE(shown.view->overflow()->scrolling());
  EXPECT_TRUE(shown.view->overflow()->fading());

  // Equal arguments keep the passages; new ones measure again.
  SearchablePassageView* passage = shown.view->passages().front();
  shown.view->setTable(wide, 4, 300, 500, shown.host);
  // The same pointer means the passages were kept and not built again.
  EXPECT_EQ(shown.view->passages().front(), passage);
  shown.view->setTable(tableOf({left, left}, {{"a", "b"}}), 4, 300, 500, shown.host);
  // A small table after a wide one goes back to the column's width, with nothing left over from
  // the earlier measure.
  EXPECT_EQ(shown.view->sizeHint().width(), 300);
  EXPECT_FALSE(shown.view->overflow()->scrolling());
}

TEST(MarkdownTableView, TenThousandColumnsBuild) {
  Table table;
  table.columns.assign(10000, left);
  table.firstRowIsHeader = true;
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    table.put(StyledText("h" + std::to_string(c)), 0, c);
    table.put(StyledText(std::to_string(c * 7)), 1, c);
  }
  Shown shown;
  shown.set(table);
  // Every cell is left-aligned ASCII, so plain content alone does not give the text form: a table
  // of this size is a grid.
  EXPECT_FALSE(shown.view->textForm());
  EXPECT_EQ(shown.view->passages().size(), 20000u);
  EXPECT_EQ(shown.view->sizeHint().width(), 600);
  // The gaps of 22 alone come to nearly 220000, and the columns' own widths take the total past
  // it.
  EXPECT_GT(shown.view->measure().totalWidth, 10000.0 * 22);
  EXPECT_TRUE(shown.view->overflow()->scrolling());
  // The picture is thrown away; painting this many cells just has to finish.
  shown.image();
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
