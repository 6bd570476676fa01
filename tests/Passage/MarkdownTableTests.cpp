#include "Quorl/Passage/MarkdownTable.hpp"
#include "Quorl/Passage/PassageMetrics.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "tests/Passage/FixedPassageMetrics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Table = MarkdownDocument::Table;
using Alignment = MarkdownDocument::Alignment;

// Every byte 7 points wide, a piece's trailing spaces hang; a formula run is its image's width.
class FakeMeasuring final : public TableMeasuring {
 public:
  std::map<std::string, double> images;
  int segments = 0;
  std::vector<bool> headers;

  double lineWidth(const TableCell& cell) override {
    headers.push_back(cell.header);
    return 7.0 * static_cast<double>(cell.text->size());
  }
  double segmentWidth(const TableCell& cell, std::size_t begin, std::size_t end) override {
    ++segments;
    const std::string& text = cell.text->text();
    while (end > begin && text[end - 1] == ' ') --end;
    return 7.0 * static_cast<double>(end - begin);
  }
  std::vector<double> attachmentWidths(const TableCell& cell) override {
    std::vector<double> widths;
    for (const auto& run : cell.text->runs()) {
      if (run.attributes.formula) widths.push_back(images.at(run.attributes.formula->latex));
    }
    return widths;
  }
};

Table tableOf(std::vector<Alignment> columns, std::vector<std::vector<std::string>> rows,
              bool header = true) {
  Table table;
  table.columns = std::move(columns);
  table.firstRowIsHeader = header;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) table.put(StyledText(rows[r][c]), r, c);
  }
  return table;
}

constexpr Alignment left = Alignment::left;

TEST(TableWidths, ATableThatFitsKeepsItsNaturalWidths) {
  FakeMeasuring measuring;
  const Table table = tableOf({left, left}, {{"Name", "Age"}, {"Ada", "36"}});
  const TableMeasure measure = MarkdownTable::measure(table, measuring, 400, 1);
  EXPECT_EQ(measure.natural, (std::vector<double>{29, 22}));
  EXPECT_EQ(measure.widths, measure.natural);
  EXPECT_EQ(measure.totalWidth, 29 + 22 + 22);
  EXPECT_TRUE(measure.plain);
  EXPECT_EQ(measuring.segments, 0);
  // Only the first shown row of a table with a header row is measured as a header.
  EXPECT_EQ(measuring.headers, (std::vector<bool>{true, true, false, false}));
  // A narrow table still takes the column; a wide one stops at the block width and scrolls.
  EXPECT_EQ(MarkdownTable::frameWidth(measure.totalWidth, 300, 400), 300);
  EXPECT_EQ(MarkdownTable::frameWidth(900, 300, 400), 400);
  EXPECT_EQ(MarkdownTable::frameWidth(350, 300, 400), 350);
}

TEST(TableWidths, ALongColumnTakesTheRoomAShortOneLeaves) {
  FakeMeasuring measuring;
  const std::string sentence =
      "These long sentences wrap inside their column because they are long enough";
  const Table table = tableOf({left, left}, {{"Name", sentence}, {"Ada", sentence}});
  const TableMeasure measure = MarkdownTable::measure(table, measuring, 400, 1);
  // available 378; minimums 29 and the widest word ("sentences", 64); the rest goes to column 1.
  EXPECT_EQ(measure.widths, (std::vector<double>{29, 349}));
  EXPECT_EQ(measure.totalWidth, 400);
}

TEST(TableWidths, UnbreakableWordsAreCappedButImagesNeverCut) {
  FakeMeasuring measuring;
  const std::string word(60, 'w'); // 421 points on one line
  Table table = tableOf({left, left}, {{word, word}});
  TableMeasure measure = MarkdownTable::measure(table, measuring, 300, 1);
  // cap = max(45, 278 / 2) = 139 for both, so nothing is left to share.
  EXPECT_EQ(measure.widths, (std::vector<double>{139, 139}));
  EXPECT_EQ(measure.totalWidth, 300);

  // A formula image of 250 points keeps its column at 251, beyond the cap.
  StyledText withImage("x ");
  auto formula = std::make_shared<const Formula>(Formula{"$f$", "f", false});
  withImage.append("$f$", TextAttributes{.formula = formula});
  withImage.append(" " + word);
  table.put(withImage, 0, 0);
  measuring.images["f"] = 250;
  measure = MarkdownTable::measure(table, measuring, 300, 1);
  EXPECT_EQ(measure.widths[0], 251);
  EXPECT_EQ(measure.widths[1], 139);
}

TEST(TableWidths, ColumnsThatCannotShrinkKeepTheirWidthsAndScroll) {
  FakeMeasuring measuring;
  std::vector<std::vector<std::string>> rows(2, std::vector<std::string>(10, "abcde"));
  const Table table = tableOf(std::vector<Alignment>(10, left), rows);
  const TableMeasure measure = MarkdownTable::measure(table, measuring, 200, 1);
  EXPECT_EQ(measure.widths, std::vector<double>(10, 36));
  EXPECT_EQ(measure.totalWidth, 360 + 9 * 22);
  EXPECT_EQ(MarkdownTable::frameWidth(measure.totalWidth, 150, 200), 200);
}

TEST(TableWidths, RoomGoesToTheLeastDemandingColumnsFirst) {
  // Room 115 over demands 55, 5 and 255: the small ones get all, the widest the rest.
  EXPECT_EQ(MarkdownTable::distribute({100, 50, 300}, {45, 45, 45}, 250),
            (std::vector<double>{100, 50, 100}));
  // No room at all leaves every column at its minimum.
  EXPECT_EQ(MarkdownTable::distribute({100, 80}, {45, 60}, 10), (std::vector<double>{45, 60}));
  // Equal demands split evenly.
  EXPECT_EQ(MarkdownTable::distribute({200, 200}, {50, 50}, 200), (std::vector<double>{100, 100}));
}

TEST(TableWidths, PiecesAreMeasuredOnlyUntilOneReachesTheCap) {
  FakeMeasuring measuring;
  std::string words;
  for (int i = 0; i < 50; ++i) words += std::string(30, 'a' + static_cast<char>(i % 26)) + " ";
  const Table table = tableOf({left, left}, {{words, words}});
  MarkdownTable::measure(table, measuring, 300, 1);
  // The first word of each cell (211 points) already reaches the cap of 139.
  EXPECT_EQ(measuring.segments, 2);
}

TEST(TableForm, PlainNeedsLeftColumnsAndOneLineASCIICells) {
  struct Case {
    const char* name;
    std::vector<Alignment> columns;
    std::string cell;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"left ASCII", {left, left}, "plain text, 42%", true},
      {"no columns", {}, "", true},
      {"a centred column", {left, Alignment::center}, "x", false},
      {"a right column", {Alignment::right, left}, "x", false},
      {"accented letter", {left, left}, "café", false},
      {"combining mark", {left, left}, "cafe\xCC\x81", false},
      {"emoji", {left, left}, "ok \xF0\x9F\x91\x8D", false},
      {"tab", {left, left}, "a\tb", false},
      {"line feed", {left, left}, "a\nb", false},
      {"carriage return, line feed", {left, left}, "a\r\nb", false},
      {"vertical tab", {left, left}, "a\vb", false},
      {"form feed", {left, left}, "a\fb", false},
      {"next line",
       {left, left},
       "a\xC2\x85"
       "b",
       false},
      {"line separator",
       {left, left},
       "a\xE2\x80\xA8"
       "b",
       false},
      {"other control",
       {left, left},
       "a\x01"
       "b",
       true},
  };
  for (const Case& c : cases) {
    FakeMeasuring measuring;
    std::vector<std::vector<std::string>> rows;
    if (!c.columns.empty()) rows = {{"head", "er"}, {"ok", c.cell}};
    const Table table = tableOf(c.columns, rows);
    EXPECT_EQ(MarkdownTable::measure(table, measuring, 500, 1).plain, c.plain) << c.name;
  }
  // Up to 64 plain columns make one text; more make the grid.
  for (const std::size_t columns : {64, 65}) {
    FakeMeasuring measuring;
    const Table table =
        tableOf(std::vector<Alignment>(columns, left), {std::vector<std::string>(columns, "x")});
    EXPECT_EQ(MarkdownTable::measure(table, measuring, 500, 1).plain, columns == 64) << columns;
  }
}

TEST(TableForm, RulesAreOpaqueOnlyUnderTheHeaderRow) {
  const Table headerOnly = tableOf({left, left}, {{"a", "b"}});
  TabbedLayout layout = MarkdownTable::tabbedLayout(headerOnly, {30, 40}, 1);
  EXPECT_TRUE(layout.breakOpacities.empty());
  EXPECT_EQ(layout.bottomRuleOpacity, 1);

  const Table three =
      tableOf({left, left, left}, {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}});
  layout = MarkdownTable::tabbedLayout(three, {30, 40, 50}, 2);
  EXPECT_EQ(layout.breakOpacities, (std::vector<double>{1, 0.5}));
  EXPECT_EQ(layout.bottomRuleOpacity, 0.5);
  EXPECT_EQ(layout.tabStops, (std::vector<double>{74, 158}));
  EXPECT_EQ(layout.paragraphSpacing, 21);
  EXPECT_EQ(MarkdownTable::ruleOpacity(three, 0), 1);
  EXPECT_EQ(MarkdownTable::ruleOpacity(three, 2), 0.5);

  // Without a header row, or a slice that starts further down, every rule is half transparent.
  const Table plainRows = tableOf({left}, {{"a"}, {"b"}}, false);
  EXPECT_EQ(MarkdownTable::tabbedLayout(plainRows, {30}, 1).breakOpacities,
            (std::vector<double>{0.5}));
  Table later = three;
  later.firstRow = 4;
  EXPECT_EQ(MarkdownTable::ruleOpacity(later, 0), 0.5);
}

using HalfEm = testing::FixedPassageMetrics;

struct Cells {
  Preferences preferences;
  Palette palette = Appearance::palette(preferences);
  HalfEm metrics;

  std::vector<std::vector<StyledPassage>> of(const Table& table) {
    const PassageEnvironment environment{preferences, palette, false, metrics, nullptr};
    std::vector<std::vector<StyledPassage>> cells(table.rows.size());
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      for (std::size_t c = 0; c < table.columns.size(); ++c) {
        cells[r].push_back(MarkdownTable::cellText(table, r, c, environment));
      }
    }
    return cells;
  }
};

TEST(TableText, HeaderCellsAreSemiboldSecondaryAndCellsAlignAsTheirColumns) {
  Cells make;
  const Table table =
      tableOf({left, Alignment::center, Alignment::right}, {{"A", "B", "C"}, {"d", "e", "f"}});
  const auto cells = make.of(table);
  const PassageAttributes& head = cells[0][0].attributesAt(0);
  EXPECT_EQ(head.font.spec.size,
            Appearance::readingFont(make.preferences, 12, FontWeight::regular).size);
  EXPECT_EQ(head.font.spec.weight, FontWeight::semibold);
  EXPECT_EQ(head.foreground, PassageColor::of(Palette::Role::secondary));
  const PassageAttributes& body = cells[1][0].attributesAt(0);
  EXPECT_EQ(body.font, MarkdownTable::cellFont(make.preferences));
  EXPECT_EQ(body.foreground, PassageColor::of(Palette::Role::ink));
  const TextAlignment alignments[] = {TextAlignment::left, TextAlignment::center,
                                      TextAlignment::right};
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(cells[1][c].attributesAt(0).paragraph.alignment, alignments[c]) << c;
    EXPECT_EQ(cells[1][c].attributesAt(0).paragraph.lineSpacing, 0);
  }
}

TEST(TableText, TheTextTableJoinsCellsWithTabsAndRowsWithRuledLineFeeds) {
  Cells make;
  const Table table = tableOf({left, left}, {{"Name", "Age"}, {"Ada", "36"}, {"Bob", ""}});
  const TabbedLayout layout = MarkdownTable::tabbedLayout(table, {40, 30}, 2);
  const PassageFont font = MarkdownTable::cellFont(make.preferences);
  const StyledPassage text = MarkdownTable::tabbedText(make.of(table), layout, font);
  EXPECT_EQ(text.text(), u"Name\tAge\nAda\t36\nBob\t");
  EXPECT_EQ(text.copiedText({0, text.length()}), "Name\tAge\nAda\t36\nBob\t");

  // The break after the header row carries an opaque rule, later ones half; joints are in the
  // cell font without a rule.
  struct Joint {
    std::size_t at;
    std::optional<double> rule;
  };
  for (const Joint joint :
       {Joint{4, std::nullopt}, Joint{8, 1.0}, Joint{15, 0.5}, Joint{19, std::nullopt}}) {
    const PassageAttributes& attributes = text.attributesAt(joint.at);
    EXPECT_EQ(attributes.tableRule, joint.rule) << joint.at;
    EXPECT_EQ(attributes.font, font) << joint.at;
  }
  // One paragraph style everywhere: a left stop after the first column and the row spacing; the
  // header keeps its own font and colour.
  for (std::size_t i = 0; i < text.length(); ++i) {
    const ParagraphStyle& paragraph = text.attributesAt(i).paragraph;
    ASSERT_EQ(paragraph.tabStops, (std::vector<TabStop>{{.location = 84}})) << i;
    EXPECT_EQ(paragraph.paragraphSpacing, 21) << i;
  }
  EXPECT_EQ(text.attributesAt(0).font.spec.weight, FontWeight::semibold);

  EXPECT_TRUE(MarkdownTable::tabbedText({}, layout, font).empty());
}

TEST(TableGeometry, RowsArePaddedAndEachIsFollowedByItsRule) {
  const Table table = tableOf({left, left}, {{"a", "b"}, {"c", "d"}, {"e", "f"}});
  const TableGeometry grid = MarkdownTable::gridGeometry(table, {40, 30}, {16, 32, 16}, 2);
  EXPECT_EQ(grid.columnX, (std::vector<double>{0, 84}));
  EXPECT_EQ(grid.width, 114);
  // 10 of padding above and below each row, then a one-point rule.
  EXPECT_EQ(grid.rowTops, (std::vector<double>{10, 47, 100}));
  EXPECT_EQ(grid.rules, (std::vector<TableRule>{{36, 1}, {89, 0.5}, {126, 0.5}}));
  EXPECT_EQ(grid.height, 127);

  const TableGeometry text = MarkdownTable::textGeometry(table, {40, 30}, 90, 1);
  EXPECT_EQ(text.rowTops, (std::vector<double>{5}));
  EXPECT_EQ(text.rules, (std::vector<TableRule>{{100, 0.5}}));
  EXPECT_EQ(text.height, 101);
  // A table of its header row alone ends on an opaque rule; an empty one is still a point wide.
  const Table headerOnly = tableOf({left}, {{"a"}});
  EXPECT_EQ(MarkdownTable::textGeometry(headerOnly, {20}, 16, 1).rules.front().opacity, 1);
  EXPECT_EQ(MarkdownTable::gridGeometry(tableOf({}, {}), {}, {}, 1).width, 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
