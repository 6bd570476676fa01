/*
 * Checks that the typography page and the saved preferences follow each other in both directions.
 * Some tests use a control and expect one change that also reaches the library; others change the
 * preferences from outside and expect the controls to show it. The window, its saving and the page
 * are set up once per test and share one preferences value.
 */
#include "Quorl/Settings/Widgets/TypographyPageView.hpp"

#include "Quorl/Look/Widgets/FontFamilies.hpp"
#include "Quorl/Settings/SettingsSaving.hpp"
#include "Quorl/Settings/ValueStepper.hpp"
#include "Quorl/Settings/Widgets/ValueStepperRow.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

class TypographyPageViewTest : public ::testing::Test {
 protected:
  TypographyPageViewTest() { page.show(); }

  // `prefs` is the value in memory and `stored` is read from the library each time, so comparing
  // them shows whether a change was really written.
  const Preferences& prefs() const { return window->store().prefs().get(); }
  Preferences stored() const {
    return window->store().library().setting<Preferences>("preferences", Preferences{});
  }
  // Counts the change signals sent while `change` runs. Two would mean that one action saved
  // twice; none, that the control did nothing. The connection ends with this function, so later
  // changes are not counted.
  void expectOneSave(const std::function<void()>& change) {
    int changes = 0;
    ScopedConnection counting =
        window->store().prefs().changed.connect([&](const Preferences&) { ++changes; });
    change();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(stored(), prefs());
  }
  // Changes the preferences without touching the page, as another part of the program would, so
  // the page has to pick the change up itself.
  void set(const std::function<void(Preferences&)>& change) {
    Preferences next = prefs();
    change(next);
    window->store().setPrefs(next);
  }

  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  SettingsSaving saving{*window};
  // Last of the four because it is built on the window; it is also the first to be destroyed.
  TypographyPageView page{*window};
};

TEST_F(TypographyPageViewTest, ShowsTheDefaults) {
  EXPECT_EQ(page.interfaceFont()->currentText(), "System");
  EXPECT_EQ(page.interfaceSize()->valueLabel()->text(), "13 pt");
  EXPECT_EQ(page.contentFont()->currentText(), "System");
  EXPECT_EQ(page.codeFont()->currentText(), "System Mono");
  EXPECT_EQ(page.contentSize()->valueLabel()->text(), "14 pt");
  EXPECT_EQ(page.lineHeight()->valueLabel()->text(), text(lineHeightText(1.5)));
  EXPECT_TRUE(page.limitReadingWidth()->isChecked());
  EXPECT_EQ(page.maximumWidth()->valueLabel()->text(), "80 columns");
  EXPECT_FALSE(page.maximumWidthRow()->isHidden());
  // Hidden families never show; the first entries are the built-in names.
  for (int i = 0; i < page.codeFont()->count(); ++i) {
    EXPECT_FALSE(page.codeFont()->itemText(i).startsWith(QLatin1Char('.')));
  }
}

TEST_F(TypographyPageViewTest, SteppersSaveEachStepAndStopAtTheirEnds) {
  expectOneSave([&] { page.lineHeight()->upButton()->click(); });
  // The numbers are compared exactly, so a step from 1.5 has to give the very double written as
  // 1.55 and must not leave a rounding error.
  EXPECT_EQ(prefs().lineHeight, 1.55);
  expectOneSave([&] { page.lineHeight()->upButton()->click(); });
  EXPECT_EQ(prefs().lineHeight, 1.6);
  EXPECT_EQ(page.lineHeight()->valueLabel()->text(), text(lineHeightText(1.6)));

  set([](Preferences& p) { p.lineHeight = 1.95; });
  // From 1.95 one step of 0.05 reaches 2.0, the upper end, where the button switches off.
  page.lineHeight()->stepUp();
  EXPECT_EQ(prefs().lineHeight, 2.0);
  EXPECT_FALSE(page.lineHeight()->upButton()->isEnabled());

  expectOneSave([&] { page.maximumWidth()->upButton()->click(); });
  EXPECT_EQ(prefs().columns, 85);
  EXPECT_EQ(page.maximumWidth()->valueLabel()->text(), "85 columns");

  set([](Preferences& p) { p.uiSize = 13.7; });
  // A size between two steps is cut down for display, not rounded: 13.7 shows as 13.
  EXPECT_EQ(page.interfaceSize()->valueLabel()->text(), "13 pt");
  set([](Preferences& p) { p.uiSize = 9; });
  EXPECT_FALSE(page.interfaceSize()->downButton()->isEnabled());
  int changes = 0;
  ScopedConnection counting =
      window->store().prefs().changed.connect([&](const Preferences&) { ++changes; });
  // Called directly, because a click on the disabled button would do nothing anyway. At the lower
  // end of 9 the step itself must not save an unchanged value.
  page.interfaceSize()->stepDown();
  EXPECT_EQ(changes, 0);
  expectOneSave([&] { page.contentSize()->downButton()->click(); });
  EXPECT_EQ(prefs().fontSize, 13);
}

TEST_F(TypographyPageViewTest, LimitToggleHidesTheWidthAndKeepsIt) {
  set([](Preferences& p) { p.columns = 100; });
  expectOneSave([&] { page.limitReadingWidth()->click(); });
  EXPECT_FALSE(prefs().limitReadingWidth);
  EXPECT_TRUE(page.maximumWidthRow()->isHidden());
  // The width is only hidden, so a reader who turns the limit on again gets the 100 columns back
  // and not the default 80.
  EXPECT_EQ(prefs().columns, 100);
  expectOneSave([&] { page.limitReadingWidth()->click(); });
  EXPECT_FALSE(page.maximumWidthRow()->isHidden());
}

TEST_F(TypographyPageViewTest, FontPickersStoreFamiliesAndKeepAMissingOne) {
  ASSERT_FALSE(FontFamilies::installed().empty());
  const QString family = QString::fromStdString(FontFamilies::installed().front());
  QComboBox* content = page.contentFont();
  const int index = content->findData(family);
  ASSERT_GE(index, 0);
  // Qt sends `activated` for a choice made by the user and not for an index set in code, so the
  // test emits it by hand.
  expectOneSave([&] { Q_EMIT content->activated(index); });
  EXPECT_EQ(prefs().family, family.toStdString());
  EXPECT_EQ(content->currentText(), family);

  set([](Preferences& p) { p.codeFamily = "Nowhere Mono"; });
  // A family that is not installed gets an entry of its own at the top, so the picker can show the
  // stored choice without replacing it.
  EXPECT_EQ(page.codeFont()->itemText(0), "Nowhere Mono (not installed)");
  EXPECT_EQ(page.codeFont()->currentIndex(), 0);
  EXPECT_EQ(prefs().codeFamily, "Nowhere Mono");
  // Once another family is chosen, the extra entry has no use and goes, which moves "System" back
  // to the top.
  expectOneSave([&] { Q_EMIT page.codeFont()->activated(page.codeFont()->findData("System")); });
  EXPECT_EQ(page.codeFont()->itemText(0), "System");
}

TEST_F(TypographyPageViewTest, ResetRestoresTypographyOnly) {
  set([](Preferences& p) {
    // The first three values belong to typography and have to be reset. The dark theme and the
    // inspector's width do not, and have to survive. All the resets must arrive as a single
    // change.
    p.uiSize = 20;
    p.family = "Nowhere";
    p.limitReadingWidth = false;
    p.darkTheme = "nord";
    p.inspectorWidth = 300;
  });
  expectOneSave([&] { page.resetButton()->click(); });
  EXPECT_EQ(prefs().uiSize, 13);
  EXPECT_EQ(prefs().family, "System");
  EXPECT_TRUE(prefs().limitReadingWidth);
  EXPECT_EQ(prefs().darkTheme, "nord");
  EXPECT_EQ(prefs().inspectorWidth, 300);
  EXPECT_EQ(page.contentFont()->currentText(), "System");
  EXPECT_FALSE(page.maximumWidthRow()->isHidden());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
