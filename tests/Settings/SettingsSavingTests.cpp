/*
 * Checks how a title is matched to a settings page, and how changed preferences reach the library.
 * In the fixture, change() edits a copy of the preferences and hands it to the store, stored()
 * reads back what the library holds, and saves counts the posts. Writing happens only while a
 * SettingsSaving exists for the window, so each fixture test creates its own.
 */
#include "Quorl/Settings/SettingsSaving.hpp"

#include "Quorl/Workspace/SettingsPage.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(SettingsPageTest, OnlyAnExactTitleNamesAPage) {
  for (const SettingsPage page : settingsPages) {
    EXPECT_EQ(settingsPage(settingsPageTitle(page)), page) << settingsPageTitle(page);
  }
  // The title and the enumerator differ for this page: "Connections" finds openRouter, while
  // "OpenRouter" below finds nothing.
  EXPECT_EQ(settingsPage("Connections"), SettingsPage::openRouter);
  for (const char* text : {"connections", "OpenRouter", "General ", "", "Storage\n"}) {
    EXPECT_EQ(settingsPage(text), std::nullopt) << text;
  }
  EXPECT_EQ(shownSettingsPage(std::nullopt), SettingsPage::general);
  EXPECT_EQ(shownSettingsPage(SettingsPage::storage), SettingsPage::storage);
}

class SettingsSavingTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  SettingsSavingTest() {
    window = start();
    posted = window->store().preferencesPosted().connect([this] { ++saves; });
  }
  void change(const std::function<void(Preferences&)>& edit) {
    Preferences next = window->store().prefs().get();
    edit(next);
    window->store().setPrefs(next);
  }
  // Falls back to default preferences when nothing is stored, so a test that must tell "absent"
  // from "default" asks settingText() instead.
  Preferences stored() { return window->store().library().setting<Preferences>("preferences", {}); }

  std::shared_ptr<Workspace> window;
  int saves = 0;
  // Declared last, so it disconnects before the counter and the window it relies on are destroyed.
  ScopedConnection posted;
};

TEST_F(SettingsSavingTest, EveryChangeIsSavedOnceAndShowingSavesNothing) {
  {
    SettingsSaving saving(*window);
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(window->store().library().settingText("preferences"));

    change([](Preferences& p) { p.vim = true; });
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(stored().vim);
    // An equal value is no change.
    change([](Preferences&) {});
    EXPECT_EQ(saves, 1);
    // Another window's change (a ⌘K key assignment, say) is saved by the same path.
    change([](Preferences& p) { p.leaderKeys["newChat"] = "n"; });
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(stored().leaderKeys.at("newChat"), "n");
    EXPECT_TRUE(stored().vim);

    window->store().setZoomOffset(3);
    // The zoom is added to the look only: 14 stored plus an offset of 3 gives 17, and the stored
    // size stays 14.
    EXPECT_EQ(saving.closingLook().fontSize, 17);
    EXPECT_EQ(stored().fontSize, 14);
  }
  // Once the window is gone, nothing saves on its behalf.
  change([](Preferences& p) { p.vim = false; });
  EXPECT_EQ(saves, 2);
  EXPECT_TRUE(stored().vim);
}

TEST_F(SettingsSavingTest, AFailedSaveKeepsTheChangeAndSaysWhy) {
  SettingsSaving saving(*window);
  // The trigger aborts every insert into the setting table, so the next save fails with this text.
  // Being temporary, it lives only as long as the database connection.
  window->store().library().script("CREATE TEMP TRIGGER refuse BEFORE INSERT ON setting BEGIN "
                                   "SELECT RAISE(ABORT, 'disk is full'); END");
  change([](Preferences& p) { p.returnToSend = true; });
  // The post is counted although the write failed, so this number alone doesn't prove that
  // anything was stored.
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(window->store().prefs().get().returnToSend);
  EXPECT_NE(window->notice().get().find("disk is full"), std::string::npos)
      << window->notice().get();
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
