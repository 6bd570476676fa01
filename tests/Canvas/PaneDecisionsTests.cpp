/*
 * Checks the layout decisions of the chat pane as plain functions of a few inputs: what the bottom
 * bar holds, how tall a drawer may grow, whether tag names fit, and how a pane moves. No window is
 * needed, because each decision returns values that can be compared directly. The numbers are the
 * limits themselves, mostly tried on both sides.
 */
#include "Quorl/Canvas/BottomBar.hpp"
#include "Quorl/Canvas/Canvas.hpp"
#include "Quorl/Canvas/DrawerFrame.hpp"
#include "Quorl/Canvas/PaneMotion.hpp"
#include "Quorl/Canvas/TagsButton.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(BottomBar, ShowsTheNoticeTrashBarOrComposerByState) {
  struct Case {
    const char* name;
    BottomBar::Input input;
    bool notice, trash, composer;
    // The padding belongs to the composer or the Trash bar. While comparing neither is shown and
    // it is 0, even when the storage notice is.
    double padding;
  };
  const Case cases[] = {
      {"a chat in use", {}, false, false, true, 4},
      {"a chat in the Trash", {.inTrash = true}, false, true, false, 4},
      {"comparing shows nothing and drops the padding",
       {.comparing = true},
       false,
       false,
       false,
       0},
      {"comparing a chat in the Trash still shows nothing",
       {.comparing = true, .inTrash = true},
       false,
       false,
       false,
       0},
      {"full storage: the notice over the composer",
       {.cloudStorageFull = true},
       true,
       false,
       true,
       4},
      {"full storage: the notice over the Trash bar",
       {.cloudStorageFull = true, .inTrash = true},
       true,
       true,
       false,
       4},
      {"full storage while comparing: the notice alone",
       {.cloudStorageFull = true, .comparing = true},
       true,
       false,
       false,
       0},
  };
  for (const Case& c : cases) {
    // Names the case in any failure below, since the checks themselves print only values.
    SCOPED_TRACE(c.name);
    const BottomBar bar = BottomBar::decide(c.input);
    EXPECT_EQ(bar.cloudNotice, c.notice);
    EXPECT_EQ(bar.trashBar, c.trash);
    EXPECT_EQ(bar.composer, c.composer);
    EXPECT_EQ(bar.bottomPadding, c.padding);
  }
}

TEST(BottomBar, ModeLineMeasures) {
  // The height grows in proportion to 22 at size 13 and never drops below 22: size 17 gives 28.77,
  // rounded to 29, size 26 gives 44, and size 9 would give 15.2 but stays at 22.
  for (const auto& [uiSize, row] :
       {std::pair{9.0, 22.0}, {13.0, 22.0}, {17.0, 29.0}, {26.0, 44.0}}) {
    EXPECT_EQ(BottomBar::modeLineRowHeightFor(uiSize), row) << uiSize;
  }
  EXPECT_EQ(BottomBar::decide({.uiSize = 17}).modeLineRowHeight, 29);

  // Trailing padding: 14 beside the inspector for one request, else 8.
  EXPECT_EQ(BottomBar::decide({.inspectorShown = true, .requests = 1}).modeLineTrailing, 14);
  EXPECT_EQ(BottomBar::decide({.inspectorShown = true, .requests = 2}).modeLineTrailing, 8);
  EXPECT_EQ(BottomBar::decide({.inspectorShown = false, .requests = 1}).modeLineTrailing, 8);

  // An open drawer hides the line but keeps it in the bar.
  const BottomBar drawer = BottomBar::decide({.drawerOpen = true});
  EXPECT_EQ(drawer.modeLineOpacity, 0);
  EXPECT_TRUE(drawer.composer);
}

TEST(DrawerFrame, LimitsByKind) {
  using K = Drawer::Kind;
  const double pane = 600;
  for (K kind : {K::chats, K::favoriteChats, K::trash}) {
    const DrawerFrame frame = DrawerFrame::of(kind, pane);
    EXPECT_EQ(frame.content, DrawerFrame::Content::picker);
    EXPECT_EQ(frame.maxWidth, 700);
    // 0.55 × 600 for the content alone.
    EXPECT_DOUBLE_EQ(frame.contentHeight(1000, pane), 330);
    // The limit is a ceiling, not a fixed height: content of 200 keeps its own height.
    EXPECT_DOUBLE_EQ(frame.contentHeight(200, pane), 200);
  }
  for (K kind : {K::tags, K::serverTools, K::models, K::instructions, K::mcp}) {
    const DrawerFrame frame = DrawerFrame::of(kind, pane);
    EXPECT_EQ(frame.content, DrawerFrame::Content::picker);
    EXPECT_EQ(frame.maxWidth, 700);
    // 0.85 × 600 = 510 with the padding of 16 above and below.
    EXPECT_DOUBLE_EQ(frame.contentHeight(1000, pane) + 2 * DrawerFrame::verticalPadding, 510);
  }
  const DrawerFrame commands = DrawerFrame::of(K::commands, pane);
  EXPECT_EQ(commands.content, DrawerFrame::Content::commandGrid);
  EXPECT_EQ(commands.maxWidth, 888);
  // The 32 is the padding of 16 above and below, so the grid has the same 0.85 limit as the lists
  // and differs in its width.
  EXPECT_DOUBLE_EQ(commands.contentHeight(1000, pane) + 32, 510);

  // Unlimited kinds still stay inside the pane.
  for (K kind : {K::effort, K::rename, K::palette, K::find, K::instructionEditor}) {
    const DrawerFrame frame = DrawerFrame::of(kind, pane);
    EXPECT_EQ(frame.content, DrawerFrame::Content::picker);
    EXPECT_DOUBLE_EQ(frame.contentHeight(1000, pane), 600 - 32);
  }
  // 20 less the padding of 32 would be −12; the height stops at 0.
  EXPECT_DOUBLE_EQ(DrawerFrame::of(K::find, 20).contentHeight(50, 20), 0);
}

TEST(TagsButton, LabelWidthAndTexts) {
  EXPECT_FALSE(TagsButton::of({}).visible());
  const TagsButton tags =
      TagsButton::of({{.id = "1", .name = "Garden"}, {.id = "2", .name = "Soil"}});
  EXPECT_EQ(tags.names, "Garden, Soil");
  EXPECT_EQ(tags.help(), "Garden, Soil");
  EXPECT_EQ(tags.accessibleName(), "Tags: Garden, Soil");

  // The width is the given space less 4, kept between 0 and 150: 32 gives 28, 186 would give 182
  // but stops at 150, and 2 gives 0.
  EXPECT_EQ(TagsButton::maxWidth(32), 28);   // a narrow pane
  EXPECT_EQ(TagsButton::maxWidth(186), 150); // never wider than 150
  EXPECT_EQ(TagsButton::maxWidth(2), 0);
  EXPECT_EQ(TagsButton::label(120, 186), TagsButton::Label::names);
  // The names are shown when their width is at most the allowed one, so 150 still fits and 151
  // changes to the symbol. In the last case 60 is compared with 28.
  EXPECT_EQ(TagsButton::label(150, 186), TagsButton::Label::names);
  EXPECT_EQ(TagsButton::label(151, 186), TagsButton::Label::symbol);
  EXPECT_EQ(TagsButton::label(60, 32), TagsButton::Label::symbol);
}

TEST(Canvas, ModeNamesAndPaneRules) {
  EXPECT_EQ(Canvas::modeName(Mode::insert), "Insert");
  EXPECT_EQ(Canvas::modeName(Mode::normal), "Normal");
  EXPECT_EQ(Canvas::modeName(Mode::visual), "Visual");
  EXPECT_EQ(Canvas::modeName(Mode::line), "Visual line");

  // The second flag wins in both rules: when it is set, the pane shows no inspector and does not
  // compare.
  EXPECT_TRUE(Canvas::showsInspector(true, false));
  EXPECT_FALSE(Canvas::showsInspector(true, true));
  EXPECT_TRUE(Canvas::isComparing(true, false));
  EXPECT_FALSE(Canvas::isComparing(true, true));
  // The picker adds 16 to the height it is given.
  EXPECT_EQ(Canvas::pickerHeight(300), 316);
}

TEST(PaneMotion, SpringStartsAtRestOvershootsLittleAndEndsAtOne) {
  EXPECT_EQ(PaneMotion::progress(0), 0);
  EXPECT_EQ(PaneMotion::progress(1), 1);
  EXPECT_LT(PaneMotion::progress(0.05), 0.1); // starts from rest
  double peak = 0;
  // Samples from 0.01 to 0.99. The two ends are left out because they are pinned to exactly 0 and
  // 1 above and say nothing about the curve between them.
  for (int i = 1; i < 100; ++i) peak = std::max(peak, PaneMotion::progress(i / 100.0));
  EXPECT_GT(peak, 1.0);  // a damping fraction below 1 overshoots...
  EXPECT_LT(peak, 1.01); // ...barely
  // The end is exactly 1, so the curve must already be within 0.01 of it here, or the last step
  // would be a visible jump.
  EXPECT_NEAR(PaneMotion::progress(0.99), 1, 0.01);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
