#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Replica/CloudAssets.hpp"
#include "QuorlCore/Store/AssetCollection.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;
using Names = std::vector<std::string>;
using Record = ReplicaRecord;

Record retirement(const std::string& id, bool requested) {
  return Record{Record::Retirement{id, requested}};
}
Record asset(const std::string& id, const std::string& bytes) {
  return Record{Record::Asset{id, {bytes}}};
}

// A synced turn whose message shows `images` and carries `files`.
Record turnNaming(const std::string& messageID, const Names& images, const Names& files = {}) {
  ReplicaTurn turn;
  turn.chat = "C";
  turn.message = messageNamed(messageID, std::nullopt, Role::user);
  if (!images.empty()) turn.message.info.images = images;
  if (!files.empty()) {
    turn.message.info.files.emplace();
    for (const std::string& id : files) {
      turn.message.info.files->push_back(Attachment{.id = id, .name = "notes.txt"});
    }
  }
  turn.owner = "R";
  turn.revision = 1;
  return Record{turn};
}

// One library and what its bookkeeping tables hold.
struct Device {
  explicit Device(std::optional<std::filesystem::path> path = std::nullopt)
      : library(Library::open(std::move(path))) {
    library->query(
        "INSERT OR IGNORE INTO chat(id,title,target,modified) VALUES('C','Chat','root','0')");
  }

  Names column(const std::string& sql, const SQLArguments& arguments = {}) {
    Names names;
    for (const SQLRow& row : library->query(sql, arguments))
      names.push_back(row.at(0).value_or(""));
    return names;
  }
  Names ids(const std::string& table) { return column("SELECT id FROM " + table + " ORDER BY id"); }
  Names retired() { return column("SELECT id||' '||requested FROM cloud_retired ORDER BY id"); }
  Names attachmentsOf(const std::string& owner) {
    return column("SELECT asset FROM cloud_attachment WHERE owner=? ORDER BY asset", {owner});
  }
  void add(const std::string& table, const std::string& id) {
    library->query("INSERT INTO " + table + " VALUES(?)", {id});
  }
  // A message of the library that shows the pictures.
  void refer(const std::string& messageID, const Names& images) {
    Message message = messageNamed(messageID, std::nullopt, Role::user);
    message.info.images = images;
    ChatStore(*library).insert(message, "C");
  }
  void forget(const std::string& messageID) {
    ChatStore(*library).saveInfo(messageNamed(messageID, std::nullopt, Role::user), false);
  }
  CloudAssets assets() { return CloudAssets(*library); }

  std::unique_ptr<Library> library;
};

const std::string absentID = sha256Hex("held by another device");

TEST(CloudAssetsTest, RequestsComeBeforeRetirementsAndARetirementIsSecuredOnce) {
  Device device;
  // Sorts after the attachment to retire, so only the job's kind puts it first.
  const std::string wanted(64, 'f');
  device.refer("M", {wanted});
  device.assets().recordAssetState(retirement(wanted, false));
  const std::string unused = AttachmentStore(*device.library).store("unused");
  ASSERT_LT(unused, wanted);
  device.add("cloud_gc", unused);
  device.add("known_asset", unused);

  EXPECT_EQ(device.assets().pendingAssetWork(), retirement(wanted, true));
  EXPECT_EQ(device.assets().pendingAssetWork(), retirement(wanted, true)) << "until acknowledged";
  EXPECT_EQ(device.ids("cloud_spare"), Names{});
  device.assets().recordAssetState(retirement(wanted, true));

  // Picked twice before its acknowledgement: one recovery copy, the same record.
  EXPECT_EQ(device.assets().pendingAssetWork(), retirement(unused, false));
  EXPECT_EQ(device.assets().pendingAssetWork(), retirement(unused, false));
  EXPECT_EQ(device.ids("cloud_spare"), Names{unused});
  device.assets().recordAssetState(retirement(unused, false));
  EXPECT_EQ(device.assets().pendingAssetWork(), std::nullopt);
  EXPECT_EQ(device.retired(), (Names{unused + " 0", wanted + " 1"}));
  EXPECT_EQ(device.ids("cloud_gc"), Names{});
}

TEST(CloudAssetsTest, AnUploadRecordCarriesTheStoredEncodingWhenThereIsOne) {
  Device device;
  const std::string id = AttachmentStore(*device.library).store("first bytes");
  EXPECT_EQ(device.assets().storedRecord(id), asset(id, "first bytes"));
  EXPECT_EQ(messageOf([&] { (void)device.assets().storedRecord(absentID); }),
            "Missing attachment " + absentID);

  // A dirty encoding goes out while the library refers to the attachment, and not after.
  device.library->query("UPDATE asset SET bytes=? WHERE id=?", {"encoded", id});
  device.library->query("INSERT INTO asset_encoding VALUES(?,?,1)", {id, "DIGEST"});
  const Record compact{Record::CompactAsset{id, "DIGEST", {"encoded"}}};
  EXPECT_EQ(device.assets().storedRecord(id), compact);
  EXPECT_EQ(device.assets().pendingAssetWork(), std::nullopt) << "nothing refers to it yet";
  device.refer("M", {id});
  EXPECT_EQ(device.assets().pendingAssetWork(), compact);
  device.forget("M");
  EXPECT_EQ(device.assets().pendingAssetWork(), std::nullopt);
}

TEST(CloudAssetsTest, IndexingReplacesAnOwnersListAndEndsTheWaitOfWhatItNames) {
  Device device;
  device.add("cloud_repair_wait", "A");
  device.add("cloud_repair_wait", "Z");
  // Pictures, then files; "A" twice (shown and attached as a file) is indexed once.
  const Record first = turnNaming("M", {"A", "B"}, {"F", "A"});
  EXPECT_TRUE(device.assets().indexCloudReferences(first, std::nullopt));
  EXPECT_EQ(device.attachmentsOf(first.key()), (Names{"A", "B", "F"}));
  EXPECT_EQ(device.ids("cloud_repair_wait"), Names{"Z"});

  // The same turn again, naming less: only the new list stays.
  device.assets().indexCloudReferences(turnNaming("M", {"B"}), std::nullopt);
  EXPECT_EQ(device.attachmentsOf(first.key()), Names{"B"});
  // A received record is indexed under the name it came with.
  device.assets().indexCloudReferences(turnNaming("M", {"Z"}), "cloud-name");
  EXPECT_EQ(device.attachmentsOf("cloud-name"), Names{"Z"});
  EXPECT_EQ(device.ids("cloud_repair_wait"), Names{});

  // Drafts name their content's pictures and files; an emptied draft names nothing.
  DraftRevision revision;
  revision.chat = "C";
  revision.slot = "composer";
  revision.lane = "R";
  revision.content.emplace();
  revision.content->images = Names{"P"};
  revision.content->files = std::vector<Attachment>{{.id = "Q", .name = "a.pdf"}};
  const Record draft{revision};
  device.assets().indexCloudReferences(draft, std::nullopt);
  EXPECT_EQ(device.attachmentsOf(draft.key()), (Names{"P", "Q"}));
  revision.content.reset();
  EXPECT_TRUE(device.assets().indexCloudReferences(Record{revision}, std::nullopt));
  EXPECT_EQ(device.attachmentsOf(draft.key()), Names{});

  // Other records have no references to index; only owners of attachments keep a row.
  EXPECT_FALSE(device.assets().indexCloudReferences(asset("A", "bytes"), std::nullopt));
  EXPECT_FALSE(device.assets().indexCloudReferences(retirement("A", true), "other"));
  EXPECT_EQ(device.ids("cloud_owner"), (Names{"cloud-name", first.key()}));
}

TEST(CloudAssetsTest, AttachmentRecordsMarkWhatTheCloudHoldsOrRetired) {
  Device device;
  // Never retired: the acknowledgement only makes it known.
  device.add("cloud_gc", "A");
  device.assets().recordAssetState(asset("A", "bytes"));
  EXPECT_EQ(device.ids("known_asset"), Names{"A"});
  EXPECT_EQ(device.ids("cloud_gc"), Names{"A"});
  EXPECT_EQ(device.ids("cloud_repair_wait"), Names{});

  // The request flag is replaced both ways, and a retirement is no candidate any more.
  device.assets().recordAssetState(retirement("A", false));
  EXPECT_EQ(device.retired(), Names{"A 0"});
  EXPECT_EQ(device.ids("cloud_gc"), Names{});
  device.assets().recordAssetState(retirement("A", true));
  EXPECT_EQ(device.retired(), Names{"A 1"});
  device.assets().recordAssetState(retirement("A", false));
  EXPECT_EQ(device.retired(), Names{"A 0"});

  // Back from retirement: it waits for a synced record unless one names it already.
  device.add("cloud_gc", "A");
  device.assets().recordAssetState(Record{Record::CompactAsset{"A", "D", {"x"}}});
  EXPECT_EQ(device.retired(), Names{});
  EXPECT_EQ(device.ids("cloud_gc"), Names{});
  EXPECT_EQ(device.ids("cloud_repair_wait"), Names{"A"});
  device.assets().indexCloudReferences(turnNaming("M", {"B"}), std::nullopt);
  device.assets().recordAssetState(retirement("B", false));
  device.assets().recordAssetState(asset("B", "bytes"));
  EXPECT_EQ(device.ids("cloud_repair_wait"), Names{"A"});
  EXPECT_EQ(device.ids("known_asset"), (Names{"A", "B"}));

  // Other records change nothing.
  const std::int64_t before = device.library->totalChanges();
  device.assets().recordAssetState(turnNaming("N", {"A"}));
  EXPECT_EQ(device.library->totalChanges(), before);
}

TEST(CloudAssetsTest, AFailingStepLeavesTheRestUnrunAndNeverNestsATransaction) {
  Device device;
  device.assets().recordAssetState(retirement("A", false));
  device.library->script("CREATE TEMP TRIGGER refuse BEFORE DELETE ON cloud_retired "
                         "BEGIN SELECT RAISE(ABORT,'refused'); END");
  // Inside the replica's transaction the steps join it, and stop at the failing one.
  device.library->transaction([&] {
    EXPECT_EQ(messageOf([&] { device.assets().recordAssetState(asset("A", "bytes")); }), "refused");
    EXPECT_EQ(device.ids("cloud_repair_wait"), Names{"A"}) << "the step before ran";
    EXPECT_EQ(device.ids("known_asset"), Names{}) << "the step after did not";
    device.assets().indexCloudReferences(turnNaming("M", {"A"}), std::nullopt);
  });
  EXPECT_EQ(device.ids("cloud_owner").size(), 1u);
  // On its own, the operation is whole or nothing.
  device.library->query("DELETE FROM cloud_repair_wait");
  EXPECT_EQ(messageOf([&] { device.assets().recordAssetState(asset("A", "bytes")); }), "refused");
  EXPECT_EQ(device.ids("cloud_repair_wait"), Names{});
  EXPECT_TRUE(device.library->autocommit());
}

TEST(CloudAssetsTest, ByteTotalsCountReferencedAttachmentsAndLoneRecoveryCopies) {
  Device device;
  EXPECT_EQ(device.assets().referencedAttachmentBytes(), 0);
  EXPECT_EQ(device.assets().cloudRecoveryBytes(), 0);

  AttachmentStore store(*device.library);
  const std::string shown = store.store(std::string(100, 's'));
  const std::string spare = store.store(std::string(30, 'r'));
  const std::string both = store.store(std::string(7, 'b'));
  (void)store.store("nobody's");
  device.refer("M", {shown, both, absentID});
  device.add("cloud_spare", spare);
  device.add("cloud_spare", both);
  EXPECT_EQ(device.assets().referencedAttachmentBytes(), 107);
  EXPECT_EQ(device.assets().cloudRecoveryBytes(), 30);
  // An encoding counts at the size it is stored at.
  device.library->query("UPDATE asset SET bytes=? WHERE id=?", {"small", shown});
  EXPECT_EQ(device.assets().referencedAttachmentBytes(), 12);
}

// One attachment through its whole life in the cloud, on two devices with library files: this one
// holds the bytes, the other refers to the attachment without them.
TEST(CloudAssetsTest, AnAttachmentIsRetiredRequestedRestoredAndIndexedAgain) {
  testing::TemporaryFolder folder;
  Device here(folder / "here.quorl");
  Device there(folder / "there.quorl");
  const std::string bytes(4000, 'p');
  const std::string id = AttachmentStore(*here.library).store(bytes);
  here.refer("M", {id});
  const Record turn = turnNaming("M", {id});

  // Known: uploaded, acknowledged, and the turn naming it indexed.
  EXPECT_EQ(here.assets().pendingAssetWork(), std::nullopt);
  here.library->transaction([&] {
    here.assets().recordAssetState(here.assets().storedRecord(id));
    here.assets().indexCloudReferences(turn, std::nullopt);
  });
  EXPECT_EQ(here.ids("known_asset"), Names{id});

  // Unreferenced: the message drops the picture, its turn is indexed again, and the replica
  // lists it as collectable. The sweep keeps it.
  here.forget("M");
  here.assets().indexCloudReferences(turnNaming("M", {}), std::nullopt);
  here.add("cloud_gc", id);
  here.library->query("DELETE FROM memory.fresh_asset");
  AssetCollection(*here.library).collectAssets();
  EXPECT_EQ(AttachmentStore(*here.library).bytes(id), bytes);

  // Retiring, then retired: the recovery copy is secured and counted.
  const auto retire = here.assets().pendingAssetWork();
  EXPECT_EQ(retire, retirement(id, false));
  EXPECT_EQ(here.ids("cloud_spare"), Names{id});
  here.library->transaction([&] { here.assets().recordAssetState(*retire); });
  EXPECT_EQ(here.assets().pendingAssetWork(), std::nullopt);
  EXPECT_EQ(here.assets().cloudRecoveryBytes(), 4000);

  // Wanted again: the other device receives the retirement, refers to the attachment and asks.
  there.refer("N", {id});
  there.library->transaction([&] { there.assets().recordAssetState(*retire); });
  const auto request = there.assets().pendingAssetWork();
  EXPECT_EQ(request, retirement(id, true));
  there.library->transaction([&] { there.assets().recordAssetState(*request); });
  EXPECT_EQ(there.assets().pendingAssetWork(), std::nullopt);

  // Restored: this device sees the request and sends the bytes again.
  here.library->transaction([&] { here.assets().recordAssetState(*request); });
  const auto restore = here.assets().pendingAssetWork();
  EXPECT_EQ(restore, asset(id, bytes));
  here.library->transaction([&] { here.assets().recordAssetState(*restore); });
  EXPECT_EQ(here.assets().pendingAssetWork(), std::nullopt);
  EXPECT_EQ(here.retired(), Names{});

  // The other device receives them; both wait for a record naming the attachment.
  there.library->transaction([&] {
    AttachmentStore(*there.library).store(restore->get<Record::Asset>()->bytes.bytes);
    there.assets().recordAssetState(*restore);
  });
  EXPECT_EQ(there.assets().pendingAssetWork(), std::nullopt);
  for (Device* device : {&here, &there}) {
    EXPECT_EQ(device->ids("cloud_repair_wait"), Names{id});
    EXPECT_EQ(device->ids("known_asset"), Names{id});
  }

  // Indexed: a turn naming it again ends the wait, and it stays so in the file.
  here.assets().indexCloudReferences(turn, std::nullopt);
  here.library.reset();
  Device reopened(folder / "here.quorl");
  EXPECT_EQ(reopened.ids("cloud_repair_wait"), Names{});
  EXPECT_EQ(reopened.attachmentsOf(turn.key()), Names{id});
  EXPECT_EQ(reopened.assets().pendingAssetWork(), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
