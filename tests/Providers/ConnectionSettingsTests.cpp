/*
 * Runs ConnectionSettings against a fresh library and an in-memory keychain, where writes can be
 * counted and failures planted. One call to configureConnection can touch several places: the
 * saved list under "connections", the key in the keychain, the published route and the cached
 * catalogue. The tests read these places back through the fixture and check that they change
 * together, or go back together when the commit fails. Routes stored with the author "other" stand
 * for other devices, and the last test covers the display names built from a list of connections.
 */
#include "QuorlCore/Providers/ConnectionSettings.hpp"

#include "QuorlCore/Store/FieldStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using Op = MemoryKeychain::Operation;

// These are valid UUIDs that sort A, B, C and differ in their first eight characters, the part
// displayName shows.
constexpr const char* idA = "11111111-1111-4111-8111-111111111111";
constexpr const char* idB = "22222222-2222-4222-8222-222222222222";
constexpr const char* idC = "33333333-3333-4333-8333-333333333333";

// GoogleTest builds a new fixture for each test, so no rows or keys carry over. The settings are
// declared last because they are built from the library and the store.
struct ConnectionsFixture : ::testing::Test {
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  std::shared_ptr<MemoryKeychain> store = std::make_shared<MemoryKeychain>();
  ConnectionSettings settings{*library, store};

  std::vector<ChatConnection> saved() {
    return library->setting("connections", std::vector<ChatConnection>{});
  }
  // The keychain item depends on the address as well as the identifier, so one connection at two
  // addresses reads two items; a missing item reads as an empty key.
  std::string keyOf(const ChatConnection& c) {
    return ConnectionSettings::keychain(c, ChatConnection::keyService, store).read();
  }
  std::optional<SharedField> route(std::string_view id, bool tool = false) {
    return FieldStore(*library).field(tool ? "toolRoute" : "modelRoute", id);
  }
};

ChatConnection connection(std::string id, std::string name, std::string url,
                          std::optional<bool> removed = std::nullopt) {
  return ChatConnection{std::move(id), std::move(name), std::move(url), removed};
}

TEST_F(ConnectionsFixture, BadAddressesIdentifiersAndNamesAreRefusedAndWriteNothing) {
  settings.configureConnection(connection(idA, "Local Llama", "http://127.0.0.1:8080/v1"), "");
  // Each row breaks one rule: scheme, query, identifier, empty name, reserved name, name already
  // in use, and a key over http to a public host. Names are compared without regard to case.
  const std::pair<ChatConnection, std::string> cases[] = {
      {connection(idB, "Lab", "ftp://example.com"), "Invalid endpoint address or ID."},
      {connection(idB, "Lab", "https://example.com/v1?x=1"), "Invalid endpoint address or ID."},
      {connection("not-a-uuid", "Lab", "https://example.com"), "Invalid endpoint address or ID."},
      {connection(idB, "", "https://example.com"), "Choose a unique connection name."},
      {connection(idB, "openROUTER", "https://example.com"), "Choose a unique connection name."},
      {connection(idB, "LOCAL LLAMA", "https://example.com"), "Choose a unique connection name."},
      {connection(idB, "Lab", "http://api.example.com/v1"),
       "This address uses plain http, which would send the key unencrypted. Use an https address, "
       "or leave the key empty."},
  };
  for (const auto& [bad, sentence] : cases) {
    EXPECT_EQ(messageOf([&, &bad = bad] { settings.configureConnection(bad, "sk-secret"); }),
              sentence)
        << bad.name << " " << bad.baseURL;
  }
  EXPECT_EQ(saved().size(), 1u);
  // The first connection wrote nothing here either, since its key was empty.
  EXPECT_EQ(store->writes(), 0u);

  // Its own name again, a clash with a removed connection, plain http without a key, and a key
  // over http on the local network are all fine.
  settings.configureConnection(connection(idA, "local llama", "http://127.0.0.1:8080/v1"), "k");
  // Marking idA as removed frees the name Lab for idB on the next line, so these two calls must
  // keep their order.
  settings.configureConnection(connection(idA, "Lab", "http://127.0.0.1:8080/v1", true), "");
  settings.configureConnection(connection(idB, "LAB", "http://api.example.com/v1"), "");
  settings.configureConnection(connection(idC, "Box", "http://192.168.1.9:1234/v1"), " sk-box\n");
  EXPECT_EQ(keyOf(connection(idC, "Box", "http://192.168.1.9:1234/v1")), "sk-box");
  EXPECT_EQ(saved().size(), 3u);
}

TEST_F(ConnectionsFixture, OnlyAReachableAddressIsPublishedAndRemovingWithdrawsIt) {
  auto local = connection(idA, "Llama", "http://localhost:11434/v1");
  settings.configureConnection(local, "");
  // On another device localhost would mean that device, so this address is not published.
  EXPECT_FALSE(route(idA));

  auto publicOne = connection(idA, "Llama", "https://llama.example.com/v1");
  settings.configureConnection(publicOne, "");
  EXPECT_EQ(settings.routeHints(false),
            (std::vector<RouteHint>{{idA, "Llama", "https://llama.example.com/v1"}}));

  settings.configureConnection(connection(idA, "Llama", publicOne.baseURL, true), "");
  // Withdrawing overwrites the route with an empty ModelRoute instead of deleting it, so the field
  // still exists while routeHints skips it.
  ASSERT_TRUE(route(idA));
  EXPECT_EQ(route(idA)->value, SharedValue(SharedValue::ModelRoute{}));
  EXPECT_TRUE(settings.routeHints(false).empty());
}

TEST_F(ConnectionsFixture, ToolRoutesNeverCarryAQueryAndNeverReplaceAnotherDevicesRoute) {
  settings.publishRoute(idA, "Search", "https://mcp.example.com/mcp?token=abc", true);
  settings.publishRoute(idA, "Search", "https://mcp.example.com/mcp#frag", true);
  EXPECT_FALSE(route(idA, true));
  settings.publishRoute("not-a-uuid", "Search", "https://mcp.example.com/mcp", true);
  EXPECT_TRUE(settings.routeHints(true).empty());

  settings.publishRoute(idA, "Search", "https://mcp.example.com/mcp", true);
  EXPECT_EQ(settings.routeHints(true).size(), 1u);
  EXPECT_TRUE(settings.routeHints(false).empty());

  const RouteHint theirs{idB, "Theirs", "https://theirs.example.com"};
  FieldStore(*library).storeField(
      SharedField{.subject = idB, .value = SharedValue::ToolRoute{theirs}, .author = "other"},
      false);
  // The route belongs to another author, so neither a missing address nor a new one may change it.
  settings.publishRoute(idB, "Mine", std::nullopt, true);
  settings.publishRoute(idB, "Mine", "https://mine.example.com", true);
  EXPECT_EQ(route(idB, true)->value, SharedValue(SharedValue::ToolRoute{theirs}));
}

TEST_F(ConnectionsFixture, ANewAddressMovesTheKeyAndClearsTheCatalogue) {
  auto first = connection(idA, "Lab", "https://one.example.com/v1");
  settings.configureConnection(first, "  sk-lab \n");
  EXPECT_EQ(keyOf(first), "sk-lab");
  EXPECT_EQ(
      store->peek(ConnectionSettings::keychain(first, ChatConnection::keyService).item())->label,
      "Quorl – Lab API Key");

  // The same key again, once trimmed: nothing is written.
  library->set("catalog." + std::string(idA), std::vector<std::string>{"@x/y"});
  const auto writes = store->writes();
  // Trimmed, this equals the stored key, and the address is the same, so neither the keychain nor
  // the catalogue is touched.
  settings.configureConnection(first, "sk-lab\t");
  EXPECT_EQ(store->writes(), writes);
  EXPECT_EQ(library->settingText("catalog." + std::string(idA)), "[\"@x/y\"]");

  // The item is tied to the address, so a move has to save the key under the new address and
  // delete the old item. The model list cached for the old address is emptied and its date reset.
  auto moved = connection(idA, "Lab", "https://two.example.com/v1");
  settings.configureConnection(moved, "sk-lab");
  EXPECT_EQ(keyOf(moved), "sk-lab");
  EXPECT_FALSE(store->peek(ConnectionSettings::keychain(first, ChatConnection::keyService).item()));
  EXPECT_EQ(library->settingText("catalog." + std::string(idA)), "[]");
  EXPECT_EQ(library->settingText("catalogDate." + std::string(idA)), "null");

  // The empty key deletes it.
  settings.configureConnection(moved, " ");
  EXPECT_EQ(store->size(), 0u);
}

// Makes the next COMMIT fail: a deferred foreign key that a write of "connections" breaks.
void failCommitOnConnections(Library& library) {
  // The parent table stays empty, so the child row 1 has no match, but the deferred check waits
  // for COMMIT. The failure thus comes after the write itself has succeeded. Two triggers are
  // needed because the setting may be inserted or updated, and they stay in force for later
  // commits too.
  library.script("CREATE TEMP TABLE parent(id INTEGER PRIMARY KEY);"
                 "CREATE TEMP TABLE child(p REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
                 "CREATE TEMP TRIGGER break_insert AFTER INSERT ON setting "
                 "WHEN new.key='connections' BEGIN INSERT INTO child VALUES(1); END;"
                 "CREATE TEMP TRIGGER break_update AFTER UPDATE ON setting "
                 "WHEN new.key='connections' BEGIN INSERT INTO child VALUES(1); END;");
}

TEST_F(ConnectionsFixture, AFailedCommitPutsTheFormerKeysBack) {
  auto first = connection(idA, "Lab", "https://one.example.com/v1");
  settings.configureConnection(first, "sk-old");
  auto moved = connection(idA, "Lab", "https://two.example.com/v1");
  // Armed only after the first save, which has to succeed so that there is a former key to put
  // back.
  failCommitOnConnections(*library);

  EXPECT_EQ(messageOf([&] { settings.configureConnection(moved, "sk-new"); }),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(saved(), std::vector<ChatConnection>{first});
  EXPECT_EQ(keyOf(first), "sk-old");
  EXPECT_EQ(keyOf(moved), "");
  EXPECT_EQ(settings.routeHints(false), (std::vector<RouteHint>{{idA, "Lab", first.baseURL}}))
      << "the new route went with the rollback";

  // Putting the old key back fails too: the sentence says so.
  store->fail(Op::add, KeychainStatus::failure("The desktop keyring is locked."));
  // An item already at the new address makes saving sk-new an update, so the planted add failure
  // strikes only when the deleted sk-old has to be added back.
  store->plant(ConnectionSettings::keychain(moved, ChatConnection::keyService).item(),
               {"sk-stale", "Quorl – Lab API Key"});
  EXPECT_EQ(messageOf([&] { settings.configureConnection(moved, "sk-new"); }),
            "FOREIGN KEY constraint failed · Couldn’t restore credentials: The desktop keyring is "
            "locked.");
  EXPECT_EQ(keyOf(moved), "sk-stale");
  EXPECT_EQ(keyOf(first), "") << "its removal could not be undone";
}

TEST_F(ConnectionsFixture, OtherDevicesRoutesAreSuggestedAfterTheSavedConnections) {
  settings.configureConnection(connection(idB, "Saved", "https://saved.example.com", true), "");
  auto& fields = *library;
  auto publish = [&](std::string id, std::string name) {
    FieldStore(fields).storeField(
        SharedField{.subject = id,
                    .value = SharedValue::ModelRoute{RouteHint{id, name, "https://x.example.com"}},
                    .author = "other"},
        false);
  };
  // Published in the order C, A, yet listed A, C below: suggestions follow the identifier, not
  // arrival and not the name, by which "Theirs" would come first.
  publish(idC, "Theirs");
  publish(idA, "Theirs too");
  // Another device's route for the saved (removed) connection is not offered again.
  FieldStore(fields).storeField(
      SharedField{.subject = idB,
                  .value = SharedValue::ModelRoute{RouteHint{idB, "Old", "https://old.example"}},
                  .revision = 9,
                  .author = "other"},
      false);
  const auto all = settings.modelConnections();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "Saved");
  EXPECT_EQ(all[1], connection(idA, "Theirs too", "https://x.example.com"));
  EXPECT_EQ(all[2].id, idC);
}

TEST(ConnectionLabels, NamesThatDifferOnlyInCaseShowTheirIdentifiers) {
  // idB is removed but still counts as a clash with idA, so both get the first eight characters of
  // their identifiers.
  const std::vector<ChatConnection> list = {connection(idA, "Lab", "https://a.example"),
                                            connection(idB, "LAB", "https://b.example", true),
                                            connection(idC, "Other", "https://c.example")};
  EXPECT_EQ(displayName(list, idA), "Lab (11111111)");
  EXPECT_EQ(displayName(list, idB), "LAB (22222222)");
  EXPECT_EQ(displayName(list, idC), "Other");
  EXPECT_EQ(displayName(list, "missing"), std::nullopt);
  // The model keeps only its last part, so "qwen/qwen3" becomes "qwen3" before the connection's
  // name is added.
  EXPECT_EQ(modelLabel(list, std::string("@") + idC + "/qwen/qwen3"), "qwen3 · Other");
  EXPECT_EQ(modelLabel(list, "@44444444-4444-4444-8444-444444444444/m"),
            "m · Unavailable connection");
  EXPECT_EQ(modelLabel(list, "openai/gpt-5"), "gpt-5");
  // Two entries of one connection are not a clash.
  EXPECT_EQ(displayName({list[2], list[2]}, idC), "Other");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
