// Two libraries linked to one account, with no server between them: what one lists as pending is
// sealed with the library key they share, handed over in shuffled batches, opened into the
// other's inbox and drained; both must end holding the same things.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Replica/CloudArrival.hpp"
#include "QuorlCore/Replica/CloudInbox.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "tests/Replica/LibraryContents.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;

// Each library's side of the cloud: its own layout and staging folder, one key for both.
struct Sides {
  testing::TemporaryFolder folder;
  CloudRecordLayout sender{std::string(CloudRecordLayout::libraryZone), folder / "QuorlSync-a"};
  CloudRecordLayout receiver{std::string(CloudRecordLayout::libraryZone), folder / "QuorlSync-b"};
  Sides() {
    const CloudLibraryKey key = CloudLibraryKey::random();
    sender.setLibraryKey(key);
    receiver.setLibraryKey(key);
  }
};

// A record sealed as the sender uploads it and fetched as the receiver sees it; the staging file
// stands in for the downloaded copy and is gone once the arrival is made.
CloudInbox::Arrival sealed(const ReplicaRecord& record, const CloudRecordLayout& layout) {
  const CloudRecord cloud = layout.sealed(record);
  CloudInbox::Arrival arrival = cloudArrival(cloud);
  if (const CloudAsset* file = cloudAsset(cloud.field("file"))) {
    std::filesystem::remove(*file->fileURL);
  }
  return arrival;
}

// A library with a bit of everything that replicates, edited after it was linked.
void seed(Library& library) {
  testing::seedBeforeLink(library);
  // The first link seeds the aliases of the older short links, among the rest.
  library.transaction([&] { ReplicaBookkeeping(library).bindCloudAccount("_account"); });
  testing::editAfterLink(library);
}

// Seals, shuffles and hands the records into `to`'s inbox, then drains it.
void handOver(const std::vector<ReplicaRecord>& records, Library& to, std::mt19937_64& dice,
              Sides& sides) {
  std::vector<CloudInbox::Arrival> arrivals;
  for (const ReplicaRecord& record : records) arrivals.push_back(sealed(record, sides.sender));
  std::shuffle(arrivals.begin(), arrivals.end(), dice);
  CloudInbox inbox(to);
  CloudInbox::Intake intake = inbox.admit(arrivals, cloudOpener(sides.receiver));
  ASSERT_EQ(intake.queued, records.size());
  ASSERT_EQ(intake.setAside, std::vector<CloudInbox::SetAside>{});
  ASSERT_EQ(inbox.deliverCloudInbox(CloudInbox::Inbox::cloud), std::vector<CloudInbox::SetAside>{});
}

TEST(ReplicaExchangeTest, EverythingPendingOnOneLibraryArrivesWholeOnTheOther) {
  for (std::uint64_t seed_ : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    auto a = Library::open(std::nullopt);
    auto b = Library::open(std::nullopt);
    seed(*a);
    ASSERT_FALSE(a->query("SELECT 1 FROM legacy_alias").empty()) << "the fixture has aliases";
    std::mt19937_64 dice(seed_);
    Sides sides;

    std::vector<ReplicaRecord> sent;
    std::set<std::string> kinds;
    for (int round = 0; round < 100; ++round) {
      std::vector<ReplicaRecord> batch = ReplicaBookkeeping(*a).pendingRecords(16, {});
      if (batch.empty()) break;
      for (const ReplicaRecord& record : batch) kinds.insert(std::string(record.kind()));
      handOver(batch, *b, dice, sides);
      ReplicaBookkeeping(*a).acknowledge(batch);
      sent.insert(sent.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(ReplicaBookkeeping(*a).pendingRecords(1000, {}), std::vector<ReplicaRecord>{});
    EXPECT_EQ(kinds, (std::set<std::string>{"alias", "asset", "draft", "field", "turn"}));
    EXPECT_TRUE(b->query("SELECT 1 FROM incoming_turn").empty());
    EXPECT_TRUE(b->query("SELECT 1 FROM cloud_inbox").empty());
    // What arrived, in a few places: the finished reply, the purge, the picture, the draft.
    EXPECT_EQ(ChatStore(*b).message("r1")->text, "The answer");
    EXPECT_EQ(ChatStore(*b).chat("C3"), std::nullopt);
    EXPECT_TRUE(FieldStore(*b).isPurged("C3"));
    EXPECT_EQ(b->query("SELECT count(*) FROM asset"), (SQLRows{{"1"}}));
    EXPECT_EQ(b->query("SELECT json_extract(value,'$.content.text') FROM draft_head"),
              (SQLRows{{"a whole thought"}}));
    const std::vector<std::string> settled = testing::libraryContents(*b);
    testing::expectSameContents(testing::libraryContents(*a), settled);

    // The same records once more, in another order: nothing moves.
    handOver(sent, *b, dice, sides);
    testing::expectSameContents(testing::libraryContents(*b), settled);
  }
}

TEST(ReplicaExchangeTest, ARecordAlteredInFlightIsKeptAsideAndOpensOnceItsKeyArrives) {
  auto a = Library::open(std::nullopt);
  auto b = Library::open(std::nullopt);
  seed(*a);
  const std::vector<ReplicaRecord> records = ReplicaBookkeeping(*a).pendingRecords(1000, {});
  const auto turn = std::find_if(records.begin(), records.end(),
                                 [](const ReplicaRecord& r) { return r.get<ReplicaTurn>(); });
  const auto asset = std::find_if(records.begin(), records.end(), [](const ReplicaRecord& r) {
    return r.get<ReplicaRecord::Asset>();
  });
  ASSERT_NE(turn, records.end());
  ASSERT_NE(asset, records.end());
  Sides sides;
  CloudInbox inbox(*b);

  // One byte of the sealed turn flipped, and another library's key for the picture.
  CloudInbox::Arrival altered = sealed(*turn, sides.sender);
  altered.body.back() = static_cast<char>(altered.body.back() ^ 1);
  CloudRecordLayout stranger(std::string(CloudRecordLayout::libraryZone), sides.folder / "other");
  stranger.setLibraryKey(CloudLibraryKey::random());
  const CloudInbox::Arrival foreign = sealed(*asset, stranger);
  const CloudInbox::Intake intake =
      inbox.admit({altered, sealed(*turn, sides.sender), foreign}, cloudOpener(sides.receiver));
  const std::string refused(CloudLibraryKey::openFailure);
  EXPECT_EQ(intake.queued, 1u);
  EXPECT_EQ(intake.setAside,
            (std::vector<CloudInbox::SetAside>{{altered.name, refused}, {foreign.name, refused}}));
  EXPECT_EQ(inbox.setAside(), intake.setAside);
  EXPECT_EQ(inbox.deliverCloudInbox(CloudInbox::Inbox::cloud), std::vector<CloudInbox::SetAside>{});
  EXPECT_EQ(ChatStore(*b).message(turn->get<ReplicaTurn>()->message.id)->text,
            turn->get<ReplicaTurn>()->message.text);
  EXPECT_EQ(b->query("SELECT count(*) FROM asset"), (SQLRows{{"0"}}));

  // What was kept aside is the whole arrival: the picture opens with its own key, its file gone.
  const SQLRows kept = b->query("SELECT name FROM cloud_inbox_aside ORDER BY rowid");
  ASSERT_EQ(kept, (SQLRows{{altered.name}, {foreign.name}}));
  const std::optional<std::string> body =
      b->readBlob("SELECT body FROM cloud_inbox_aside WHERE rowid=?", "2");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, foreign.body);
  EXPECT_EQ(cloudOpener(stranger)({foreign.name, *body}), *asset);
  // A body that isn't an arrival's is refused with a sentence.
  EXPECT_THROW(cloudOpener(sides.receiver)({foreign.name, "12:short"}), AppError);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
