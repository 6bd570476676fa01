/*
 * Feeds batches of replicated records to RecordReceiver and reads the resulting tables back with
 * plain SQL. Each test starts from a fresh library, and the calls within a test build on one
 * another through it, so their order matters. Together they pin down the order of writes, which of
 * two versions of a field stands, and that a failing batch leaves no trace, its checkpoint
 * included.
 */
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Replica/RecordReceiver.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;
using Texts = std::vector<std::string>;

struct Receiving {
  Receiving() : library(Library::open(std::nullopt)) {
    // The turn and the pins below name chat C, so its row has to be there before a batch arrives.
    library->query("INSERT INTO chat(id,title,target,modified) VALUES('C','Chat','root','0')");
    // Every write to the turns and fields, in order, to show what a call applied first.
    library->script("CREATE TEMP TABLE writes(what);\n"
                    "CREATE TEMP TRIGGER field_written AFTER INSERT ON shared_field BEGIN\n"
                    "  INSERT INTO writes VALUES('field '||new.kind);\nEND;\n"
                    "CREATE TEMP TRIGGER turn_written AFTER INSERT ON message BEGIN\n"
                    "  INSERT INTO writes VALUES('turn '||new.id);\nEND;");
  }
  Texts column(const std::string& sql) {
    Texts values;
    for (const SQLRow& row : library->query(sql)) values.push_back(row.at(0).value_or("NULL"));
    return values;
  }
  void receive(const std::vector<ReplicaRecord>& records, const std::string& checkpoint = "7") {
    RecordReceiver(*library).receive(records, "cloudkit", checkpoint);
  }

  std::unique_ptr<Library> library;
};

ReplicaRecord turnRecord(const std::string& id) {
  return ReplicaRecord{
      ReplicaTurn{1, "C", messageNamed(id, std::nullopt, Role::user), "peer", 1, 1}};
}
// Revision and author are what the tests vary to make a field win or lose against the stored one.
ReplicaRecord field(SharedValue value, const std::string& subject, std::int64_t revision = 1,
                    const std::string& author = "peer") {
  return ReplicaRecord{SharedField{1, subject, std::move(value), revision, author}};
}
const ReplicaRecord alias{LegacyAlias{"plans", "", "C", ""}};

TEST(RecordReceiverTest, FieldsAndAliasesApplyBeforeTheTurnsOfTheCallThenTheCheckpoint) {
  Receiving r;
  // The turn stands first and the alias twice, so neither the order of the writes nor the single
  // alias row can come from the list itself.
  r.receive({turnRecord("T"), field(SharedValue::Pin{2}, "C"), alias, alias});
  EXPECT_EQ(r.column("SELECT what FROM writes ORDER BY rowid"), (Texts{"field pin", "turn T"}));
  EXPECT_EQ(r.column("SELECT dirty FROM legacy_alias"), Texts{"0"}) << "one clean row";
  EXPECT_EQ(r.column("SELECT pin FROM chat WHERE id='C'"), Texts{"2"});
  EXPECT_EQ(r.column("SELECT peer||' '||token FROM sync_checkpoint"), Texts{"cloudkit 7"});

  r.receive({}, "8");
  EXPECT_EQ(r.column("SELECT token FROM sync_checkpoint"), Texts{"8"}) << "also for no records";

  // A field that loses changes nothing; one that wins is stored clean.
  r.receive({field(SharedValue::Pin{5}, "C", 1, "another")});
  // At an equal revision, 1 against 1, the stored field by "peer" stands against the one by
  // "another"; revision 2 then replaces it.
  EXPECT_EQ(r.column("SELECT pin FROM chat WHERE id='C'"), Texts{"2"});
  r.receive({field(SharedValue::Pin{5}, "C", 2)});
  EXPECT_EQ(r.column("SELECT pin FROM chat WHERE id='C'"), Texts{"5"});
  EXPECT_EQ(r.column("SELECT dirty FROM shared_field WHERE kind='pin'"), Texts{"0"});
}

TEST(RecordReceiverTest, AFieldOfAChatDeletedForGoodIsDroppedQuietly) {
  Receiving r;
  r.receive({field(SharedValue::Purge{}, "D")});
  // D has no row in chat; its purge field is enough to drop the title, while the alias in the same
  // batch still goes in.
  r.receive({field(SharedValue::Title{"Back", TitleSource::manual}, "D"), alias});
  EXPECT_EQ(r.column("SELECT kind FROM shared_field ORDER BY kind"), Texts{"purge"});
  EXPECT_EQ(r.column("SELECT handle FROM legacy_alias"), Texts{"plans"});
}

TEST(RecordReceiverTest, AttachmentBytesAreFiledUnderTheirDigestOrTheCallFailsWhole) {
  Receiving r;
  const std::string bytes = "picture bytes";
  const std::string id = Library::digest(bytes);
  // The alias is valid; it is in the batch to show that a bad digest beside it undoes it too.
  EXPECT_EQ(
      messageOf([&] {
        r.receive({alias, ReplicaRecord{ReplicaRecord::Asset{Library::digest("other"), {bytes}}}});
      }),
      "Attachment checksum mismatch");
  EXPECT_EQ(r.column("SELECT count(*) FROM asset"), Texts{"0"});
  EXPECT_EQ(r.column("SELECT count(*) FROM legacy_alias"), Texts{"0"});
  EXPECT_EQ(r.column("SELECT count(*) FROM sync_checkpoint"), Texts{"0"});

  // A retirement left from earlier, with requested set to 1: the arriving bytes remove it and mark
  // the attachment as known.
  r.library->query("INSERT INTO cloud_retired VALUES(?,1)", {id});
  r.receive({ReplicaRecord{ReplicaRecord::Asset{id, {bytes}}}});
  EXPECT_EQ(r.column("SELECT bytes FROM asset"), Texts{bytes});
  EXPECT_EQ(r.column("SELECT id FROM incoming_asset"), Texts{id});
  EXPECT_EQ(r.column("SELECT id FROM known_asset"), Texts{id});
  EXPECT_EQ(r.column("SELECT count(*) FROM cloud_retired"), Texts{"0"});

  // A retirement changes the bookkeeping only; the bytes stay.
  r.receive({ReplicaRecord{ReplicaRecord::Retirement{id, false}}});
  EXPECT_EQ(r.column("SELECT requested FROM cloud_retired"), Texts{"0"});
  EXPECT_EQ(r.column("SELECT count(*) FROM asset"), Texts{"1"});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
