/*
 * Runs CloudReplica behind the binding that the cloud views use, with two computers that share one
 * in-memory server. The first computer creates the cloud library and so holds its key; the second
 * finds the library, waits, and joins once that key's recovery code is entered. Actions queue work
 * on the shared ManualScheduler, so a test calls an action, runs the scheduler until idle, and
 * then reads a fresh snapshot.
 */
#include "Quorl/Workspace/CloudReplicaBinding.hpp"

#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Action = CloudSnapshot::Offer::Action;

// One computer on a server both share, its replica stepped by hand.
struct BoundComputer {
  // The library opens inside the folder, so folder has to stay declared first; the keychain's
  // default initializer has also run before this body copies it. Automatic syncing is off, which
  // leaves the stepping to the test. A keychain per computer is what keeps the second one without
  // the key.
  BoundComputer(ManualScheduler& main, std::shared_ptr<MemoryCloudDatabase> server)
      : library(Library::open(folder / "library.sqlite")) {
    auto container = std::make_shared<MemoryCloudContainer>(
        std::string(CloudReplica::currentContainer), std::move(server));
    CloudReplica::Environment environment{
        .containers = [container](const std::string&) -> std::shared_ptr<CloudContainer> {
          return container;
        },
        .keyring = CloudKeyring{keychain},
        .temporaryDirectory = folder.path(),
        .automaticallySync = false};
    replica = CloudReplica::make(*library, main, std::string(CloudReplica::currentContainer),
                                 std::move(environment));
    binding = bindCloudReplica(replica);
  }

  testing::TemporaryFolder folder;
  std::unique_ptr<Library> library;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<CloudReplica> replica;
  CloudBinding binding;
};

TEST(CloudReplicaBinding, SnapshotsFollowTheReplicaAndTheKeyTravelsThroughTheActions) {
  ManualScheduler main;
  auto server = std::make_shared<MemoryCloudDatabase>();
  BoundComputer a(main, server);
  int changes = 0;
  ScopedConnection watch = a.binding.observe([&] { ++changes; });
  EXPECT_TRUE(a.binding.snapshot().quiet());

  a.binding.actions.discover();
  main.runUntilIdle();
  CloudSnapshot seen = a.binding.snapshot();
  ASSERT_TRUE(seen.offer);
  EXPECT_EQ(seen.offer->action, Action::create);
  EXPECT_GT(changes, 0);
  EXPECT_FALSE(seen.holdsLibraryKey);

  a.binding.actions.start(*seen.offer);
  main.runUntilIdle();
  seen = a.binding.snapshot();
  ASSERT_TRUE(seen.linked) << seen.status;
  EXPECT_TRUE(seen.holdsLibraryKey);
  const std::optional<CloudLibraryKey> key = a.binding.actions.libraryKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key, a.replica->libraryKey());

  // A second computer finds the library, waits for its key and takes it through the binding.
  BoundComputer b(main, server);
  b.binding.actions.discover();
  main.runUntilIdle();
  ASSERT_TRUE(b.binding.snapshot().offer);
  b.binding.actions.start(*b.binding.snapshot().offer);
  main.runUntilIdle();
  seen = b.binding.snapshot();
  // Linked to the account already, but nothing syncs until the key is there.
  EXPECT_TRUE(seen.waitsForLibraryKey) << seen.status;
  EXPECT_FALSE(seen.holdsLibraryKey);
  EXPECT_FALSE(b.replica->engine());
  // Success is answered with nullopt, so the text placed here beforehand shows up a callback that
  // did not run.
  std::optional<std::string> refusal = "unanswered";
  b.binding.actions.enterLibraryKey(LibraryKeyRecovery::recoveryCode(*key),
                                    [&](std::optional<std::string> r) { refusal = std::move(r); });
  main.runUntilIdle();
  EXPECT_EQ(refusal, std::nullopt);
  seen = b.binding.snapshot();
  EXPECT_TRUE(seen.linked) << seen.status;
  EXPECT_FALSE(seen.waitsForLibraryKey);
  EXPECT_TRUE(seen.holdsLibraryKey);

  // Once the replica is gone the snapshot is the quiet one and the actions answer without it.
  b.replica.reset();
  EXPECT_TRUE(b.binding.snapshot().quiet());
  EXPECT_FALSE(b.binding.actions.libraryKey());
  // Emptied so that the refusal below can only come from this call. The scheduler is not run in
  // between, so the answer has to arrive before enterLibraryKey returns.
  refusal.reset();
  b.binding.actions.enterLibraryKey("ABCD", [&](std::optional<std::string> r) { refusal = r; });
  EXPECT_EQ(refusal, std::string(CloudReplica::syncOff));
  b.binding.actions.discover();
  // With no replica to watch, observe hands back a connection that is not connected.
  EXPECT_FALSE(b.binding.observe([] {}).connected());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
