/*
 * Checks a clickable pane row and the switch mark it can hold. The row is shown in a real window,
 * since its layout, focus and clicks are tested there; the mark is tested by changing the
 * appearance around it.
 */
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/Widgets/PaneRowView.hpp"
#include "Quorl/Transcript/Widgets/SwitchMarkView.hpp"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(PaneRowView, TheWholeRowRunsItsActionAndLightsUpWhenFocused) {
  PaneRowView row("Reasoning");
  auto* value = new QLabel("High");
  auto* mark = new SwitchMarkView(true);
  row.addItem(value);
  row.addItem(mark);
  int clicks = 0;
  QObject::connect(&row, &QAbstractButton::clicked, [&] { ++clicks; });
  EXPECT_FALSE(row.highlighted());
  EXPECT_EQ(row.titleLabel()->palette().color(QPalette::WindowText),
            Appearance::color(Palette::Role::secondary));
  row.resize(300, row.sizeHint().height());
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));

  EXPECT_EQ(row.titleLabel()->width(), 72);
  EXPECT_EQ(row.titleLabel()->x(), 10);
  // The value starts at 90: the title's left inset of 10, its width of 72 and a gap of 8.
  EXPECT_EQ(value->mapTo(&row, QPoint()).x(), 10 + 72 + 8);

  row.activateWindow();
  row.setFocus();
  QApplication::processEvents();
  // A window system may refuse to activate the window, so the highlight is checked only if focus
  // really arrived.
  if (row.hasFocus()) {
    EXPECT_TRUE(row.highlighted());
    EXPECT_EQ(row.titleLabel()->palette().color(QPalette::WindowText),
              Appearance::color(Palette::Role::ink));
  }

  // A click on an item is the row's.
  QTest::mouseClick(value, Qt::LeftButton);
  QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(295, 3));
  EXPECT_EQ(clicks, 2);
}

TEST(SwitchMarkView, OffIsDimmedOnlyInDarkAppearance) {
  SwitchMarkView mark(false);
  Preferences dark;
  dark.appearance = ThemeAppearance::dark;
  Appearance::apply(dark);
  EXPECT_EQ(mark.opacity(), 0.55);
  mark.setOn(true);
  EXPECT_EQ(mark.opacity(), 1);
  // Off again, so the full opacity expected below can come only from the light appearance.
  mark.setOn(false);
  Preferences light;
  light.appearance = ThemeAppearance::light;
  Appearance::apply(light);
  EXPECT_EQ(mark.opacity(), 1);
  // The appearance is applied statically, not to this mark alone, so default preferences are put
  // back for later tests.
  Appearance::apply(Preferences{});
  EXPECT_TRUE(mark.testAttribute(Qt::WA_TransparentForMouseEvents));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
