/*
 * Pins down how a preferences record is read from JSON, written back and changed. Most tests
 * decode a short text and compare fields: missing values take defaults, numbers are held to
 * limits, older keys and imported colour schemes turn into the current form, and a value of the
 * wrong kind rejects the whole record. Others insert and remove themes, which also moves the light
 * and dark choices, or compare the ids of panels. The last test puts a worn record in a library
 * and opens a workspace on it, so the same rules are seen working together.
 */
#include "Quorl/Workspace/LibraryOpening.hpp"
#include "Quorl/Workspace/Panel.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Rendering/ThemeImport.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Decoding throws JSONError on a malformed record, which the test of wrong kinds relies on;
// elsewhere a throw fails the test.
Preferences decoded(std::string_view json) {
  return decodeJSON<Preferences>(json);
}

// A terminal scheme's colours, as older builds kept an imported theme.
constexpr std::string_view darkScheme =
    R"({"background":"#101010","foreground":"#f0f0f0","purple":"#c0a0ff","name":"Harbor"})";
constexpr std::string_view lightScheme = R"({"background":"#fafafa","foreground":"#202020"})";
// Ground and text are almost the same colour. The tests below expect this scheme not to convert,
// unlike the two above.
constexpr std::string_view similarScheme = R"({"background":"#000000","foreground":"#111111"})";

TEST(PreferencesTest, AbsentAndNullKeysTakeTheirDefaults) {
  EXPECT_EQ(decoded("{}"), Preferences{});
  // Builds one object with every listed key set to null, the older keys theme, size and pitch
  // included. The size check in the loop leaves out the comma before the first key, when the text
  // is still just "{".
  std::string allNull = "{";
  for (const char* key : {"leaderKeys",
                          "family",
                          "uiFamily",
                          "codeFamily",
                          "uiSize",
                          "themes",
                          "lightTheme",
                          "darkTheme",
                          "fontSize",
                          "lineHeight",
                          "limitReadingWidth",
                          "columns",
                          "inspectorWidth",
                          "appearance",
                          "vim",
                          "returnToSend",
                          "menuBar",
                          "solid",
                          "titlebarGlass",
                          "autotitle",
                          "notify",
                          "voiceModel",
                          "theme",
                          "size",
                          "pitch"}) {
    allNull += std::string(allNull.size() > 1 ? "," : "") + "\"" + key + "\":null";
  }
  allNull += "}";
  const Preferences read = decoded(allNull);
  EXPECT_EQ(read, Preferences{});
  // A null key still counts as known. If one of the listed names were not recognised, it would
  // turn up here among the unknown keys.
  EXPECT_TRUE(read.unknown.empty());
}

TEST(PreferencesTest, SizesAndFamiliesFollowTheOlderKeys) {
  struct Case {
    std::string_view json;
    double fontSize, uiSize;
    std::string family, uiFamily;
  };
  for (const Case& c : {
           // The interface size follows fontSize when uiSize is missing, so 18 gives 18 and 18.
           // The older size key alone sets the text to 20 and leaves the interface at its default
           // of 13. With both keys, size wins over fontSize and the interface gets 20 too. A
           // family likewise carries over to uiFamily unless that is given.
           Case{R"({"fontSize":18})", 18, 18, "System", "System"},
           Case{R"({"size":20})", 20, 13, "System", "System"},
           Case{R"({"size":20,"fontSize":16})", 20, 20, "System", "System"},
           Case{R"({"fontSize":18,"uiSize":12})", 18, 12, "System", "System"},
           Case{R"({"family":"Serif"})", 14, 13, "Serif", "Serif"},
           Case{R"({"family":"Serif","uiFamily":"Sans"})", 14, 13, "Serif", "Sans"},
       }) {
    SCOPED_TRACE(c.json);
    const Preferences p = decoded(c.json);
    EXPECT_EQ(p.fontSize, c.fontSize);
    EXPECT_EQ(p.uiSize, c.uiSize);
    EXPECT_EQ(p.family, c.family);
    EXPECT_EQ(p.uiFamily, c.uiFamily);
  }
}

TEST(PreferencesTest, ValuesOutOfRangeReadWithinTheirLimits) {
  struct Case {
    std::string_view json;
    // Picks the field to compare, which need not be the one named in the JSON. Columns are cast to
    // double so that one table can serve all the fields.
    std::function<double(const Preferences&)> field;
    double expected;
  };
  const auto columns = [](const Preferences& p) { return static_cast<double>(p.columns); };
  const auto inspector = [](const Preferences& p) { return p.inspectorWidth; };
  const auto uiSize = [](const Preferences& p) { return p.uiSize; };
  const auto fontSize = [](const Preferences& p) { return p.fontSize; };
  const auto lineHeight = [](const Preferences& p) { return p.lineHeight; };
  const auto glass = [](const Preferences& p) { return p.titlebarGlass; };
  // Values below or above a range move to its nearest end, and 0.45 inside the range stays as it
  // is. The row with fontSize 2 looks at uiSize on purpose: the size taken over from fontSize is
  // limited as well, giving 9 and not 2.
  for (const Case& c : {
           Case{R"({"columns":10})", columns, 40},
           Case{R"({"columns":500})", columns, 180},
           Case{R"({"inspectorWidth":100})", inspector, 200},
           Case{R"({"inspectorWidth":1000})", inspector, 380},
           Case{R"({"uiSize":4})", uiSize, 9},
           Case{R"({"uiSize":31})", uiSize, 30},
           Case{R"({"fontSize":2})", uiSize, 9},
           Case{R"({"fontSize":99})", fontSize, 30},
           Case{R"({"lineHeight":0.5})", lineHeight, 1},
           Case{R"({"lineHeight":3})", lineHeight, 2.5},
           Case{R"({"titlebarGlass":-1})", glass, 0},
           Case{R"({"titlebarGlass":2})", glass, 1},
           Case{R"({"titlebarGlass":0.45})", glass, 0.45},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.field(decoded(c.json)), c.expected);
  }
}

TEST(PreferencesTest, WrongKindsAndUnknownFormsFailTheWholeRecord) {
  // A wrong kind is not repaired the way a number out of range is: one bad value throws for the
  // whole record. This covers a number given as text, a flag given as 1 and a theme without
  // colours. In the last row both elements are well formed, but one is a saved scheme and the
  // other a full theme.
  for (
      std::string_view json : {
          R"({"appearance":"Sepia"})",
          R"({"fontSize":"14"})",
          R"({"columns":true})",
          R"({"vim":1})",
          R"({"leaderKeys":{"newChat":1}})",
          R"({"theme":"dark"})",
          R"({"theme":{"background":1}})",
          // One malformed element, or the two forms mixed, spoil the list.
          R"({"themes":[{"id":"a","name":"A"}]})",
          R"({"themes":[{"id":"a","name":"A","colors":{"background":"#000000","foreground":"#ffffff"}},
                         {"id":"slate","name":"Slate","dark":true,"ground":"#191c20","text":"#dce2e8",
                          "accent":"#cbb6e6","second":"#8acfd6","trouble":"#ebb0aa","addition":"#a1cea9"}]})",
      }) {
    SCOPED_TRACE(json);
    EXPECT_THROW(decoded(json), JSONError);
  }
}

TEST(PreferencesTest, SavedSchemesConvertAndOnesThatNoLongerConvertAreDropped) {
  // Three saved schemes go in: dark, one that does not convert, and light. The middle one is left
  // out without failing the list, so "paper" ends up at index 1.
  const Preferences p =
      decoded(std::string(R"({"themes":[)") + R"({"id":"harbor","name":"Harbor","colors":)" +
              std::string(darkScheme) + "}," + R"({"id":"mud","name":"Mud","colors":)" +
              std::string(similarScheme) + "}," + R"({"id":"paper","name":"Paper","colors":)" +
              std::string(lightScheme) + "}]}");
  ASSERT_EQ(p.themes.size(), 2u);
  EXPECT_EQ(p.themes[0].id, "harbor");
  EXPECT_EQ(p.themes[0].name, "Harbor");
  // The scheme has no key for dark or light; the answer comes from its colours.
  EXPECT_TRUE(p.themes[0].dark);
  EXPECT_EQ(p.themes[0].ground, *RGB::fromText("#101010"));
  EXPECT_EQ(p.themes[1].id, "paper");
  EXPECT_FALSE(p.themes[1].dark);
  // Reading a theme list does not choose a theme.
  EXPECT_EQ(p.lightTheme, "");
  EXPECT_EQ(p.darkTheme, "");
}

TEST(PreferencesTest, ALegacyThemeBecomesTheChoiceOfItsAppearance) {
  struct Case {
    std::string json;
    std::string light, dark;
    std::size_t themes;
  };
  const std::string dark(darkScheme), light(lightScheme);
  // The converted theme always gets the id "imported-theme" and becomes the choice for dark or
  // light, whichever it is. In the fourth row that id was the light choice, but the theme now
  // under it is dark, so the light choice is emptied and the dark one set.
  for (const Case& c : {
           Case{R"({"theme":)" + dark + "}", "", "imported-theme", 1},
           Case{R"({"theme":)" + light + "}", "imported-theme", "", 1},
           // It wins over the stored choice of its appearance; the other choice stays.
           Case{R"({"lightTheme":"bone","darkTheme":"onyx","theme":)" + dark + "}", "bone",
                "imported-theme", 1},
           Case{R"({"lightTheme":"imported-theme","theme":)" + dark + "}", "", "imported-theme", 1},
           // One that no longer converts is dropped and changes nothing.
           Case{R"({"darkTheme":"onyx","theme":)" + std::string(similarScheme) + "}", "", "onyx",
                0},
       }) {
    SCOPED_TRACE(c.json);
    const Preferences p = decoded(c.json);
    EXPECT_EQ(p.lightTheme, c.light);
    EXPECT_EQ(p.darkTheme, c.dark);
    ASSERT_EQ(p.themes.size(), c.themes);
    // A dropped scheme leaves the list empty, and back() on an empty vector is not allowed.
    if (c.themes) {
      EXPECT_EQ(p.themes.back().id, "imported-theme");
      // The scheme's own name, else the hint.
      EXPECT_EQ(p.themes.back().name,
                c.json.find("Harbor") != std::string::npos ? "Harbor" : "Imported theme");
    }
  }
}

TEST(PreferencesTest, ARecordReadsBackAsWrittenAndOlderFormsAreNeverWritten) {
  Preferences p;
  // The empty string for "search" is a value of its own and has to survive the round trip, rather
  // than read as a missing key.
  p.leaderKeys = {{"newChat", "N"}, {"search", ""}};
  p.family = "Serif";
  p.themes = {Theme::slate()};
  p.darkTheme = "slate";
  p.appearance = ThemeAppearance::dark;
  p.vim = true;
  p.titlebarGlass = 0.55;
  EXPECT_EQ(decoded(encodeJSON(p)), p);

  // Out of range in memory: written as it is, read back within the limits.
  p.columns = 500;
  // Limits apply on reading, not on writing. The record is therefore no longer equal to what is
  // read back, and the text and the values are checked apart: 500 is written and comes back as
  // 180, while 4 comes back as 9.
  p.fontSize = 4;
  const std::string written = encodeJSON(p);
  EXPECT_NE(written.find(R"("columns":500)"), std::string::npos);
  const Preferences back = decoded(written);
  EXPECT_EQ(back.columns, 180);
  EXPECT_EQ(back.fontSize, 9);

  // A record read from older forms writes the current ones only, keeping what it does not know.
  const Preferences legacy = decoded(R"({"size":20,"pitch":4,"future":{"a":[1]},"theme":)" +
                                     std::string(darkScheme) + "}");
  // The old text has size, pitch and theme. What they meant has to come out under current keys,
  // here as one entry in themes, while "future" is passed through untouched.
  const JSONValue rewritten = parseJSON(encodeJSON(legacy));
  for (const char* gone : {"size", "pitch", "theme"}) {
    EXPECT_FALSE(rewritten.object()->contains(gone)) << gone;
  }
  EXPECT_EQ(*rewritten.object()->find("future"), parseJSON(R"({"a":[1]})"));
  EXPECT_EQ(rewritten.object()->find("themes")->array()->size(), 1u);
  // Writing and reading once more must change nothing, so converting a record a second time is
  // harmless to its sizes, themes and unknown keys.
  EXPECT_EQ(decoded(encodeJSON(legacy)), legacy);
}

TEST(PreferencesTest, InsertingAThemeMovesItToTheEndAndChoosesIt) {
  Preferences p;
  // Copies of built-in themes under ids of their own. Slate is dark and linen is light, which
  // decides the choice that inserting each of them sets.
  Theme night = Theme::slate();
  night.id = "night";
  Theme paper = Theme::linen();
  paper.id = "paper";
  p.insertTheme(night);
  p.insertTheme(paper);
  EXPECT_EQ(p.darkTheme, "night");
  EXPECT_EQ(p.lightTheme, "paper");

  // The same id again, now light: moved to the end, chosen for light, no longer for dark.
  Theme nightLight = paper;
  nightLight.id = "night";
  p.insertTheme(nightLight);
  // The count stays at two because a theme with an id already in the list replaces the old entry.
  ASSERT_EQ(p.themes.size(), 2u);
  EXPECT_EQ(p.themes[0].id, "paper");
  EXPECT_EQ(p.themes[1], nightLight);
  EXPECT_EQ(p.lightTheme, "night");
  EXPECT_EQ(p.darkTheme, "");
}

TEST(PreferencesTest, RemovingAThemeClearsItsChoiceUnlessABuiltInThemeKeepsTheId) {
  Preferences p;
  Theme paper = Theme::linen();
  paper.id = "paper";
  Theme bone = Theme::bundled()[0]; // a built-in light theme of the same id
  bone.name = "My Bone";
  p.insertTheme(paper);
  // Inserted second, so it takes the light choice over from "paper".
  p.insertTheme(bone);
  EXPECT_EQ(p.lightTheme, "bone");

  // A theme that differs in any field from every stored one changes nothing.
  Theme other = bone;
  other.name = "Another";
  Preferences before = p;
  p.removeTheme(other);
  EXPECT_EQ(p, before);

  p.removeTheme(bone);
  EXPECT_EQ(p.themes.size(), 1u);
  // The user's copy is gone, but the id still names the built-in theme, so the choice can stand.
  EXPECT_EQ(p.lightTheme, "bone");

  // The choice has to be set by hand, since inserting "bone" took it away. No built-in theme has
  // the id "paper", so this time removing the theme empties the choice.
  p.lightTheme = "paper";
  p.removeTheme(paper);
  EXPECT_TRUE(p.themes.empty());
  EXPECT_EQ(p.lightTheme, "");
}

TEST(PanelTest, APanelIsKnownByItsId) {
  OfferedTool search{.server = "files", .tool = MCPTool{.name = "search"}, .alias = "files_search"};
  EXPECT_EQ(Panel{Panel::Collect{"m1"}}.id(), "collect-m1");
  EXPECT_EQ(Panel{Panel::ManualTool{search}}.id(), "files/search");
  EXPECT_EQ(Panel{Panel::ShareGist{}}.id(), "shareGist");
  EXPECT_EQ(Panel{Panel::InstructionLibrary{}}.id(), "instructionLibrary");
  OfferedTool renamed = search;
  renamed.alias = "other";
  // The id of a tool panel is made of server and tool name, "files/search". The alias plays no
  // part in it, so two panels that differ only there count as the same.
  EXPECT_EQ(Panel{Panel::ManualTool{search}}, Panel{Panel::ManualTool{renamed}});
}

// What older builds and hand edits leave in a library must not keep it from opening.
TEST(PreferencesOpeningTest, ALibraryWithOlderOrDamagedPreferencesOpensWithWhatTheyHold) {
  // Built by hand because this is a plain TEST without a fixture class. The damaged record must be
  // stored before start(), which reads it.
  testing::WorkspaceFixture fixture;
  fixture.library->storeSetting(
      "preferences",
      std::string(R"({"fontSize":null,"notify":null,"leaderKeys":null,"vim":true,"columns":500,)") +
          R"("inspectorWidth":20,)" +
          R"("titlebarGlass":3,"future":{"pane":"split"},"themes":[{"id":"harbor","name":"Harbor","colors":)" +
          std::string(darkScheme) + R"(}],"darkTheme":"harbor"})");
  std::shared_ptr<Workspace> workspace = fixture.start();
  const Preferences& p = workspace->store().prefs().get();
  // The null size, notify and leader keys fall back to defaults. The numbers are pulled to their
  // limits: 500 columns to 180, a width of 20 to 200 and a glass of 3 to 1.
  EXPECT_EQ(p.fontSize, 14);
  EXPECT_TRUE(p.notify);
  EXPECT_TRUE(p.leaderKeys.empty());
  EXPECT_TRUE(p.vim);
  EXPECT_EQ(p.columns, 180);
  EXPECT_EQ(p.inspectorWidth, 200);
  EXPECT_EQ(p.titlebarGlass, 1);
  ASSERT_EQ(p.themes.size(), 1u);
  EXPECT_EQ(p.themes[0].id, "harbor");
  // The saved choice still finds its theme, because converting a scheme from the list keeps its
  // id.
  EXPECT_EQ(p.darkTheme, "harbor");
  // The opening carried the converted theme over into the theme settings that travel.
  EXPECT_EQ(ThemeStore(workspace->store().library()).themeSettings().themes, p.themes);
  // The key of a newer build is still there.
  EXPECT_EQ(
      *parseJSON(*workspace->store().library().settingText("preferences")).object()->find("future"),
      parseJSON(R"({"pane":"split"})"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
