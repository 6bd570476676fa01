/*
 * Delivers shared fields to a library as if another device had sent them, then checks whether they
 * are admitted and which rows and settings they leave behind. The two validation tests call
 * canReceive directly; the others go through receive(), which runs deliver()'s check, merge, store
 * and projection in one transaction. The merge compares each arrival with the field already stored
 * for that kind and subject, so a test that wants a later value to replace an earlier one must
 * send a higher revision. Several tests also read the trashRevision setting before and after a
 * delivery to see whether it changed.
 */
#include "QuorlCore/Fields/FieldReceiver.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/ThemeSettings.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "tests/Fields/FieldExchangeSupport.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::deliver;
using testing::messageOf;

// The author fieldOf uses by default, standing for a device other than the one that owns the
// library.
const std::string peer = "fedcba9876543210fedcba9876543210";
// Written in upper case so that asciiLowercased(connection) is a different spelling of the same
// ID; the validation cases use both.
const std::string connection = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Leaves version at its default, which has to be one canReceive accepts: the validation test sets
// it to 2 to provoke a refusal. The default revision of 1 suits a first delivery; a replacement
// has to pass a higher one.
SharedField fieldOf(SharedValue value, std::string subject, std::int64_t revision = 1,
                    std::string author = peer) {
  return SharedField{.subject = std::move(subject),
                     .value = std::move(value),
                     .revision = revision,
                     .author = std::move(author)};
}

class ReceiveFieldsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  // False covers both a field canReceive turns down and one that loses the merge against the
  // stored field. A malformed field is neither: canReceive throws for it.
  bool receive(const SharedField& field) { return deliver(*library, field); }
  // The tests treat this text as a token and compare it only for equality, so they depend on no
  // particular value.
  std::optional<std::string> trashRevision() { return library->settingText("trashRevision"); }
  SQLRows rows(std::string_view sql, const SQLArguments& arguments = {}) {
    return library->query(sql, arguments);
  }
  // Stores the purge without going through deliver(), so nothing is projected and no chat has to
  // exist. What remains is the stored field that makes canReceive turn down later fields of that
  // chat.
  void purged(const std::string& chat) {
    library->transaction(
        [&] { FieldStore(*library).storeField(fieldOf(SharedValue::Purge{}, chat), false); });
  }
};

// ---- Checking --------------------------------------------------------------------------------

TEST_F(ReceiveFieldsTest, CommonRulesRefuseMalformedFields) {
  // Each case changes a fresh copy of this valid field, so exactly one rule is broken at a time.
  SharedField good = fieldOf(SharedValue::Favorite{true}, "vendor/model");
  // The limit is pinned from both sides: ceiling - 1 is refused in the table, and ceiling - 2 is
  // accepted at the end as the highest usable revision.
  constexpr std::int64_t ceiling = std::numeric_limits<std::int64_t>::max();
  const std::pair<const char*, std::function<void(SharedField&)>> cases[] = {
      {"version 2", [](SharedField& f) { f.version = 2; }},
      {"revision 0", [](SharedField& f) { f.revision = 0; }},
      {"revision one below the ceiling", [&](SharedField& f) { f.revision = ceiling - 1; }},
      {"no subject", [](SharedField& f) { f.subject.clear(); }},
      {"no author", [](SharedField& f) { f.author.clear(); }},
  };
  for (const auto& [name, change] : cases) {
    SharedField bad = good;
    change(bad);
    // The five cases share one message, so only the case name in the failure output tells which
    // rule did not hold.
    EXPECT_EQ(messageOf([&] { (void)FieldReceiver(*library).canReceive(bad); }),
              "Unsupported shared field")
        << name;
  }
  good.revision = ceiling - 2;
  EXPECT_TRUE(FieldReceiver(*library).canReceive(good));
}

TEST_F(ReceiveFieldsTest, EachKindChecksItsSubjectAndPayload) {
  // Fields about a purged chat are expected to yield "false", a quiet drop, whereas a malformed
  // field yields an error.
  purged("gone");
  ChatTag tag{.id = "T", .name = "Work"};
  Theme theme{.id = "dusk", .name = "Dusk"};
  RouteHint remote{.id = connection, .name = "Server", .address = "https://192.168.1.2/v1"};
  RouteHint loopback{.id = connection, .name = "Server", .address = "http://127.0.0.5/v1"};
  struct Case {
    SharedField field;
    std::string outcome; // "true", "false" or the error
  };
  // An empty payload withdraws the item, so there is no inner ID to compare with the subject:
  // Tag{} passes for "U", while a tag with ID "T" fails there. The comparison is exact for route
  // hints too, since a lower-case subject is accepted alone but refused with an upper-case hint
  // ID. A purge of an already purged chat is still accepted.
  const Case cases[] = {
      {fieldOf(SharedValue::Title{"Hi", TitleSource::manual}, "gone"), "false"},
      {fieldOf(SharedValue::Activity{5}, "gone"), "false"},
      {fieldOf(SharedValue::Pin{2}, "C"), "true"},
      {fieldOf(SharedValue::Tag{tag}, "T"), "true"},
      {fieldOf(SharedValue::Tag{tag}, "U"), "Invalid tag ID"},
      {fieldOf(SharedValue::Tag{}, "U"), "true"},
      {fieldOf(SharedValue::Membership{"C", "T", true}, "C:T"), "true"},
      {fieldOf(SharedValue::Membership{"C", "U", true}, "C:T"), "Invalid chat membership"},
      {fieldOf(SharedValue::Membership{"gone", "T", true}, "gone:T"), "false"},
      {fieldOf(SharedValue::Branch{"gone", true}, "M"), "false"},
      {fieldOf(SharedValue::Instruction{Instruction{.id = "I"}}, "J"), "Invalid instruction ID"},
      {fieldOf(SharedValue::Instruction{}, "J"), "true"},
      {fieldOf(SharedValue::Theme{theme}, "dawn"), "Invalid theme ID"},
      {fieldOf(SharedValue::ThemeChoice{"dusk"}, "sepia"), "Invalid theme slot"},
      {fieldOf(SharedValue::ThemeChoice{"dusk"}, "dark"), "true"},
      {fieldOf(SharedValue::Appearance{}, "look"), "Invalid appearance setting"},
      {fieldOf(SharedValue::ListOrder{{"a", "b", "a"}}, "favorites"), "Invalid picker order"},
      {fieldOf(SharedValue::ListOrder{{"a", "b"}}, "models"), "Invalid picker order"},
      {fieldOf(SharedValue::ListOrder{{"a", "b"}}, "instructions"), "true"},
      {fieldOf(SharedValue::RecipeSeed{}, "lastRecipe"), "Invalid shared setting"},
      {fieldOf(SharedValue::VoiceModel{"m"}, "voiceModel"), "true"},
      {fieldOf(SharedValue::DesktopPlace{"C"}, "place"), "Invalid shared setting"},
      {fieldOf(SharedValue::ModelRoute{}, "not-a-uuid"), "Invalid shared connection"},
      {fieldOf(SharedValue::ModelRoute{}, connection), "true"},
      {fieldOf(SharedValue::ModelRoute{}, asciiLowercased(connection)), "true"},
      {fieldOf(SharedValue::ModelRoute{remote}, connection), "true"},
      {fieldOf(SharedValue::ToolRoute{remote}, asciiLowercased(connection)),
       "Invalid shared connection"},
      {fieldOf(SharedValue::ModelRoute{loopback}, connection), "Invalid shared connection"},
      {fieldOf(SharedValue::Purge{}, "gone"), "true"},
  };
  for (const Case& c : cases) {
    // canReceive can return true, return false or throw. Throwing the boolean as an AppError turns
    // all three into one string that messageOf can hand back for comparison with the table.
    std::string outcome = messageOf([&] {
      bool accepted = FieldReceiver(*library).canReceive(c.field);
      throw AppError(accepted ? "true" : "false");
    });
    EXPECT_EQ(outcome, c.outcome) << encodeJSON(c.field);
  }
}

// ---- Chat rows -------------------------------------------------------------------------------

TEST_F(ReceiveFieldsTest, ChatFieldsMakeTheChatAndWriteItsRow) {
  // No chat "C" exists yet, so the title alone has to create it. The comparison covers the whole
  // Chat, which means everything except the ID and title must still have its default.
  EXPECT_TRUE(receive(fieldOf(SharedValue::Title{"Plans", TitleSource::automatic}, "C")));
  EXPECT_EQ(ChatStore(*library).chat("C"), (Chat{.id = "C", .title = "Plans"}));
  // Making the chat recorded nothing: the only field is the received one, not for upload.
  EXPECT_EQ(rows("SELECT kind,dirty FROM shared_field"), (SQLRows{{"title", "0"}}));

  receive(fieldOf(SharedValue::Pin{3}, "C"));
  EXPECT_EQ(ChatStore(*library).chat("C")->pin, 3);
  // Revision 1 of this pin is already stored, so unpinning needs revision 2 to win the merge. The
  // empty payload clears the column.
  receive(fieldOf(SharedValue::Pin{}, "C", 2));
  EXPECT_EQ(ChatStore(*library).chat("C")->pin, std::nullopt);

  // The quarter second shows that the date is stored without rounding to whole seconds.
  Date trashed{700'000'000.25};
  receive(fieldOf(SharedValue::Filing{ChatStatus::trash, trashed}, "D"));
  // Filing and origin are separate fields that end up in the same stored place, so writing one
  // must leave the other alone. That is why the origin is checked again after the chat is restored
  // below.
  receive(fieldOf(SharedValue::Origin{Origin{"C", "M", "N"}}, "D"));
  Place place = ChatStore(*library).storedPlace("D");
  EXPECT_EQ(place.status, ChatStatus::trash);
  EXPECT_EQ(place.trashedAt, trashed);
  EXPECT_EQ(place.origin, (Origin{"C", "M", "N"}));
  receive(fieldOf(SharedValue::Filing{ChatStatus::active, std::nullopt}, "D", 2));
  EXPECT_EQ(ChatStore(*library).storedPlace("D").trashedAt, std::nullopt);
  EXPECT_EQ(ChatStore(*library).storedPlace("D").origin, (Origin{"C", "M", "N"}));

  // The number must reach the modified column unchanged, with its fraction and without conversion
  // to another epoch.
  receive(fieldOf(SharedValue::Activity{1'700'000'000.5}, "C"));
  EXPECT_EQ(rows("SELECT modified FROM chat WHERE id='C'"), (SQLRows{{"1700000000.5"}}));
}

TEST_F(ReceiveFieldsTest, AFieldOfAPurgedChatIsDroppedWithoutATrace) {
  purged("C");
  // canReceive returns false, so deliver() leaves before storeField. Hence neither the chat nor a
  // stored title may appear.
  EXPECT_FALSE(receive(fieldOf(SharedValue::Title{"Back?", TitleSource::manual}, "C")));
  EXPECT_FALSE(ChatStore(*library).chat("C"));
  EXPECT_TRUE(rows("SELECT 1 FROM shared_field WHERE kind='title'").empty());
}

TEST_F(ReceiveFieldsTest, APurgeRemovesTheChatAndKeepsThisDevicesUnsentDraft) {
  ChatStore(*library).save(Chat{.id = "C", .title = "Doomed"}, false, TitleSource::manual);
  ChatStore(*library).insert(Message{.id = "M", .text = "hello"}, "C");
  // A draft this device had not sent yet: the revision that holds it, aimed at the chat's root.
  JSONValue content = toJSONValue(Draft{.text = "unsent"});
  content.object()->set("aim", "root");
  JSONObject head{{"version", 1},
                  {"id", "r1"},
                  {"chat", "C"},
                  {"slot", "composer"},
                  {"author", library->replicaID()},
                  {"lane", library->replicaID()},
                  {"clock", JSONObject{{library->replicaID(), 1}}},
                  {"content", content}};
  // The row is written directly, so its id, chat and slot columns repeat the values inside the
  // JSON.
  library->query("INSERT INTO draft_head(id,chat,slot,value,dirty) VALUES('r1','C','composer',?,0)",
                 {canonicalJSON(head)});
  // Read after all the setup, so that only the purge can account for a change.
  auto before = trashRevision();

  EXPECT_TRUE(receive(fieldOf(SharedValue::Purge{}, "C")));
  EXPECT_FALSE(ChatStore(*library).chat("C"));
  EXPECT_FALSE(ChatStore(*library).message("M"));
  EXPECT_NE(trashRevision(), before);
  // The purge field itself must outlive the chat, because it is what turns away later fields for
  // "C".
  EXPECT_EQ(rows("SELECT kind FROM shared_field WHERE subject='C'"), (SQLRows{{"purge"}}));
  // The unsent text moves to a new chat whose ID the test cannot know, so it is looked up by
  // title. The size is asserted because the next line indexes the first row.
  SQLRows recovered = rows("SELECT id FROM chat WHERE title='Recovered draft'");
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(LocalDrafts(*library).draft(*recovered[0][0], "composer")->text, "unsent");
}

TEST_F(ReceiveFieldsTest, APrunedBranchHidesItsTurns) {
  ChatStore(*library).save(Chat{.id = "C"}, false, TitleSource::manual);
  ChatStore(*library).insert(Message{.id = "P", .text = "prompt"}, "C");
  ChatStore(*library).insert(Message{.id = "R", .parent = "P", .role = Role::assistant}, "C");
  auto before = trashRevision();
  // The subject is the message at which the branch starts, and the chat travels in the payload.
  // Pruning "R" leaves only its parent "P" visible.
  receive(fieldOf(SharedValue::Branch{"C", true}, "R"));
  EXPECT_NE(trashRevision(), before);
  EXPECT_EQ(ChatStore(*library).messages("C").size(), 1u);
  // Both turns return, so pruning must only hide messages and never delete them.
  receive(fieldOf(SharedValue::Branch{"C", false}, "R", 2));
  EXPECT_EQ(ChatStore(*library).messages("C").size(), 2u);
}

// ---- Tags ------------------------------------------------------------------------------------

TEST_F(ReceiveFieldsTest, TagsTakeTheirVisibilityFromItsOwnField) {
  // The visibility arrives before the tag, when there is no row to update. It must wait as a
  // stored field and be applied when the tag itself comes in, which is why the new row starts with
  // hidden set to 1.
  receive(fieldOf(SharedValue::TagVisibility{true}, "T"));
  auto before = trashRevision();
  // The accented capitals check that folding reaches beyond ASCII and keeps the accents: "ÉTÉ"
  // becomes "été".
  receive(fieldOf(SharedValue::Tag{ChatTag{.id = "T", .name = "ÉTÉ", .key = "k"}}, "T"));
  EXPECT_EQ(rows("SELECT id,name,folded,hidden,key FROM tag"),
            (SQLRows{{"T", "ÉTÉ", "été", "1", "k"}}));
  EXPECT_NE(trashRevision(), before);

  before = trashRevision();
  // The token changes when a tag is shown as well as when it is hidden. Removing a membership, by
  // contrast, leaves it alone, as the next test shows.
  receive(fieldOf(SharedValue::TagVisibility{false}, "T", 2));
  EXPECT_EQ(rows("SELECT hidden FROM tag"), (SQLRows{{"0"}}));
  EXPECT_NE(trashRevision(), before);

  receive(fieldOf(SharedValue::Tag{}, "T", 2));
  EXPECT_TRUE(rows("SELECT 1 FROM tag").empty());
}

TEST_F(ReceiveFieldsTest, MembershipsWriteChatTagRows) {
  // No visibility field is sent for this tag, so it counts as visible. The unchanged token further
  // down depends on that.
  receive(fieldOf(SharedValue::Tag{ChatTag{.id = "T", .name = "Work"}}, "T"));
  auto before = trashRevision();
  // The subject joins chat and tag with a colon and has to match the payload. Like a title, a
  // membership creates the chat if it is missing.
  receive(fieldOf(SharedValue::Membership{"C", "T", true}, "C:T"));
  EXPECT_TRUE(ChatStore(*library).chat("C"));
  EXPECT_EQ(rows("SELECT chat,tag FROM chat_tag"), (SQLRows{{"C", "T"}}));
  // A visible tag hides nothing.
  EXPECT_EQ(trashRevision(), before);

  // A tag this device does not know yet hides the chat until it arrives.
  receive(fieldOf(SharedValue::Membership{"C", "U", true}, "C:U"));
  EXPECT_NE(trashRevision(), before);
  EXPECT_EQ(rows("SELECT chat FROM hidden_chat"), (SQLRows{{"C"}}));
  // Showing the chat again hides nothing, so the token stays.
  before = trashRevision();
  receive(fieldOf(SharedValue::Membership{"C", "U", false}, "C:U", 2));
  EXPECT_EQ(trashRevision(), before);
  EXPECT_TRUE(rows("SELECT chat FROM hidden_chat").empty());

  // At equal revisions adding beats removing.
  EXPECT_FALSE(receive(fieldOf(SharedValue::Membership{"C", "T", false}, "C:T")));
  // Both fields have revision 1 and the same author, so only the value is left to break the tie.
  // The removal loses, deliver() returns false before storing it, and the row stays.
  EXPECT_EQ(rows("SELECT chat,tag FROM chat_tag"), (SQLRows{{"C", "T"}}));
}

// ---- Settings --------------------------------------------------------------------------------

TEST_F(ReceiveFieldsTest, FavoritesAndInstructionsFollowTheSharedOrder) {
  library->set("favorites", std::vector<std::string>{"c", "a"});
  // The order names "b", which is not a favorite here. An order only sorts and never adds, so
  // {"c","a"} becomes {"a","c"}.
  receive(fieldOf(SharedValue::ListOrder{{"b", "a", "c"}}, "favorites"));
  EXPECT_EQ(library->setting("favorites", std::vector<std::string>{}),
            (std::vector<std::string>{"a", "c"}));
  // After these three, "b" takes its place ahead of "a" from the stored order, "d" goes last
  // because the order does not name it, and "c" is gone.
  receive(fieldOf(SharedValue::Favorite{true}, "b"));
  receive(fieldOf(SharedValue::Favorite{true}, "d"));
  receive(fieldOf(SharedValue::Favorite{false}, "c"));
  EXPECT_EQ(library->setting("favorites", std::vector<std::string>{}),
            (std::vector<std::string>{"b", "a", "d"}));

  Instruction terse{.id = "t", .name = "Terse", .body = "Be terse."};
  Instruction kind{.id = "k", .name = "Kind", .body = "Be kind."};
  receive(fieldOf(SharedValue::Instruction{terse}, "t"));
  receive(fieldOf(SharedValue::Instruction{kind}, "k"));
  // By ID "k" would come before "t", so the expected {terse, kind} can only come from this order.
  // The edit that follows replaces the text without moving the item.
  receive(fieldOf(SharedValue::ListOrder{{"t", "k"}}, "instructions"));
  terse.body = "Be briefer.";
  receive(fieldOf(SharedValue::Instruction{terse}, "t", 2));
  EXPECT_EQ(library->setting("instructions", std::vector<Instruction>{}),
            (std::vector<Instruction>{terse, kind}));
  receive(fieldOf(SharedValue::Instruction{}, "t", 3));
  EXPECT_EQ(library->setting("instructions", std::vector<Instruction>{}),
            (std::vector<Instruction>{kind}));
}

TEST_F(ReceiveFieldsTest, SharedSettingsLandInTheirLocalSettings) {
  Recipe seed{.models = {"vendor/model"}, .generation = Generation{.outputTokenLimit = 100}};
  receive(fieldOf(SharedValue::RecipeSeed{seed}, "recipeSeed"));
  // The subject is "recipeSeed" but the local setting is "lastRecipe". The seed fills it only
  // while the device has none, which is why the higher revision sent next changes nothing.
  EXPECT_EQ(library->setting("lastRecipe", Recipe{}), seed.forNewChat());
  // A device keeps its own last recipe.
  receive(fieldOf(SharedValue::RecipeSeed{Recipe{.models = {"other"}}}, "recipeSeed", 2));
  EXPECT_EQ(library->setting("lastRecipe", Recipe{}), seed.forNewChat());

  receive(fieldOf(SharedValue::AutoTitle{false}, "autoTitle"));
  receive(fieldOf(SharedValue::VoiceModel{"voice/model"}, "voiceModel"));
  // The fallback passed here is true, so reading false proves the setting was written.
  EXPECT_EQ(library->setting("phoneAutoTitle", true), false);
  EXPECT_EQ(library->setting("phoneVoiceModel", std::string()), "voice/model");
}

TEST_F(ReceiveFieldsTest, ThemeFieldsRebuildTheThemeSettings) {
  Theme dusk{.id = "dusk", .name = "Dusk", .dark = true};
  ReadingStyle reading{.family = "Serif", .size = 16, .lineHeight = 1.4};
  receive(fieldOf(SharedValue::Theme{Theme{.id = "dawn", .name = "Dawn"}}, "dawn"));
  receive(fieldOf(SharedValue::Theme{dusk}, "dusk"));
  receive(fieldOf(SharedValue::ThemeChoice{"dusk"}, "dark"));
  receive(fieldOf(SharedValue::ThemeChoice{"dawn"}, "light"));
  receive(fieldOf(SharedValue::Appearance{.mode = ThemeAppearance::dark, .reading = reading},
                  "appearance"));
  // Revision 2 carries no reading style. The merge keeps the one stored at revision 1, so the
  // expected settings combine the new mode with the old reading style.
  receive(fieldOf(SharedValue::Appearance{.mode = ThemeAppearance::light}, "appearance", 2));
  // Withdrawing a theme removes it from the list but does not reset a slot that names it:
  // lightTheme is still "dawn" below.
  receive(fieldOf(SharedValue::Theme{}, "dawn", 2));
  EXPECT_EQ(ThemeStore(*library).themeSettings(),
            (ThemeSettings{.themes = {dusk},
                           .lightTheme = "dawn",
                           .darkTheme = "dusk",
                           .appearance = ThemeAppearance::light,
                           .reading = reading}));
}

TEST_F(ReceiveFieldsTest, AMovedRouteClearsTheCatalogueOfAConnectionFromElsewhere) {
  // Only the address varies, so a cleared catalogue can be put down to the move and not to a
  // changed name.
  auto hint = [](std::string address) {
    return SharedValue::ModelRoute{
        RouteHint{.id = connection, .name = "Server", .address = std::move(address)}};
  };
  const std::string catalog = "catalog." + connection;
  const std::string date = "catalogDate." + connection;
  auto storeCatalogue = [&] {
    library->storeSetting(catalog, R"([{"id":"m"}])");
    library->storeSetting(date, "700000000");
  };
  receive(fieldOf(hint("https://one.example/v1"), connection));
  storeCatalogue();
  // A new name at the same address is not a move, so the catalogue survives.
  receive(fieldOf(SharedValue::ModelRoute{RouteHint{
                      .id = connection, .name = "Renamed", .address = "https://one.example/v1"}},
                  connection, 2));
  EXPECT_EQ(library->settingText(catalog), R"([{"id":"m"}])");

  receive(fieldOf(hint("https://two.example/v1"), connection, 3));
  // Clearing overwrites both settings with empty JSON values instead of deleting their rows.
  EXPECT_EQ(library->settingText(catalog), "[]");
  EXPECT_EQ(library->settingText(date), "null");

  // Withdrawn counts as moved; a connection configured here keeps its catalogue.
  storeCatalogue();
  library->set("connections",
               std::vector<ChatConnection>{ChatConnection{.id = connection, .name = "Mine"}});
  receive(fieldOf(SharedValue::ModelRoute{}, connection, 4));
  EXPECT_EQ(library->settingText(catalog), R"([{"id":"m"}])");
  library->set("connections", std::vector<ChatConnection>{});
  // Revision 4 withdrew the route, so there is no earlier address to match and this one counts as
  // a move. With the local connection list now empty, nothing keeps the catalogue any longer.
  receive(fieldOf(hint("https://three.example/v1"), connection, 5));
  EXPECT_EQ(library->settingText(catalog), "[]");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
