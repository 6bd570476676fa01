/*
 * Pins down the JSON form of shared values, the rule that decides between two versions of one
 * field, and the choice of title to display. In the merge, `follows` orders two fields, while
 * `resolved` takes the stored field and the device's id and yields nothing when the stored one
 * stays, or else the field to store and whether to publish it. Appearance values can instead be
 * joined part by part into a new revision. Worked examples come first; then seeded random fields
 * check that the order is total and that two devices converge whatever the order of arrival.
 */
#include "QuorlCore/Store/SharedValue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::HasSubstr;
using V = SharedValue;

// Compared word for word below, both for a value decoded alone and for one nested in a field, so a
// change of wording in the decoder fails those tests.
const std::string keysMessage = "Invalid number of keys found, expected one.";

// The argument order differs from the member order of `SharedField`, so that the subject can
// default. The version is fixed at 1.
SharedField field(SharedValue value, std::int64_t revision, std::string author,
                  std::string subject = "C1") {
  return SharedField{1, std::move(subject), std::move(value), revision, std::move(author)};
}

// Mode and reading carry separate optional stamps, because a merge may take each from a different
// side.
V::Appearance appearance(ThemeAppearance mode, std::optional<ReadingStyle> reading,
                         std::optional<AppearanceRevision> modeRevision,
                         std::optional<AppearanceRevision> readingRevision) {
  return V::Appearance{mode, std::move(reading), std::move(modeRevision),
                       std::move(readingRevision)};
}

// The two styles differ in every member, so a merged value shows plainly which side its reading
// came from.
const ReadingStyle serif{"Charter", 16, 1.6};
const ReadingStyle mono{"Menlo", 13, 1.3};

// ---- JSON
// ----------------------------------------------------------------------------------------

TEST(SharedValueJSONTest, EveryKindRoundTripsUnderItsOwnKey) {
  Instruction instruction{"I1", "Terse", "Answer briefly.", true, std::nullopt};
  Recipe recipe{{"a/b", "c/d"}, {instruction}, Generation{.effort = "high"}, std::nullopt};
  Theme theme{.id = "mine",
              .name = "Mine",
              .dark = true,
              .ground = RGB::fromHex(0x101010),
              .text = RGB::fromHex(0xf0f0f0),
              .accent = RGB::fromHex(0x123456),
              .second = RGB::fromHex(0xabcdef),
              .trouble = RGB::fromHex(0xff0000),
              .addition = RGB::fromHex(0x00ff00),
              .panel = RGB::fromHex(0x202020),
              .tertiary = RGB::fromHex(0x808080)};
  RouteHint hint{"0F8FAD5B-D9CB-469F-A165-70867728950E", "Home", "http://192.168.1.2:8080/v1"};

  // Values such as Pin, Filing, Origin and Tag appear both filled and empty, since an absent
  // optional takes a different path through the encoder and decoder.
  const SharedValue values[] = {
      V::Title{"Plans", TitleSource::manual},
      V::Pin{4},
      V::Pin{},
      V::Filing{ChatStatus::trash, Date{7.25}},
      V::Filing{ChatStatus::active, std::nullopt},
      V::Origin{Origin{"C0", "M0", "M1"}},
      V::Origin{},
      V::Tag{ChatTag{"T1", "Work", false, ""}},
      V::Tag{},
      V::TagVisibility{true},
      V::Membership{"C1", "T1", true},
      V::Branch{"C1", true},
      V::Favorite{true},
      V::Instruction{instruction},
      V::Instruction{},
      V::Activity{1700000000.125},
      V::Purge{},
      V::Theme{theme},
      V::Theme{},
      V::ThemeChoice{"slate"},
      appearance(ThemeAppearance::dark, serif, AppearanceRevision{7, "R1"},
                 AppearanceRevision{3, "R2"}),
      appearance(ThemeAppearance::light, std::nullopt, std::nullopt, std::nullopt),
      V::ListOrder{{"b", "a", "c"}},
      V::RecipeSeed{recipe},
      V::AutoTitle{true},
      V::VoiceModel{"openai/whisper-1"},
      V::ModelRoute{hint},
      V::ModelRoute{},
      V::ToolRoute{hint},
      V::DesktopPlace{"C1", "M9"},
      V::DesktopPlace{"C1", std::nullopt},
  };
  std::set<std::string_view> covered;
  for (const SharedValue& value : values) {
    std::string json = encodeJSON(value);
    SCOPED_TRACE(json);
    JSONValue tree = parseJSON(json);
    // The object must hold a single key, and that key is the kind; the decoder depends on this to
    // pick the type.
    ASSERT_EQ(tree.object()->size(), 1u);
    EXPECT_EQ(tree.object()->begin()->key, value.kind());
    EXPECT_EQ(decodeJSON<SharedValue>(json), value);
    SharedField f = field(value, 12, "R");
    EXPECT_EQ(decodeJSON<SharedField>(encodeJSON(f)), f);
    covered.insert(value.kind());
  }
  // A kind listed in `kinds` without a sample in the array above fails here, so extending the list
  // means extending the samples.
  EXPECT_EQ(covered, std::set<std::string_view>(V::kinds.begin(), V::kinds.end()));
  EXPECT_EQ(V::kinds.front(), "title");
  // The written key need not match the type's name: `DesktopPlace` is stored as `macPlace`.
  // Renaming the key would make stored values of that kind unreadable.
  EXPECT_EQ(V::kinds.back(), "macPlace");
}

TEST(SharedValueJSONTest, WrittenForms) {
  // Unlabelled payloads are written as `_0`, `_1`, and labelled ones under their names. The title
  // source is written as its raw number, so manual becomes 2. The comparison is on text, so member
  // order is fixed as well.
  EXPECT_EQ(encodeJSON(field(V::Title{"Plans", TitleSource::manual}, 3, "R1")),
            R"({"version":1,"subject":"C1","value":{"title":{"_0":"Plans","_1":2}},)"
            R"("revision":3,"author":"R1"})");
  struct Case {
    SharedValue value;
    const char* json;
  } cases[] = {
      {V::Pin{}, R"({"pin":{}})"},
      {V::Pin{4}, R"({"pin":{"_0":4}})"},
      {V::Filing{ChatStatus::trash, Date{86400.5}}, R"({"filing":{"_0":"trash","_1":86400.5}})"},
      {V::Filing{ChatStatus::active, std::nullopt}, R"({"filing":{"_0":"active"}})"},
      {V::Membership{"C1", "T1", true},
       R"({"membership":{"chat":"C1","tag":"T1","present":true}})"},
      {V::Purge{}, R"({"purge":{}})"},
      {V::Activity{1700000000.5}, R"({"activity":{"_0":1700000000.5}})"},
      {appearance(ThemeAppearance::dark, serif, AppearanceRevision{7, "R1"},
                  AppearanceRevision{3, "R2"}),
       R"({"appearance":{"_0":"Dark","reading":{"family":"Charter","size":16,"lineHeight":1.6},)"
       R"("modeRevision":{"number":7,"author":"R1"},"readingRevision":{"number":3,"author":"R2"}}})"},
      {appearance(ThemeAppearance::system, std::nullopt, std::nullopt, std::nullopt),
       R"({"appearance":{"_0":"System"}})"},
      {V::DesktopPlace{"C1", std::nullopt}, R"({"macPlace":{"chat":"C1"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJSON(c.value), c.json);
}

TEST(SharedValueJSONTest, DecodingToleratesUnknownKeysAndNullsWhereNoneIsAllowed) {
  // Unknown keys are skipped at each level: `extra` in the field, `future` beside the kind and
  // `note` in the payload. The value object thus has two keys but one known kind, which is enough.
  // The key order is also not the written one.
  auto f = decodeJSON<SharedField>(
      R"({"author":"R","extra":[1],"revision":2,"subject":"C1","version":1,)"
      R"("value":{"future":{},"pin":{"_0":null,"note":"x"}}})");
  EXPECT_EQ(f, field(V::Pin{}, 2, "R"));
  EXPECT_EQ(decodeJSON<SharedValue>(R"({"filing":{"_0":"trash","_1":null}})"),
            SharedValue(V::Filing{ChatStatus::trash, std::nullopt}));
  // A null payload reads the same as a missing one where the member is optional.
  EXPECT_EQ(decodeJSON<SharedValue>(R"({"tag":{"_0":null}})"), SharedValue(V::Tag{}));
}

TEST(SharedValueJSONTest, ValueObjectMustNameExactlyOneKnownKind) {
  // Only known kinds are counted. The first two objects have none, and the last two have two each;
  // the unknown `future` neither helps nor hurts.
  for (const char* json : {R"({})", R"({"future":{"_0":1}})", R"({"pin":{},"purge":{}})",
                           R"({"purge":{},"future":{},"favorite":{"_0":true}})"}) {
    try {
      decodeJSON<SharedValue>(json);
      ADD_FAILURE() << json;
    } catch (const JSONError& e) {
      EXPECT_EQ(e.message(), keysMessage) << json;
    }
  }
  try {
    // The same error must come through unchanged when the value sits inside a field.
    decodeJSON<SharedField>(
        R"({"version":1,"subject":"s","value":{"nope":{}},"revision":1,"author":"a"})");
    ADD_FAILURE();
  } catch (const JSONError& e) {
    EXPECT_EQ(e.message(), keysMessage);
  }
}

TEST(SharedValueJSONTest, RefusesMissingMembersWrongTypesAndUnknownTitleSources) {
  // The title source must be a whole number from 0 to 2: 3 and -1 fall just outside, 1.5 is not
  // whole and "2" is a string. A kind without members still needs an object, so `purge` refuses
  // both true and null. Members that are not optional must be present at each depth, such as the
  // author inside `modeRevision`.
  const char* bad[] = {
      R"({"title":{"_0":"t","_1":3}})",
      R"({"title":{"_0":"t","_1":-1}})",
      R"({"title":{"_0":"t","_1":1.5}})",
      R"({"title":{"_0":"t","_1":"2"}})",
      R"({"title":{"_0":"t"}})",
      R"({"purge":true})",
      R"({"purge":null})",
      R"({"pin":[]})",
      R"({"membership":{"chat":"c","tag":"t"}})",
      R"({"branch":{"chat":"c"}})",
      R"({"macPlace":{"turn":"m"}})",
      R"({"activity":{}})",
      R"({"appearance":{"_0":"Sepia"}})",
      R"({"appearance":{"_0":"Dark","modeRevision":{"number":1}}})",
      R"({"tag":{"_0":{"id":"t","name":"n","hidden":false}}})",
      R"({"modelRoute":{"_0":{"id":"i","name":"n"}}})",
      R"([{"pin":{}}])",
  };
  for (const char* json : bad) EXPECT_THROW(decodeJSON<SharedValue>(json), JSONError) << json;

  const std::string whole =
      R"({"version":1,"subject":"s","value":{"purge":{}},"revision":1,"author":"a"})";
  // Proves that the complete text decodes, so a throw in the loop can only come from the erased
  // key.
  EXPECT_NO_THROW(decodeJSON<SharedField>(whole));
  for (const char* key : {"version", "subject", "value", "revision", "author"}) {
    // Parsed afresh for each key, so that exactly one member is missing at a time.
    JSONValue tree = parseJSON(whole);
    tree.object()->erase(key);
    SharedField out;
    EXPECT_THROW(readJSON(tree, out), JSONError) << key;
  }
}

TEST(TitleSourceTest, RawValuesAndTheirOrder) {
  // The numbers are the stored form and run from the weakest source to the strongest, the order in
  // which titles beat each other in a merge. A number outside 0 to 2 gives no value.
  EXPECT_EQ(titleSourceFromRawValue(0), TitleSource::provisional);
  EXPECT_EQ(titleSourceFromRawValue(2), TitleSource::manual);
  EXPECT_FALSE(titleSourceFromRawValue(3));
  EXPECT_FALSE(titleSourceFromRawValue(-1));
  EXPECT_EQ(rawValue(TitleSource::automatic), 1);
  EXPECT_EQ(encodeJSON(TitleSource::automatic), "1");
}

TEST(AppearanceRevisionTest, OrderedByNumberThenAuthorBytes) {
  // The author bytes ascend as 0x42, 0x61, 0xC3, so comparison that ignored case or treated bytes
  // as signed would fail. The last one has the lowest author but the higher number, which shows
  // that the number is compared first.
  AppearanceRevision low{5, "B"}, sameNumber{5, "a"}, accented{5, "\xC3\xA9"}, higher{6, "A"};
  EXPECT_LT(low, sameNumber);
  EXPECT_LT(sameNumber, accented); // bytes, so any non-ASCII byte sorts after ASCII
  EXPECT_LT(accented, higher);
  EXPECT_EQ(low, (AppearanceRevision{5, "B"}));
  EXPECT_FALSE(low < low);
  EXPECT_EQ(encodeJSON(low), R"({"number":5,"author":"B"})");
}

// ---- The merge rule
// ------------------------------------------------------------------------------

TEST(FollowsTest, ActivityMovesOnlyForwardAndEqualTimesFallThrough) {
  // The earlier activity has both the higher revision and the greater author and still loses,
  // because time 200 beats 100 before either is looked at.
  auto early = field(V::Activity{100}, 9, "Z");
  auto late = field(V::Activity{200}, 1, "A");
  EXPECT_TRUE(late.follows(early));
  EXPECT_FALSE(early.follows(late));

  // With both times at 100 the revision decides, 2 over 1, although the loser has the greater
  // author. The author matters only once the revisions are equal too.
  auto lowRevision = field(V::Activity{100}, 1, "Z");
  auto highRevision = field(V::Activity{100}, 2, "A");
  EXPECT_TRUE(highRevision.follows(lowRevision));
  EXPECT_FALSE(lowRevision.follows(highRevision));
  auto greaterAuthor = field(V::Activity{100}, 2, "B");
  EXPECT_TRUE(greaterAuthor.follows(highRevision));
  EXPECT_FALSE(highRevision.follows(greaterAuthor));
}

TEST(FollowsTest, TitleNeverLosesToAWeakerSource) {
  // The source is compared before the revision, so a manual title at revision 2 beats a generated
  // one at revision 9, and that one beats a provisional one at 10.
  auto manual = field(V::Title{"Mine", TitleSource::manual}, 2, "A");
  auto automatic = field(V::Title{"Generated", TitleSource::automatic}, 9, "Z");
  auto provisional = field(V::Title{"First prompt", TitleSource::provisional}, 10, "Z");
  EXPECT_TRUE(manual.follows(automatic));
  EXPECT_FALSE(automatic.follows(manual));
  EXPECT_TRUE(automatic.follows(provisional));
  EXPECT_FALSE(provisional.follows(automatic));
  // An empty result tells the caller to keep what is stored and send nothing.
  EXPECT_FALSE(automatic.resolved(manual, "ME"));
  // Same source: the revision decides.
  auto renamed = field(V::Title{"Renamed", TitleSource::manual}, 3, "B");
  EXPECT_TRUE(renamed.follows(manual));
}

TEST(FollowsTest, AtEqualRevisionsAddingAndHidingWin) {
  // The losing side has the greater author, Z over A, so presence must be compared before the
  // author.
  auto present = field(V::Membership{"C", "T", true}, 4, "A", "C:T");
  auto absent = field(V::Membership{"C", "T", false}, 4, "Z", "C:T");
  EXPECT_TRUE(present.follows(absent));
  EXPECT_FALSE(absent.follows(present));
  EXPECT_FALSE(absent.resolved(present, "ME"));
  // The preference for presence is only a tie-break: a removal at revision 5 replaces an addition
  // at revision 4, otherwise nothing could ever be removed. It is stored as received, without
  // publishing.
  auto laterRemoval = field(V::Membership{"C", "T", false}, 5, "A", "C:T");
  EXPECT_EQ(laterRemoval.resolved(present, "ME"), (ResolvedField{laterRemoval, false}));

  // Hiding takes the place of presence here: at revision 4 it wins against the greater author, and
  // showing again at revision 5 beats it.
  auto hidden = field(V::TagVisibility{true}, 4, "A", "T");
  auto shown = field(V::TagVisibility{false}, 4, "Z", "T");
  EXPECT_TRUE(hidden.follows(shown));
  EXPECT_FALSE(shown.follows(hidden));
  EXPECT_TRUE(field(V::TagVisibility{false}, 5, "A", "T").follows(hidden));
}

TEST(FollowsTest, RevisionThenAuthorByBytes) {
  // Pin stands for kinds with no rule of their own: 4 beats 3 whatever the author, and at 3 the
  // author decides.
  auto a = field(V::Pin{1}, 3, "B");
  EXPECT_TRUE(field(V::Pin{2}, 4, "A").follows(a));
  EXPECT_TRUE(field(V::Pin{2}, 3, "C").follows(a));
  EXPECT_FALSE(field(V::Pin{2}, 3, "A").follows(a));
  EXPECT_TRUE(field(V::Pin{2}, 3, "\xC3\xA9").follows(field(V::Pin{1}, 3, "z")));
  // A field never follows itself; the order is strict.
  EXPECT_FALSE(a.follows(a));
}

TEST(ResolvedTest, NothingStoredOrAnEqualField) {
  auto received = field(appearance(ThemeAppearance::dark, serif, std::nullopt, std::nullopt), 3,
                        "X", "appearance");
  // Stored as it came, missing stamps included.
  EXPECT_EQ(received.resolved(std::nullopt, "ME"), (ResolvedField{received, false}));
  // Receiving what is already stored is a no-op, so repeated delivery neither rewrites nor
  // publishes anything.
  EXPECT_FALSE(received.resolved(received, "ME"));
  auto title = field(V::Title{"t", TitleSource::automatic}, 2, "X");
  EXPECT_FALSE(title.resolved(title, "ME"));
  auto older = field(V::Title{"s", TitleSource::automatic}, 1, "Y");
  EXPECT_EQ(title.resolved(older, "ME"), (ResolvedField{title, false}));
}

TEST(ResolvedTest, AppearanceJoinsTheNewerPartOfEachSideWhicheverWins) {
  // Author order decides the winner at equal revisions; try both.
  for (auto [x, y] : {std::pair{"X", "Y"}, std::pair{"Y", "X"}}) {
    SCOPED_TRACE(x);
    // Each side holds one newer part: the received mode is stamped 5 against 4, and the stored
    // reading 5 against 3. Neither field contains the combination of dark and serif, so the join
    // becomes a new field.
    auto received = field(
        appearance(ThemeAppearance::dark, mono, AppearanceRevision{5, x}, AppearanceRevision{3, x}),
        5, x, "appearance");
    auto stored = field(appearance(ThemeAppearance::light, serif, AppearanceRevision{4, y},
                                   AppearanceRevision{5, y}),
                        5, y, "appearance");
    auto result = received.resolved(stored, "ME");
    ASSERT_TRUE(result);
    // The parts keep their original stamps, while the field gets revision 6, one above the 5 on
    // both sides, and the joining device as author. It must be published because no other device
    // has sent this field.
    auto expected = field(appearance(ThemeAppearance::dark, serif, AppearanceRevision{5, x},
                                     AppearanceRevision{5, y}),
                          6, "ME", "appearance");
    EXPECT_EQ(*result, (ResolvedField{expected, true}));
  }
}

TEST(ResolvedTest, AWinnerWithAnOlderModeTakesTheStoredMode) {
  // The received field wins as a whole, 8 against 6, and its reading stays. Its mode, however, is
  // stamped 2 against the stored 6, so dark comes from the loser. The joined revision is 8 + 1 =
  // 9.
  auto received = field(appearance(ThemeAppearance::light, mono, AppearanceRevision{2, "X"},
                                   AppearanceRevision{8, "X"}),
                        8, "X", "appearance");
  auto stored =
      field(appearance(ThemeAppearance::dark, serif, AppearanceRevision{6, "Y"}, std::nullopt), 6,
            "Y", "appearance");
  auto result = received.resolved(stored, "ME");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->publish);
  EXPECT_EQ(result->field.revision, 9);
  EXPECT_EQ(result->field.author, "ME");
  EXPECT_EQ(result->field.value,
            SharedValue(appearance(ThemeAppearance::dark, mono, AppearanceRevision{6, "Y"},
                                   AppearanceRevision{8, "X"})));
}

TEST(ResolvedTest, MissingStampsStandForTheFieldsOwnRevision) {
  // Unstamped parts count as stamped with their field's revision and author: the received mode as
  // 4 by X, the stored one as 3 by Y. The joined value writes those implied stamps out, since its
  // own revision would no longer supply them.
  auto received = field(appearance(ThemeAppearance::dark, std::nullopt, std::nullopt, std::nullopt),
                        4, "X", "appearance");
  auto stored = field(appearance(ThemeAppearance::light, serif, std::nullopt, std::nullopt), 3, "Y",
                      "appearance");
  // The winner has no reading at all, so the stored one joins it.
  auto result = received.resolved(stored, "ME");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->field.value,
            SharedValue(appearance(ThemeAppearance::dark, serif, AppearanceRevision{4, "X"},
                                   AppearanceRevision{3, "Y"})));

  // Nothing newer on the losing side: the winner stands unchanged, absent stamps and all.
  auto later = field(appearance(ThemeAppearance::dark, serif, std::nullopt, std::nullopt), 5, "X",
                     "appearance");
  // With no part to take from the stored side, the winner is kept exactly as received and no new
  // revision is made.
  EXPECT_EQ(later.resolved(stored, "ME"), (ResolvedField{later, false}));
  EXPECT_EQ(later.mergingAppearance(stored), later.value);
  // The reverse arrival order gives no result: the received side loses and has nothing newer to
  // contribute.
  EXPECT_FALSE(stored.resolved(later, "ME"));
}

TEST(ResolvedTest, AStampedRemovalOfTheReadingIsNotUndone) {
  // An absent reading with a stamp is a deliberate removal, unlike an absent reading without one,
  // which the stored reading would fill. Here the removal's 6 beats the stored reading's 3.
  auto removal = field(appearance(ThemeAppearance::dark, std::nullopt, AppearanceRevision{2, "X"},
                                  AppearanceRevision{6, "X"}),
                       6, "X", "appearance");
  auto stored = field(appearance(ThemeAppearance::dark, serif, AppearanceRevision{2, "X"},
                                 AppearanceRevision{3, "Y"}),
                      5, "Y", "appearance");
  EXPECT_EQ(removal.resolved(stored, "ME"), (ResolvedField{removal, false}));
  // A newer reading still beats the removal.
  auto reread = field(appearance(ThemeAppearance::dark, mono, AppearanceRevision{2, "X"},
                                 AppearanceRevision{7, "Y"}),
                      5, "Y", "appearance");
  // The other field loses as a whole, 5 against 6, but its reading is stamped 7, and parts are
  // compared by their own stamps.
  EXPECT_EQ(removal.mergingAppearance(reread),
            SharedValue(appearance(ThemeAppearance::dark, mono, AppearanceRevision{2, "X"},
                                   AppearanceRevision{7, "Y"})));
}

TEST(ResolvedTest, MergingOtherKindsReturnsTheOwnValue) {
  auto pin = field(V::Pin{3}, 1, "X");
  auto look = field(appearance(ThemeAppearance::dark, serif, std::nullopt, std::nullopt), 9, "Y");
  // When either side is not an appearance there are no parts to join, so the call returns its own
  // value untouched in both directions.
  EXPECT_EQ(pin.mergingAppearance(look), pin.value);
  EXPECT_EQ(look.mergingAppearance(pin), look.value);
}

TEST(ResolvedTest, AJoinAtTheLastRevisionFailsInsteadOfOverflowing) {
  constexpr auto last = std::numeric_limits<std::int64_t>::max();
  // The highest revision can still be reached; only the step beyond it fails.
  EXPECT_EQ(SharedField::nextRevision(last - 1), last);
  auto stored = field(appearance(ThemeAppearance::dark, std::nullopt, std::nullopt, std::nullopt),
                      last, "Y", "appearance");
  // The received field loses, 2 against the maximum, but the stored one has an unstamped, absent
  // reading, so serif joins it. That needs a revision above the maximum, which would overflow a
  // signed integer, so `resolved` throws instead.
  auto received = field(appearance(ThemeAppearance::light, serif, AppearanceRevision{1, "X"},
                                   AppearanceRevision{1, "X"}),
                        2, "X", "appearance");
  try {
    received.resolved(stored, "ME");
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(),
              "This shared value has reached its highest revision and can’t change again.");
  }
}

// ---- Properties
// ----------------------------------------------------------------------------------

// Versions drawn from a small space so that ties are common. Every value is a function of its
// kind, revision and author, as in the system, where one replica writes each revision once; an
// appearance part's content is a function of its stamp for the same reason.
class Versions {
 public:
  explicit Versions(unsigned seed) : rng_(seed) {}

  // Pin represents the plain rule of revision and then author; the other five kinds have merge
  // rules of their own.
  static constexpr std::string_view kinds[] = {"title",         "activity", "membership",
                                               "tagVisibility", "pin",      "appearance"};

  // Four revisions and three authors give twelve possible versions of a kind, so equal draws and
  // equal revisions turn up often.
  SharedField draw(std::string_view kind) {
    std::int64_t revision = pick(1, 4);
    std::string author = authors[static_cast<std::size_t>(pick(0, 2))];
    return make(kind, revision, author);
  }

  // Shared with the shuffle below, so one seed fixes both the drawn fields and the order of
  // arrival.
  std::mt19937& rng() { return rng_; }

 private:
  // The non-ASCII author brings byte ordering into the random trials.
  static inline const std::string authors[] = {"A", "B", "\xC3\xA9"};

  std::int64_t pick(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng_);
  }

  // Builds a fresh generator from text such as `title/2/A/`, so the same kind, revision and author
  // give the same content in each draw. Using `rng_` here would produce different fields under one
  // revision and author, which no ordering could tell apart.
  static std::mt19937 seeded(std::string_view kind, std::int64_t revision,
                             const std::string& author, std::string_view part = {}) {
    std::string key =
        std::string(kind) + "/" + std::to_string(revision) + "/" + author + "/" + std::string(part);
    std::seed_seq keyed(key.begin(), key.end());
    return std::mt19937(keyed);
  }

  static SharedField make(std::string_view kind, std::int64_t revision, const std::string& author) {
    auto r = seeded(kind, revision, author);
    auto n = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(r); };
    SharedValue value;
    if (kind == "title") {
      value = V::Title{"t" + std::to_string(n(0, 9)), *titleSourceFromRawValue(n(0, 2))};
    } else if (kind == "activity") {
      value = V::Activity{100.0 * n(1, 3)};
    } else if (kind == "membership") {
      value = V::Membership{"C", "T", n(0, 1) == 1};
    } else if (kind == "tagVisibility") {
      value = V::TagVisibility{n(0, 1) == 1};
    } else if (kind == "pin") {
      value = n(0, 1) ? V::Pin{n(1, 9)} : V::Pin{};
    } else {
      AppearanceRevision own{revision, author};
      // One in three stamps is absent. The others have a number no higher than the field's
      // revision, but may name another author, as a part taken over in a join would. Braces
      // evaluate from left to right, so the two draws happen in a fixed order.
      auto stamp = [&]() -> std::optional<AppearanceRevision> {
        if (n(0, 2) == 0) return std::nullopt;
        return AppearanceRevision{n(0, static_cast<int>(revision)), authors[n(0, 2)]};
      };
      auto modeStamp = stamp();
      auto readingStamp = stamp();
      V::Appearance a;
      a.modeRevision = modeStamp;
      // The content is seeded by the stamp, falling back to the field's own revision and author,
      // just as the merge reads a missing stamp. Equal stamps thus mean equal modes; otherwise two
      // devices could hold different content that neither side considers newer.
      auto modeRng = seeded("mode", modeStamp.value_or(own).number, modeStamp.value_or(own).author);
      a.mode = static_cast<ThemeAppearance>(modeRng() % 3);
      AppearanceRevision readingKey = readingStamp.value_or(own);
      auto readingRng = seeded("reading", readingKey.number, readingKey.author);
      // A stamp whose reading is none stands for a removal.
      if (readingRng() % 3 != 0) {
        a.reading = ReadingStyle{"F", 9.0 + static_cast<double>(readingRng() % 20), 1.5};
      }
      a.readingRevision = readingStamp;
      value = a;
    }
    return SharedField{1, "S", std::move(value), revision, author};
  }

  std::mt19937 rng_;
};

TEST(MergePropertyTest, FollowsIsATotalStrictOrderOnDistinctVersions) {
  Versions versions(20240611);
  for (int trial = 0; trial < 3000; ++trial) {
    // Cycling through the six kinds gives each of them 500 of the 3000 trials.
    std::string_view kind = Versions::kinds[trial % std::size(Versions::kinds)];
    SharedField a = versions.draw(kind), b = versions.draw(kind), c = versions.draw(kind);
    SCOPED_TRACE(encodeJSON(a) + " / " + encodeJSON(b));
    if (a == b) {
      EXPECT_FALSE(a.follows(b));
    } else {
      // Exactly one of two different fields must win. If both or neither did, the survivor would
      // depend on which arrived first.
      EXPECT_NE(a.follows(b), b.follows(a));
    }
    // Transitivity is checked only for triples that happen to form a chain; the small space of
    // versions makes these common.
    if (a.follows(b) && b.follows(c)) {
      EXPECT_TRUE(a.follows(c)) << encodeJSON(c);
    }
  }
}

// A minimal replica: it keeps one field, applies `resolved` to each arrival and queues joined
// fields for the other device. Fields that win without a join are stored but not queued.
struct Device {
  std::string id;
  std::optional<SharedField> stored;
  std::vector<SharedField> outbox;

  void receive(const SharedField& f) {
    auto result = f.resolved(stored, id);
    if (!result) return;
    stored = result->field;
    if (result->publish) outbox.push_back(result->field);
  }
};

TEST(MergePropertyTest, DevicesEndAlikeWhateverTheOrderOfArrival) {
  Versions versions(77);
  for (int trial = 0; trial < 2000; ++trial) {
    std::string_view kind = Versions::kinds[trial % std::size(Versions::kinds)];
    std::vector<SharedField> arriving;
    // Two to four fields arrive. As the kinds also cycle with the trial number, the count goes
    // with the kind: title gets 2, for instance, and appearance 4.
    for (int i = 0, count = 2 + trial % 3; i < count; ++i) arriving.push_back(versions.draw(kind));

    Device first{"D1"}, second{"D2"};
    for (const auto& f : arriving) first.receive(f);
    std::shuffle(arriving.begin(), arriving.end(), versions.rng());
    for (const auto& f : arriving) second.receive(f);
    // Joined values are sent on until neither device has anything new to say.
    for (int round = 0; round < 20 && (!first.outbox.empty() || !second.outbox.empty()); ++round) {
      // Both queues are emptied before anything is delivered, so a join made during this round is
      // sent in the next one.
      auto toSecond = std::exchange(first.outbox, {});
      auto toFirst = std::exchange(second.outbox, {});
      for (const auto& f : toSecond) second.receive(f);
      for (const auto& f : toFirst) first.receive(f);
    }
    ASSERT_TRUE(first.outbox.empty() && second.outbox.empty());
    // Whole fields are compared, so the devices must agree on revision and author too, even when
    // each made a join of its own.
    ASSERT_EQ(first.stored, second.stored) << kind << " trial " << trial;
    // Appearance is left out because a join creates a field that was not among the arrivals.
    if (kind != "appearance") {
      // Without joins the survivor is the one version that follows all others.
      for (const auto& f : arriving) EXPECT_TRUE(f == *first.stored || first.stored->follows(f));
    }
  }
}

// ---- Display titles
// ------------------------------------------------------------------------------

TEST(TranscriptTitleTest, ShowsOnlyTitlesWorthShowing) {
  // The second chat keeps the default title. The source decides whether a title is shown: a
  // provisional one is hidden even though the chat is named, while a manual source shows "New
  // chat" even for the default. With no source recorded, a given title is shown and the default is
  // not.
  Chat named{.id = "C", .title = "Plans"};
  Chat untitled{.id = "C"};
  struct Case {
    const Chat& chat;
    std::optional<TitleSource> source;
    std::optional<std::string> expected;
  } cases[] = {
      {named, std::nullopt, "Plans"},           {named, TitleSource::provisional, std::nullopt},
      {named, TitleSource::automatic, "Plans"}, {named, TitleSource::manual, "Plans"},
      {untitled, std::nullopt, std::nullopt},   {untitled, TitleSource::manual, "New chat"},
  };
  for (const auto& c : cases) EXPECT_EQ(transcriptTitle(c.chat, c.source), c.expected);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
