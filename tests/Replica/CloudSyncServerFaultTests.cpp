// Two computers sync one library through a real pouchdb-server that fails under them: each reaches
// it through a proxy of our own that stops the server mid-upload, drops the long-poll and answers
// a 500 for a failing node. The replicas retry and both libraries end holding the same things.

#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "tests/Platform/ThreadedScheduler.hpp"
#include "tests/Replica/ComputerReplica.hpp"
#include "tests/Replica/CuttableProxy.hpp"
#include "tests/Replica/LibraryContents.hpp"
#include "tests/Replica/PouchServer.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::CuttableProxy;
using testing::messageNamed;
using Verdict = CuttableProxy::Verdict;
using Action = CloudLibraryOffer::Action;

const std::string current(CloudReplica::currentContainer);

std::unique_ptr<testing::PouchServer>& pouch() {
  static std::unique_ptr<testing::PouchServer> server;
  return server;
}

// Each case on an account of its own, so one's library never meets another's.
std::string freshAccount() {
  static int made = 0;
  return "faults-" + std::to_string(++made);
}

// One computer: its library, keyring and replica, and the proxy it reaches the server through.
struct Computer {
  Computer(Scheduler& main, const std::string& account, bool automatic)
      : scheduler(main), automaticallySync(automatic), proxy(pouch()->url()),
        container(std::make_shared<CouchCloudContainer>(proxy.url(), account, "", current)),
        library(Library::open(folder / "library.sqlite")) {
    makeReplica();
  }
  ~Computer() { stop(); }
  Computer(const Computer&) = delete;
  Computer& operator=(const Computer&) = delete;

  void makeReplica() {
    replica.reset();
    replica = testing::makeComputerReplica(
        *library, scheduler, [this] { return container; }, keychain, folder.path(),
        automaticallySync);
  }

  // Ends the engine's work, a wait on the server included, before the library and the
  // container go; the main queue is driven by another thread or by `drive`.
  std::function<void()> drive = [] {};
  void stop() {
    if (!replica || !replica->engine()) return;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    replica->engine()->cancelOperations([ended] { *ended = true; });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!*ended && std::chrono::steady_clock::now() < deadline) drive();
  }

  bool pending() { return ReplicaBookkeeping(*library).hasPendingChanges({}); }
  std::string title(const std::string& chat) {
    const auto found = ChatStore(*library).chat(chat);
    return found ? found->title : "";
  }

  testing::TemporaryFolder folder;
  Scheduler& scheduler;
  bool automaticallySync;
  CuttableProxy proxy;
  std::shared_ptr<CloudContainer> container;
  std::unique_ptr<Library> library;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<CloudReplica> replica;
};

// Enough chats that the first upload takes many batches of 16 records.
constexpr int manyChats = 120;
void seedManyChats(Library& library, int count) {
  library.transaction([&] {
    ChatStore chats(library);
    for (int i = 0; i < count; ++i) {
      const std::string id = "M" + std::to_string(i);
      chats.save(Chat{.id = id, .title = "Chat " + std::to_string(i)}, true, TitleSource::manual);
      chats.insert(messageNamed(id + "-p", std::nullopt, Role::user, RunState::complete,
                                "Question " + std::to_string(i)),
                   id);
    }
  });
}

bool isSentence(const std::string& text) {
  return text.size() > 2 && std::isupper(static_cast<unsigned char>(text.front())) &&
         text.ends_with(".");
}

class CloudSyncServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::pouchServerUnavailable(pouch()); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  const std::string account = freshAccount();
};

// ---- Driven step by step: every server call blocks the test's thread -------------------------

class StepByStep : public CloudSyncServerFaults {
 protected:
  void SetUp() override {
    CloudSyncServerFaults::SetUp();
    if (IsSkipped()) return;
    a = std::make_unique<Computer>(main, account, false);
    b = std::make_unique<Computer>(main, account, false);
    a->drive = b->drive = [this] { main.runUntilIdle(); };
  }

  void run() { main.runUntilIdle(); }
  CloudLibraryOffer discovered(Computer& computer) {
    computer.replica->discover();
    run();
    EXPECT_TRUE(computer.replica->offer()) << computer.replica->status();
    return computer.replica->offer().value_or(CloudLibraryOffer{});
  }
  // The user's "Retry": sends what the computer holds and fetches what the server holds.
  void retry(Computer& computer) {
    bool done = false;
    computer.replica->refresh(true, [&] { done = true; });
    run();
    ASSERT_TRUE(done);
  }
  // B was given the key by hand and links to what A uploaded.
  void linkSecond() {
    b->keychain = a->keychain;
    b->makeReplica();
    const CloudLibraryOffer offer = discovered(*b);
    EXPECT_EQ(offer.action, Action::restore);
    b->replica->start(offer, false);
    run();
    ASSERT_TRUE(b->replica->engine()) << b->replica->status();
    ASSERT_NO_FATAL_FAILURE(retry(*b));
    ASSERT_FALSE(b->replica->needsRetry()) << b->replica->status();
  }

  ManualScheduler main;
  std::unique_ptr<Computer> a;
  std::unique_ptr<Computer> b;
};

class ServerStopsMidUpload : public StepByStep, public ::testing::WithParamInterface<Verdict> {};

TEST_P(ServerStopsMidUpload, RetryFinishesTheUploadAndBothLibrariesEndEqual) {
  testing::seedBeforeLink(*a->library);
  seedManyChats(*a->library, manyChats);
  // Three batches go through; the fourth meets a stopped server.
  std::atomic<int> batches = 0;
  a->proxy.setRule([&, stop = GetParam()](const CuttableProxy::Request& request) {
    return request.target.ends_with("/_bulk_docs") && ++batches == 4 ? stop : Verdict::forward;
  });

  const CloudLibraryOffer create = discovered(*a);
  ASSERT_EQ(create.action, Action::create);
  a->replica->start(create, false);
  run();
  EXPECT_EQ(batches, 4);
  // Linked, with the engine kept for a retry; the failure shown and everything left pending.
  EXPECT_TRUE(a->replica->linked());
  ASSERT_TRUE(a->replica->engine());
  EXPECT_TRUE(a->replica->needsRetry());
  EXPECT_TRUE(isSentence(a->replica->status())) << a->replica->status();
  EXPECT_NE(a->replica->status().find("sync server"), std::string::npos) << a->replica->status();
  EXPECT_TRUE(a->pending());

  // A retry while the server is still away fails alike and loses nothing.
  ASSERT_NO_FATAL_FAILURE(retry(*a));
  EXPECT_TRUE(a->replica->needsRetry());
  EXPECT_TRUE(isSentence(a->replica->status())) << a->replica->status();
  EXPECT_TRUE(a->pending());

  a->proxy.setRule({});
  a->proxy.resume();
  ASSERT_NO_FATAL_FAILURE(retry(*a));
  EXPECT_FALSE(a->replica->needsRetry()) << a->replica->status();
  EXPECT_EQ(a->replica->status(), CloudReplica::connected);
  EXPECT_FALSE(a->pending());

  ASSERT_NO_FATAL_FAILURE(linkSecond());
  testing::expectSameContents(testing::libraryContents(*a->library),
                              testing::libraryContents(*b->library));

  // Every record A sent, the ones whose answer was lost among them, saves again over the
  // server's revision: renaming every chat reaches B.
  a->library->transaction([&] {
    for (int i = 0; i < manyChats; ++i) {
      const std::string id = "M" + std::to_string(i);
      ChatStore(*a->library).setTitle("Renamed " + std::to_string(i), id, TitleSource::manual);
    }
  });
  ASSERT_NO_FATAL_FAILURE(retry(*a));
  EXPECT_FALSE(a->replica->needsRetry()) << a->replica->status();
  EXPECT_FALSE(a->pending());
  ASSERT_NO_FATAL_FAILURE(retry(*b));
  EXPECT_EQ(b->title("M0"), "Renamed 0");
  testing::expectSameContents(testing::libraryContents(*a->library),
                              testing::libraryContents(*b->library));
}

INSTANTIATE_TEST_SUITE_P(Stops, ServerStopsMidUpload,
                         ::testing::Values(Verdict::stopBefore, Verdict::stopAfterAnswer),
                         [](const ::testing::TestParamInfo<Verdict>& stop) {
                           return stop.param == Verdict::stopBefore ? "BeforeTheBatchArrives"
                                                                    : "AfterSavingTheBatch";
                         });

TEST_F(StepByStep, AComputerKilledBeforeRecordingSavedBatchesSettlesThemOnItsNextRun) {
  testing::seedBeforeLink(*a->library);
  seedManyChats(*a->library, manyChats);
  // The library as a kill would leave it while the fifth batch is on its way: what is committed.
  const std::filesystem::path file = a->folder.path() / "library.sqlite";
  const std::filesystem::path killed = a->folder.path() / "killed.sqlite";
  std::atomic<int> batches = 0;
  a->proxy.setRule([&](const CuttableProxy::Request& request) {
    if (request.target.ends_with("/_bulk_docs") && ++batches == 5) {
      Library::openReadOnly(file)->query("VACUUM INTO ?", {killed.string()});
    }
    return Verdict::forward;
  });
  const CloudLibraryOffer create = discovered(*a);
  ASSERT_EQ(create.action, Action::create);
  a->replica->start(create, false);
  run();
  ASSERT_NO_FATAL_FAILURE(retry(*a));
  ASSERT_FALSE(a->pending()) << a->replica->status();
  ASSERT_GE(batches, 5);

  // The server saved four batches that the killed library never recorded.
  {
    const auto snapshot = Library::openReadOnly(killed);
    EXPECT_LT(std::stoi(*snapshot->query("SELECT count(*) FROM cloud_system").at(0).at(0)), 64);
  }
  a->stop();
  a->replica.reset();
  a->library.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(file.string() + suffix);
  }
  std::filesystem::rename(killed, file);
  a->library = Library::open(file);
  a->makeReplica();

  // Its next run sends them again; each meets the server's equal version, which settles it.
  a->proxy.setRule({});
  ASSERT_NO_FATAL_FAILURE(retry(*a));
  EXPECT_FALSE(a->replica->needsRetry()) << a->replica->status();
  EXPECT_FALSE(a->pending());
  ASSERT_NO_FATAL_FAILURE(linkSecond());
  testing::expectSameContents(testing::libraryContents(*a->library),
                              testing::libraryContents(*b->library));
}

TEST_F(StepByStep, ARestoreCutOffMidDownloadResumesAndEndsEqual) {
  testing::seedBeforeLink(*a->library);
  // Pages of changes hold 100 records: B reads this library in several.
  seedManyChats(*a->library, 60);
  const CloudLibraryOffer create = discovered(*a);
  a->replica->start(create, false);
  run();
  ASSERT_NO_FATAL_FAILURE(retry(*a));
  ASSERT_FALSE(a->pending()) << a->replica->status();

  // B's third read of the changes meets a stopped server, its answer lost.
  std::atomic<int> reads = 0;
  b->proxy.setRule([&](const CuttableProxy::Request& request) {
    return request.target.find("/_changes?") != std::string::npos && ++reads == 3
               ? Verdict::stopAfterAnswer
               : Verdict::forward;
  });
  b->keychain = a->keychain;
  b->makeReplica();
  const CloudLibraryOffer restore = discovered(*b);
  b->replica->start(restore, false);
  run();
  EXPECT_EQ(reads, 3);
  EXPECT_TRUE(b->replica->needsRetry());
  EXPECT_TRUE(isSentence(b->replica->status())) << b->replica->status();

  b->proxy.setRule({});
  b->proxy.resume();
  ASSERT_NO_FATAL_FAILURE(retry(*b));
  EXPECT_FALSE(b->replica->needsRetry()) << b->replica->status();
  testing::expectSameContents(testing::libraryContents(*a->library),
                              testing::libraryContents(*b->library));
}

// ---- Running by themselves, in real time ----------------------------------------------------

class RunningBySelves : public CloudSyncServerFaults {
 protected:
  void SetUp() override {
    CloudSyncServerFaults::SetUp();
    if (IsSkipped()) return;
    a = std::make_unique<Computer>(main, account, true);
    b = std::make_unique<Computer>(main, account, true);
    a->drive = b->drive = [this] { main.runDue(20ms); };
  }
  void TearDown() override {
    // The engines end their waits while the main queue still runs.
    b.reset();
    a.reset();
  }

  // Drives the main queue until `condition` holds; false when `limit` passes first.
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      main.runDue(20ms);
    }
    return true;
  }
  void runFor(std::chrono::milliseconds span) {
    runUntil([] { return false; }, span);
  }
  void started(Computer& computer, std::optional<CloudLibraryOffer> offer) {
    bool done = false;
    computer.replica->start(std::move(offer), false, [&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }, 15s));
    ASSERT_TRUE(computer.replica->engine()) << computer.replica->status();
  }
  std::optional<CloudLibraryOffer> discovered(Computer& computer) {
    bool done = false;
    computer.replica->discover([&] { done = true; });
    EXPECT_TRUE(runUntil([&] { return done; }, 15s));
    return computer.replica->offer();
  }
  // A creates the library from its seed; B, given the key, restores it.
  void linkBoth() {
    testing::seedBeforeLink(*a->library);
    ASSERT_NO_FATAL_FAILURE(started(*a, discovered(*a)));
    b->keychain = a->keychain;
    b->makeReplica();
    ASSERT_NO_FATAL_FAILURE(started(*b, discovered(*b)));
    ASSERT_TRUE(runUntil([&] { return b->title("C1") == "Plans"; }, 10s));
  }
  void expectEqualLibraries() {
    for (Computer* computer : {a.get(), b.get()}) {
      bool done = false;
      computer->replica->refresh(true, [&] { done = true; });
      ASSERT_TRUE(runUntil([&] { return done; }, 15s));
      ASSERT_FALSE(computer->replica->needsRetry()) << computer->replica->status();
    }
    testing::expectSameContents(testing::libraryContents(*a->library),
                                testing::libraryContents(*b->library));
  }

  // Several workers: a wait on the server holds one for up to a minute.
  testing::ThreadedScheduler main{4};
  std::unique_ptr<Computer> a;
  std::unique_ptr<Computer> b;
};

constexpr std::string_view longPoll = "feed=longpoll";

TEST_F(RunningBySelves, DroppedLongPollsComeBackWithoutABusyLoopAndEditsStillArrive) {
  ASSERT_NO_FATAL_FAILURE(linkBoth());

  // Each time B's wait has held a while, the connection drops under it; B waits again.
  for (int drop = 0; drop < 4; ++drop) {
    SCOPED_TRACE("drop " + std::to_string(drop));
    std::size_t waits = 0;
    ASSERT_TRUE(runUntil(
        [&] {
          // Held: no new wait for a second and a half.
          waits = b->proxy.count(longPoll);
          runFor(1500ms);
          return waits > 0 && b->proxy.count(longPoll) == waits;
        },
        8s));
    b->proxy.cut();
    ASSERT_TRUE(runUntil([&] { return b->proxy.count(longPoll) > waits; }, 4s));
  }

  // Back to one held wait: over two seconds B asks for little more than that.
  const std::size_t before = b->proxy.requests().size();
  runFor(2s);
  EXPECT_LE(b->proxy.requests().size() - before, 2u);

  // An edit on A still reaches B by itself.
  ChatStore(*a->library).setTitle("Edited on A", "C1", TitleSource::manual);
  EXPECT_TRUE(runUntil([&] { return b->title("C1") == "Edited on A"; }, 10s));
  expectEqualLibraries();
}

// Answers the first request it picks with the proxy's own 500, and forwards every other.
struct FailOnce {
  std::function<bool(const CuttableProxy::Request&)> picks;
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  Verdict operator()(const CuttableProxy::Request& request) const {
    return picks(request) && !failed->exchange(true) ? Verdict::fail : Verdict::forward;
  }
};

TEST_F(RunningBySelves, ANodeThatAnswers500IsRetriedByTheEngineAlone) {
  ASSERT_NO_FATAL_FAILURE(linkBoth());

  // A's save meets the failing node; its engine sends again a few seconds later.
  const FailOnce save{[](const CuttableProxy::Request& request) {
    return request.target.ends_with("/_bulk_docs");
  }};
  a->proxy.setRule(save);
  ChatStore(*a->library).setTitle("Saved on the second try", "C1", TitleSource::manual);
  EXPECT_TRUE(runUntil([&] { return b->title("C1") == "Saved on the second try"; }, 15s));
  EXPECT_TRUE(*save.failed);

  // B's read of the changes meets it; B reads again by itself.
  const FailOnce read{[](const CuttableProxy::Request& request) {
    return request.target.find("/_changes") != std::string::npos &&
           request.target.find(longPoll) == std::string::npos;
  }};
  b->proxy.setRule(read);
  ChatStore(*a->library).setTitle("Read on the second try", "C1", TitleSource::manual);
  EXPECT_TRUE(runUntil([&] { return b->title("C1") == "Read on the second try"; }, 15s));
  EXPECT_TRUE(*read.failed);
  expectEqualLibraries();
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
