#include "Quorl/Composer/ComposerLayout.hpp"
#include "Quorl/Composer/ContinuedNewline.hpp"
#include "Quorl/Composer/DraftMeasure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(ContinuedNewline, KeepsIndentationAndContinuesLists) {
  struct Case {
    const char* line;
    const char* inserted;
  };
  const Case cases[] = {
      {"plain text", "\n"},
      {"  indented", "\n  "},
      {"\t tabbed", "\n\t "},
      {"  - [x] done", "\n  - [ ] "},
      {"- [ ] open", "\n- [ ] "},
      {"- item", "\n- "},
      {"* item", "\n* "},
      {"+ item", "\n+ "},
      // A bare marker ends the list.
      {"- ", "\n"},
      {"  * ", "\n  "},
      {"- [ ] ", "\n- "},
      {"9. word", "\n10. "},
      {"  41. x", "\n  42. "},
      // A number replaces a bullet found before it.
      {"12. - x", "\n13. "},
      {"1.5 ms", "\n"},
      {"a. b", "\n"},
      {". b", "\n"},
      {"3.x", "\n"},
      {"-item", "\n"},
      {"", "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContinuedNewline::insertion(c.line), c.inserted) << '"' << c.line << '"';
  }
}

// Monospaced lines 16 points high: every 8 points of width hold a character, and each break
// starts a line. Counts its layouts.
class GridMeasurer final : public TextMeasurer {
 public:
  mutable int layouts = 0;
  mutable std::size_t longest = 0;

  double lineHeight(const FontSpec&) const override { return 15.5; }
  double height(std::string_view text, const FontSpec&, double width) const override {
    ++layouts;
    longest = std::max(longest, text.size());
    const std::size_t perLine = std::max<std::size_t>(1, static_cast<std::size_t>(width / 8));
    std::size_t lines = 0;
    std::size_t run = 0;
    for (char c : text) {
      if (c == '\n') {
        lines += run == 0 ? 1 : (run + perLine - 1) / perLine;
        run = 0;
      } else {
        ++run;
      }
    }
    if (run > 0) lines += (run + perLine - 1) / perLine;
    return static_cast<double>(lines) * 15.5;
  }
};

const FontSpec reading{.family = "System", .size = 13};

TEST(DraftMeasure, MeasuresBetweenOneLineAndTheCap) {
  GridMeasurer grid;
  DraftMeasure measure(grid);
  struct Case {
    std::string text;
    double width;
    bool multiline;
    double height;
  };
  const Case cases[] = {
      // An empty text measures a space: one line.
      {"", 400, false, 16},
      {"short", 400, false, 16},
      // The ending break adds its empty line.
      {"short\n", 400, true, 31},
      {"a\nb", 400, true, 31},
      {"a\nb\n", 400, true, 47},
      // 50 characters wrap at 400 points (50 per line) only past 50.
      {std::string(50, 'x'), 400, false, 16},
      {std::string(51, 'x'), 400, true, 31},
      // Below 60 points the layout is 60 wide: 7 characters a line.
      {std::string(7, 'x'), 10, false, 16},
      {std::string(8, 'x'), 10, true, 31},
      {std::string(40, '\n'), 400, true, 190},
  };
  for (const Case& c : cases) {
    const DraftMeasure::Result result = measure.measure(c.text, c.width, reading);
    EXPECT_EQ(result.multiline, c.multiline) << c.text.size() << " at " << c.width;
    EXPECT_EQ(result.height, c.height) << c.text.size() << " at " << c.width;
  }
}

TEST(DraftMeasure, StopsDoublingOnceAPrefixFillsTheCap) {
  GridMeasurer grid;
  DraftMeasure measure(grid);
  // 4,000 characters, a line each 40: 512 characters lay out at 13 lines, which is 201.5 points.
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(39, 'w') + "\n";
  const DraftMeasure::Result result = measure.measure(text, 400, reading);
  EXPECT_EQ(result, (DraftMeasure::Result{true, 190}));
  EXPECT_EQ(grid.layouts, 1);
  EXPECT_EQ(grid.longest, 512u);
}

TEST(DraftMeasure, DoublesPrefixesUntilTheWholeText) {
  GridMeasurer grid;
  DraftMeasure measure(grid);
  // 3,000 characters on one unbroken line at 10,000 points: three lines, measured at 512, 1,024,
  // 2,048 and then the whole text.
  const DraftMeasure::Result result = measure.measure(std::string(3000, 'q'), 8000, reading);
  EXPECT_EQ(result, (DraftMeasure::Result{true, 47}));
  EXPECT_EQ(grid.layouts, 4);
  EXPECT_EQ(grid.longest, 3000u);
  EXPECT_TRUE(measure.filledPrefix().empty());
}

TEST(DraftMeasure, AnswersAnEditPastTheFillingPrefixWithoutLayout) {
  GridMeasurer grid;
  DraftMeasure measure(grid);
  // A line each 50 characters at 400 points: 512 characters are 11 lines (170.5 points), 1,024
  // fill the cap.
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(49, 'w') + "\n";
  EXPECT_EQ(measure.measure(text, 400, reading), (DraftMeasure::Result{true, 190}));
  EXPECT_EQ(grid.layouts, 2);
  EXPECT_EQ(measure.filledPrefix().size(), 1024u);
  // The prefix alone is not the longer text it was measured in.
  grid.layouts = 0;
  measure.measure(text.substr(0, 1024), 400, reading);
  EXPECT_EQ(grid.layouts, 2);

  struct Case {
    std::size_t at;
    int layouts;
  };
  // Typing in the middle of the draft leaves its beginning as it was; typing in the beginning
  // lays it out again.
  const Case cases[] = {{3000, 0}, {1024, 0}, {1023, 2}, {100, 2}};
  for (const Case& c : cases) {
    std::string edited = text;
    edited.insert(c.at, "z");
    grid.layouts = 0;
    EXPECT_EQ(measure.measure(edited, 400, reading), (DraftMeasure::Result{true, 190})) << c.at;
    EXPECT_EQ(grid.layouts, c.layouts) << c.at;
  }
}

TEST(DraftMeasure, RemembersTwoWidthsAtWhichTheFirstCharactersFillTheCap) {
  GridMeasurer grid;
  DraftMeasure measure(grid);
  const std::string text(5000, '\n');
  measure.measure(text, 300, reading);
  measure.measure(text, 20, reading);
  EXPECT_EQ(measure.filledWidths(), (std::vector<double>{300, 20}));
  grid.layouts = 0;
  // The width passed in is compared, not the 60 it was laid out at.
  EXPECT_EQ(measure.measure(text + "more", 20, reading), (DraftMeasure::Result{true, 190}));
  EXPECT_EQ(measure.measure(text, 300, reading), (DraftMeasure::Result{true, 190}));
  EXPECT_EQ(grid.layouts, 0);

  // A third width drops the oldest.
  measure.measure(text, 500, reading);
  EXPECT_EQ(measure.filledWidths(), (std::vector<double>{20, 500}));
  grid.layouts = 0;
  measure.measure(text, 300, reading);
  EXPECT_EQ(grid.layouts, 1);

  // Another font or another beginning starts the cache again.
  FontSpec larger = reading;
  larger.size = 15;
  measure.measure(text, 20, larger);
  EXPECT_EQ(measure.filledWidths(), (std::vector<double>{20}));
  measure.measure("x" + text, 20, larger);
  EXPECT_EQ(measure.filledPrefix().front(), 'x');
  EXPECT_EQ(measure.filledWidths(), (std::vector<double>{20}));

  // A text of at most 512 characters is never answered from the cache.
  grid.layouts = 0;
  measure.measure(("x" + text).substr(0, 512), 20, larger);
  EXPECT_EQ(grid.layouts, 1);
}

TEST(ComposerLayout, KeepsControlsBesideOneLineAndMovesThemBelowAWrap) {
  GridMeasurer grid;
  DraftMeasure measure(grid);
  // 428 points less 28 of insets and 100 of controls leave 300: 37 characters a line.
  const ComposerLayout one =
      ComposerLayout::place(measure, std::string(37, 'a'), 428, 100, reading);
  EXPECT_FALSE(one.multiline);
  EXPECT_EQ(one.trailingInset, 100);
  EXPECT_EQ(one.bottomInset, 0);
  EXPECT_EQ(one.textAreaHeight, 16 + 28);
  EXPECT_EQ(one.height(), 44);

  // The first wrap moves the controls below, and the text, now 400 points wide, fits on a line.
  const ComposerLayout wrapped =
      ComposerLayout::place(measure, std::string(38, 'a'), 428, 100, reading);
  EXPECT_TRUE(wrapped.multiline);
  EXPECT_EQ(wrapped.trailingInset, 0);
  EXPECT_EQ(wrapped.bottomInset, 30);
  EXPECT_EQ(wrapped.contentHeight, 16);
  EXPECT_EQ(wrapped.height(), 16 + 28 + 30);

  const ComposerLayout tall =
      ComposerLayout::place(measure, std::string(300, '\n'), 428, 100, reading);
  EXPECT_EQ(tall.height(), 190 + 28 + 30);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
