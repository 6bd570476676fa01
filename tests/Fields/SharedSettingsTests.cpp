/*
 * Makes local changes through SharedSettings and checks both what is saved on this device and
 * which shared fields are recorded for the others. A test usually acts, lists the pending fields
 * with recorded() and reads their payloads with value(); forgetRecorded() acknowledges them in
 * between, so that the next step shows only its own effects. Chats and messages are inserted with
 * plain SQL so that the setup records no fields. Later tests cover answers worked out from stored
 * state, such as the recipe for a new chat or the place to reopen.
 */
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class SharedSettingsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  // Bypasses ChatStore, so the row has a title but no title field exists. The title source test
  // depends on that difference.
  void addChat(const std::string& id) {
    library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,'New chat','root',0)",
                   {id});
  }
  // Without a parent the message is a root of its chat.
  void addMessage(const std::string& id, const std::string& chat,
                  const std::optional<std::string>& parent = std::nullopt) {
    library->query("INSERT INTO message(id,chat,parent,role,body,model,instruction,state,error) "
                   "VALUES(?,?,?,'user','hi','',NULL,'complete','')",
                   {id, chat, parent});
  }
  // Returns "(none)" both when no row matches and when the first column is NULL, so a test that
  // must tell the two apart needs another query.
  std::string one(const std::string& sql, const SQLArguments& arguments = {}) {
    SQLRows rows = library->query(sql, arguments);
    if (rows.empty() || !rows.front().front()) return "(none)";
    return *rows.front().front();
  }
  // "kind subject" of every field recorded on this device, oldest write first.
  std::vector<std::string> recorded() {
    std::vector<std::string> names;
    // Acknowledged fields are no longer pending, and neither are those stored with publishing off,
    // such as one from a peer. The result is therefore what this device has recorded since the
    // last forgetRecorded().
    for (const SharedField& field : FieldStore(*library).pendingFields(-1)) {
      names.push_back(std::string(field.value.kind()) + " " + field.subject);
    }
    return names;
  }
  // Only the pending mark goes away. The fields stay stored, so value() still finds them and later
  // saves still have something to compare with.
  void forgetRecorded() {
    FieldStore(*library).acknowledgeFields(FieldStore(*library).pendingFields(-1));
  }
  // No result means that no such field is stored. A withdrawn item still has a field, whose
  // payload is empty.
  std::optional<SharedValue> value(std::string_view kind, std::string_view subject) {
    auto field = FieldStore(*library).field(kind, subject);
    if (!field) return std::nullopt;
    return field->value;
  }
};

using Names = std::vector<std::string>;

// The name is derived from the ID, so two instructions with the same ID can differ only in their
// body.
Instruction instruction(std::string id, std::string body) {
  return Instruction{.id = id, .name = "Name " + id, .body = std::move(body)};
}

// ---- Favourites and instructions ---------------------------------------------------------------

TEST_F(SharedSettingsTest, FavouritesRecordTheirOrderAndEachChangeOfMembership) {
  SharedSettings(*library).saveFavorites({"a", "b", "c"});
  forgetRecorded();

  // The same three favorites in another order: membership has not changed, so the order is the
  // only field recorded.
  SharedSettings(*library).saveFavorites({"c", "a", "b"});
  EXPECT_EQ(recorded(), Names{"listOrder favorites"});
  EXPECT_EQ(value("listOrder", "favorites"), SharedValue(SharedValue::ListOrder{{"c", "a", "b"}}));
  forgetRecorded();

  // Compared with {"c","a","b"}, "a" has left and "d" has joined. Each gets its own field besides
  // the new order, while "b" and "c" get none.
  SharedSettings(*library).saveFavorites({"c", "d", "b"});
  EXPECT_EQ(recorded(), (Names{"listOrder favorites", "favorite a", "favorite d"}));
  EXPECT_EQ(value("favorite", "a"), SharedValue(SharedValue::Favorite{false}));
  EXPECT_EQ(value("favorite", "d"), SharedValue(SharedValue::Favorite{true}));
  EXPECT_EQ(library->setting<Names>("favorites", {}), (Names{"c", "d", "b"}));
  forgetRecorded();

  // Saving an identical list must record nothing, or every save would cause needless traffic
  // between devices.
  SharedSettings(*library).saveFavorites({"c", "d", "b"});
  EXPECT_TRUE(recorded().empty());
}

TEST_F(SharedSettingsTest, InstructionsSendOnlyWhatChanged) {
  SharedSettings(*library).saveInstructions(
      {instruction("1", "one"), instruction("2", "two"), instruction("3", "three")});
  EXPECT_EQ(recorded(),
            (Names{"listOrder instructions", "instruction 1", "instruction 2", "instruction 3"}));
  forgetRecorded();

  // Only the body of "2" differs and the IDs keep their order, so no order field is recorded.
  SharedSettings(*library).saveInstructions(
      {instruction("1", "one"), instruction("2", "two, edited"), instruction("3", "three")});
  EXPECT_EQ(recorded(), Names{"instruction 2"});
  EXPECT_EQ(value("instruction", "2"),
            SharedValue(SharedValue::Instruction{instruction("2", "two, edited")}));
  forgetRecorded();

  // This save removes "2" and swaps the other two. The swap is covered by the order field alone,
  // since the contents of "1" and "3" are unchanged.
  SharedSettings(*library).saveInstructions({instruction("3", "three"), instruction("1", "one")});
  EXPECT_EQ(recorded(), (Names{"listOrder instructions", "instruction 2"}));
  // Removal is recorded as an instruction without a payload, so that other devices learn of it.
  EXPECT_EQ(value("instruction", "2"), SharedValue(SharedValue::Instruction{std::nullopt}));
  EXPECT_EQ(library->setting<std::vector<Instruction>>("instructions", {}),
            (std::vector<Instruction>{instruction("3", "three"), instruction("1", "one")}));
}

TEST_F(SharedSettingsTest, ASaveThatFailsLeavesNeitherSettingNorField) {
  // An object where a list belongs makes the save throw. Setting and field have to be written
  // together or not at all, so the old text must survive and nothing may be pending.
  library->query("INSERT INTO setting(key,value) VALUES('favorites','{\"not\":\"a list\"}')");
  EXPECT_ANY_THROW(SharedSettings(*library).saveFavorites({"a"}));
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(one("SELECT value FROM setting WHERE key='favorites'"), "{\"not\":\"a list\"}");
}

TEST_F(SharedSettingsTest, ItemsFollowTheSharedOrderWithTheRestLastByKey) {
  struct Item {
    std::string id;
    int payload;
  };
  auto ids = [](const std::vector<Item>& items) {
    Names names;
    for (const Item& item : items) names.push_back(item.id);
    return names;
  };
  // "d" stands before "b" and "c" on purpose, so that input order and key order can be told apart.
  const std::vector<Item> items{{"a", 1}, {"d", 2}, {"b", 3}, {"c", 4}};
  auto key = [](const Item& item) { return item.id; };

  // With no order recorded the items come back as they were given, not sorted by key.
  EXPECT_EQ(ids(SharedSettings(*library).ordered(items, "favorites", key)),
            (Names{"a", "d", "b", "c"}));
  // The order names "b" and "a", which come first. The remaining "d" and "c" follow sorted by key,
  // so "c" now precedes "d" although the input had them the other way round.
  SharedSettings(*library).recordOrder({"b", "a"}, "favorites");
  EXPECT_EQ(ids(SharedSettings(*library).ordered(items, "favorites", key)),
            (Names{"b", "a", "c", "d"}));
  // Orders are kept per subject, so the one for favorites has no effect here.
  EXPECT_EQ(ids(SharedSettings(*library).ordered(items, "instructions", key)),
            (Names{"a", "d", "b", "c"}));
}

// ---- Recipes -----------------------------------------------------------------------------------

TEST_F(SharedSettingsTest, TheLastRecipeTravelsInItsNewChatForm) {
  Recipe recipe{.models = {"m/a"},
                .instructions = {instruction("1", "one")},
                .generation = Generation{.effort = "high", .outputTokenLimit = 100},
                .customInstruction = Instruction::custom("just this once")};
  SharedSettings(*library).saveLastRecipe(recipe);
  // Other devices receive the reduced form that forNewChat() returns, while the local setting
  // checked next keeps the recipe in full, including the custom instruction.
  EXPECT_EQ(value("recipeSeed", "recipeSeed"),
            SharedValue(SharedValue::RecipeSeed{recipe.forNewChat()}));
  EXPECT_EQ(library->setting<Recipe>("lastRecipe", {}), recipe);
}

TEST_F(SharedSettingsTest, ANewChatStartsWithTheCurrentVersionOfStillSavedInstructions) {
  EXPECT_EQ(SharedSettings(*library).defaultRecipe(), Recipe{});

  SharedSettings(*library).saveInstructions({instruction("1", "one"), instruction("2", "two")});
  SharedSettings(*library).saveLastRecipe(
      Recipe{.models = {"m/a"},
             .instructions = {instruction("2", "two"), instruction("1", "one")},
             .generation = Generation{.outputTokenLimit = 100}});
  // Sets up all three situations after the recipe was saved: "1" is deleted, "2" is edited and "3"
  // is new.
  SharedSettings(*library).saveInstructions(
      {instruction("2", "two, edited"), instruction("3", "three")});

  // Only "2" is left, with its edited text: "1" is no longer saved, and "3" was never part of the
  // recipe. The output limit of 100 is not carried into a new chat either.
  Recipe expected{.models = {"m/a"}, .instructions = {instruction("2", "two, edited")}};
  EXPECT_EQ(SharedSettings(*library).defaultRecipe(), expected);
  // A list passed in replaces the saved instructions as the source. An empty one therefore leaves
  // none, and one holding only "1" brings that instruction back in the given wording.
  EXPECT_EQ(SharedSettings(*library).defaultRecipe(std::vector<Instruction>{}).instructions,
            std::vector<Instruction>{});
  EXPECT_EQ(SharedSettings(*library)
                .defaultRecipe(std::vector<Instruction>{instruction("1", "one, given")})
                .instructions,
            std::vector<Instruction>{instruction("1", "one, given")});
}

// ---- Sending preferences -----------------------------------------------------------------------

TEST_F(SharedSettingsTest, LocalSendingPreferencesAreSharedOnceWhenTheyDifferFromTheDefaults) {
  using Preferences = SharedSettings::SendingPreferences;
  // Both values equal the defaults, so there is no choice worth sharing and nothing is recorded.
  EXPECT_EQ(
      SharedSettings(*library).migrateSendingPreferences(true, "voice/default", "voice/default"),
      (Preferences{true, "voice/default"}));
  EXPECT_TRUE(recorded().empty());

  EXPECT_EQ(
      SharedSettings(*library).migrateSendingPreferences(false, "voice/mine", "voice/default"),
      (Preferences{false, "voice/mine"}));
  EXPECT_EQ(recorded(), (Names{"autoTitle autoTitle", "voiceModel voiceModel"}));
  EXPECT_EQ(one("SELECT value FROM setting WHERE key='phoneAutoTitle'"), "false");
  EXPECT_EQ(one("SELECT value FROM setting WHERE key='phoneVoiceModel'"), "\"voice/mine\"");
  forgetRecorded();

  // Another device turned titles back on; this device's old choice no longer counts.
  FieldStore(*library).storeField(
      SharedField{1, "autoTitle", SharedValue::AutoTitle{true}, 9, "peer"}, false);
  // Shared fields now exist for both preferences and win over the arguments: true comes from the
  // peer and "voice/mine" from the earlier migration. Nothing new is recorded, so "voice/other"
  // never reaches another device.
  EXPECT_EQ(
      SharedSettings(*library).migrateSendingPreferences(false, "voice/other", "voice/default"),
      (Preferences{true, "voice/mine"}));
  EXPECT_TRUE(recorded().empty());
  // The arguments are only fallbacks, and both are ignored here because shared values are stored.
  EXPECT_EQ(SharedSettings(*library).sendingPreferences(false, "local"),
            (Preferences{true, "voice/mine"}));
}

// ---- The place shown on this computer ----------------------------------------------------------

TEST_F(SharedSettingsTest, TheRememberedPlaceIsOfferedOnlyWhileItCanBeShown) {
  EXPECT_EQ(SharedSettings(*library).desktopPlace(), std::nullopt);
  addChat("c");
  addMessage("root", "c");
  addMessage("reply", "c", "root");
  addChat("other");
  addMessage("elsewhere", "other");

  // A place without a message means the chat as a whole.
  SharedSettings(*library).rememberDesktopPlace("c", std::nullopt);
  EXPECT_EQ(SharedSettings(*library).desktopPlace(),
            (SharedValue::DesktopPlace{"c", std::nullopt}));
  SharedSettings(*library).rememberDesktopPlace("c", "reply");
  EXPECT_EQ(SharedSettings(*library).desktopPlace(), (SharedValue::DesktopPlace{"c", "reply"}));

  // The message exists but belongs to another chat, so the pair cannot be shown.
  SharedSettings(*library).rememberDesktopPlace("c", "elsewhere");
  EXPECT_EQ(SharedSettings(*library).desktopPlace(), std::nullopt);

  SharedSettings(*library).rememberDesktopPlace("c", "reply");
  // The pruned message is the parent of the remembered "reply", so a place also disappears when an
  // ancestor is hidden.
  FieldStore(*library).record(SharedValue::Branch{"c", true}, "root");
  EXPECT_EQ(SharedSettings(*library).desktopPlace(), std::nullopt);
  FieldStore(*library).record(SharedValue::Branch{"c", false}, "root");
  // The place returns without being remembered again, so being unavailable does not erase it.
  // Asserting this here also ensures that the next empty result is caused by the hidden tag alone.
  ASSERT_NE(SharedSettings(*library).desktopPlace(), std::nullopt);

  // The fourth value sets the hidden column, which hides every chat that carries the tag.
  library->query("INSERT INTO tag VALUES('t','Secret','secret',1,'')");
  library->query("INSERT INTO chat_tag VALUES('c','t')");
  EXPECT_EQ(SharedSettings(*library).desktopPlace(), std::nullopt);
  library->query("DELETE FROM chat_tag");
  ASSERT_NE(SharedSettings(*library).desktopPlace(), std::nullopt);

  Place trashed;
  trashed.status = ChatStatus::trash;
  trashed.trashedAt = Date{1};
  ChatStore(*library).storePlace(trashed, "c");
  EXPECT_EQ(SharedSettings(*library).desktopPlace(), std::nullopt);
  // Removes the trash status, so that the last check fails to find a place only because the chat
  // does not exist.
  library->query("DELETE FROM place");

  SharedSettings(*library).rememberDesktopPlace("gone", std::nullopt);
  EXPECT_EQ(SharedSettings(*library).desktopPlace(), std::nullopt);
}

// ---- Chat attributes ---------------------------------------------------------------------------

TEST_F(SharedSettingsTest, PinningWritesTheRowAndThePinField) {
  addChat("c");
  SharedSettings(*library).setPin(3, "c");
  EXPECT_EQ(one("SELECT pin FROM chat WHERE id='c'"), "3");
  EXPECT_EQ(value("pin", "c"), SharedValue(SharedValue::Pin{3}));
  SharedSettings(*library).setPin(std::nullopt, "c");
  // The row still exists, so "(none)" here stands for a NULL pin.
  EXPECT_EQ(one("SELECT pin FROM chat WHERE id='c'"), "(none)");
  // Unpinning stores an empty pin and does not delete the field, since other devices need to hear
  // of it.
  EXPECT_EQ(value("pin", "c"), SharedValue(SharedValue::Pin{}));
}

TEST_F(SharedSettingsTest, TheTitleSourceIsTheStoredTitleFields) {
  addChat("c");
  // The row already has the title 'New chat', but the source is read from the title field, and
  // none is stored yet.
  EXPECT_EQ(SharedSettings(*library).titleSource("c"), std::nullopt);
  ChatStore(*library).setTitle("Named", "c", TitleSource::automatic);
  EXPECT_EQ(SharedSettings(*library).titleSource("c"), TitleSource::automatic);
}

TEST_F(SharedSettingsTest, FilingSetsTheTrashDateAndTakesTheReadingState) {
  addChat("c");
  Place stored;
  stored.origin = Origin{"from", "m", "copied"};
  stored.mode = Mode::normal;
  ChatStore(*library).storePlace(stored, "c");

  Place reading;
  reading.remembered["root"] = "m2";
  reading.mode = Mode::visual;
  reading.status = ChatStatus::active; // the window's idea of the filing does not count
  reading.origin = std::nullopt;
  const Date at{1000};
  // The result draws on three sources: status and date come from the arguments, the origin from
  // the stored place, and the remembered path and mode from the reading place. The reading place's
  // missing origin must not erase the stored one.
  Place trashed = SharedSettings(*library).file("c", ChatStatus::trash, at, reading);
  EXPECT_EQ(trashed.status, ChatStatus::trash);
  EXPECT_EQ(trashed.trashedAt, at);
  EXPECT_EQ(trashed.origin, stored.origin);
  EXPECT_EQ(trashed.remembered, reading.remembered);
  EXPECT_EQ(trashed.mode, Mode::visual);
  EXPECT_EQ(ChatStore(*library).storedPlace("c"), trashed);
  EXPECT_EQ(value("filing", "c"), SharedValue(SharedValue::Filing{ChatStatus::trash, at}));

  // No reading place is passed, so the remembered path from the previous call stays. Restoring
  // clears the trash date, and the date given here ends up neither in the place nor in the field.
  Place restored = SharedSettings(*library).file("c", ChatStatus::active, Date{2000});
  EXPECT_EQ(restored.trashedAt, std::nullopt);
  EXPECT_EQ(restored.remembered, reading.remembered);
  EXPECT_EQ(value("filing", "c"), SharedValue(SharedValue::Filing{ChatStatus::active, {}}));
}

TEST_F(SharedSettingsTest, AReadingPlaceStaysOnThisDevice) {
  addChat("c");
  Place stored;
  stored.origin = Origin{"from", "m", "copied"};
  stored.status = ChatStatus::trash;
  stored.trashedAt = Date{5};
  ChatStore(*library).storePlace(stored, "c");

  Place reading;
  reading.remembered["root"] = "m2";
  reading.runs = std::map<std::string, std::string>{{"slot", "m3"}};
  reading.mode = Mode::insert;
  SharedSettings(*library).saveReadingPlace(reading, "c");

  // Only the remembered path, the runs and the mode may change. Status, trash date and origin keep
  // their stored values although the reading place leaves them at their defaults.
  Place expected = stored;
  expected.remembered = reading.remembered;
  expected.runs = reading.runs;
  expected.mode = reading.mode;
  EXPECT_EQ(ChatStore(*library).storedPlace("c"), expected);
  EXPECT_TRUE(recorded().empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
