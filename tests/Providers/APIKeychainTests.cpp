/*
 * Checks how APIKeychain stores one API key, against an in-memory store that can be told to fail a
 * given operation. A plain keychain has one item; a synchronising one has a shared item as well as
 * a local one, and its first read or save moves the local key into the shared item. A marker in
 * UserDefaults records that the move is complete, and much of the file pins down when it may be
 * set. Tests plant and peek at items directly in the store, because reading through the keychain
 * can itself relabel or move them.
 */
#include "QuorlCore/Providers/APIKeychain.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using testing::TemporaryFolder;
using Op = MemoryKeychain::Operation;

constexpr const char* service = "local.vrek.quorl.openrouter";

// Each test gets a fresh store and fresh defaults. Both are held by shared pointers and handed to
// the keychains, so a test can change or inspect them behind a keychain's back. The folder is
// declared first because the path of the defaults is built from it.
struct KeychainFixture : ::testing::Test {
  TemporaryFolder folder;
  std::shared_ptr<MemoryKeychain> store = std::make_shared<MemoryKeychain>();
  std::shared_ptr<UserDefaults> defaults =
      std::make_shared<UserDefaults>("Quorl", folder / "config");

  // Gets no defaults, so it has nowhere to keep a marker.
  APIKeychain plain() const { return APIKeychain(service, "OpenRouter API key", "Label", store); }
  // The group is a JSONValue rather than a string so that tests can pass an entry of the wrong
  // type.
  APIKeychain shared(JSONValue group = "group.quorl") const {
    return APIKeychain::openRouter(service, store, defaults, group);
  }
  // The marker's key ends in the service name, so the move is recorded per service, in the
  // defaults the keychain was given.
  bool marker() const {
    return defaults->boolValue(std::string("migratedOpenRouterKey.") + service);
  }
};

TEST_F(KeychainFixture, TheSharedGroupComesOnlyFromATextEntryAndLinuxBuildsHaveNone) {
  EXPECT_FALSE(APIKeychain::openRouter(service, store, defaults).synchronizes());
  EXPECT_FALSE(shared(JSONValue(true)).synchronizes());
  // An empty text is still a text: the keychain synchronises, with an empty access group. The
  // entry's type decides, not its content.
  auto empty = shared("");
  ASSERT_TRUE(empty.synchronizes());
  EXPECT_EQ(empty.item().accessGroup, "");
  // The shared item has a service name of its own, so it and the local item can be in the store at
  // the same time.
  EXPECT_EQ(empty.item().service, std::string(service) + ".shared");
  EXPECT_TRUE(empty.item().synchronizable);
  EXPECT_EQ(empty.label, "Quorl – OpenRouter API Key");
  EXPECT_EQ(empty.account, "OpenRouter API key");
}

TEST_F(KeychainFixture, APlainKeychainSavesRelabelsAndDeletesItsOneItem) {
  const auto keychain = plain();
  EXPECT_EQ(keychain.read(), "");
  keychain.save("sk-one");
  // Peeks into the store rather than reading, since a read would correct a wrong label and so hide
  // it.
  EXPECT_EQ(store->peek(keychain.item()), (KeychainItem{"sk-one", "Label"}));
  keychain.save("sk-two");
  EXPECT_EQ(keychain.read(), "sk-two");

  // An item another version labelled differently is read and given this keychain's label.
  store->plant(keychain.item(), {"sk-old", "Someone else"});
  EXPECT_EQ(keychain.read(), "sk-old");
  EXPECT_EQ(store->peek(keychain.item())->label, "Label");
  // A failed relabel still returns the key.
  store->plant(keychain.item(), {"sk-old", "Someone else"});
  // Relabelling goes through the store's update, so this makes the relabel fail while the find
  // before it still works.
  store->fail(Op::update, KeychainStatus::failure("Denied."));
  EXPECT_EQ(keychain.read(), "sk-old");
  store->heal();

  // The empty text deletes the item, and deleting again is no failure.
  keychain.save("");
  EXPECT_FALSE(store->peek(keychain.item()));
  EXPECT_NO_THROW(keychain.save(""));
  EXPECT_EQ(keychain.read(), "");
  EXPECT_FALSE(marker()) << "only a synchronising keychain keeps a marker";
}

TEST_F(KeychainFixture, UnreadableDataAndStoreFailuresAreSentences) {
  const auto keychain = plain();
  // The length covers all six bytes. 0xFF can't occur in UTF-8, so the value is no valid text and
  // the read fails instead of returning it.
  store->plant(keychain.item(), {std::string("\xff\xfe key", 6), "Label"});
  EXPECT_EQ(messageOf([&] { keychain.read(); }), "Keychain returned unreadable key data.");

  store->fail(Op::find, KeychainStatus::failure("The desktop keyring isn’t available, so the "
                                                "key couldn’t be read."));
  EXPECT_EQ(messageOf([&] { keychain.read(); }),
            "The desktop keyring isn’t available, so the key couldn’t be read.");
  store->heal();
  // Saving the empty text on a plain keychain is a delete, so a failing remove is what reaches the
  // caller.
  store->fail(Op::remove, KeychainStatus::failure("Locked."));
  EXPECT_EQ(messageOf([&] { keychain.save(""); }), "Locked.");
  store->heal();
  store->fail(Op::add, KeychainStatus::failure("Full."));
  // A save gets to the store's add when there is no item to update, so the item has to be gone
  // before the failure of add can show.
  store->plant(keychain.item(), {"x", "Label"});
  (void)store->remove(keychain.item());
  EXPECT_EQ(messageOf([&] { keychain.save("sk-new"); }), "Full.");
}

TEST_F(KeychainFixture, ASaveThatRacesAnotherWriterWritesOverItOnce) {
  // A store in which someone else adds the item between this keychain's update and add.
  struct Racing : Keychain {
    // Holds the items; the outer store passes calls on to it and changes only what add does.
    MemoryKeychain inner;
    KeychainStatus find(const KeychainQuery& q, KeychainItem& i) override {
      return inner.find(q, i);
    }
    // Plants the other writer's item and then reports a duplicate, just as if that writer had been
    // a moment faster. It does so on each call, so a save that merely tried to add again would get
    // no further.
    KeychainStatus add(const KeychainQuery& q, std::string_view, std::string_view) override {
      inner.plant(q, {"theirs", "Theirs"});
      return KeychainStatus::duplicate();
    }
    KeychainStatus update(const KeychainQuery& q, std::optional<std::string_view> v,
                          std::string_view l) override {
      return inner.update(q, v, l);
    }
    KeychainStatus remove(const KeychainQuery& q) override { return inner.remove(q); }
  };
  auto racing = std::make_shared<Racing>();
  APIKeychain keychain("s", "a", "Label", racing);
  // The save finds nothing to update, is told by add that the item exists, and updates once more,
  // which now succeeds over "theirs".
  keychain.save("mine");
  EXPECT_EQ(racing->inner.peek(keychain.item()), (KeychainItem{"mine", "Label"}));
}

TEST_F(KeychainFixture, TheFirstReadMovesTheLocalItemIntoTheSharedOne) {
  const auto keychain = shared();
  store->plant(keychain.localItem(), {"sk-local", "Old label"});

  EXPECT_EQ(keychain.read(), "sk-local");
  // The value moves, but "Old label" does not: the shared item gets the keychain's own label.
  EXPECT_EQ(store->peek(keychain.item()), (KeychainItem{"sk-local", keychain.label}));
  EXPECT_FALSE(store->peek(keychain.localItem()));
  EXPECT_TRUE(marker());

  // Once moved, a local item that turns up again is never looked at.
  store->plant(keychain.localItem(), {"sk-stray", "x"});
  // Counting the finds shows that the second read makes a single one, for the shared item. A look
  // at the local item would make it two.
  const auto finds = store->calls(Op::find);
  EXPECT_EQ(keychain.read(), "sk-local");
  EXPECT_EQ(store->calls(Op::find), finds + 1);
  EXPECT_TRUE(store->peek(keychain.localItem()));
}

TEST_F(KeychainFixture, AnotherDevicesSharedKeyWinsOverTheLocalCopy) {
  const auto keychain = shared();
  store->plant(keychain.localItem(), {"sk-local", keychain.label});
  store->plant(keychain.item(), {"sk-shared", keychain.label});
  // The shared value is kept and returned, and the local copy is deleted without being merged or
  // compared.
  EXPECT_EQ(keychain.read(), "sk-shared");
  EXPECT_FALSE(store->peek(keychain.localItem()));
  EXPECT_TRUE(marker());
}

TEST_F(KeychainFixture, WithNoItemAtAllTheFirstReadStillSetsTheMarker) {
  const auto keychain = shared();
  EXPECT_EQ(keychain.read(), "");
  EXPECT_TRUE(marker());
  // The marker lives in the defaults, so recording that there was nothing to move leaves no item
  // in the store.
  EXPECT_EQ(store->size(), 0u);
}

TEST_F(KeychainFixture, AFailedMoveKeepsTheLocalItemAndIsRepeatedNextTime) {
  const auto keychain = shared();
  store->plant(keychain.localItem(), {"sk-local", keychain.label});

  // The move adds the shared item before it deletes the local one. With add failing, the local
  // item is still the only copy of the key and has to stay.
  store->fail(Op::add, KeychainStatus::failure("Denied."));
  EXPECT_EQ(messageOf([&] { keychain.read(); }), "Denied.");
  EXPECT_TRUE(store->peek(keychain.localItem()));
  EXPECT_FALSE(marker());
  store->heal();

  // The add went through but the delete of the local item failed: still not moved.
  store->fail(Op::remove, KeychainStatus::failure("Locked."));
  EXPECT_EQ(messageOf([&] { keychain.read(); }), "Locked.");
  // The marker comes last, after the delete. If it were set once the add had gone through, later
  // reads would go straight to the shared item and the local copy would be left behind for good.
  EXPECT_FALSE(marker());
  store->heal();

  // An add the store calls a duplicate, yet the shared item is not there to read: the local value
  // serves, and nothing is noted.
  (void)store->remove(keychain.item());
  store->fail(Op::add, KeychainStatus::duplicate());
  EXPECT_EQ(keychain.read(), "sk-local");
  EXPECT_TRUE(store->peek(keychain.localItem()));
  EXPECT_FALSE(marker());
  store->heal();

  // With the store working again, the same keychain completes the move: the earlier failures have
  // left nothing that stops it.
  EXPECT_EQ(keychain.read(), "sk-local");
  EXPECT_FALSE(store->peek(keychain.localItem()));
  EXPECT_TRUE(marker());
}

TEST_F(KeychainFixture, ASynchronisingKeychainNeverDeletesItsSharedItem) {
  const auto keychain = shared();
  store->plant(keychain.localItem(), {"sk-local", keychain.label});
  // Saving migrates first, then writes the shared item.
  keychain.save("sk-new");
  // The local item is gone although no read came first, so a save alone is enough to trigger the
  // move.
  EXPECT_FALSE(store->peek(keychain.localItem()));
  EXPECT_EQ(store->peek(keychain.item())->value, "sk-new");

  // For a synchronising keychain the empty text is written as a value, where a plain one would
  // delete its item.
  keychain.save("");
  EXPECT_EQ(store->peek(keychain.item()), (KeychainItem{"", keychain.label}));
  EXPECT_EQ(keychain.read(), "");

  // A device that has not moved yet finds a value present and drops its own copy.
  auto other = std::make_shared<UserDefaults>("Other", folder / "config");
  // Same service and store but other defaults, so there is no marker and this keychain still has
  // its move ahead of it.
  const auto unmigrated = APIKeychain::openRouter(service, store, other, "group.quorl");
  store->plant(unmigrated.localItem(), {"sk-stale", keychain.label});
  // This is why the emptied item is kept. Its presence counts, not its content, so "sk-stale" is
  // dropped. Had the item been deleted, the move would have made "sk-stale" the shared key again
  // and undone the removal.
  EXPECT_EQ(unmigrated.read(), "");
  EXPECT_FALSE(store->peek(unmigrated.localItem()));
}

TEST_F(KeychainFixture, AFailedMigrationFailsTheSave) {
  const auto keychain = shared();
  store->plant(keychain.localItem(), {"sk-local", keychain.label});
  // The move gets as far as adding "sk-local" to the shared item and then fails to delete the
  // local one. The save stops there, which is why the shared item holds the old key at the end and
  // not "sk-new".
  store->fail(Op::remove, KeychainStatus::failure("Locked."));
  EXPECT_EQ(messageOf([&] { keychain.save("sk-new"); }), "Locked.");
  store->heal();
  EXPECT_EQ(store->peek(keychain.item())->value, "sk-local") << "the new key was not written";
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
