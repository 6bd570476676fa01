/*
 * Checks what saving preferences writes to the library, what it shares through the theme and phone
 * settings, and what it hands to the look of the window. A test opens the workspace with start(),
 * then edits through change(), which puts the new record in the store and saves it at once.
 * Results are read back from the stored JSON, from the looks collected by the applyLook hook and
 * from the count of posted signals, so a test can tell a change that is shown from one that is
 * stored.
 */
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class PreferencesSavingTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  // The stored text goes in before the workspace starts, because the preferences are read while it
  // opens. The hook and the signal are connected afterwards, so looks and posts hold only what
  // they receive from then on.
  void start(std::optional<std::string> storedPreferences = std::nullopt) {
    if (storedPreferences) library->storeSetting("preferences", *storedPreferences);
    workspace = WorkspaceFixture::start();
    WorkspaceStore& store = workspace->store();
    store.setHooks({.applyLook = [this](const Preferences& shown) { looks.push_back(shown); }});
    posted = store.preferencesPosted().connect([this] { ++posts; });
  }
  Library& lib() { return workspace->store().library(); }
  void change(const std::function<void(Preferences&)>& edit) {
    Preferences next = workspace->store().prefs().get();
    edit(next);
    workspace->store().setPrefs(next);
    workspace->preferences().savePreferences();
  }
  // Needs a stored "preferences" value, since the optional is dereferenced: call it only after
  // start() was given a text or after a save.
  JSONValue stored() { return parseJSON(*lib().settingText("preferences")); }

  std::shared_ptr<Workspace> workspace;
  std::vector<Preferences> looks;
  int posts = 0;
  // Declared last, so it is destroyed first, while the workspace and the counter its callback
  // writes to still exist.
  ScopedConnection posted;
};

TEST_F(PreferencesSavingTest, KeysOfANewerBuildSurviveASave) {
  start(R"({"fontSize":16,"vim":true,"pane":{"split":[1,2]},"beta":"on"})");
  EXPECT_EQ(workspace->store().prefs().get().fontSize, 16);
  EXPECT_TRUE(workspace->store().prefs().get().vim);

  // The newer build changes one of its own keys while this one runs.
  JSONValue meanwhile = stored();
  meanwhile.object()->set("beta", "off");
  lib().storeSetting("preferences", canonicalJSON(meanwhile));

  // Only the family is edited, yet the save has to start from the text stored now: beta must come
  // out as "off", not as the "on" read at the start.
  change([](Preferences& p) { p.family = "Serif"; });
  const JSONValue after = stored();
  const JSONObject& keys = *after.object();
  for (const auto& [key, value] :
       {std::pair<std::string, JSONValue>{"pane", parseJSON(R"({"split":[1,2]})")},
        {"beta", "off"},
        {"family", "Serif"},
        {"vim", true}}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(keys.contains(key));
    EXPECT_EQ(*keys.find(key), value);
  }

  // Read back, the preferences are the ones saved.
  EXPECT_EQ(lib().setting<Preferences>("preferences", Preferences{}).family, "Serif");
}

TEST_F(PreferencesSavingTest, TheZoomShowsWithinBoundsAndIsNeverStored) {
  start();
  // The offset is added to the size of 14 and the sum is held within 9 and 30: 14 + 20 = 34 shows
  // as 30, 14 - 10 = 4 shows as 9.
  for (const auto& [offset, shown] : {std::pair{20.0, 30.0}, {-10.0, 9.0}, {0.0, 14.0}}) {
    SCOPED_TRACE(offset);
    workspace->store().setZoomOffset(offset);
    EXPECT_EQ(workspace->preferences().zoomedPreferences().fontSize, shown);
    workspace->preferences().savePreferences();
    EXPECT_EQ(looks.back().fontSize, shown);
    EXPECT_EQ(ThemeStore(lib()).themeSettings().reading->size, 14);
    EXPECT_EQ(stored().object()->find("fontSize")->number()->toDouble(), 14);
  }
}

TEST_F(PreferencesSavingTest, OnlyChangedSendingChoicesAreShared) {
  start();
  // With nothing stored the defaults are compared against: automatic titles on, default voice.
  change([](Preferences& p) { p.family = "Serif"; });
  EXPECT_FALSE(lib().settingText("phoneAutoTitle"));
  EXPECT_FALSE(lib().settingText("phoneVoiceModel"));
  EXPECT_EQ(ThemeStore(lib()).themeSettings().reading->family, "Serif");

  change([](Preferences& p) { p.autotitle = false; });
  EXPECT_EQ(lib().setting<bool>("phoneAutoTitle", true), false);
  EXPECT_FALSE(lib().settingText("phoneVoiceModel"));
  change([](Preferences& p) { p.voiceModel = "vendor/ears"; });
  EXPECT_EQ(lib().setting<std::string>("phoneVoiceModel", ""), "vendor/ears");
  // Each of the three changes posts once, including the first, which wrote no phone key.
  EXPECT_EQ(posts, 3);
}

TEST_F(PreferencesSavingTest, AFailedSaveKeepsTheStoredValuesYetShowsTheChange) {
  start();
  change([](Preferences& p) { p.family = "Serif"; });
  const JSONValue before = stored();
  change([](Preferences& p) {
    p.family = "Mono";
    // Two themes with the same id make the save fail after the store already holds the new family.
    p.themes = {Theme{.id = "twin"}, Theme{.id = "twin"}};
  });
  EXPECT_EQ(workspace->notice().get(), "Invalid theme IDs");
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(ThemeStore(lib()).themeSettings().reading->family, "Serif");
  EXPECT_EQ(workspace->store().prefs().get().family, "Mono");
  EXPECT_EQ(looks.back().family, "Mono");
  // The failed save posts as well, so the count is two.
  EXPECT_EQ(posts, 2);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
