// Two computers and one server, whole: each library replicates through its own replica, sync
// engine and key, and after every exchange both libraries hold the same things. The same story
// runs against the in-memory server and against pouchdb-server.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"
#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "tests/Replica/ComputerReplica.hpp"
#include "tests/Replica/LibraryContents.hpp"
#include "tests/Replica/PouchServer.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using Action = CloudLibraryOffer::Action;

const std::string current(CloudReplica::currentContainer);

// Where the two computers meet: the server, and a container of it for each computer.
class MemoryServer {
 public:
  static std::string unavailable() { return ""; }
  std::shared_ptr<CloudContainer> container() {
    return std::make_shared<MemoryCloudContainer>(current, memory, "anna");
  }
  void deleteLibrary(const std::string& zone) { memory->deleteZone(zone); }

  std::shared_ptr<MemoryCloudDatabase> memory = std::make_shared<MemoryCloudDatabase>();
};

class PouchBackedServer {
 public:
  static std::string unavailable() { return testing::pouchServerUnavailable(running()); }
  std::shared_ptr<CloudContainer> container() {
    return std::make_shared<CouchCloudContainer>(running()->url(), account, "", current);
  }
  void deleteLibrary(const std::string& zone) {
    CouchCloudDatabase(CouchServer{running()->url(), account, ""}, account).deleteZone(zone);
  }

  // Each scenario on a server of its own account, so one's library never meets another's.
  std::string account = "anna-" + std::to_string(++made());

 private:
  static std::unique_ptr<testing::PouchServer>& running() {
    static std::unique_ptr<testing::PouchServer> server;
    return server;
  }
  static int& made() {
    static int count = 0;
    return count;
  }
};

// One computer: its library on disk, keyring, replica; both computers share the main queue.
struct Computer {
  Computer(ManualScheduler& main, std::shared_ptr<CloudContainer> reach)
      : scheduler(main), container(std::move(reach)),
        library(Library::open(folder / "library.sqlite")) {
    makeReplica();
  }

  void makeReplica() {
    replica.reset();
    replica = testing::makeComputerReplica(
        *library, scheduler, [this] { return container; }, keychain, folder.path(), false);
  }

  testing::TemporaryFolder folder;
  ManualScheduler& scheduler;
  std::shared_ptr<CloudContainer> container;
  std::unique_ptr<Library> library;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<CloudReplica> replica;
};

template <class Server> class CloudSyncScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = Server::unavailable(); !why.empty()) GTEST_SKIP() << why;
    first = std::make_unique<Computer>(main, cloud.container());
    second = std::make_unique<Computer>(main, cloud.container());
  }

  void run() { main.runUntilIdle(); }
  // Sends what the computer holds and fetches what the server holds, as "Retry" does.
  void sync(Computer& computer) {
    bool done = false;
    computer.replica->refresh(true, [&] { done = true; });
    run();
    ASSERT_TRUE(done);
    ASSERT_FALSE(computer.replica->needsRetry()) << computer.replica->status();
  }
  void exchange() {
    sync(*first);
    sync(*second);
    sync(*first);
  }
  void expectEqualLibraries() {
    testing::expectSameContents(testing::libraryContents(*first->library),
                                testing::libraryContents(*second->library));
  }
  CloudLibraryOffer discovered(Computer& computer) {
    computer.replica->discover();
    run();
    EXPECT_TRUE(computer.replica->offer()) << computer.replica->status();
    return computer.replica->offer().value_or(CloudLibraryOffer{});
  }
  void link(Computer& computer, const CloudLibraryOffer& offer) {
    computer.replica->start(offer, false);
    run();
  }

  Server cloud;
  ManualScheduler main;
  std::unique_ptr<Computer> first;
  std::unique_ptr<Computer> second;
};

using Servers = ::testing::Types<MemoryServer, PouchBackedServer>;
class ServerNames {
 public:
  template <class T> static std::string GetName(int) {
    return std::is_same_v<T, MemoryServer> ? "Memory" : "Pouch";
  }
};
TYPED_TEST_SUITE(CloudSyncScenario, Servers, ServerNames);

TYPED_TEST(CloudSyncScenario, TwoComputersLinkExchangeBothWaysAndEndEqual) {
  Computer& a = *this->first;
  Computer& b = *this->second;
  testing::seedBeforeLink(*a.library);

  // A creates the library on the server.
  const CloudLibraryOffer create = this->discovered(a);
  EXPECT_EQ(create.action, Action::create);
  EXPECT_TRUE(create.hasWork);
  this->link(a, create);
  ASSERT_TRUE(a.replica->linked()) << a.replica->status();
  this->sync(a);

  // B finds it and waits for the key, which A shows and B enters.
  const CloudLibraryOffer restore = this->discovered(b);
  EXPECT_EQ(restore.action, Action::restore);
  this->link(b, restore);
  EXPECT_EQ(b.replica->status(), CloudLibraryKey::waitingForKey);
  EXPECT_TRUE(b.replica->needsRetry());
  EXPECT_FALSE(b.replica->engine());
  ASSERT_TRUE(a.replica->libraryKey());
  std::optional<std::string> failure = "unanswered";
  b.replica->enterLibraryKey(LibraryKeyRecovery::recoveryCode(*a.replica->libraryKey()),
                             [&](std::optional<std::string> f) { failure = std::move(f); });
  this->run();
  ASSERT_EQ(failure, std::nullopt);
  ASSERT_TRUE(b.replica->engine()) << b.replica->status();
  this->exchange();
  this->expectEqualLibraries();

  // Edits on both sides travel both ways.
  testing::editAfterLink(*a.library);
  ChatStore(*b.library).setTitle("Renamed on B", "C2", TitleSource::manual);
  DraftStore(*b.library).saveDraft(Draft{.text = "typed on B"}, "C2", "root", DraftTarget::root());
  const std::string picture = AttachmentStore(*b.library).store(std::string(300'000, 'p'));
  b.library->transaction([&] {
    Message prompt = messageNamed("b1", std::nullopt, Role::user, RunState::complete, "From B");
    prompt.info.images = std::vector<std::string>{picture};
    ChatStore(*b.library).insert(prompt, "C2");
  });
  this->exchange();
  this->exchange();
  this->expectEqualLibraries();
  EXPECT_TRUE(ChatStore(*a.library).message("b1"));

  // The same field changed on both sides before either sent: both end on one value.
  ChatStore(*a.library).setTitle("A's title", "C1", TitleSource::manual);
  ChatStore(*b.library).setTitle("B's title", "C1", TitleSource::manual);
  // The side whose version wins sends it again once it has seen the other.
  this->exchange();
  this->exchange();
  this->expectEqualLibraries();

  // A purges a chat from the Trash; B loses it too.
  SharedSettings(*a.library).file("C2", ChatStatus::trash, Date{700'000'000});
  this->exchange();
  ChatStore(*a.library).purgeTrash({"C2"});
  this->exchange();
  EXPECT_FALSE(ChatStore(*b.library).chat("C2"));
  // B's draft in that chat was its own: B keeps it in a recovered chat, which A then receives.
  const SQLRows recovered = b.library->query("SELECT id FROM chat WHERE title='Recovered draft'");
  ASSERT_EQ(recovered.size(), 1u);
  this->exchange();
  EXPECT_TRUE(ChatStore(*a.library).chat(*recovered.front()[0]));
  this->expectEqualLibraries();
}

TYPED_TEST(CloudSyncScenario, PausedRestartedAndRemovedLibrariesLoseNothing) {
  Computer& a = *this->first;
  Computer& b = *this->second;
  testing::seedBeforeLink(*a.library);
  this->link(a, this->discovered(a));
  this->sync(a);
  b.keychain = a.keychain; // B was given the key before.
  b.makeReplica();
  this->link(b, this->discovered(b));
  ASSERT_TRUE(b.replica->linked()) << b.replica->status();
  this->exchange();

  // B pauses; A's edits wait on the server until B resumes.
  b.replica->pause();
  EXPECT_EQ(b.replica->status(), CloudReplica::syncPaused);
  testing::editAfterLink(*a.library);
  this->sync(a);
  EXPECT_EQ(ChatStore(*b.library).chat("C1")->title, "Plans");
  this->sync(b);
  this->expectEqualLibraries();

  // B restarts from its saved engine state and reads only what is new.
  b.makeReplica();
  ASSERT_TRUE(b.replica->shouldStartAtLaunch());
  b.replica->start(std::nullopt, false);
  this->run();
  ASSERT_TRUE(b.replica->engine()) << b.replica->status();
  ChatStore(*a.library).setTitle("After the restart", "C1", TitleSource::manual);
  this->exchange();
  this->expectEqualLibraries();

  // The library is deleted on the server: both computers stop, keep everything, and can link
  // again, which uploads it whole.
  const auto before = testing::libraryContents(*a.library);
  this->cloud.deleteLibrary(a.replica->zone());
  a.replica->refresh(true);
  this->run();
  EXPECT_FALSE(a.replica->linked());
  EXPECT_EQ(a.replica->status(),
            "Your iCloud library was removed. Your chats are still on this device.");
  EXPECT_EQ(testing::libraryContents(*a.library), before);
  const CloudLibraryOffer again = this->discovered(a);
  EXPECT_EQ(again.action, Action::create);
  this->link(a, again);
  ASSERT_TRUE(a.replica->linked()) << a.replica->status();
  this->sync(a);
}

// Faults the in-memory server can inject.
class CloudSyncFaults : public CloudSyncScenario<MemoryServer> {};

TEST_F(CloudSyncFaults, QuotaRetryAfterServerErrorsAndStaleRevisionsStillConverge) {
  Computer& a = *this->first;
  Computer& b = *this->second;
  MemoryCloudDatabase& server = *this->cloud.memory;
  testing::seedBeforeLink(*a.library);
  this->link(a, this->discovered(a));
  this->sync(a);
  b.keychain = a.keychain;
  b.makeReplica();
  this->link(b, this->discovered(b));
  this->exchange();

  // Full storage stops sync and keeps the edit; a retry after space was freed sends it.
  server.failSaves(CloudError::quotaExceeded());
  ChatStore(*a.library).setTitle("While full", "C1", TitleSource::manual);
  a.replica->refresh(true);
  this->run();
  EXPECT_TRUE(a.replica->storageFull());
  EXPECT_EQ(a.replica->status(), CloudReplica::storageFullStatus);
  server.clearSaveFailure();
  this->exchange();
  this->expectEqualLibraries();

  // A server that asks to wait, then answers 500s: the edit stays pending and goes later.
  CloudError busy(CloudError::Code::requestRateLimited, "The server is busy.");
  busy.retryAfter = 30;
  server.fail(MemoryCloudDatabase::Operation::modifyRecords, busy);
  ChatStore(*a.library).setTitle("After waiting", "C1", TitleSource::manual);
  a.replica->refresh(true);
  this->run();
  EXPECT_TRUE(a.replica->needsRetry());
  server.fail(MemoryCloudDatabase::Operation::modifyRecords,
              CloudError(CloudError::Code::serviceUnavailable, "The server failed."));
  a.replica->refresh(true);
  this->run();
  EXPECT_TRUE(a.replica->needsRetry());
  this->exchange();
  this->expectEqualLibraries();

  // B saves over the revision A last saw: A's save meets a conflict, takes B's version and both
  // end on one value.
  ChatStore(*b.library).setTitle("B saved first", "C1", TitleSource::manual);
  ChatStore(*a.library).setTitle("A saved second", "C1", TitleSource::manual);
  this->sync(b);
  this->exchange();
  this->exchange();
  this->expectEqualLibraries();

  // An unencrypted record of an older build is refused and offers to encrypt older records.
  CloudRecord older(std::string(CloudLibraryKey::recordType), {a.replica->zone(), "turn-older"});
  older.set("format", std::int64_t{3});
  server.plant(older);
  b.replica->refresh(true);
  this->run();
  EXPECT_TRUE(b.replica->foundLegacyWrite());
  EXPECT_EQ(b.replica->status(), CloudRecordLayout::legacyAfterEncryption);
  server.removeRecord(older.id);

  // A record sealed with another library's key never enters the library.
  CloudRecordLayout stranger(a.replica->zone(), a.folder / "stranger");
  stranger.setLibraryKey(CloudLibraryKey::random());
  const ReplicaRecord intruder{.payload = ReplicaRecord::Retirement{.id = "intruder"}};
  server.plant(stranger.sealed(intruder));
  const auto before = testing::libraryContents(*b.library);
  b.replica->refresh(true);
  this->run();
  EXPECT_TRUE(b.replica->needsRetry());
  EXPECT_EQ(b.replica->status(), CloudLibraryKey::openFailure);
  EXPECT_EQ(testing::libraryContents(*b.library), before);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
