/*
 * Drives a CloudReplica through creation, discovery, starting, moving containers, polling and
 * service errors, with the server, keyring and scheduler replaced by in-memory or manual ones. A
 * test plants rows, records or failures, makes the replica over that library, calls it, and then
 * runs the queued work by hand before checking flags, status text and stored rows. Calls such as
 * discover() and start() only queue their server work, so what holds before run() and what holds
 * after it are checked separately. The replica, the library's `cloud_local` rows and the shared
 * database hold the state. Flags meant for a new replica must therefore be stored before make(),
 * while hooks and callbacks are set after it.
 */
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;
using Action = CloudLibraryOffer::Action;
using Op = MemoryCloudDatabase::Operation;
using Status = CloudContainer::AccountStatus;

// The one identifier Device's container factory answers to, and the value a finished link or move
// stores under `container`.
const std::string current(CloudReplica::currentContainer);
const std::string zone = "QuorlLibrary";
// The record that carries the library key's migration state. Tests read it to tell whether a key
// was ever made in the zone: a start that was refused or overtaken must leave it absent.
const CloudRecordID markerID{zone, "library-key-v1"};

// One computer: a library (on disk unless asked otherwise), its scheduler and keyring, the
// server's database it shares with others, and the replica once made.
struct Device {
  // The library's path is built from `folder`, so this relies on `folder` being declared before
  // `library`: members are initialised in declaration order, whatever the order written here.
  // Passing another device's database puts both on one server; otherwise each device gets an empty
  // one.
  explicit Device(bool onDisk = true, std::shared_ptr<MemoryCloudDatabase> shared = nullptr)
      : library(Library::open(onDisk ? std::optional(folder / "library.sqlite") : std::nullopt)),
        database(shared ? std::move(shared) : std::make_shared<MemoryCloudDatabase>()),
        container(std::make_shared<MemoryCloudContainer>(current, database)) {}

  // Makes a replica over the library as it stands now. Calling it again acts as a relaunch: the
  // new replica reads the stored flags afresh and takes the old one's place. The keyring wraps
  // `keychain` as it is at this moment, so a shared keychain has to be assigned first. The factory
  // captures `this`, so the device must stay where it is while the replica lives.
  CloudReplica& make(std::vector<std::string> arguments = {}) {
    CloudReplica::Environment environment{
        .containers = [this](const std::string& id) -> std::shared_ptr<CloudContainer> {
          // Counted before anything can throw or return null, so attempts that fail are counted
          // too.
          ++containersMade;
          if (unreadable) throw AppError(*unreadable);
          if (!configured || id != current) return nullptr;
          return container;
        },
        .keyring = CloudKeyring{keychain},
        .arguments = std::move(arguments),
        .temporaryDirectory = folder.path(),
        .automaticallySync = false};
    replica = CloudReplica::make(*library, scheduler, current, std::move(environment));
    return *replica;
  }

  // What a computer that linked this library before left behind: the zone with its key, the key
  // in this keyring, the link in `cloud_local`.
  CloudLibraryKey
  linkedBefore(CloudLibraryKey::Migration migration = CloudLibraryKey::Migration::complete) {
    database->saveZone(zone);
    // Connecting yields both the key and the server record describing it. The record comes back by
    // value, so changing its migration state below has no effect on the server until it is planted
    // again.
    auto [key, marker] = CloudLibraryKey::connect(*database, zone, current, "user-1", std::nullopt,
                                                  true, CloudKeyring{keychain});
    // Replants the record only when the wanted state differs from the one connect() left, so the
    // usual case keeps the record exactly as connect() saved it.
    if (migration != key.migration(marker)) {
      key.setMigration(migration, marker);
      database->plant(marker);
    }
    ReplicaBookkeeping(*library).bindCloudAccount("user-1");
    library->setLocal("syncKeyID", key.id());
    // Without this row a linked library counts as one from before the move, and its next start
    // takes the path that ContainerMoveTest exercises. `cipherMigrationComplete` is deliberately
    // not among the rows set here, so tests can watch a start record it.
    library->setLocal("container", current);
    return key;
  }

  // Account and attachment bytes must equal what the replica works out for itself, or a start
  // treats the offer as outdated. `hasWork` may differ, because it takes no part in the
  // comparison.
  CloudLibraryOffer offer(Action action, bool hasWork = false) const {
    return {.action = action, .attachmentBytes = 0, .hasWork = hasWork, .account = "user-1"};
  }
  std::optional<std::string> local(std::string_view key) { return library->localValue(key); }
  // The text is pasted into the statement as it is, so callers may add a condition: `turn_version
  // WHERE dirty=0` counts just the clean rows.
  std::size_t rows(const std::string& table) {
    return library->query("SELECT 1 FROM " + table).size();
  }
  // Returns once no work is due. The replica's repeating pulse waits on time and doesn't hold this
  // up; tests that need it to beat advance the scheduler instead.
  void run() { scheduler.runUntilIdle(); }
  // Starts and runs the start to its end.
  CloudReplica& started(std::optional<CloudLibraryOffer> accepting, bool resuming = false) {
    // Without an offer this can only start a library that is already linked, and a paused one also
    // needs `resuming`. In the other cases the replica's gate ends the start before any work is
    // queued.
    replica->start(std::move(accepting), resuming);
    run();
    return *replica;
  }

  // Destruction runs from the bottom up: the replica goes first, then the container and database,
  // the library, the scheduler, and at last the folder that holds the library's file.
  testing::TemporaryFolder folder;
  ManualScheduler scheduler;
  std::unique_ptr<Library> library;
  std::shared_ptr<MemoryCloudDatabase> database;
  std::shared_ptr<MemoryCloudContainer> container;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  // Whether this computer has a server set up at all.
  bool configured = true;
  // The sentence the server's settings throw when they can't be read.
  std::optional<std::string> unreadable;
  // How often the replica asked for the server's container.
  std::atomic<int> containersMade = 0;
  std::shared_ptr<CloudReplica> replica;
};

// The chat is saved before the message that belongs to it, in one transaction. Its title is the
// untouched "New chat", which alone doesn't count as the user's work, so it is the message that
// makes the library worth uploading. The message ID includes the chat's, so calls for "C" and "D"
// don't collide.
void addMessage(Library& library, const std::string& chat = "C") {
  library.transaction([&] {
    ChatStore(library).save(Chat{.id = chat, .title = "New chat"}, true, TitleSource::manual);
    ChatStore(library).insert(messageNamed("M-" + chat, std::nullopt, Role::user), chat);
  });
}

// ---- State ----------------------------------------------------------------------------------

TEST(CloudReplicaStateTest, CreationReadsTheFlagsThatAreExactlyOne) {
  // The rows below follow four rules. Linked means an account is stored and `needsConsent` isn't
  // "1". Enabled means linked and not paused. Starting at launch needs enabled and no full
  // storage. The setup shows when the library is neither linked nor kept local. For example,
  // account "u" with quota "1" is linked and enabled, yet doesn't start.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> local;
    bool linked, keptLocal, storageFull;
    const char* status;
    bool showsSetup, wasEnabled, shouldStart;
  };
  // The cases keep bare pointers into these two strings, so both must outlive the table.
  const std::string full(CloudReplica::storageFullStatus);
  const std::string paused(CloudReplica::syncPaused);
  // Two rows fix the edges. A flag is set only by the exact text "1", so paused "true" and quota
  // "01" leave the library starting as usual. A pause without a link shows "Sync is off" rather
  // than the paused sentence.
  const std::vector<Case> cases = {
      {"new library", {}, false, false, false, "Sync is off", true, false, false},
      {"linked", {{"account", "u"}}, true, false, false, "Sync is off", false, true, true},
      {"needs consent",
       {{"account", "u"}, {"needsConsent", "1"}},
       false,
       false,
       false,
       "Sync is off",
       true,
       false,
       false},
      {"consent given",
       {{"account", "u"}, {"needsConsent", "0"}},
       true,
       false,
       false,
       "Sync is off",
       false,
       true,
       true},
      {"paused",
       {{"account", "u"}, {"paused", "1"}},
       true,
       false,
       false,
       paused.c_str(),
       false,
       false,
       false},
      {"quota wins over paused",
       {{"account", "u"}, {"paused", "1"}, {"quota", "1"}},
       true,
       false,
       true,
       full.c_str(),
       false,
       false,
       false},
      {"quota",
       {{"account", "u"}, {"quota", "1"}},
       true,
       false,
       true,
       full.c_str(),
       false,
       true,
       false},
      {"flags of other texts",
       {{"account", "u"}, {"paused", "true"}, {"quota", "01"}},
       true,
       false,
       false,
       "Sync is off",
       false,
       true,
       true},
      {"kept local", {{"keepLocal", "1"}}, false, true, false, "Sync is off", false, false, false},
      {"paused without a link",
       {{"paused", "1"}},
       false,
       false,
       false,
       "Sync is off",
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    // Stored before make(), since the flags are read when the replica is created.
    for (const auto& [key, value] : c.local) device.library->setLocal(key, value);
    const CloudReplica& replica = device.make();
    EXPECT_EQ(replica.linked(), c.linked);
    EXPECT_EQ(replica.keptLocal(), c.keptLocal);
    EXPECT_EQ(replica.storageFull(), c.storageFull);
    EXPECT_EQ(replica.status(), c.status);
    EXPECT_EQ(replica.showsSetup(), c.showsSetup);
    EXPECT_EQ(replica.wasEnabled(), c.wasEnabled);
    EXPECT_EQ(replica.shouldStartAtLaunch(), c.shouldStart);
    EXPECT_FALSE(replica.needsRetry());
    EXPECT_EQ(replica.engine(), nullptr);
  }
}

// The setup is held back for a library in memory even though nothing is linked or kept local, the
// state in which a library on disk shows it.
TEST(CloudReplicaStateTest, ALibraryInMemoryNeverShowsTheSetupAndTheZoneFollowsTheFixture) {
  Device memory(false);
  EXPECT_FALSE(memory.make().showsSetup());
  EXPECT_EQ(memory.replica->zone(), "QuorlLibrary");

  Device fixture;
  // Set after the first replica's zone was checked, which therefore has the plain name. make()
  // gets no arguments here, so the fixture's name is taken from ProcessArguments and not from the
  // environment handed to the replica: "lab-2" gives "QuorlFixture-lab-2".
  ProcessArguments::set(std::vector<std::string>{"quorl", "--sync-fixture", "lab-2"});
  EXPECT_EQ(fixture.make().zone(), "QuorlFixture-lab-2");
}

// Creating a cloud library for an empty local one is the single combination not worth a prompt.
// Equality covers the attachment bytes but not `hasWork`: a start compares the accepted offer with
// a fresh one, and a draft typed in between must not void the user's choice. Action texts must
// survive a round trip, and reading them back is case-sensitive.
TEST(CloudReplicaStateTest, OffersAndActionTexts) {
  Device device;
  const CloudLibraryOffer create = device.offer(Action::create);
  EXPECT_FALSE(create.worthPrompting());
  EXPECT_TRUE(device.offer(Action::create, true).worthPrompting());
  EXPECT_TRUE(device.offer(Action::restore).worthPrompting());
  EXPECT_EQ(create, device.offer(Action::create, true)) << "hasWork takes no part";
  CloudLibraryOffer other = create;
  other.attachmentBytes = 1;
  EXPECT_NE(create, other);
  for (Action action : {Action::create, Action::restore, Action::merge}) {
    EXPECT_EQ(offerAction(actionText(action)), action);
  }
  EXPECT_EQ(offerAction("Merge"), std::nullopt);
  EXPECT_EQ(offerAction(""), std::nullopt);
}

TEST(CloudReplicaStateTest, TeardownRemovesTheStagingFolder) {
  Device device;
  Message reply = messageNamed("M", std::nullopt, Role::user);
  // Long enough for the sealed record to be staged as a file instead of travelling inline, which
  // is what brings the staging folder into being.
  reply.text = std::string(200'000, 'x');
  device.library->transaction([&] {
    ChatStore(*device.library).save(Chat{.id = "C", .title = "Long"}, true, TitleSource::manual);
    ChatStore(*device.library).insert(reply, "C");
  });
  // Counts the staging folders directly under the temporary directory, which make() points at the
  // device's own folder, so other tests' folders can't show up.
  const auto stagingFolders = [&] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(device.folder.path())) {
      count += entry.path().filename().string().starts_with("QuorlSync-") ? 1 : 0;
    }
    return count;
  };
  device.make();
  device.started(device.offer(Action::create, true));
  ASSERT_EQ(device.replica->status(), "Connected to iCloud");
  EXPECT_EQ(stagingFolders(), std::size_t{1}) << "the long turn went up as a sealed file";
  // Drops the device's handle, so the destructor has to run here. If work still waiting in the
  // scheduler kept the replica alive, the folder would remain and the next check would fail.
  device.replica.reset();
  EXPECT_EQ(stagingFolders(), std::size_t{0});
}

// ---- Discovery and the offer ----------------------------------------------------------------

TEST(CloudReplicaDiscoveryTest, TheOfferFollowsTheZoneAndTheLibrarysOwnWork) {
  // The zone and the local work decide the action between them. No zone always means create; an
  // existing zone means restore for an empty library and merge for one with work.
  struct Case {
    const char* name;
    bool zone;
    std::function<void(Library&)> content;
    Action action;
    bool hasWork;
  };
  const auto nothing = [](Library&) {};
  const auto message = [](Library& library) { addMessage(library); };
  const std::vector<Case> cases = {
      {"no zone, empty library", false, nothing, Action::create, false},
      {"no zone, a message", false, message, Action::create, true},
      {"zone, empty library", true, nothing, Action::restore, false},
      {"zone, a message", true, message, Action::merge, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    if (c.zone) device.database->saveZone(zone);
    c.content(*device.library);
    CloudReplica& replica = device.make();
    int drafts = 0;
    replica.savePendingDrafts = [&] { ++drafts; };
    replica.discover();
    // Set by discover() itself before any queued work has run, so the interface can show it at
    // once. It clears when the queued work ends.
    EXPECT_TRUE(replica.checking());
    device.run();
    EXPECT_FALSE(replica.checking());
    EXPECT_EQ(drafts, 1) << "typed drafts count";
    ASSERT_TRUE(replica.offer());
    EXPECT_EQ(replica.offer()->action, c.action);
    EXPECT_EQ(replica.offer()->hasWork, c.hasWork);
    EXPECT_EQ(replica.offer()->account, "user-1");
    // Creating without work is still stored as an offer but isn't prompted for, so an offer being
    // present doesn't mean there is a question to ask.
    EXPECT_EQ(replica.prompt().has_value(), c.action != Action::create || c.hasWork);
    EXPECT_EQ(replica.status(), "Sync is off");
    EXPECT_FALSE(replica.needsRetry());
  }
}

// Checks the query behind `hasWork` straight through ReplicaBookkeeping, with no server or
// replica. The action follows from the same answer: with a zone it is merge or restore depending
// on the work, without one it is create either way.
TEST(CloudReplicaDiscoveryTest, LocalWorkIsAnyContentOrReferencedAttachment) {
  struct Case {
    const char* name;
    std::vector<std::string> sql;
    bool hasWork;
  };
  const std::string chat = "INSERT INTO chat(id,title,target,pin,modified) VALUES";
  // These fragments stop inside the VALUES list; each case appends its JSON value and the closing
  // parenthesis.
  const std::string draft = "INSERT INTO draft(chat,target,value) VALUES('C','root',";
  const std::string head =
      "INSERT INTO draft_head(id,chat,slot,value,dirty) VALUES('D','C','root',";
  const std::string untitled = chat + "('C','New chat','root',NULL,0)";
  // The first row holds what an opened but unused chat leaves behind, and must not count. The
  // draft head rows differ in a finer way: `content` being null is nothing, while a content object
  // counts even when its text is empty.
  const std::vector<Case> cases = {
      {"untouched chat with an empty draft",
       {untitled, draft + R"('{"text":"","images":[],"files":[]}'))",
        head + R"('{"content":null}',0))"},
       false},
      {"titled chat", {chat + "('C','Plans','root',NULL,0)"}, true},
      {"pinned chat", {chat + "('C','New chat','root',1,0)"}, true},
      {"draft text", {untitled, draft + R"('{"text":"hi"}'))"}, true},
      {"draft images", {untitled, draft + R"('{"text":"","images":["x"]}'))"}, true},
      {"draft files", {untitled, draft + R"('{"files":[{"name":"a"}]}'))"}, true},
      {"draft head content", {untitled, head + R"('{"content":{"text":""}}',0))"}, true},
      {"shared field",
       {"INSERT INTO shared_field(kind,subject,value,dirty) VALUES('title','C','{}',0)"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    for (const std::string& statement : c.sql) device.library->query(statement);
    ReplicaBookkeeping books(*device.library);
    EXPECT_EQ(books.cloudOffer("u", true).hasWork, c.hasWork);
    EXPECT_EQ(books.cloudOffer("u", true).action, c.hasWork ? Action::merge : Action::restore);
    EXPECT_EQ(books.cloudOffer("u", false).action, Action::create);
    EXPECT_EQ(books.cloudOffer("u", false).hasWork, c.hasWork);
  }

  // Referenced attachment bytes are counted and are work of their own.
  Device device;
  // "picture bytes" is 7 + 1 + 5 = 13 bytes, the size expected below. The store's ID is put in the
  // message's images because only referenced attachments are counted.
  const std::string picture = AttachmentStore(*device.library).store("picture bytes");
  Message prompt = messageNamed("M", std::nullopt, Role::user);
  prompt.info.images = std::vector<std::string>{picture};
  device.library->transaction([&] {
    ChatStore(*device.library)
        .save(Chat{.id = "C", .title = "New chat"}, true, TitleSource::manual);
    ChatStore(*device.library).insert(prompt, "C");
  });
  const CloudLibraryOffer offer = ReplicaBookkeeping(*device.library).cloudOffer("u", true);
  EXPECT_EQ(offer.attachmentBytes, std::int64_t{13});
  EXPECT_TRUE(offer.hasWork);
  EXPECT_EQ(offer.action, Action::merge);
}

TEST(CloudReplicaDiscoveryTest, ASignedOutAccountOrNoServerAsksToSignIn) {
  for (const bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "signed out" : "no server");
    Device device;
    // With `configured` false the factory returns null, so there is no container to ask for an
    // account status. The null alone must lead to the same sentence as a signed-out account.
    device.configured = configured;
    device.container->setAccountStatus(Status::noAccount);
    CloudReplica& replica = device.make();
    replica.discover();
    device.run();
    EXPECT_EQ(replica.offer(), std::nullopt);
    EXPECT_TRUE(replica.needsRetry());
    EXPECT_EQ(replica.status(), "Sign in to iCloud to sync this library.");
    EXPECT_FALSE(replica.checking());
  }
}

TEST(CloudReplicaDiscoveryTest, ServerSettingsThatCantBeReadAreTheStatusNotACrash) {
  const std::string sentence = "Couldn’t read the sync server’s password.";
  Device device;
  // Makes the factory throw in background work. Each caller has to catch it and report through its
  // own outlet: discovery and start through the status with a retry, key entry through its
  // callback. An escaping exception would end the run.
  device.unreadable = sentence;
  CloudReplica& replica = device.make();
  replica.discover();
  device.run();
  EXPECT_EQ(replica.status(), sentence);
  EXPECT_TRUE(replica.needsRetry());
  EXPECT_FALSE(replica.checking());

  replica.start(CloudLibraryOffer{}, false);
  device.run();
  EXPECT_EQ(replica.status(), sentence);
  EXPECT_FALSE(replica.starting());
  EXPECT_FALSE(replica.linked());

  std::optional<std::string> failure;
  // "ABCD" is never judged as a key: opening the container fails first, so the callback gets the
  // settings sentence and not one about the key.
  replica.enterLibraryKey("ABCD", [&](std::optional<std::string> f) { failure = std::move(f); });
  device.run();
  EXPECT_EQ(failure, sentence);
}

TEST(CloudReplicaDiscoveryTest, AServerFailureClearsTheOfferAndShowsItsSentence) {
  Device device;
  CloudReplica& replica = device.make();
  // A first successful discovery puts an offer in place, so that the later failure has something
  // to clear.
  replica.discover();
  device.run();
  ASSERT_TRUE(replica.offer());
  // Planted failures are used up by the call they hit. This one is read as "no zone" and still
  // gives an offer, whereas the network failure below leaves the answer unknown, so the old offer
  // has to go.
  device.database->fail(Op::zoneExists, CloudError::zoneNotFound());
  replica.discover();
  device.run();
  EXPECT_TRUE(replica.offer()) << "a missing zone is an answer, not a failure";
  device.database->fail(Op::zoneExists, {CloudError::Code::networkFailure, "No network."});
  replica.discover();
  device.run();
  EXPECT_EQ(replica.offer(), std::nullopt);
  EXPECT_EQ(replica.status(), "No network.");
  EXPECT_TRUE(replica.needsRetry());
}

// Opening the server reads its password from the keyring, which may wait on the desktop: never
// on the main queue, whatever asks for it.
TEST(CloudReplicaDiscoveryTest, TheServerIsOpenedOnlyByBackgroundWork) {
  Device device;
  CloudReplica& replica = device.make();
  // The order matters. Discovery does nothing on a linked library, so it comes before the start,
  // which links it. Entering a key still opens the container afterwards, even for text that isn't
  // a key.
  const std::vector<std::pair<const char*, std::function<void()>>> asks = {
      {"discover", [&] { replica.discover(); }},
      {"start", [&] { replica.start(device.offer(Action::create), false); }},
      {"enter a key", [&] { replica.enterLibraryKey("not a key", [](auto) {}); }},
  };
  for (const auto& [name, ask] : asks) {
    // The count must stay put while the call itself runs and rise once background work has run,
    // which pins the opening to the background. The run() after it lets the main-queue steps
    // finish before the next request.
    const int before = device.containersMade;
    ask();
    EXPECT_EQ(device.containersMade, before) << name;
    device.scheduler.runBackground();
    EXPECT_GT(device.containersMade, before) << name;
    device.run();
  }
  EXPECT_TRUE(replica.linked());
}

TEST(CloudReplicaDiscoveryTest, AnOfferDifferingOnlyInWorkIsStoredWithoutNotice) {
  Device device;
  CloudReplica& replica = device.make();
  replica.discover();
  device.run();
  EXPECT_EQ(replica.prompt(), std::nullopt) << "an empty library with no zone isn't worth asking";

  // The title makes this chat count as work, while no attachment bytes change. The new offer thus
  // equals the old one, though prompt() now has a reason to return it.
  device.library->query("INSERT INTO chat(id,title,target,pin,modified) VALUES"
                        "('C','Plans','root',NULL,0)");
  int notices = 0;
  ScopedConnection watch = replica.changed().connect([&] { ++notices; });
  replica.discover();
  device.run();
  // One notice for `checking` going on and one for it going off. A third would mean the equal
  // offer was announced as a change. It must still replace the stored one, or the prompt would go
  // on reporting no work.
  EXPECT_EQ(notices, 2) << "checking on and off; the offer compares equal";
  ASSERT_TRUE(replica.prompt());
  EXPECT_TRUE(replica.prompt()->hasWork);
}

TEST(CloudReplicaDiscoveryTest, KeepingLocalWhileDiscoveringDropsTheResult) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing discovery" : "successful discovery");
    Device device;
    if (fails) device.container->setAccountStatus(Status::restricted);
    CloudReplica& replica = device.make();
    // Discovery is only queued here, so the choice to stay local arrives before its result. The
    // late result has to be dropped whether it is an offer or an error: it may neither ask for a
    // retry nor overwrite the status.
    replica.discover();
    replica.keepLocal();
    device.run();
    EXPECT_EQ(replica.offer(), std::nullopt);
    EXPECT_FALSE(replica.needsRetry());
    EXPECT_EQ(replica.status(), "Sync is off");
    EXPECT_TRUE(replica.keptLocal());
    EXPECT_EQ(device.local("keepLocal"), "1");
    EXPECT_FALSE(replica.checking());
    EXPECT_FALSE(replica.showsSetup());

    // Discovering again still stores the offer, but nothing prompts.
    device.container->setAccountStatus(Status::available);
    device.database->saveZone(zone);
    replica.discover();
    device.run();
    EXPECT_TRUE(replica.offer());
    // The zone makes this a restore offer, which would otherwise be worth prompting; the choice to
    // stay local is what silences it.
    EXPECT_EQ(replica.prompt(), std::nullopt);
  }
}

// An account row alone makes the first library linked. In both devices the call must return before
// it queues anything, so neither shows as checking and neither database is asked for its zone.
TEST(CloudReplicaDiscoveryTest, DiscoveryDoesNothingWhileLinkedOrInMemory) {
  Device linked;
  linked.library->setLocal("account", "user-1");
  linked.make().discover();
  EXPECT_FALSE(linked.replica->checking());
  Device memory(false);
  memory.make().discover();
  EXPECT_FALSE(memory.replica->checking());
  memory.run();
  EXPECT_EQ(linked.database->calls(Op::zoneExists) + memory.database->calls(Op::zoneExists),
            std::size_t{0});
}

TEST(CloudReplicaDiscoveryTest, AFailedWriteOfAChoiceChangesNoFlag) {
  Device device;
  CloudReplica& replica = device.make();
  // Makes each new `cloud_local` row fail with this text, which has to surface as the status. The
  // write comes before the flag in memory: set the other way round, the replica would claim a
  // choice that the next launch doesn't find.
  device.library->query("CREATE TEMP TRIGGER refuse BEFORE INSERT ON cloud_local BEGIN "
                        "SELECT RAISE(ABORT,'The disk is full.'); END");
  replica.keepLocal();
  EXPECT_FALSE(replica.keptLocal());
  EXPECT_TRUE(replica.needsRetry());
  EXPECT_EQ(replica.status(), "The disk is full.");
  replica.pause();
  EXPECT_FALSE(replica.wasEnabled());
  EXPECT_EQ(device.local("paused"), std::nullopt);
}

// ---- The library's side of a move into the current container ------------------------------

TEST(ContainerMoveBookkeepingTest, FinishingResetsTheZoneBookkeepingOnceAndKeepsTheChoices) {
  Device device;
  addMessage(*device.library);
  Library& library = *device.library;
  // One row for each key a finished move must delete, plus `keepLocal`, which is the user's choice
  // and must survive.
  for (const char* key : {"engine", "zoneCursor", "quota", "syncKeyID", "cipherMigrationComplete",
                          "creatingContainer", "keepLocal"}) {
    library.setLocal(key, "1");
  }
  library.query("INSERT INTO cloud_system(id,fields,chat) VALUES('turn-x','f',NULL)");
  library.query("INSERT INTO known_asset(id) VALUES('a')");
  library.query("INSERT INTO cloud_gc(id) VALUES('a')");
  // The staging table a move works with. It is made by hand because the bookkeeping is called
  // directly here, and stays empty so that the rows checked below are the library's own.
  library.script(
      "CREATE TEMP TABLE container_import(name TEXT UNIQUE, value TEXT NOT NULL, file BLOB)");
  // Clears the mark the new message may carry, so that finding no clean row afterwards proves the
  // move marked every turn for upload to the new container.
  library.query("UPDATE turn_version SET dirty=0");

  ReplicaBookkeeping books(library);
  // messageOf gives the thrown error's text, or "(no error)" when nothing was thrown.
  EXPECT_EQ(messageOf([&] { books.finishContainerMigration("user-1", "user-1", false); }),
            "(no error)");
  for (const char* key : {"engine", "zoneCursor", "quota", "syncKeyID", "cipherMigrationComplete",
                          "creatingContainer"}) {
    EXPECT_EQ(library.localValue(key), std::nullopt) << key;
  }
  EXPECT_EQ(library.localValue("keepLocal"), "1");
  EXPECT_EQ(library.localValue("account"), "user-1");
  EXPECT_EQ(library.localValue("container"), current);
  EXPECT_EQ(library.localValue("paused"), "0");
  EXPECT_EQ(library.localValue("needsConsent"), "0");
  EXPECT_EQ(library.localValue("initialized"), "1");
  EXPECT_EQ(device.rows("cloud_system") + device.rows("known_asset") + device.rows("cloud_gc"),
            std::size_t{0});
  EXPECT_EQ(device.rows("turn_version WHERE dirty=0"), std::size_t{0});

  // A second call with the same accounts does nothing.
  library.setLocal("zoneCursor", "kept");
  // The container is now the current one and the accounts agree, so the call must leave everything
  // alone. A repeated reset would throw away the cursor of the zone in use. The last argument is
  // now true, yet `creatingContainer` stays unset.
  books.finishContainerMigration("user-1", "user-1", true);
  EXPECT_EQ(library.localValue("zoneCursor"), "kept");
  EXPECT_EQ(library.localValue("creatingContainer"), std::nullopt);
}

TEST(ContainerMoveBookkeepingTest, AnotherAccountOrContainerIsRefusedAndNothingChanges) {
  const std::string refused = "This library is linked to a different iCloud account.";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> local;
  };
  const std::vector<Case> cases = {
      {"stored account is not the moving user", {{"account", "someone"}}},
      {"another container", {{"container", "iCloud.other"}, {"account", "user-2"}}},
      {"moved under another account", {{"container", current}, {"account", "someone"}}},
      {"moved without an account", {{"container", current}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    for (const auto& [key, value] : c.local) device.library->setLocal(key, value);
    // A move that goes through deletes this cursor, as the test above shows, so finding it again
    // proves that the refusal came before any reset.
    device.library->setLocal("zoneCursor", "kept");
    device.library->script(
        "CREATE TEMP TABLE container_import(name TEXT UNIQUE, value TEXT NOT NULL, file BLOB)");
    EXPECT_EQ(
        messageOf([&] {
          ReplicaBookkeeping(*device.library).finishContainerMigration("user-1", "user-2", true);
        }),
        refused);
    EXPECT_EQ(device.local("zoneCursor"), "kept");
    EXPECT_EQ(device.local("creatingContainer"), std::nullopt);
  }
}

// ---- Starting -------------------------------------------------------------------------------

TEST(CloudReplicaStartTest, TheGateRefusesStartsThatMayNotRun) {
  // Each row leaves the gate without a reason to let the start through: no link and no offer, a
  // pause that isn't being lifted, or consent that only an accepted offer can give.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> local;
    bool offer;
    bool resuming;
  };
  const std::vector<Case> cases = {
      {"not linked, no offer", {}, false, true},
      {"linked and paused, not resuming", {{"account", "user-1"}, {"paused", "1"}}, false, false},
      {"needs consent, no offer", {{"account", "user-1"}, {"needsConsent", "1"}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    for (const auto& [key, value] : c.local) device.library->setLocal(key, value);
    CloudReplica& replica = device.make();
    const std::string status = replica.status();
    bool done = false;
    replica.start(c.offer ? std::optional(device.offer(Action::create)) : std::nullopt, c.resuming,
                  [&] { done = true; });
    // Checked before the scheduler runs: a refused start calls back at once, so a caller waiting
    // for the end isn't left hanging. The status and the server stay untouched.
    EXPECT_TRUE(done);
    EXPECT_FALSE(replica.starting());
    device.run();
    EXPECT_EQ(replica.status(), status);
    EXPECT_EQ(device.database->calls(Op::zoneExists) + device.database->calls(Op::record),
              std::size_t{0});
  }

  // Encrypting older records on request needs older records to have been found.
  Device device;
  // The key record is already complete, so no older records are waiting. The request ends at once
  // and doesn't connect.
  device.linkedBefore();
  CloudReplica& replica = device.make();
  bool done = false;
  replica.importLegacyWrites([&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_FALSE(replica.starting());
  EXPECT_EQ(replica.status(), "Sync is off");
}

TEST(CloudReplicaStartTest, ASignedOutAccountFailsTheStart) {
  Device device;
  // An account that is only temporarily unavailable gets the same sentence as a missing one.
  device.container->setAccountStatus(Status::temporarilyUnavailable);
  CloudReplica& replica = device.make();
  replica.start(device.offer(Action::create), false);
  // start() itself sets the flag and the status; the account is looked at only in the queued work.
  EXPECT_TRUE(replica.starting());
  EXPECT_EQ(replica.status(), "Connecting to iCloud");
  device.run();
  EXPECT_FALSE(replica.starting());
  EXPECT_TRUE(replica.needsRetry());
  EXPECT_EQ(replica.status(), "Sign in to iCloud to sync this library.");
  EXPECT_FALSE(replica.linked());
}

TEST(CloudReplicaStartTest, AnOfferThatChangedMeanwhileIsShownAgainInsteadOfLinking) {
  Device device;
  CloudReplica& replica = device.make();
  // The user saw "create"; another computer made the zone since.
  device.database->saveZone(zone);
  // The accepted offer says create, but a fresh look at the zone gives restore. The start has to
  // compare the two before it makes a key or writes the account, then show the new offer. That is
  // a question for the user and not a failure, so no retry is asked for.
  replica.start(device.offer(Action::create), false);
  device.run();
  EXPECT_FALSE(replica.starting());
  EXPECT_FALSE(replica.linked());
  EXPECT_FALSE(replica.needsRetry());
  EXPECT_EQ(replica.status(), "Your library or iCloud account changed. Review the updated choice.");
  ASSERT_TRUE(replica.offer());
  EXPECT_EQ(replica.offer()->action, Action::restore);
  EXPECT_EQ(device.local("account"), std::nullopt);
  EXPECT_FALSE(device.database->stored(markerID));
}

TEST(CloudReplicaStartTest, AStartOvertakenByAPauseEndsWithoutAWord) {
  for (const bool keepLocal : {false, true}) {
    SCOPED_TRACE(keepLocal ? "kept local" : "paused");
    Device device;
    CloudReplica& replica = device.make();
    bool done = false;
    replica.start(device.offer(Action::create), false, [&] { done = true; });
    if (keepLocal) {
      replica.keepLocal();
    } else {
      replica.pause();
    }
    // Read after the pause or the choice to stay local, since that is the text the overtaken start
    // must leave standing. It still has to call back when it ends, even though it reports nothing.
    const std::string status = replica.status();
    device.run();
    EXPECT_TRUE(done);
    EXPECT_FALSE(replica.starting());
    EXPECT_FALSE(replica.linked());
    EXPECT_FALSE(replica.needsRetry());
    EXPECT_EQ(replica.status(), status);
    EXPECT_EQ(device.local("account"), std::nullopt);
    EXPECT_FALSE(device.database->stored(markerID)) << "no key is made for a stale start";
  }
}

TEST(CloudReplicaStartTest, APauseDuringTheFirstFetchEndsTheStart) {
  Device device;
  CloudReplica& replica = device.make();
  // The engine's first read of the zone: the user pauses while it is on its way.
  device.database->before(Op::recordZoneChanges, [&] { replica.pause(); });
  bool done = false;
  replica.start(device.offer(Action::create), false, [&] { done = true; });
  device.run();
  EXPECT_TRUE(done);
  EXPECT_FALSE(replica.starting());
  EXPECT_EQ(replica.engine(), nullptr);
  EXPECT_EQ(replica.status(), "Sync is paused on this device");
  EXPECT_FALSE(replica.needsRetry());
  EXPECT_TRUE(replica.linked()) << "the link was recorded before";

  // It may start again at once.
  device.started(std::nullopt, true);
  EXPECT_EQ(replica.status(), "Connected to iCloud");
}

TEST(CloudReplicaStartTest, AStoredEngineStateThatDoesntReadFailsAfterTheLink) {
  Device device;
  device.linkedBefore();
  // Text that can't be parsed as JSON. The link, the key and the migration flag come before the
  // engine is built from this state, so they stand while the engine is missing. The status is the
  // parser's own sentence, so it is only checked for what it isn't.
  device.library->setLocal("engine", "{not json");
  CloudReplica& replica = device.make();
  ASSERT_TRUE(replica.shouldStartAtLaunch());
  device.started(std::nullopt);
  EXPECT_FALSE(replica.starting());
  EXPECT_TRUE(replica.needsRetry());
  EXPECT_NE(replica.status(), "Connected to iCloud");
  EXPECT_NE(replica.status(), "Connecting to iCloud");
  EXPECT_EQ(replica.engine(), nullptr);
  EXPECT_TRUE(replica.linked());
  EXPECT_TRUE(replica.libraryKey());
  EXPECT_EQ(device.local("cipherMigrationComplete"), "1");
}

TEST(CloudReplicaStartTest, APendingKeyRecordOnAnEncryptedDeviceFailsBeforeTheLink) {
  Device device;
  device.linkedBefore(CloudLibraryKey::Migration::pending);
  // This device remembers that all records were encrypted, while the server's key record says
  // pending. The two can't both hold, so the start stops before it links. `paused` shows this: a
  // completed link would have set it to "0".
  device.library->setLocal("cipherMigrationComplete", "1");
  device.library->setLocal("paused", "1");
  CloudReplica& replica = device.make();
  device.started(std::nullopt, true);
  EXPECT_TRUE(replica.needsRetry());
  EXPECT_EQ(replica.status(), "The iCloud library encryption state changed. Sync paused.");
  EXPECT_EQ(device.local("paused"), "1") << "no link was recorded";
  EXPECT_FALSE(replica.libraryKey());
}

TEST(CloudReplicaStartTest, AnotherStoredAccountOrContainerIsRefused) {
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  };
  for (const Case& c : {
           Case{"container", "iCloud.other",
                "This library has moved to a different iCloud container. Open it with the "
                "updated Quorl app."},
           Case{"account", "someone", "This library is linked to a different iCloud account."},
       }) {
    SCOPED_TRACE(c.key);
    Device device;
    device.linkedBefore();
    // Replaces one row of an otherwise complete link, so each case fails for that reason alone.
    device.library->setLocal(c.key, c.value);
    CloudReplica& replica = device.make();
    device.started(std::nullopt);
    EXPECT_TRUE(replica.needsRetry());
    EXPECT_EQ(replica.status(), c.message);
    EXPECT_EQ(replica.engine(), nullptr);
  }
}

TEST(CloudReplicaStartTest, TheFirstLinkPinsTheKeyAndLaterStartsKeepIt) {
  Device device;
  addMessage(*device.library);
  CloudReplica& replica = device.make();
  replica.discover();
  device.run();
  ASSERT_TRUE(replica.prompt());
  EXPECT_EQ(replica.prompt()->action, Action::create);
  // A leftover from another zone. The first link must delete it, or fetching could begin from a
  // cursor that means nothing in this one.
  device.library->setLocal("zoneCursor", "from an earlier zone");

  // The prompt was seen before a draft made the library count as work: still the same offer.
  device.started(device.offer(Action::create, false));
  EXPECT_FALSE(replica.starting());
  EXPECT_EQ(replica.status(), "Connected to iCloud");
  EXPECT_FALSE(replica.needsRetry());
  EXPECT_TRUE(replica.linked());
  EXPECT_TRUE(replica.wasEnabled());
  EXPECT_FALSE(replica.restoredLibrary());
  EXPECT_EQ(replica.offer(), std::nullopt);
  ASSERT_NE(replica.engine(), nullptr);
  ASSERT_TRUE(replica.libraryKey());
  EXPECT_EQ(device.local("syncKeyID"), replica.libraryKey()->id());
  EXPECT_EQ(device.local("zoneCursor"), std::nullopt);
  EXPECT_EQ(device.local("account"), "user-1");
  EXPECT_EQ(device.local("container"), current);
  EXPECT_EQ(device.local("creatingContainer"), std::nullopt);
  EXPECT_EQ(device.local("cipherMigrationComplete"), "1");
  EXPECT_TRUE(device.database->hasZone(zone));
  // A copy, compared with the server's record at the end: pausing and resuming must reuse the
  // pinned key and leave the key record exactly as it was.
  const CloudRecord marker = *device.database->stored(markerID);

  // A second start while the engine runs changes nothing.
  replica.start(std::nullopt, true);
  // Checked without running the scheduler: with an engine in place the call doesn't even begin a
  // start.
  EXPECT_FALSE(replica.starting());

  // Pausing stops the engine without asking for a retry.
  replica.pause();
  // Pausing drops the engine and the key held by the replica at once. `syncKeyID` stays in the
  // library, and the resumed start below returns to that same key.
  EXPECT_EQ(replica.engine(), nullptr);
  EXPECT_FALSE(replica.libraryKey());
  EXPECT_EQ(replica.status(), "Sync is paused on this device");
  EXPECT_FALSE(replica.needsRetry());
  EXPECT_FALSE(replica.wasEnabled());
  EXPECT_EQ(device.local("paused"), "1");
  device.started(std::nullopt);
  EXPECT_EQ(replica.engine(), nullptr) << "a paused library starts only when resumed";

  const std::string pinned = *device.local("syncKeyID");
  device.started(std::nullopt, true);
  EXPECT_EQ(replica.status(), "Connected to iCloud");
  EXPECT_EQ(device.local("paused"), "0");
  EXPECT_EQ(device.local("syncKeyID"), pinned);
  EXPECT_EQ(*device.database->stored(markerID), marker) << "no second key";
}

TEST(CloudReplicaStartTest, ASecondComputerRestoresTheLibrary) {
  Device first;
  addMessage(*first.library);
  // The first device uploads its message while starting, so the shared database holds the zone,
  // the key record and the turn before the second device looks.
  first.make();
  first.started(first.offer(Action::create, true));
  ASSERT_EQ(first.replica->status(), "Connected to iCloud");

  Device second(true, first.database);
  second.keychain = first.keychain; // the key travels through the user's keyring
  CloudReplica& replica = second.make();
  int received = 0;
  // Called when received changes have been applied. The count is only checked to be above zero, as
  // a start may apply them in more than one step.
  replica.afterReceive = [&] { ++received; };
  replica.discover();
  second.run();
  ASSERT_TRUE(replica.prompt());
  ASSERT_EQ(replica.prompt()->action, Action::restore);
  second.started(*replica.prompt());
  EXPECT_EQ(replica.status(), "Connected to iCloud");
  EXPECT_TRUE(replica.restoredLibrary());
  EXPECT_EQ(second.rows("message"), std::size_t{1});
  EXPECT_GT(received, 0);
  EXPECT_EQ(second.local("syncKeyID"), first.local("syncKeyID"));
}

TEST(CloudReplicaStartTest, AFailingFirstFetchLeavesSyncRunning) {
  Device device;
  device.linkedBefore();
  // The failure hits the engine's first fetch, when link and engine are already in place. Unlike
  // an error before the engine exists, it only asks for a retry: the engine stays and the pulse
  // can try again.
  device.database->fail(Op::recordZoneChanges, {CloudError::Code::networkFailure, "No network."});
  CloudReplica& replica = device.make();
  device.started(std::nullopt);
  EXPECT_FALSE(replica.starting());
  EXPECT_TRUE(replica.needsRetry());
  EXPECT_EQ(replica.status(), "No network.");
  EXPECT_NE(replica.engine(), nullptr);
  EXPECT_GT(device.scheduler.pendingCount(), std::size_t{0}) << "the pulse beats on";
}

TEST(CloudReplicaStartTest, OlderRecordsAreEncryptedPageByPageAndTheKeyRecordCompleted) {
  Device device;
  const CloudLibraryKey key = device.linkedBefore(CloudLibraryKey::Migration::pending);
  // 69 records of an older build and a sealed one: two pages.
  const auto older = [&](const ReplicaRecord& item) {
    CloudRecord record("QuorlRecord", {zone, item.key()});
    record.set("format", std::int64_t{1});
    record.set("stamp", item.stamp());
    record.set("body", Data{encodeJSON(item)});
    device.database->plant(record);
  };
  const auto turn = [](std::string id) {
    ReplicaTurn item;
    item.chat = "C";
    item.message = messageNamed(std::move(id), std::nullopt, Role::user);
    item.owner = "R1";
    item.ordinal = 1;
    item.revision = 1;
    return ReplicaRecord{item};
  };
  // IDs M0 to M68. A pass that stopped after its first page would leave some of them at format 1.
  for (int at = 0; at < 69; ++at) older(turn("M" + std::to_string(at)));
  // Seals one record with the same library key, so the pass also meets a record that is already
  // encrypted.
  CloudRecordLayout sealer(zone, device.folder / "sealer");
  sealer.setLibraryKey(key);
  device.database->plant(sealer.sealed(turn("S")));

  CloudReplica& replica = device.make();
  std::vector<std::string> statuses;
  // Keeps each status once per run of equal ones, because a notice also goes out when only a flag
  // changes. The first notice comes while the status still reads "Sync is off".
  ScopedConnection watch = replica.changed().connect([&] {
    if (statuses.empty() || statuses.back() != replica.status())
      statuses.push_back(replica.status());
  });
  device.started(std::nullopt);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Sync is off", "Connecting to iCloud",
                                                "Encrypting existing iCloud library…",
                                                "Connected to iCloud"}));
  EXPECT_EQ(replica.status(), "Connected to iCloud");
  EXPECT_FALSE(replica.needsRetry());
  for (const CloudRecord& record : device.database->zoneRecords(zone)) {
    // The key record isn't one of the library's items, so the format rule doesn't apply to it.
    if (record.id == markerID) continue;
    EXPECT_GE(cloudNumber(record.field("format")).value_or(0), 100) << record.id.recordName;
  }
  EXPECT_EQ(key.migration(*device.database->stored(markerID)),
            CloudLibraryKey::Migration::complete);
  EXPECT_EQ(device.local("cipherMigrationComplete"), "1");
}

TEST(CloudReplicaStartTest, TheOlderRecordsPassSucceedsOnlyWhenTheServerSaysComplete) {
  for (const bool otherComputerFinished : {true, false}) {
    SCOPED_TRACE(otherComputerFinished ? "completed elsewhere" : "left pending");
    Device device;
    const CloudLibraryKey key = device.linkedBefore(CloudLibraryKey::Migration::pending);
    // A copy of the key record to be planted at the moment this device saves its own, which makes
    // that save lose. The device must then believe what the server holds: complete counts as
    // success whoever wrote it, while pending fails the start and leaves the local flag unset.
    CloudRecord standing = *device.database->stored(markerID);
    key.setMigration(otherComputerFinished ? CloudLibraryKey::Migration::complete
                                           : CloudLibraryKey::Migration::pending,
                     standing);
    // Another computer saves the key record just before this one does.
    device.database->before(Op::modifyRecords, [&] { device.database->plant(standing); });
    CloudReplica& replica = device.make();
    device.started(std::nullopt);
    if (otherComputerFinished) {
      EXPECT_EQ(replica.status(), "Connected to iCloud");
      EXPECT_EQ(device.local("cipherMigrationComplete"), "1");
    } else {
      EXPECT_EQ(replica.status(), "Couldn’t finish encrypting iCloud. Retry sync.");
      EXPECT_TRUE(replica.needsRetry());
      EXPECT_EQ(replica.engine(), nullptr);
      EXPECT_EQ(device.local("cipherMigrationComplete"), std::nullopt);
    }
  }
}

// ---- Moving into the current container ------------------------------------------------------

TEST(ContainerMoveTest, ALibraryLinkedBeforeMovesItsOwnCopyOnlyWhenAsked) {
  // Linked before, with no container recorded and no zone anywhere: at launch the move refuses.
  Device device;
  addMessage(*device.library);
  // Binds the account but stores no container, unlike linkedBefore(). That gap is what sends the
  // start into the move.
  ReplicaBookkeeping(*device.library).bindCloudAccount("user-1");
  CloudReplica& replica = device.make();
  device.started(std::nullopt);
  EXPECT_TRUE(replica.needsRetry());
  EXPECT_EQ(replica.status(), "Your previous iCloud library is unavailable. Choose Retry iCloud "
                              "sync to upload this device’s copy.");
  // The refusal leaves no trace: no container is recorded and no zone is made, so a later retry
  // begins from the same place.
  EXPECT_EQ(device.local("container"), std::nullopt);
  EXPECT_FALSE(device.database->hasZone(zone));
  // SQLite lists temporary tables in the connection's own temp.sqlite_master, so this sees the
  // staging table if the failed move left it behind.
  EXPECT_EQ(device.library->query("SELECT 1 FROM temp.sqlite_master WHERE name='container_import'")
                .size(),
            std::size_t{0})
      << "the staging table is dropped";

  // The command-line flag moves it at launch: the current container gets the zone.
  Device flagged;
  ReplicaBookkeeping(*flagged.library).bindCloudAccount("user-1");
  // The flag stands in for the user's request: the start below isn't resuming and has no offer,
  // yet may upload the local copy.
  flagged.make({"quorl", "--migrate-verified-local-library"});
  flagged.started(std::nullopt);
  EXPECT_EQ(flagged.local("container"), current);
  EXPECT_TRUE(flagged.database->hasZone(zone));
  EXPECT_TRUE(flagged.database->stored(markerID));
  EXPECT_EQ(flagged.local("creatingContainer"), std::nullopt) << "the link deletes it";
}

TEST(ContainerMoveTest, TheMoveChecksTheAccountAndAsksBeforeApplying) {
  {
    Device device;
    // The signed-in user is "user-1", so a move must not carry this library into that account's
    // container.
    device.library->setLocal("account", "someone");
    CloudReplica& replica = device.make();
    device.started(std::nullopt, true);
    EXPECT_EQ(replica.status(), "Sign in with the iCloud account linked to this Quorl library.");
    EXPECT_TRUE(replica.needsRetry());
  }
  {
    Device device;
    CloudReplica& replica = device.make();
    // While this is true, beforeReceive answers false, as when a draft is still being edited. The
    // move then has to stop before it applies anything: no link, no container, and no
    // afterReceive.
    bool hold = true;
    int received = 0;
    replica.beforeReceive = [&] { return !hold; };
    replica.afterReceive = [&] { ++received; };
    device.started(device.offer(Action::create));
    EXPECT_EQ(replica.status(), "Finish editing the draft, then retry iCloud sync.");
    EXPECT_TRUE(replica.needsRetry());
    EXPECT_FALSE(replica.linked());
    EXPECT_EQ(device.local("container"), std::nullopt);
    EXPECT_EQ(received, 0);

    // The user switches to another account during the move.
    hold = false;
    // Swaps the account while the move is asking for the zone, after it has begun as "user-1". The
    // move must compare the user again before recording its result, or the library would be tied
    // to the wrong account.
    device.database->before(Op::zoneExists, [&] { device.container->setUser("user-2"); });
    device.started(device.offer(Action::create));
    EXPECT_EQ(replica.status(), "Your iCloud account changed during the move. Retry sync.");
    EXPECT_EQ(device.local("container"), std::nullopt);
  }
}

// ---- Polling and service errors --------------------------------------------------------------

TEST(CloudReplicaPollTest, WithoutAnEngineNothingIsPolledOrFetched) {
  Device device;
  CloudReplica& replica = device.make();
  int asked = 0;
  // Counts the questions too: without an engine both calls must return before they ask whether the
  // list is visible.
  replica.isChatListVisible = [&] {
    ++asked;
    return true;
  };
  replica.poll();
  replica.checkVisibleChatList();
  device.run();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(device.database->calls(Op::recordZoneChanges), std::size_t{0});
}

// A running replica whose first upload has gone: nothing is pending.
struct Running : Device {
  // The clock goes in before the first message, so upload delays are measured on it from the
  // start. It stands still unless a test moves it. The final poll lets the replica look at the
  // library after the upload and tell the engine that nothing is left.
  Running() {
    library->setUploadClock(clock);
    addMessage(*library);
    make();
    started(offer(Action::create, true));
    replica->poll();
  }
  // Valid only while sync runs. After a pause or a failed poll the pointer is null, so tests check
  // `replica->engine()` itself there.
  CloudSyncEngine& engine() { return *replica->engine(); }
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST(CloudReplicaPollTest, APollTellsTheEngineWhetherUploadsAreReady) {
  Running device;
  ASSERT_EQ(device.replica->status(), "Connected to iCloud");
  EXPECT_FALSE(device.engine().hasPendingUntrackedChanges());

  // A draft inside its typing delay isn't ready; a turn is.
  DraftStore(*device.library).saveDraft(Draft{.text = "typing"}, "C", "root", DraftTarget::root());
  device.replica->poll();
  EXPECT_FALSE(device.engine().hasPendingUntrackedChanges());
  addMessage(*device.library, "D");
  device.replica->poll();
  EXPECT_TRUE(device.engine().hasPendingUntrackedChanges());

  // Storing a machine-local setting isn't a change: the next poll doesn't look again.
  device.engine().setHasPendingUntrackedChanges(false);
  device.library->storeSetting("window", "\"wide\"");
  device.replica->poll();
  EXPECT_FALSE(device.engine().hasPendingUntrackedChanges());
  device.library->query("UPDATE chat SET title='Moved' WHERE id='D'");
  device.replica->poll();
  EXPECT_TRUE(device.engine().hasPendingUntrackedChanges());
}

TEST(CloudReplicaPollTest, AFailedPollStopsSync) {
  Running device;
  // Takes away a view the poll reads. The message added next gives the poll a change to look at,
  // since it doesn't look again at an unchanged library. SQLite's error names the missing view,
  // which is what the status check searches for.
  device.library->script("DROP VIEW pending_asset_work");
  addMessage(*device.library, "D");
  device.replica->poll();
  EXPECT_EQ(device.replica->engine(), nullptr);
  EXPECT_TRUE(device.replica->needsRetry());
  EXPECT_NE(device.replica->status().find("pending_asset_work"), std::string::npos)
      << device.replica->status();
  const std::size_t reads = device.database->calls(Op::recordZoneChanges);
  device.replica->isChatListVisible = [] { return true; };
  // With a visible list, a live pulse reads the zone about every five seconds, so ten seconds
  // would bring some two more reads. None may come.
  device.scheduler.advance(std::chrono::seconds(10));
  EXPECT_EQ(device.database->calls(Op::recordZoneChanges), reads) << "the pulse stopped";
}

TEST(CloudReplicaPollTest, APollIsSkippedWhileAnotherThreadHoldsTheLibrary) {
  Running device;
  addMessage(*device.library, "D");
  std::mutex gate;
  // The gate keeps the other thread inside the library's lock for as long as this thread wants.
  // The message was added before that, since writing it needs the library too.
  std::unique_lock hold(gate);
  std::atomic<bool> locked = false;
  std::thread other([&] {
    std::lock_guard library(device.library->connectionLock());
    locked = true;
    std::lock_guard wait(gate);
  });
  while (!locked) std::this_thread::yield();
  // The lock is certainly held by now, because the loop above waited for `locked`. The poll has to
  // try it and give up. Waiting would hang the test, as the other thread lets go only once this
  // one opens the gate.
  device.replica->poll();
  EXPECT_FALSE(device.engine().hasPendingUntrackedChanges()) << "skipped, not waited for";
  hold.unlock();
  other.join();
  device.replica->poll();
  EXPECT_TRUE(device.engine().hasPendingUntrackedChanges());
}

TEST(CloudReplicaPollTest, AMissingFileGoneFromTheServerIsForgotten) {
  Running device;
  // A well-formed attachment ID whose bytes were never stored. With the message referring to it
  // and `known_asset` claiming the server has it, it becomes a missing file worth fetching.
  const std::string id = Library::digest("gone");
  Message prompt = messageNamed("P", std::nullopt, Role::user);
  prompt.info.images = std::vector<std::string>{id};
  device.library->transaction([&] { ChatStore(*device.library).insert(prompt, "C"); });
  device.library->query("INSERT INTO known_asset(id) VALUES(?)", {id});
  ASSERT_EQ(ReplicaBookkeeping(*device.library).missingKnownAsset(), id);

  const std::size_t fetched = device.database->calls(Op::record);
  device.replica->poll();
  device.replica->poll();
  EXPECT_EQ(device.scheduler.backgroundCount(), std::size_t{1}) << "one request at a time";
  device.run();
  // One fetch serves both polls. The server has no such record, so the claim in `known_asset` is
  // dropped. That counts as an answer and not a failure: otherwise each poll would ask for the
  // same file again, or sync would show an error nobody can resolve.
  EXPECT_EQ(device.database->calls(Op::record), fetched + 1);
  EXPECT_EQ(ReplicaBookkeeping(*device.library).missingKnownAsset(), std::nullopt);
  EXPECT_FALSE(device.replica->needsRetry());
  EXPECT_EQ(device.replica->status(), "Connected to iCloud");
}

TEST(CloudReplicaPollTest, RefreshingWithFullStorageWaitsForTheUser) {
  Device device;
  device.linkedBefore();
  device.library->setLocal("quota", "1");
  CloudReplica& replica = device.make();
  // The argument tells whether the user asked. An automatic refresh respects the full storage and
  // doesn't start; the user's own request clears the flag, stores "0" and starts.
  replica.refresh(false);
  device.run();
  EXPECT_EQ(replica.engine(), nullptr);
  EXPECT_EQ(device.local("quota"), "1");
  EXPECT_EQ(replica.status(), "iCloud storage is full. Changes are saved on this device.");

  replica.refresh(true);
  device.run();
  EXPECT_EQ(device.local("quota"), "0");
  EXPECT_FALSE(replica.storageFull());
  EXPECT_NE(replica.engine(), nullptr);
  EXPECT_EQ(replica.status(), "Connected to iCloud");

  // A refresh of a running replica sends and fetches.
  device.database->fail(Op::recordZoneChanges, {CloudError::Code::networkFailure, "No network."});
  replica.refresh(true);
  device.run();
  EXPECT_TRUE(replica.needsRetry());
  EXPECT_EQ(replica.status(), "No network.");
  // The planted failure is spent, so this refresh succeeds and takes back both the retry and the
  // error sentence.
  replica.refresh(false);
  device.run();
  EXPECT_FALSE(replica.needsRetry());
  EXPECT_EQ(replica.status(), "Connected to iCloud");
}

TEST(CloudReplicaPollTest, BecomingActiveRefreshesDiscoversOrWaits) {
  // Paused: neither a refresh (only the user resumes) nor a discovery (it is linked).
  Device paused;
  paused.linkedBefore();
  paused.library->setLocal("paused", "1");
  paused.make().foreground();
  paused.run();
  EXPECT_EQ(paused.replica->engine(), nullptr);
  EXPECT_FALSE(paused.replica->checking());

  Device unlinked;
  unlinked.make().foreground();
  EXPECT_TRUE(unlinked.replica->checking());
  unlinked.run();
  EXPECT_TRUE(unlinked.replica->offer());

  // While a start runs, nothing.
  Device starting;
  starting.make().start(starting.offer(Action::create), false);
  // The library isn't linked yet, so without the running start this would begin a discovery.
  starting.replica->foreground();
  EXPECT_FALSE(starting.replica->checking());
  starting.run();

  Device linked;
  linked.linkedBefore();
  linked.make().foreground();
  linked.run();
  EXPECT_EQ(linked.replica->status(), "Connected to iCloud");
}

TEST(CloudReplicaPollTest, AVisibleChatListIsReadAboutEveryFiveSeconds) {
  Running device;
  int asked = 0;
  bool visible = false;
  device.replica->isChatListVisible = [&] {
    ++asked;
    return visible;
  };
  // While the list is hidden the pulse only asks; `asked` going up proves that it beats. The count
  // of reads is taken afterwards, so these six seconds don't enter the comparison.
  device.scheduler.advance(std::chrono::seconds(6));
  EXPECT_GT(asked, 0);
  const std::size_t reads = device.database->calls(Op::recordZoneChanges);
  visible = true;
  device.scheduler.advance(std::chrono::seconds(12));
  const std::size_t passes = device.database->calls(Op::recordZoneChanges) - reads;
  // Twelve seconds at about five apart hold two reads, for example after 5 and 10 seconds, or
  // three when one is due at once, at 0, 5 and 10. The range allows for where the pulse stands
  // when the list appears.
  EXPECT_GE(passes, std::size_t{2});
  EXPECT_LE(passes, std::size_t{3});
  EXPECT_FALSE(device.replica->needsRetry());
}

TEST(CloudReplicaServiceErrorTest, ErrorsThatChangeTheReplicasStateAreHandledHere) {
  // Wraps errors as the server reports a batch: one outer error and a map with an entry per
  // record, "r0", "r1" and so on. A full quota among the entries must be found there, as the outer
  // code says only that something failed.
  const auto partial = [](std::vector<CloudError> items) {
    CloudError error{CloudError::Code::partialFailure, "Some items failed."};
    auto map = std::make_shared<std::map<CloudRecordID, CloudError>>();
    for (std::size_t at = 0; at < items.size(); ++at) {
      map->emplace(CloudRecordID{zone, "r" + std::to_string(at)}, items[at]);
    }
    error.itemErrors = map;
    return error;
  };
  // The same code as the plain "zone not found" case, but with the flag for reset encryption keys.
  // Only the flag makes it a removed library; a missing zone by itself is left to the caller.
  CloudError reset = CloudError::zoneNotFound();
  reset.userDidResetEncryptedDataKey = true;
  const CloudError network{CloudError::Code::networkFailure, "No network."};
  enum class Outcome { none, quota, removed };
  struct Case {
    const char* name;
    std::exception_ptr error;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"not a service error", std::make_exception_ptr(AppError("Disk full.")), Outcome::none},
      {"other code", std::make_exception_ptr(network), Outcome::none},
      {"zone not found", std::make_exception_ptr(CloudError::zoneNotFound()), Outcome::none},
      {"zone gone after a reset", std::make_exception_ptr(reset), Outcome::removed},
      {"zone deleted", std::make_exception_ptr(CloudError::userDeletedZone()), Outcome::removed},
      {"quota", std::make_exception_ptr(CloudError::quotaExceeded()), Outcome::quota},
      {"partial with quota",
       std::make_exception_ptr(partial({network, CloudError::quotaExceeded()})), Outcome::quota},
      {"partial of network errors", std::make_exception_ptr(partial({network, network})),
       Outcome::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh device for each case, since full storage and a removed zone both write to the
    // library.
    Device device;
    device.linkedBefore();
    CloudReplica& replica = device.make();
    // The result tells the caller whether the error was dealt with here. For the others, status
    // and link must be left as they were.
    EXPECT_EQ(replica.handleServiceError(c.error), c.outcome != Outcome::none);
    switch (c.outcome) {
    case Outcome::none:
      EXPECT_EQ(replica.status(), "Sync is off");
      EXPECT_TRUE(replica.linked());
      break;
    case Outcome::quota:
      EXPECT_TRUE(replica.storageFull());
      EXPECT_EQ(device.local("quota"), "1");
      EXPECT_EQ(replica.status(), "iCloud storage is full. Changes are saved on this device.");
      EXPECT_TRUE(replica.needsRetry()) << "linked and not paused";
      EXPECT_FALSE(replica.shouldStartAtLaunch());
      break;
    case Outcome::removed:
      EXPECT_FALSE(replica.linked());
      EXPECT_EQ(replica.status(),
                "Your iCloud library was removed. Your chats are still on this device.");
      EXPECT_EQ(device.local("needsConsent"), "1");
      break;
    }
  }
}

TEST(CloudReplicaServiceErrorTest, ARemovedZoneForgetsItsBookkeepingAndMarksEverythingForUpload) {
  Device device;
  addMessage(*device.library);
  device.linkedBefore();
  Library& library = *device.library;
  const std::string picture = AttachmentStore(library).store("kept picture");
  library.setLocal("keepLocal", "1");
  library.setLocal("quota", "1");
  library.setLocal("zoneCursor", "c");
  library.setLocal("engine", "{}");
  // Puts a row in each table that must end up empty and clears the upload marks, so that the
  // checks below can't pass just because nothing was there.
  library.script("INSERT INTO cloud_spare(id) VALUES('" + picture +
                 "');\n"
                 "INSERT INTO cloud_system(id,fields,chat) VALUES('turn-x','f',NULL);\n"
                 "INSERT INTO cloud_reseal(id,value) VALUES('x','v');\n"
                 "INSERT INTO cloud_owner(id) VALUES('turn-x');\n"
                 "INSERT INTO known_asset(id) VALUES('a'); INSERT INTO cloud_gc(id) VALUES('a');\n"
                 "INSERT INTO cloud_retired(id,requested) VALUES('a',0);\n"
                 "INSERT INTO cloud_repair_wait(id) VALUES('a');\n"
                 "UPDATE turn_version SET dirty=0; UPDATE shared_field SET dirty=0;");
  CloudReplica& replica = device.make();
  ASSERT_TRUE(replica.storageFull());
  // The whole reset happens inside this call; nothing is queued that the test would have to run.
  EXPECT_TRUE(replica.handleServiceError(std::make_exception_ptr(CloudError::userDeletedZone())));

  EXPECT_FALSE(replica.linked());
  EXPECT_TRUE(replica.showsSetup()) << "not kept local any more: the setup is offered again";
  EXPECT_FALSE(replica.storageFull());
  EXPECT_FALSE(replica.wasEnabled());
  EXPECT_EQ(replica.offer(), std::nullopt);
  EXPECT_EQ(device.local("needsConsent"), "1");
  EXPECT_EQ(device.local("paused"), "1");
  // The account row stays. `needsConsent` alone makes the library count as unlinked, and accepting
  // a new offer is what lifts it.
  EXPECT_EQ(device.local("account"), "user-1");
  for (const char* key : {"keepLocal", "engine", "zoneCursor", "quota", "syncKeyID",
                          "cipherMigrationComplete", "creatingContainer"}) {
    EXPECT_EQ(device.local(key), std::nullopt) << key;
  }
  for (const char* table : {"cloud_spare", "cloud_system", "cloud_reseal", "known_asset",
                            "cloud_gc", "cloud_owner", "cloud_retired", "cloud_repair_wait"}) {
    EXPECT_EQ(device.rows(table), std::size_t{0}) << table;
  }
  for (const char* table :
       {"shared_field", "draft_head", "turn_version", "legacy_alias", "asset_encoding"}) {
    EXPECT_EQ(device.rows(std::string(table) + " WHERE dirty=0"), std::size_t{0}) << table;
  }
  // An empty table would also have no clean rows, so this confirms that the check above looked at
  // real turns.
  EXPECT_GT(device.rows("turn_version"), std::size_t{0});
  EXPECT_EQ(device.rows("message"), std::size_t{1}) << "every chat stays";

  // The next launch finds the library unlinked until the user agrees again.
  EXPECT_FALSE(device.make().linked());
  EXPECT_TRUE(device.replica->showsSetup());
}

TEST(CloudReplicaServiceErrorTest, AFailedRemovalBookkeepingIsReportedAndChangesNoFlag) {
  Device device;
  device.linkedBefore();
  CloudReplica& replica = device.make();
  // SQLite fires this trigger once per deleted row, so the row inserted into `cloud_gc` below is
  // needed for the removal to fail at all.
  device.library->query("CREATE TEMP TRIGGER refuse BEFORE DELETE ON cloud_gc BEGIN "
                        "SELECT RAISE(ABORT,'The disk is full.'); END");
  device.library->query("INSERT INTO cloud_gc(id) VALUES('a')");
  // Still true: the error was recognised and handled here, although its bookkeeping failed. The
  // stored rows and the flags in memory must stay together, so the library remains linked and
  // `needsConsent` keeps its "0".
  EXPECT_TRUE(replica.handleServiceError(std::make_exception_ptr(CloudError::userDeletedZone())));
  EXPECT_TRUE(replica.needsRetry());
  EXPECT_EQ(replica.status(), "The disk is full.");
  EXPECT_TRUE(replica.linked());
  EXPECT_EQ(device.local("needsConsent"), "0");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
