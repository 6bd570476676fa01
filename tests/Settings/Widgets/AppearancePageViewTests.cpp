/*
 * Operates the appearance page with clicks, keys and menu signals, and checks that each choice
 * becomes one saved change of the preferences. The page changes the window's store, SettingsSaving
 * writes that to the library, and the look is applied to the whole application. Fakes installed in
 * the window's hooks answer alerts and file choices, so nothing waits for a person. An import from
 * an address ends only when the scheduler runs, which finishImport() takes care of.
 */
#include "Quorl/Settings/Widgets/AppearancePageView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/SettingsSaving.hpp"
#include "Quorl/Settings/Widgets/PreviewMenuView.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "tests/Rendering/ThemePeer.hpp"
#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Answers a file choice at once with the path a test has set, and notes the types asked for in
// order. Choosing a destination gives no path.
class OnePanel : public FilePanels {
 public:
  std::optional<std::filesystem::path> answer;
  std::optional<std::filesystem::path> chooseFile(std::string_view type) override {
    types.emplace_back(type);
    return answer;
  }
  std::optional<std::filesystem::path> chooseDestination(std::string_view,
                                                         std::string_view) override {
    return std::nullopt;
  }
  std::vector<std::string> types;
};

class AppearancePageViewTest : public ::testing::Test {
 protected:
  AppearancePageViewTest() {
    // The window gets the interface, while the fixture keeps the concrete fake to set answers and
    // read what was asked.
    testing::install(*window, &WindowHooks::alerts, std::shared_ptr<Alerts>(alerts));
    testing::install(*window, &WindowHooks::filePanels, std::shared_ptr<FilePanels>(panels));
    Appearance::apply(prefs());
    page.show();
  }
  // The look is shared by the whole process, so the defaults are put back for the tests that
  // follow.
  ~AppearancePageViewTest() override { Appearance::apply(Preferences{}); }

  // Refers to the store's current value; a test that compares with an earlier state has to take a
  // copy first.
  const Preferences& prefs() const { return window->store().prefs().get(); }
  Preferences stored() const {
    return window->store().library().setting<Preferences>("preferences", Preferences{});
  }
  // Runs `change` and expects exactly one change of the preferences, saved.
  void expectOneSave(const std::function<void()>& change) {
    int changes = 0;
    ScopedConnection counting =
        window->store().prefs().changed.connect([&](const Preferences&) { ++changes; });
    change();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(stored(), prefs());
  }
  // Runs the scheduler until the import is over, for at most 20 seconds. The assertion at the end
  // leaves only this helper, not the calling test.
  void finishImport() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (page.themeImport().importing() && std::chrono::steady_clock::now() < deadline) {
      // Waiting in short slices lets the loop look at the deadline again even when no work
      // arrives.
      if (fixture.scheduler.waitForWork(std::chrono::milliseconds(100))) {
        fixture.scheduler.runUntilIdle();
      }
    }
    ASSERT_FALSE(page.themeImport().importing());
  }
  // Finds a menu row by theme id; -1 if the id is not listed.
  int row(PreviewMenuView* menu, const std::string& id) const {
    for (std::size_t i = 0; i < menu->items().size(); ++i) {
      if (menu->items()[i].id == id) return static_cast<int>(i);
    }
    return -1;
  }

  // The order of these members counts: the window comes from the fixture, and saving and page
  // refer to the window. They are destroyed in reverse, the page first.
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  std::shared_ptr<testing::FakeAlerts> alerts = std::make_shared<testing::FakeAlerts>();
  std::shared_ptr<OnePanel> panels = std::make_shared<OnePanel>();
  // Without this object the store would change but the library would not, and expectOneSave()
  // would fail.
  SettingsSaving saving{*window};
  AppearancePageView page{*window};
};

TEST_F(AppearancePageViewTest, EachWindowControlSavesOnce) {
  EXPECT_TRUE(page.appearanceSegment(ThemeAppearance::system)->isChecked());
  expectOneSave(
      [&] { QTest::mouseClick(page.appearanceSegment(ThemeAppearance::dark), Qt::LeftButton); });
  EXPECT_EQ(prefs().appearance, ThemeAppearance::dark);

  expectOneSave([&] { page.solidPanels()->click(); });
  EXPECT_TRUE(prefs().solid);

  // One slider step is 0.05 of glass: position 6 is 0.3, the single step to 7 gives 0.35, and
  // glassSteps is the full 1.0.
  EXPECT_EQ(page.glassSlider()->value(), 6);
  EXPECT_EQ(page.glassValue()->text(), QString::fromStdString(glassPercentText(0.3)));
  expectOneSave([&] { page.glassSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd); });
  EXPECT_DOUBLE_EQ(prefs().titlebarGlass, 0.35);
  expectOneSave([&] { page.glassSlider()->setValue(glassSteps); });
  EXPECT_DOUBLE_EQ(prefs().titlebarGlass, 1.0);
  EXPECT_EQ(page.glassValue()->text(), QString::fromStdString(glassPercentText(1)));

  // Changes made elsewhere show on the page.
  Preferences next = prefs();
  next.appearance = ThemeAppearance::light;
  window->store().setPrefs(next);
  EXPECT_TRUE(page.appearanceSegment(ThemeAppearance::light)->isChecked());
}

TEST_F(AppearancePageViewTest, HighlightedThemePreviewsAndClosingRestores) {
  // Begins with a light look so that a dark preview shows as a change. The copy is compared later
  // to prove that previewing left the preferences alone.
  Preferences light = prefs();
  light.appearance = ThemeAppearance::light;
  window->store().setPrefs(light);
  Appearance::apply(light);
  ASSERT_FALSE(ApplicationLook::shared().isDark());

  PreviewMenuView* dark = page.themeMenu(true);
  // Row 1 is read and chosen below, so the menu needs at least two.
  ASSERT_GE(dark->count(), 2);
  const std::string chosen = dark->items()[1].id;
  dark->showPopup();
  // Moves the highlight without choosing, as the arrow keys would in the open list.
  dark->view()->setCurrentIndex(dark->model()->index(1, 0));
  EXPECT_TRUE(ApplicationLook::shared().isDark());
  EXPECT_EQ(prefs(), light); // a preview stores nothing
  dark->hidePopup();
  EXPECT_FALSE(ApplicationLook::shared().isDark());

  // Emitting the signal stands in for the user's choice. It sets the dark theme but leaves the
  // light appearance as it is.
  expectOneSave([&] { Q_EMIT dark->activated(1); });
  EXPECT_EQ(prefs().darkTheme, chosen);
  EXPECT_EQ(prefs().appearance, ThemeAppearance::light);
  EXPECT_EQ(dark->currentIndex(), 1);

  // The row with the empty id stores an empty theme name, which takes back the choice made above.
  expectOneSave([&] { Q_EMIT dark->activated(row(dark, "")); });
  EXPECT_EQ(prefs().darkTheme, "");
}

TEST_F(AppearancePageViewTest, AddressImportShowsItsSentence) {
  testing::ThemePeer peer;
  EXPECT_FALSE(page.deleteButton()->isEnabled());
  EXPECT_FALSE(page.importButton()->isEnabled());
  EXPECT_TRUE(page.addressField()->placeholderText().endsWith(QStringLiteral("/themes/\u2026")));

  QTest::keyClicks(page.addressField(), QString::fromStdString(peer.url("/missing.json")));
  EXPECT_TRUE(page.importButton()->isEnabled());
  page.importButton()->click();
  // Checked before finishImport(): the scheduler has not run yet, so the import must still be
  // under way.
  EXPECT_FALSE(page.spinner()->isHidden());
  EXPECT_FALSE(page.importButton()->isEnabled());
  finishImport();
  EXPECT_TRUE(page.spinner()->isHidden());
  EXPECT_EQ(page.statusLine()->text(), "Theme download failed (HTTP 404).");
  EXPECT_FALSE(page.statusLine()->isHidden());
  // A failed import leaves the address in the field; a successful one, below, empties it.
  EXPECT_EQ(page.addressField()->text().toStdString(), peer.url("/missing.json"));
  EXPECT_TRUE(prefs().themes.empty());

  page.addressField()->clear();
  QTest::keyClicks(page.addressField(), QString::fromStdString(peer.url("/dracula.json")));
  // Return starts the import just as the button does. The preferences change only when the import
  // ends, so finishImport() belongs inside the counted work.
  expectOneSave([&] {
    QTest::keyClick(page.addressField(), Qt::Key_Return);
    finishImport();
  });
  EXPECT_EQ(page.statusLine()->text(), "Dracula is now the dark theme.");
  EXPECT_EQ(page.addressField()->text(), "");
  EXPECT_EQ(prefs().darkTheme, "dracula");
  EXPECT_TRUE(page.deleteButton()->isEnabled());
  EXPECT_EQ(page.themeMenu(true)->currentText(), "Dracula");
}

TEST_F(AppearancePageViewTest, FileImportAndDeletion) {
  // The JSON holds no name, so the theme takes it from the file: "Harbor Night.json" gives the
  // title "Harbor Night" and the id "harbor-night".
  const std::filesystem::path file = fixture.folder / "Harbor Night.json";
  std::ofstream(file) << R"({"background":"#101820","foreground":"#e0e0e0"})";
  panels->answer = file;
  // Unlike an address, a file is imported within the click, so there is nothing to wait for.
  expectOneSave([&] { page.chooseFileButton()->click(); });
  EXPECT_EQ(panels->types, (std::vector<std::string>{"json"}));
  EXPECT_EQ(page.statusLine()->text(), "Harbor Night is now the dark theme.");
  EXPECT_EQ(prefs().darkTheme, "harbor-night");

  // Valid JSON, but not a theme: it is refused with a sentence, and the theme imported before
  // stays.
  std::ofstream(file, std::ios::trunc) << "[]";
  page.chooseFileButton()->click();
  EXPECT_EQ(page.statusLine()->text(),
            "Choose a theme or a Windows Terminal color scheme (.json).");
  EXPECT_EQ(prefs().themes.size(), 1u);

  // The delete menu lists the theme; "Delete" in the confirmation removes it.
  Q_EMIT page.deleteMenu()->aboutToShow();
  ASSERT_EQ(page.deleteMenu()->actions().size(), 1);
  EXPECT_EQ(page.deleteMenu()->actions()[0]->text(), "Harbor Night");
  // The answer is set up before the action is triggered, because the confirmation is asked inside
  // it.
  alerts->press(0);
  expectOneSave([&] { page.deleteMenu()->actions()[0]->trigger(); });
  EXPECT_EQ(alerts->asked.back().message, "Delete \u201cHarbor Night\u201d?");
  EXPECT_TRUE(prefs().themes.empty());
  // Deleting the theme in use also clears the choice of it, within the same single save, so no id
  // is left pointing at nothing.
  EXPECT_EQ(prefs().darkTheme, "");
  EXPECT_TRUE(page.statusLine()->isHidden());
  EXPECT_FALSE(page.deleteButton()->isEnabled());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
