/*
 * Checks how theme settings are encoded, how a theme is chosen from them, and how saving them
 * turns into fields that other devices can receive. A save compares the new settings with the
 * stored ones, then writes the setting and one shared field for each theme, choice or appearance
 * that changed. The appearance field has two parts, mode and reading style, each with its own
 * stamp of revision and author, so that changes made on two devices can be merged part by part.
 * Tests look at the shared_field table directly, and often empty it between saves to see one
 * save's fields alone.
 */
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Rendering/ThemeSettings.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "tests/Fields/FieldExchangeSupport.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

// Starts from a complete built-in theme, so only id, name and ground need to be given and the
// light or dark flag matches the other colours.
Theme imported(std::string id, std::string name, bool dark, std::uint32_t ground) {
  Theme theme = dark ? Theme::slate() : Theme::linen();
  theme.id = std::move(id);
  theme.name = std::move(name);
  theme.ground = RGB::fromHex(ground);
  return theme;
}

class ThemeSettingsTest : public ::testing::Test {
 protected:
  // Opened without a path, and new for each test, so no stored settings carry over.
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  // Every stored field as "kind subject", in the order written.
  std::vector<std::string> fields() {
    std::vector<std::string> result;
    for (const SQLRow& row :
         library->query("SELECT kind,subject FROM shared_field ORDER BY rowid")) {
      // A NULL column reads as an empty string.
      result.push_back(row.at(0).value_or("") + " " + row.at(1).value_or(""));
    }
    return result;
  }
  SharedValue::Appearance appearance() {
    // There is a single appearance field, with the same word as kind and subject.
    auto field = FieldStore(*library).field("appearance", "appearance");
    EXPECT_TRUE(field);
    const auto* value = field ? field->value.get<SharedValue::Appearance>() : nullptr;
    // A missing field has already been recorded as a failure above; the default value lets the
    // calling test go on without a null dereference.
    return value ? *value : SharedValue::Appearance{};
  }
  // Saves, then forgets the fields written so far, so the next save's fields stand alone.
  void saveAndClear(const ThemeSettings& settings) {
    ThemeStore(*library).saveThemeSettings(settings);
    // The appearance field is spared because later saves build on the stamps stored in it.
    library->query("DELETE FROM shared_field WHERE kind!='appearance'");
  }

  const Theme dawn = imported("dawn", "Dawn", false, 0xfafafa);
  const Theme dusk = imported("dusk", "Dusk", true, 0x101010);
  const ReadingStyle reading{.family = "Charter", .size = 17, .lineHeight = 1.6};
};

TEST_F(ThemeSettingsTest, DefaultsWhenNothingIsStored) {
  ThemeSettings settings = ThemeStore(*library).themeSettings();
  // Nothing stored reads as the default settings, not as an error.
  EXPECT_EQ(settings, ThemeSettings{});
  EXPECT_TRUE(settings.themes.empty());
  EXPECT_EQ(settings.appearance, ThemeAppearance::system);
  EXPECT_FALSE(settings.reading);
  // Both choices are empty by default, so resolved falls back to the stock theme of the appearance
  // while selectedTheme stays empty.
  EXPECT_EQ(settings.resolved(false).name, "Linen");
  EXPECT_EQ(settings.resolved(true).name, "Rose Pine Moon");
  EXPECT_FALSE(settings.selectedTheme(false));
}

TEST_F(ThemeSettingsTest, JSONRoundTripAndRefusals) {
  ThemeSettings settings{.themes = {dawn, dusk},
                         .lightTheme = "dawn",
                         .darkTheme = "slate",
                         .appearance = ThemeAppearance::dark,
                         .reading = reading};
  // "slate" names a built-in theme that is not in the list; the choice is kept as plain text and
  // needs no matching entry.
  EXPECT_EQ(decodeJSON<ThemeSettings>(encodeJSON(settings)), settings);
  settings.reading.reset();
  std::string json = encodeJSON(settings);
  // An absent reading style leaves its key out instead of writing null.
  EXPECT_EQ(json.find("reading"), std::string::npos);
  EXPECT_EQ(decodeJSON<ThemeSettings>(json), settings);

  // In turn: an unknown mode, a mode in the wrong letter case, a missing darkTheme key, and a
  // theme that lacks its required members.
  for (const char* bad : {
           R"({"themes":[],"lightTheme":"","darkTheme":"","appearance":"Sepia"})",
           R"({"themes":[],"lightTheme":"","darkTheme":"","appearance":"dark"})",
           R"({"themes":[],"lightTheme":"","appearance":"Dark"})",
           R"({"themes":[{"id":"x"}],"lightTheme":"","darkTheme":"","appearance":"Dark"})",
       }) {
    EXPECT_THROW(decodeJSON<ThemeSettings>(bad), JSONError) << bad;
  }
}

TEST_F(ThemeSettingsTest, SelectingATheme) {
  // Shares its id with the built-in Bone, to show that an imported theme is found before a
  // built-in one.
  Theme bone = imported("bone", "My Bone", false, 0xeeeeee);
  ThemeSettings settings{.themes = {dawn, bone, dusk}, .lightTheme = "bone", .darkTheme = "dusk"};
  EXPECT_EQ(settings.selectedTheme(false), bone);
  EXPECT_EQ(settings.selectedTheme(true), dusk);
  settings.themes = {dawn};
  EXPECT_EQ(settings.selectedTheme(false)->name, "Bone"); // the built-in theme of that id
  // No theme, imported or built-in, has the id "dusk" now, so resolved uses the stock dark theme.
  EXPECT_FALSE(settings.selectedTheme(true));
  EXPECT_EQ(settings.resolved(true), Theme::rosePineMoon());
  // An identifier of the other appearance selects nothing.
  settings.darkTheme = "dawn";
  // One imported and one built-in theme are each put on the wrong side: dawn is light, onyx is
  // dark.
  settings.lightTheme = "onyx";
  EXPECT_FALSE(settings.selectedTheme(true));
  EXPECT_FALSE(settings.selectedTheme(false));
  EXPECT_EQ(settings.resolved(false), Theme::linen());
}

TEST_F(ThemeSettingsTest, SavingRecordsWhatChanged) {
  ThemeSettings settings{.themes = {dawn, dusk}, .lightTheme = "dawn"};
  ThemeStore(*library).saveThemeSettings(settings);
  // Themes come first in list order, then the choice. The dark choice and the appearance equal
  // their defaults and so get no field.
  EXPECT_THAT(fields(), ::testing::ElementsAre("theme dawn", "theme dusk", "themeChoice light"));
  EXPECT_EQ(ThemeStore(*library).themeSettings(), settings);
  auto stored = FieldStore(*library).field("theme", "dusk");
  ASSERT_TRUE(stored);
  // The field carries the whole theme, not just the members that differ.
  EXPECT_EQ(stored->value, SharedValue(SharedValue::Theme{dusk}));
  EXPECT_EQ(stored->author, library->replicaID());
  library->query("DELETE FROM shared_field");

  // Reordering rewrites only the setting.
  const std::int64_t before = library->localSettingChanges();
  settings.themes = {dusk, dawn};
  ThemeStore(*library).saveThemeSettings(settings);
  EXPECT_TRUE(fields().empty());
  // Exactly one more local change: the setting is written once, although no field records the new
  // order.
  EXPECT_EQ(library->localSettingChanges(), before + 1);
  EXPECT_EQ(ThemeStore(*library).themeSettings(), settings);

  settings.darkTheme = "dusk";
  ThemeStore(*library).saveThemeSettings(settings);
  EXPECT_THAT(fields(), ::testing::ElementsAre("themeChoice dark"));
  library->query("DELETE FROM shared_field");

  // Removing a theme records its removal and leaves the choice that named it.
  settings.themes.erase(settings.themes.begin());
  ThemeStore(*library).saveThemeSettings(settings);
  EXPECT_THAT(fields(), ::testing::ElementsAre("theme dusk"));
  // An empty theme value marks the removal. The field itself stays in the table, which is how the
  // removal can reach other devices.
  EXPECT_EQ(FieldStore(*library).field("theme", "dusk")->value, SharedValue(SharedValue::Theme{}));
  EXPECT_EQ(ThemeStore(*library).themeSettings().darkTheme, "dusk");
  // The choice still says "dusk" but finds no theme, so it takes effect again if such a theme
  // returns.
  EXPECT_FALSE(ThemeStore(*library).themeSettings().selectedTheme(true));
}

TEST_F(ThemeSettingsTest, OneChangedColourRecordsOneField) {
  ThemeSettings settings{.themes = {dawn, dusk}};
  saveAndClear(settings);
  // Only the second theme differs from the stored list, so the field for dawn must not be written
  // again.
  settings.themes[1].accent = RGB::fromHex(0x123456);
  ThemeStore(*library).saveThemeSettings(settings);
  EXPECT_THAT(fields(), ::testing::ElementsAre("theme dusk"));
}

TEST_F(ThemeSettingsTest, EqualSettingsWriteNothing) {
  const std::int64_t before = library->localSettingChanges();
  ThemeStore(*library).saveThemeSettings(ThemeSettings{});
  // Settings equal to the defaults do not even create the setting.
  EXPECT_FALSE(library->settingText("themeSettings"));
  // Settings that arrived with a repeated identifier are not refused while unchanged.
  ThemeSettings received{.themes = {dawn, dawn}};
  // Stored directly, past the check for repeated identifiers that a changed save goes through.
  library->storeSetting("themeSettings", encodeJSON(received));
  const std::int64_t stored = library->localSettingChanges();
  ThemeStore(*library).saveThemeSettings(received);
  EXPECT_TRUE(fields().empty());
  EXPECT_EQ(library->localSettingChanges(), stored);
  // The one change counted is the direct storeSetting call; the save after it added none.
  EXPECT_EQ(stored, before + 1);
}

TEST_F(ThemeSettingsTest, InvalidIdentifiersChangeNothing) {
  ThemeStore(*library).saveThemeSettings(ThemeSettings{.themes = {dawn}});
  library->query("DELETE FROM shared_field");
  const std::string before = *library->settingText("themeSettings");
  // An empty id is as invalid as a repeated one.
  Theme unnamed = dusk;
  unnamed.id.clear();
  for (const auto& themes : {std::vector<Theme>{dawn, dusk, dawn}, std::vector<Theme>{unnamed}}) {
    // The choice and the reading style change too, so fields written before the identifiers were
    // checked would show up below.
    ThemeSettings settings{.themes = themes, .darkTheme = "dusk", .reading = reading};
    EXPECT_EQ(messageOf([&] { ThemeStore(*library).saveThemeSettings(settings); }),
              "Invalid theme IDs");
    EXPECT_TRUE(fields().empty());
    EXPECT_EQ(*library->settingText("themeSettings"), before);
  }
  // Inside the caller's transaction the failure reaches the caller, whose rollback decides.
  EXPECT_THROW(library->transaction([&] {
    ThemeStore(*library).saveThemeSettings(ThemeSettings{.themes = {dawn}, .lightTheme = "dawn"});
    ThemeStore(*library).saveThemeSettings(ThemeSettings{.themes = {dusk, dusk}});
  }),
               AppError);
  EXPECT_TRUE(fields().empty());
  EXPECT_EQ(*library->settingText("themeSettings"), before);
}

TEST_F(ThemeSettingsTest, AnUnreadableStoredValueFailsTheSave) {
  // The mode is unknown and keys are missing. A save needs the stored value for its comparison, so
  // it fails with the same error as a read and does not overwrite the text.
  library->storeSetting("themeSettings", R"({"themes":[],"appearance":"Sepia"})");
  EXPECT_THROW((void)ThemeStore(*library).themeSettings(), JSONError);
  EXPECT_THROW(ThemeStore(*library).saveThemeSettings(ThemeSettings{.lightTheme = "bone"}),
               JSONError);
  EXPECT_TRUE(fields().empty());
}

TEST_F(ThemeSettingsTest, AppearanceRevisions) {
  const std::string me = library->replicaID();
  // The first change of the mode, with a reading style: both parts stamped (1, me).
  ThemeStore(*library).saveThemeSettings({.appearance = ThemeAppearance::dark, .reading = reading});
  SharedValue::Appearance first = appearance();
  EXPECT_EQ(first.mode, ThemeAppearance::dark);
  EXPECT_EQ(first.reading, reading);
  // A stamp is the revision at which a part last changed and the replica that changed it.
  EXPECT_EQ(first.modeRevision, (AppearanceRevision{1, me}));
  EXPECT_EQ(first.readingRevision, (AppearanceRevision{1, me}));
  EXPECT_EQ(FieldStore(*library).field("appearance", "appearance")->revision, 1);

  // Only the mode changes: the reading keeps its stamp, the mode takes the next revision.
  ThemeStore(*library).saveThemeSettings(
      {.appearance = ThemeAppearance::light, .reading = reading});
  SharedValue::Appearance second = appearance();
  // The field goes from revision 1 to 2; only the part that differs takes the new number.
  EXPECT_EQ(second.modeRevision, (AppearanceRevision{2, me}));
  EXPECT_EQ(second.readingRevision, (AppearanceRevision{1, me}));

  // Only the reading changes; dropping it is a change of its own, stamped like any other.
  ReadingStyle larger = reading;
  larger.size = 20;
  ThemeStore(*library).saveThemeSettings({.appearance = ThemeAppearance::light, .reading = larger});
  EXPECT_EQ(appearance().modeRevision, (AppearanceRevision{2, me}));
  EXPECT_EQ(appearance().readingRevision, (AppearanceRevision{3, me}));
  // Leaving out .reading means no reading style, which differs from the stored one and therefore
  // counts as a removal.
  ThemeStore(*library).saveThemeSettings({.appearance = ThemeAppearance::light});
  EXPECT_FALSE(appearance().reading);
  // The stamps so far: mode 1, 2, 2, 2 and reading 1, 1, 3, 4. Both parts draw on one sequence of
  // field revisions, which is why the reading skips 2.
  EXPECT_EQ(appearance().readingRevision, (AppearanceRevision{4, me}));
  EXPECT_EQ(appearance().modeRevision, (AppearanceRevision{2, me}));
  // A later mode change keeps the removal's stamp.
  ThemeStore(*library).saveThemeSettings({.appearance = ThemeAppearance::dark});
  EXPECT_FALSE(appearance().reading);
  // The stamp outlives the value it belonged to; without it, a device could not tell a removal
  // from a style that was never set.
  EXPECT_EQ(appearance().readingRevision, (AppearanceRevision{4, me}));
}

TEST_F(ThemeSettingsTest, AppearanceRevisionsWithoutAStoredField) {
  // Only the reading style changes: the mode part is stamped (0, "").
  ThemeStore(*library).saveThemeSettings({.reading = reading});
  // Revision 0 with no author says that this device never set the mode, so the part gives way to a
  // mode another device has stamped.
  EXPECT_EQ(appearance().modeRevision, (AppearanceRevision{0, ""}));
  EXPECT_EQ(appearance().readingRevision, (AppearanceRevision{1, library->replicaID()}));

  // A stored appearance without stamps lends its own revision and author to the unchanged part.
  library->query("DELETE FROM shared_field");
  // The field has revision 7, but neither part carries a stamp of its own.
  FieldStore(*library).storeField(
      SharedField{.subject = "appearance",
                  .value =
                      SharedValue::Appearance{.mode = ThemeAppearance::system, .reading = reading},
                  .revision = 7,
                  .author = "peer"},
      false);
  ThemeStore(*library).saveThemeSettings({.appearance = ThemeAppearance::dark, .reading = reading});
  // The changed part takes 7 + 1 = 8 under this replica's id; the reading keeps 7 and "peer", so
  // this device does not claim a style it did not set.
  EXPECT_EQ(appearance().modeRevision, (AppearanceRevision{8, library->replicaID()}));
  EXPECT_EQ(appearance().readingRevision, (AppearanceRevision{7, "peer"}));
}

TEST_F(ThemeSettingsTest, AnotherDeviceReceivesTheSameSettings) {
  auto other = Library::open(std::nullopt);
  ThemeSettings settings{.themes = {dawn, dusk},
                         .lightTheme = "dawn",
                         .darkTheme = "slate",
                         .appearance = ThemeAppearance::dark,
                         .reading = reading};
  ThemeStore(*library).saveThemeSettings(settings);
  // Handing over each pending field by hand takes the place of a real transport.
  for (const SharedField& field : FieldStore(*library).pendingFields(-1))
    testing::deliver(*other, field);
  EXPECT_EQ(ThemeStore(*other).themeSettings(), settings);

  // This save removes a theme, a choice and the reading style, while the dark choice and the mode
  // stay.
  settings.themes = {dusk};
  settings.lightTheme = "";
  settings.reading.reset();
  // Must come before the next save, or that save's fields would be acknowledged without having
  // been delivered.
  FieldStore(*library).acknowledgeFields(FieldStore(*library).pendingFields(-1));
  ThemeStore(*library).saveThemeSettings(settings);
  for (const SharedField& field : FieldStore(*library).pendingFields(-1))
    testing::deliver(*other, field);
  EXPECT_EQ(ThemeStore(*other).themeSettings(), settings);
}

// Each device keeps what the other last did: a removed reading style stays removed on every device,
// and a device that never had one does not erase the style another device sets.
TEST_F(ThemeSettingsTest, ReadingStyleRemovalsReachEveryDevice) {
  auto other = Library::open(std::nullopt);
  auto exchange = [&] {
    // Both lists are taken before anything is delivered, so neither device sends back in the same
    // round what it has just received.
    const auto mine = FieldStore(*library).pendingFields(-1);
    const auto theirs = FieldStore(*other).pendingFields(-1);
    for (const SharedField& field : mine) testing::deliver(*other, field);
    for (const SharedField& field : theirs) testing::deliver(*library, field);
    // Just the lists taken at the start are acknowledged; a field that changes during delivery is
    // left for the next round.
    FieldStore(*library).acknowledgeFields(mine);
    FieldStore(*other).acknowledgeFields(theirs);
  };
  // The other device only changes its mode; this one sets a reading style. Both keep the style.
  ThemeStore(*other).saveThemeSettings({.appearance = ThemeAppearance::light});
  ThemeStore(*library).saveThemeSettings({.reading = reading});
  exchange();
  exchange();
  // The style carries a stamp of this device, while the other device's reading part has revision 0
  // and cannot erase it.
  EXPECT_EQ(ThemeStore(*library).themeSettings().reading, reading);
  EXPECT_EQ(ThemeStore(*other).themeSettings().reading, reading);
  // Only the other device stamped a mode, so its light mode wins on both.
  EXPECT_EQ(ThemeStore(*library).themeSettings().appearance,
            ThemeStore(*other).themeSettings().appearance);

  // The other device removes it; this one has it still and changes only its mode.
  ThemeSettings removed = ThemeStore(*other).themeSettings();
  removed.reading.reset();
  // From here to the exchange the two devices change different parts without knowing of each
  // other.
  ThemeStore(*other).saveThemeSettings(removed);
  ThemeSettings darker = ThemeStore(*library).themeSettings();
  darker.appearance = ThemeAppearance::dark;
  ThemeStore(*library).saveThemeSettings(darker);
  exchange();
  exchange();
  // Both changes survive on both devices. If the newer field replaced the older one whole, either
  // the removal or the dark mode would be lost.
  for (Library* device : {library.get(), other.get()}) {
    EXPECT_FALSE(ThemeStore(*device).themeSettings().reading);
    EXPECT_EQ(ThemeStore(*device).themeSettings().appearance, ThemeAppearance::dark);
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
