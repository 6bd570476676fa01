/*
 * Gives the figures view title and value pairs and checks that values stay plain, selectable text
 * with a shared right edge, and that new rows replace the old ones.
 */
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/Widgets/FiguresView.hpp"

#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(FiguresView, TitlesAndSelectableValuesInTwoColumns) {
  FiguresView figures;
  figures.setRows({{"Model", "gpt-5 <b>x</b>"}, {"Cost", "$0.0012"}});
  figures.resize(figures.sizeHint());
  EXPECT_EQ(figures.accessibleName(), "Reply info");
  ASSERT_EQ(figures.values().size(), 2u);
  const QLabel* value = figures.values()[0];
  // Markup in a value must appear as typed, not as bold text.
  EXPECT_EQ(value->text(), "gpt-5 <b>x</b>");
  EXPECT_EQ(value->textFormat(), Qt::PlainText);
  EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(value->palette().color(QPalette::WindowText), Appearance::color(Palette::Role::ink));
  // Values end at one trailing edge, 14 in from the side.
  figures.layout()->activate();
  EXPECT_EQ(figures.values()[0]->geometry().right(), figures.values()[1]->geometry().right());
  // QRect::right() is the last column inside the label, so the margin is counted from width() - 1.
  EXPECT_EQ(figures.width() - 1 - figures.values()[1]->geometry().right(), 14);

  figures.setRows({{"Cost", "$0.0012"}});
  EXPECT_EQ(figures.values().size(), 1u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
