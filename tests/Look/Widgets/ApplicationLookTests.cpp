/*
 * Checks what applying preferences does to a running Qt application: its palette, its font and the
 * signal that tells widgets to redraw. The look is shared by the whole process, so one test's
 * preferences would leak into the next if they were not reset. The other tests resolve family
 * names to real fonts, measure the reading column with them and split the list of installed
 * families. Expected fonts and widths are taken from Qt and the measuring helper at run time,
 * since they differ between machines.
 */
#include "Quorl/Look/Stylesheet.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/FontFamilies.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

#include <cmath>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class ApplicationLookTest : public ::testing::Test {
 protected:
  // Applied before as well as after each test, so the counts below start from the defaults
  // whatever ran earlier.
  void SetUp() override { Appearance::apply(Preferences{}); }
  void TearDown() override { Appearance::apply(Preferences{}); }
};

TEST_F(ApplicationLookTest, ApplyingAssignsOnlyWhatChanged) {
  ApplicationLook& look = ApplicationLook::shared();
  int changes = 0;
  const QMetaObject::Connection watch =
      QObject::connect(&look, &ApplicationLook::changed, [&] { ++changes; });

  Preferences dark;
  dark.appearance = ThemeAppearance::dark;
  Appearance::apply(dark);
  // The forced appearance and the new palette are announced together, with one signal.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(look.forcedAppearance(), std::optional(true));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            Appearance::qtColor(Theme::stock(true).ground));
  EXPECT_EQ(Appearance::color(Palette::Role::ink), Appearance::qtColor(Theme::stock(true).text));

  // The same again assigns nothing; a switch that draws nothing new (the composer's Vim mode)
  // neither.
  Appearance::apply(dark);
  dark.vim = true;
  Appearance::apply(dark);
  EXPECT_EQ(changes, 1);

  // A larger interface size is a new application font.
  dark.uiSize = 16;
  Appearance::apply(dark);
  EXPECT_EQ(changes, 2);
  // The design size is in pixels at 96 to the inch, so it is compared in that unit and not in Qt's
  // points.
  EXPECT_DOUBLE_EQ(Appearance::designSize(QApplication::font()), 16);

  // Following the system again: no appearance is forced, and the desktop here is light.
  Appearance::apply(Preferences{});
  EXPECT_EQ(look.forcedAppearance(), std::nullopt);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            Appearance::qtColor(Theme::stock(false).ground));
  // The connection has no receiver to end it, and its lambda refers to a local counter: left in
  // place, a later change of the shared look would write to a variable that is gone.
  QObject::disconnect(watch);
}

TEST_F(ApplicationLookTest, FamiliesResolveToInstalledFontsOrTheMonospacedSystemFont) {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const QFont missing = Appearance::font({"No Such Family Anywhere", 15, FontWeight::regular});
  EXPECT_EQ(missing.family(), fixed.family());
  EXPECT_DOUBLE_EQ(Appearance::designSize(missing), 15);
  // 15 × 72 / 96 = 11.25 points.
  EXPECT_DOUBLE_EQ(missing.pointSizeF(), 11.25);
  EXPECT_FALSE(missing.bold());
  // Qt calls any weight above medium bold, so semibold passes this check too.
  EXPECT_TRUE(Appearance::font({"No Such Family Anywhere", 15, FontWeight::semibold}).bold());

  // Taking the front of an empty list is undefined, so the test has to stop here if there are no
  // fonts.
  ASSERT_FALSE(FontFamilies::installed().empty());
  const std::string installed = FontFamilies::installed().front();
  const QFont named = Appearance::font({installed, 12, FontWeight::heavy});
  EXPECT_EQ(named.family().toStdString(), installed);
  EXPECT_TRUE(named.bold());
  EXPECT_EQ(Appearance::font({"System", 12, FontWeight::regular}).family(),
            QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());

  // Bold of the system reading font is its semibold; of another family, its bold.
  const QFont reading = Appearance::readingFont(13);
  EXPECT_EQ(Appearance::boldFont(reading).weight(), QFont::DemiBold);
  // The code font of a 15-point reading font: 13.8 to the nearest half point.
  EXPECT_DOUBLE_EQ(
      Appearance::designSize(Appearance::codeFont(Appearance::readingFont(15 * 13.0 / 14))), 14);
}

TEST_F(ApplicationLookTest, TheReadingColumnIsMeasuredWithThePreferencesOwnFont) {
  Preferences p;
  p.columns = 80;
  const QFont reading = Appearance::font({p.family, p.fontSize, FontWeight::regular});
  const double width = Appearance::readingWidth(p);
  // Exact equality is right here, as both sides take the same product up to a whole unit.
  EXPECT_EQ(width, std::ceil(80 * Appearance::averageCharacterWidth(reading)));
  // A plain lower bound that catches a font measured as having almost no width.
  EXPECT_GT(width, 80 * 3);
  p.columns = 40;
  // Half the columns with the same font must give a narrower page.
  EXPECT_LT(Appearance::readingWidth(p), width);
  // The exported page's measure is that width plus 28.
  EXPECT_NE(Appearance::stylesheet(p).find(
                "--measure: " + Appearance::cssNumber(Appearance::readingWidth(p) + 28) + "px;"),
            std::string::npos);
}

TEST(FontFamiliesTest, TheListsSplitTheInstalledFamilies) {
  const auto& installed = FontFamilies::installed();
  const auto& fixed = FontFamilies::monospaced();
  const auto& other = FontFamilies::proportional();
  // A family lost or counted twice in the split shows up as a difference in the totals.
  EXPECT_EQ(fixed.size() + other.size(), installed.size());
  // Names that begin with a dot are kept out of the list.
  for (const std::string& family : installed) EXPECT_NE(family.front(), '.');
  for (const std::string& family : fixed) {
    EXPECT_TRUE(QFontDatabase::isFixedPitch(QString::fromStdString(family))) << family;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
