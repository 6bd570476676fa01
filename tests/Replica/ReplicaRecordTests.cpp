/*
 * Pins down how a ReplicaRecord is named, stamped, versioned and coded as JSON. One table of
 * sample records, built by small helpers with fixed ids, clocks and revisions, serves both the
 * naming test and the JSON round trip, so a kind added there is covered by both. The remaining
 * tests take the finer points: length-counted names, content stamps, the exact JSON text, and the
 * reason and path of a refusal.
 */
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Replica/ReplicaRecord.hpp"
#include "QuorlCore/Store/RecordName.hpp"
#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;

// Without content the revision stands for an emptied draft, and recipeSelected is ignored. That is
// why the table expects generation 1 for it even though true is passed; with content, true raises
// the generation to 5.
ReplicaRecord draftRecord(std::optional<bool> recipeSelected, bool withContent = true) {
  DraftRevision revision;
  revision.id = "REV";
  revision.chat = "C";
  revision.slot = "composer";
  revision.author = "R1";
  revision.lane = "R1";
  revision.clock = {{"R1", 3}};
  if (withContent) {
    DraftContent content;
    content.text = "Hello";
    content.images = std::vector<std::string>{"pic"};
    content.recipeSelected = recipeSelected;
    content.aim = "root";
    revision.content = content;
  }
  return {revision};
}

// The owner decides the stamp: "R1" gives "R1-3" from the revision below, while "history" gives
// one derived from the content.
ReplicaRecord turnRecord(std::string owner) {
  ReplicaTurn turn;
  turn.chat = "C";
  turn.message = messageNamed("M", "P", Role::assistant);
  // The half second shows whether a fraction survives the JSON round trip.
  turn.message.info.created = Date{1000.5};
  turn.owner = std::move(owner);
  turn.ordinal = 4;
  turn.revision = 3;
  return {turn};
}

// Revision 7 by author R2 gives every field in the table the stamp "R2-7".
ReplicaRecord fieldRecord(std::string subject, SharedValue value) {
  return {SharedField{
      .subject = std::move(subject), .value = std::move(value), .revision = 7, .author = "R2"}};
}

// The expected answers for one record. `chat` is empty for records that report no chat, which
// includes a purge even though its subject is a chat.
struct RecordCase {
  const char* name;
  ReplicaRecord record;
  std::string key;
  std::string stamp;
  int format;
  std::optional<std::string> chat;
};

std::vector<RecordCase> recordCases() {
  // A real HEIC picture is needed because the generation depends on the bytes: under the same id,
  // "png bytes" gives 1 and these give 6.
  const std::string heic = testing::drawPicture({.width = 16, .height = 16}, ".heic");
  const std::string id = sha256Hex("png bytes");
  // Names hash their parts, each preceded by its length: "title" and "C" become "5:title1:C".
  const std::string titleName = "field-" + sha256Hex("5:title1:C");
  const ReplicaRecord history = turnRecord("history");
  // Taken from the turn itself, since a stamp made from content can't be written down here; that
  // it follows the content is tested separately.
  const std::string historyStamp = history.get<ReplicaTurn>()->stamp();
  using V = SharedValue;
  // The asset, its compacted form and its retirement share one key and differ in stamp, so they
  // are versions of one cloud record. An alias is named by its four parts: hb, 2, C and M give
  // "2:hb1:21:C1:M".
  return {
      {"draft, recipe chosen", draftRecord(true), "draft-" + sha256Hex("1:C8:composer2:R1"), "REV",
       5, "C"},
      {"draft, recipe not chosen", draftRecord(false), "draft-" + sha256Hex("1:C8:composer2:R1"),
       "REV", 1, "C"},
      {"emptied draft", draftRecord(true, false), "draft-" + sha256Hex("1:C8:composer2:R1"), "REV",
       1, "C"},
      {"owned turn", turnRecord("R1"), "turn-" + sha256Hex("1:M"), "R1-3", 1, "C"},
      {"history turn", history, "turn-" + sha256Hex("1:M"), historyStamp, 1, "C"},
      {"title", fieldRecord("C", V::Title{.text = "T"}), titleName, "R2-7", 1, "C"},
      {"purge", fieldRecord("C", V::Purge{}), "field-" + sha256Hex("5:purge1:C"), "R2-7", 1,
       std::nullopt},
      {"activity", fieldRecord("C", V::Activity{.time = 5}), "field-" + sha256Hex("8:activity1:C"),
       "R2-7", 1, "C"},
      {"favorite", fieldRecord("m/x", V::Favorite{.favorite = true}),
       "field-" + sha256Hex("8:favorite3:m/x"), "R2-7", 1, std::nullopt},
      {"branch", fieldRecord("M", V::Branch{.chat = "C", .pruned = true}),
       "field-" + sha256Hex("6:branch1:M"), "R2-7", 2, "C"},
      {"membership", fieldRecord("C:T", V::Membership{.chat = "C", .tag = "T", .present = true}),
       "field-" + sha256Hex("10:membership3:C:T"), "R2-7", 7, "C"},
      {"tag", fieldRecord("T", V::Tag{}), "field-" + sha256Hex("3:tag1:T"), "R2-7", 7,
       std::nullopt},
      {"theme choice", fieldRecord("dark", V::ThemeChoice{.theme = "ink"}),
       "field-" + sha256Hex("11:themeChoice4:dark"), "R2-7", 3, std::nullopt},
      {"place", fieldRecord("macPlace", V::DesktopPlace{.chat = "C"}),
       "field-" + sha256Hex("8:macPlace8:macPlace"), "R2-7", 5, std::nullopt},
      {"alias of a turn", ReplicaRecord{LegacyAlias{"hb", "2", "C", "M"}},
       "alias-" + sha256Hex("2:hb1:21:C1:M"), "alias-" + sha256Hex("2:hb1:21:C1:M"), 1,
       std::nullopt},
      {"asset", ReplicaRecord{ReplicaRecord::Asset{id, {"png bytes"}}}, "asset-" + id,
       "asset-" + id, 1, std::nullopt},
      {"HEIC asset", ReplicaRecord{ReplicaRecord::Asset{id, {heic}}}, "asset-" + id, "asset-" + id,
       6, std::nullopt},
      {"compact asset", ReplicaRecord{ReplicaRecord::CompactAsset{id, "DIG", {heic}}},
       "asset-" + id, "compact-DIG", 6, std::nullopt},
      {"retirement", ReplicaRecord{ReplicaRecord::Retirement{id, false}}, "asset-" + id, "retired",
       6, std::nullopt},
      {"request", ReplicaRecord{ReplicaRecord::Retirement{id, true}}, "asset-" + id, "requested", 6,
       std::nullopt},
  };
}

TEST(ReplicaRecordTest, RecordNamesCountPartsInUTF8Bytes) {
  // The "é" is one character but two bytes in UTF-8, hence "2:é"; an empty part still counts, as
  // "0:".
  EXPECT_EQ(ReplicaRecord::key("draft", {"é", ""}), "draft-" + sha256Hex("2:é0:"));
  // Joined without lengths both would read "abc"; with them they are "1:a2:bc" and "2:ab1:c".
  EXPECT_NE(ReplicaRecord::key("k", {"a", "bc"}), ReplicaRecord::key("k", {"ab", "c"}));
  // The turn inbox names its rows by the same rule.
  EXPECT_EQ(ReplicaRecord::key("pending", {"M", "R"}), recordName("pending", {"M", "R"}));
}

TEST(ReplicaRecordTest, EachCaseHasItsNameStampGenerationAndChat) {
  for (const RecordCase& c : recordCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record.key(), c.key);
    EXPECT_EQ(c.record.stamp(), c.stamp);
    EXPECT_EQ(c.record.cloudFormat(), c.format);
    EXPECT_EQ(c.record.payloadChat(), c.chat);
  }
}

TEST(ReplicaRecordTest, AHistoryTurnIsStampedByItsContent) {
  ReplicaRecord one = turnRecord("history");
  ReplicaRecord other = one;
  // The message keeps its id M, so the key stays the same while the stamp moves.
  std::get<ReplicaTurn>(other.payload).message.text = "changed";
  EXPECT_NE(one.stamp(), other.stamp());
  EXPECT_EQ(one.key(), other.key());
  // An owned turn's stamp ignores the content.
  ReplicaRecord owned = turnRecord("R1");
  // Changing the text without raising the revision leaves the stamp at "R1-3", so an edit to an
  // owned turn shows in its stamp only through the revision.
  std::get<ReplicaTurn>(owned.payload).message.text = "changed";
  EXPECT_EQ(owned.stamp(), "R1-3");
}

TEST(ReplicaRecordTest, EveryCaseSurvivesItsJSONPayload) {
  for (const RecordCase& c : recordCases()) {
    SCOPED_TRACE(c.name);
    const std::string json = encodeJSON(c.record);
    const JSONValue parsed = parseJSON(json);
    ASSERT_NE(parsed.object(), nullptr);
    // The payload is an object with a single member, named by the record's kind; the decoder
    // relies on that to pick the case.
    EXPECT_EQ(parsed.object()->size(), 1u);
    EXPECT_TRUE(parsed.object()->contains(c.record.kind()));
    EXPECT_EQ(decodeJSON<ReplicaRecord>(json), c.record);
  }
}

TEST(ReplicaRecordTest, PayloadsNameTheirMembersAndCarryBytesAsBase64) {
  // The length of 3 is given because a plain literal would end at the zero byte. The three bytes
  // fill one base64 group, "aGkA", without padding.
  EXPECT_EQ(encodeJSON(ReplicaRecord{ReplicaRecord::Asset{"A", {std::string("hi\0", 3)}}}),
            R"({"asset":{"_0":"A","_1":"aGkA"}})");
  // These two bytes aren't valid UTF-8, so they could not travel as a JSON string; two bytes leave
  // one "=" of padding.
  EXPECT_EQ(encodeJSON(ReplicaRecord{ReplicaRecord::CompactAsset{"A", "D", {"\xff\xfe"}}}),
            R"({"compactAsset":{"_0":"A","_1":"D","_2":"//4="}})");
  EXPECT_EQ(encodeJSON(ReplicaRecord{ReplicaRecord::Retirement{"A", true}}),
            R"({"retirement":{"_0":"A","requested":true}})");
  // An empty number or turn is written as "" and not left out, as decoding refuses an alias
  // without its turn.
  EXPECT_EQ(encodeJSON(ReplicaRecord{LegacyAlias{"h", "", "C", ""}}),
            R"({"alias":{"_0":{"handle":"h","number":"","chat":"C","turn":""}}})");
  // The nested values keep their own coding, dates included.
  const ReplicaRecord turn = turnRecord("R1");
  const JSONValue parsed = parseJSON(encodeJSON(turn));
  EXPECT_EQ(*parsed.object()->find("turn")->object()->find("_0"),
            toJSONValue(*turn.get<ReplicaTurn>()));
}

TEST(ReplicaRecordTest, DecodingRefusesAnythingButOneKnownCaseWithAllItsMembers) {
  const std::string wrongCount = "Invalid number of keys found, expected one.";
  // Both nested payloads are valid by themselves, so the refusal below can come only from there
  // being two cases.
  const std::string turn = encodeJSON(*turnRecord("R1").get<ReplicaTurn>());
  const std::string draft = encodeJSON(*draftRecord(true).get<DraftRevision>());
  auto failure = [](const std::string& json) {
    return messageOf([&] { (void)decodeJSON<ReplicaRecord>(json); });
  };
  EXPECT_EQ(failure("{}"), wrongCount);
  EXPECT_EQ(failure(R"({"draft":{"_0":)" + draft + R"(},"turn":{"_0":)" + turn + "}}"), wrongCount);
  // The count covers known kinds alone: one unknown member counts as none and gives the same
  // message as an empty object.
  EXPECT_EQ(failure(R"({"folder":{"_0":"X"}})"), wrongCount) << "a kind this build doesn't know";
  EXPECT_EQ(failure("[]"), "The JSON value isn’t an object.");

  // Members naming no case are ignored beside one that does.
  EXPECT_EQ(decodeJSON<ReplicaRecord>(R"({"folder":1,"retirement":{"_0":"A","requested":false}})"),
            (ReplicaRecord{ReplicaRecord::Retirement{"A", false}}));

  // `path` is the dotted way to the member at fault, such as "alias._0.turn" for one missing
  // inside the nested value.
  struct Fault {
    const char* json;
    JSONError::Reason reason;
    const char* path;
  };
  const std::vector<Fault> faults = {
      {R"({"retirement":{"_0":"A"}})", JSONError::Reason::missing, "retirement.requested"},
      {R"({"retirement":{"_0":"A","requested":"yes"}})", JSONError::Reason::mismatch,
       "retirement.requested"},
      {R"({"asset":{"_0":"A"}})", JSONError::Reason::missing, "asset._1"},
      {R"({"asset":{"_0":"A","_1":"not base64!"}})", JSONError::Reason::invalid, "asset._1"},
      {R"({"compactAsset":{"_0":"A","_2":"aGk="}})", JSONError::Reason::missing, "compactAsset._1"},
      {R"({"alias":{"_0":{"handle":"h","number":"","chat":"C"}}})", JSONError::Reason::missing,
       "alias._0.turn"},
      {R"({"draft":{}})", JSONError::Reason::missing, "draft._0"},
      {R"({"turn":"M"})", JSONError::Reason::mismatch, "turn"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.json);
    // Caught by hand because reason and path are both compared; a payload that decodes after all
    // is reported as a failure, and the loop goes on.
    try {
      (void)decodeJSON<ReplicaRecord>(f.json);
      ADD_FAILURE() << "decoded";
    } catch (const JSONError& e) {
      EXPECT_EQ(e.reason(), f.reason) << e.message();
      EXPECT_EQ(e.path(), f.path);
    }
  }
}

TEST(ReplicaRecordTest, RecordsAreEqualOnlyInCaseAndEveryMember) {
  const ReplicaRecord asset{ReplicaRecord::Asset{"A", {"one"}}};
  EXPECT_EQ(asset, (ReplicaRecord{ReplicaRecord::Asset{"A", {"one"}}}));
  EXPECT_NE(asset, (ReplicaRecord{ReplicaRecord::Asset{"A", {"two"}}}));
  // Id and bytes match those of the asset; the case alone, with its empty digest, makes the two
  // unequal.
  EXPECT_NE(asset, (ReplicaRecord{ReplicaRecord::CompactAsset{"A", "", {"one"}}}));
  EXPECT_NE(turnRecord("R1"), turnRecord("R2"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
