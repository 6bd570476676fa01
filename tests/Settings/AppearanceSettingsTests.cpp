/*
 * Checks theme choice, import and deletion, from the pure functions that build menus and texts up
 * to an importer working on a real workspace. The pure functions take Preferences or themes and
 * return new values, so their tests need no window. The import tests share a fixture in which
 * AppearanceImport changes the window's preferences and the result is compared with what the
 * library has stored. An address import runs on the main queue and must be driven to its end with
 * finishImport, while file imports, installs and deletions are checked right after the call.
 */
#include "Quorl/Settings/AppearanceSettings.hpp"

#include "Quorl/Settings/SettingsSaving.hpp"
#include "tests/Rendering/ThemePeer.hpp"
#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;

// Starts from the built-in slate theme so that the colors are filled in. Only the id, the name and
// the mode differ between the themes made here.
Theme named(std::string id, std::string name, bool dark = true) {
  Theme theme = Theme::slate();
  theme.id = std::move(id);
  theme.name = std::move(name);
  theme.dark = dark;
  return theme;
}

std::vector<std::string> labels(const std::vector<DeleteMenuEntry>& entries) {
  std::vector<std::string> out;
  for (const DeleteMenuEntry& entry : entries) out.push_back(entry.label);
  return out;
}

TEST(AppearanceSettingsTest, ThemeMenusStartWithDefaultAndOfferTheSlotsThemes) {
  Preferences prefs;
  prefs.themes = {named("nord", "Nord", true), named("paper", "Paper", false)};
  const std::vector<PreviewMenuItem> dark = themeMenuItems(prefs, true);
  // Stops here on a short menu, because front() on an empty vector is undefined.
  ASSERT_GE(dark.size(), 2u);
  EXPECT_EQ(dark.front(), (PreviewMenuItem{"", "Default"}));
  std::vector<PreviewMenuItem> expected{{"", "Default"}};
  // The expected menu is built from Theme::choices, so the test fixes the order and the leading
  // entry without listing the built-in themes. The empty id stands for "Default".
  for (const Theme& theme : Theme::choices(true, prefs.themes)) {
    expected.push_back({theme.id, theme.name});
  }
  EXPECT_EQ(dark, expected);
  // A dark theme must not be offered for the light slot, even though both menus are built from the
  // same preferences.
  for (const PreviewMenuItem& item : themeMenuItems(prefs, false)) EXPECT_NE(item.id, "nord");
}

TEST(AppearanceSettingsTest, PreviewForcesTheSlotsModeAndPickLeavesTheMode) {
  Preferences stored;
  stored.appearance = ThemeAppearance::light;
  stored.lightTheme = "paper";
  // The stored mode is light, yet previewing a dark theme must switch to dark, or the preview
  // would not be visible. The other slot keeps "paper".
  const Preferences dark = previewedLook(stored, std::string("nord"), true);
  EXPECT_EQ(dark.appearance, ThemeAppearance::dark);
  EXPECT_EQ(dark.darkTheme, "nord");
  EXPECT_EQ(dark.lightTheme, "paper");
  const Preferences light = previewedLook(stored, std::string(""), false);
  EXPECT_EQ(light.appearance, ThemeAppearance::light);
  EXPECT_EQ(light.lightTheme, "");
  // No value means that nothing is previewed and returns the stored look unchanged. That differs
  // from the empty string above, which previews "Default".
  EXPECT_EQ(previewedLook(stored, std::nullopt, true), stored);

  // Picking fills the slot only: "nord" becomes the dark theme while the mode stays light.
  const Preferences picked = pickedTheme(stored, "nord", true);
  EXPECT_EQ(picked.darkTheme, "nord");
  EXPECT_EQ(picked.appearance, ThemeAppearance::light);
  EXPECT_EQ(pickedTheme(stored, "", false).lightTheme, ""); // "Default"
}

TEST(AppearanceSettingsTest, DeleteMenuOrdersLikeAFileManagerAndTellsTwinsApart) {
  // Case is ignored and digits compare as numbers, so "theme 2" comes before "Theme 10". Two
  // themes named "Nord" with different ids get the id added to their labels, while the unique
  // names stay plain.
  EXPECT_THAT(labels(deleteMenuEntries({named("nord-2", "Nord"), named("t10", "Theme 10"),
                                        named("nord", "Nord"), named("t2", "theme 2"),
                                        named("ash", "Ash")})),
              ElementsAre("Ash", "Nord (nord-2)", "Nord (nord)", "theme 2", "Theme 10"));
  // The same theme twice (same id) is no twin.
  EXPECT_THAT(labels(deleteMenuEntries({named("nord", "Nord"), named("nord", "Nord")})),
              ElementsAre("Nord", "Nord"));
  EXPECT_TRUE(deleteMenuEntries({}).empty());
  EXPECT_EQ(deleteConfirmationTitle(named("nord", "Nord")), "Delete \u201cNord\u201d?");
}

TEST(AppearanceSettingsTest, Texts) {
  EXPECT_EQ(installedStatus(named("d", "Dracula", true)), "Dracula is now the dark theme.");
  EXPECT_EQ(installedStatus(named("p", "Paper", false)), "Paper is now the light theme.");
  EXPECT_EQ(glassPercentText(0, "en_US"), "0%");
  EXPECT_EQ(glassPercentText(0.3, "en_US"), "30%");
  EXPECT_EQ(glassPercentText(1, "en_US"), "100%");
  // German puts a no-break space before the percent sign, so a plain space here would fail.
  EXPECT_EQ(glassPercentText(0.35, "de_DE"), "35\u00a0%");
}

// Gives a test one chat window, scripted alerts and an importer. Members are built in the order
// they are declared and destroyed in reverse, so the window must stay above saving and importer,
// which are built from it, and below the fixture that creates it.
class AppearanceImportTest : public ::testing::Test {
 protected:
  AppearanceImportTest() {
    // Puts the fake in place of the window's alerts, so that confirmDelete is answered by the
    // button a test has chosen with press().
    testing::install(*window, &WindowHooks::alerts, std::shared_ptr<Alerts>(alerts));
  }
  const Preferences& prefs() const { return window->store().prefs().get(); }
  // Reads the preferences back from the library, whereas prefs() is the state in memory. Comparing
  // the two shows whether a change was saved.
  Preferences stored() const {
    return window->store().library().setting<Preferences>("preferences", Preferences{});
  }
  // Runs the main queue until the running import ends.
  void finishImport() {
    // The 20 second limit turns a hung import into a failure instead of an endless loop. Waiting
    // in steps of 100 ms lets the loop look at the deadline again even when no work arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (importer.importing() && std::chrono::steady_clock::now() < deadline) {
      if (fixture.scheduler.waitForWork(std::chrono::milliseconds(100))) {
        fixture.scheduler.runUntilIdle();
      }
    }
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_FALSE(importer.importing());
  }
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = fixture.folder / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  std::shared_ptr<testing::FakeAlerts> alerts = std::make_shared<testing::FakeAlerts>();
  SettingsSaving saving{*window};
  AppearanceImport importer{*window};
};

TEST_F(AppearanceImportTest, AddressImportInstallsAndSaves) {
  testing::ThemePeer peer;
  int changes = 0;
  // Counts the change signals. Adding the theme and choosing it for the dark slot must arrive as
  // one change, which is why 1 is expected below.
  ScopedConnection counting =
      window->store().prefs().changed.connect([&](const Preferences&) { ++changes; });
  importer.setAddress(peer.url("/dracula.json"));
  ASSERT_TRUE(importer.canImportAddress());
  importer.importFromAddress();
  EXPECT_TRUE(importer.importing());
  EXPECT_FALSE(importer.canImportAddress());
  importer.importFromAddress(); // a second Return while it runs is ignored
  finishImport();

  EXPECT_EQ(importer.status(), "Dracula is now the dark theme.");
  // Success empties the field; the failures in the next test leave the address there to be
  // corrected or tried again.
  EXPECT_EQ(importer.address(), "");
  ASSERT_EQ(prefs().themes.size(), 1u);
  EXPECT_EQ(prefs().darkTheme, "dracula");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(stored(), prefs());
}

TEST_F(AppearanceImportTest, FailedAddressImportKeepsTheAddressAndThePreferences) {
  testing::ThemePeer peer;
  const Preferences before = prefs();
  const Preferences storedBefore = stored();
  struct Case {
    std::string path;
    std::string status;
  };
  // A 302 is reported as a failure, so a redirect is not followed.
  for (const Case& c : {Case{"/missing.json", "Theme download failed (HTTP 404)."},
                        Case{"/away.json", "Theme download failed (HTTP 302)."},
                        Case{"/huge.json", "The server\u2019s answer is larger than 1 MB."}}) {
    importer.setAddress(peer.url(c.path));
    importer.importFromAddress();
    finishImport();
    EXPECT_EQ(importer.status(), c.status);
    EXPECT_EQ(importer.address(), peer.url(c.path));
    EXPECT_EQ(prefs(), before);
  }
  EXPECT_EQ(stored(), storedBefore); // nothing was saved
}

TEST_F(AppearanceImportTest, ReturnInABlankFieldOnlyImportsWhenNotEmpty) {
  // An empty field is ignored without a word, but spaces produce a message. Both end at once, so
  // finishImport is not needed here.
  importer.importFromAddress(); // empty: nothing
  EXPECT_FALSE(importer.importing());
  EXPECT_EQ(importer.status(), "");
  importer.setAddress("   ");
  EXPECT_FALSE(importer.canImportAddress());
  importer.importFromAddress(); // Return in a field of spaces runs and fails at once
  EXPECT_FALSE(importer.importing());
  EXPECT_EQ(importer.status(), "Enter a theme URL.");
  EXPECT_EQ(importer.address(), "   ");
}

TEST_F(AppearanceImportTest, FileImportNamesTheThemeAfterTheFile) {
  // The JSON has no name, so "My Theme" comes from the file name and the id becomes "my-theme".
  // The pale background puts it in the light slot.
  importer.importFile(file("My Theme.json", R"({"background":"#fafafa","foreground":"#202020"})"));
  EXPECT_EQ(importer.status(), "My Theme is now the light theme.");
  ASSERT_EQ(prefs().themes.size(), 1u);
  EXPECT_EQ(prefs().themes[0].id, "my-theme");
  EXPECT_EQ(prefs().lightTheme, "my-theme");
  EXPECT_EQ(stored(), prefs());

  // The same id again replaces the first.
  importer.importFile(
      file("My Theme.json", R"({"name":"Ocean","background":"#fafafa","foreground":"#102030"})"));
  // The id still follows the file name although the JSON now says "Ocean"; an id made from that
  // name would have left two themes.
  ASSERT_EQ(prefs().themes.size(), 1u);
  EXPECT_EQ(prefs().themes[0].name, "Ocean");

  const Preferences before = prefs();
  struct Case {
    std::filesystem::path path;
    std::string status;
  };
  // The rows are refused for different reasons: a list instead of an object, 1,048,576 spaces,
  // colors too close together, a missing foreground and a file that was never written. None may
  // touch the preferences.
  for (const Case& c : {
           Case{file("list.json", "[1, 2]"),
                "Choose a theme or a Windows Terminal color scheme (.json)."},
           Case{file("big.json", std::string(std::size_t{1} << 20, ' ')),
                "Choose a theme or a Windows Terminal color scheme (.json)."},
           Case{file("same.json", R"({"background":"#000000","foreground":"#111111"})"),
                "The background and foreground are too similar."},
           Case{file("nothing.json", R"({"background":"#000000"})"),
                "The theme needs a background and foreground in hex."},
           Case{fixture.folder / "gone.json",
                "The file \u201cgone.json\u201d couldn\u2019t be read."},
       }) {
    importer.importFile(c.path);
    EXPECT_EQ(importer.status(), c.status) << c.path;
    EXPECT_EQ(prefs(), before);
  }
  importer.importFile(file("broken.json", "{"));
  // For malformed JSON only the presence of a message is checked, not its wording.
  EXPECT_FALSE(importer.status().empty());
  EXPECT_EQ(prefs(), before);
}

TEST_F(AppearanceImportTest, DeletingAsksFirstAndFallsBackToTheDefault) {
  importer.install(named("nord", "Nord", false));
  ASSERT_EQ(prefs().lightTheme, "nord");
  // The answer is a button index and has to be set before confirmDelete asks.
  alerts->press(1); // Cancel
  importer.confirmDelete(prefs().themes[0]);
  ASSERT_EQ(alerts->asked.size(), 1u);
  EXPECT_EQ(alerts->asked[0].message, "Delete \u201cNord\u201d?");
  EXPECT_EQ(alerts->asked[0].buttons[0].title, "Delete");
  EXPECT_TRUE(alerts->asked[0].buttons[0].destructive);
  // Cancelling leaves both the theme and the earlier status line as they were.
  EXPECT_EQ(prefs().themes.size(), 1u);
  EXPECT_EQ(importer.status(), "Nord is now the light theme.");

  alerts->press(0); // Delete
  importer.confirmDelete(prefs().themes[0]);
  EXPECT_TRUE(prefs().themes.empty());
  // The deleted theme was in use, so its slot returns to the empty id, which means "Default".
  EXPECT_EQ(prefs().lightTheme, "");
  EXPECT_EQ(importer.status(), "");
  EXPECT_EQ(stored(), prefs());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
