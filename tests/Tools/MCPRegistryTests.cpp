/*
 * Checks how the registry keeps its list of servers, decides when a server becomes a new one,
 * shares HTTP routes and prepares tools for a request. The fixture gives each test scratch
 * settings, a keychain in memory and a manual queue. Registries made from it share these, so
 * building a second one shows what a restart would find. Most cases fill a server's catalogue by
 * hand and need no process; one starts the real peer to follow refresh, credentials and calls from
 * end to end. Tools are named by server identifier and tool name, as in "A/search".
 */
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"
#include "tests/Tools/MCPTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::failureOf;
using testing::Outcome;
using testing::runUntil;

// Builds the smallest usable tool: a schema that accepts an object, and no annotations. Without
// annotations a tool never counts as read-only, whatever its server's trust setting.
MCPTool tool(std::string name, std::optional<std::string> description = std::nullopt) {
  return MCPTool{std::move(name), std::move(description), JSONObject{{"type", "object"}},
                 std::nullopt};
}

class MCPRegistryTest : public ::testing::Test {
 protected:
  // The folder gets its two files before bundledLibraryServer looks at it. The two definitions in
  // the JSON file become the built-in server's catalogue, which a later test counts.
  MCPRegistryTest() {
    folder = scratch.file("app");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "quorl-mcp") << "#!/bin/sh\n";
    std::ofstream(folder / "QuorlLibraryTools.json")
        << R"([{"name":"search_chats","inputSchema":{}},{"name":"send_prompt","inputSchema":{}}])";
    library = bundledLibraryServer(folder.string(), "/data/library.sqlite");
    defaults = std::make_shared<UserDefaults>("Quorl", scratch.file("defaults"));
  }

  // Each call reads the stored settings anew. Passing false leaves out the built-in definition, so
  // tests that count or compare servers see only their own.
  std::unique_ptr<MCPRegistry> make(bool withLibrary = true) {
    return std::make_unique<MCPRegistry>(defaults, std::string(MCPRegistry::credentialService),
                                         withLibrary ? std::optional(library) : std::nullopt,
                                         MCPPipes::factory(), queue, http, keychain);
  }
  // Writes the list straight into the settings, past the registry. It must come before make(),
  // because a registry that already exists has taken its list from what was there.
  void store(const std::vector<MCPServer>& servers) {
    defaults->set("mcpServers", toJSONValue(servers));
  }
  static std::vector<std::string> ids(const MCPRegistry& registry) {
    std::vector<std::string> result;
    for (const auto& server : registry.servers()) result.push_back(server.id);
    return result;
  }

  // Declared before the settings and the rest, so it is destroyed after them and the folder is
  // still there while they go away. The struct also removes the folder when a test fails halfway.
  struct Scratch {
    Scratch() {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "quorl-registry-XXXXXX").string();
      // mkdtemp writes the unique name over the XXXXXX in its argument, so it needs a buffer it
      // can change; data() of a local string gives one.
      path = ::mkdtemp(pattern.data());
    }
    ~Scratch() { std::filesystem::remove_all(path); }
    std::filesystem::path file(const std::string& name) const { return path / name; }
    std::filesystem::path path;
  } scratch;
  std::filesystem::path folder;
  MCPServer library;
  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  ManualScheduler queue;
  HTTPClient http;
};

TEST_F(MCPRegistryTest, TheBuiltInServerIsInstalledFirstUnlessTheUserRemovedIt) {
  EXPECT_EQ(ids(*make()), (std::vector<std::string>{"quorl-library"}));
  // A stored value of the wrong type counts as no list, and the built-in server is installed as on
  // a first start.
  defaults->set("mcpServers", "not a list");
  EXPECT_EQ(ids(*make()), (std::vector<std::string>{"quorl-library"}));

  auto registry = make();
  // Removing the built-in server has to leave a flag behind. An empty list alone would look like a
  // first start, and the next registry would install it again.
  registry->remove(registry->servers()[0]);
  EXPECT_TRUE(defaults->boolValue("removedBundledMCPLibrary"));
  EXPECT_TRUE(make()->servers().empty());
  registry = make();
  // Installing on request overrides the earlier removal and clears the flag, so the server also
  // stays for later registries.
  registry->installLibrary();
  EXPECT_EQ(ids(*registry), (std::vector<std::string>{"quorl-library"}));
  EXPECT_FALSE(defaults->value("removedBundledMCPLibrary"));

  // Without a built-in definition, stored built-in entries are dropped.
  EXPECT_TRUE(make(false)->servers().empty());
}

TEST_F(MCPRegistryTest, EachInstallationAndSyncFixtureKeepsItsOwnServerList) {
  // The process arguments are shared by the whole test program. The destructor clears them even
  // when an ASSERT returns early, so a fixture name can't leak into the next test.
  struct ArgumentsReset {
    ~ArgumentsReset() { ProcessArguments::set(std::vector<std::string>{}); }
  } reset;
  ProcessArguments::set(std::vector<std::string>{"quorl"});
  // A library opened without a file has no local settings to offer, so the answer is null and not
  // the standard ones.
  EXPECT_EQ(MCPRegistry::localDefaults(*Library::open(std::nullopt), defaults), nullptr);

  const auto list = toJSONValue(
      std::vector<MCPServer>{MCPServer::make("S", "Saved", MCPServer::Kind::stdio, "/bin/cat")});
  defaults->set("mcpServers", list);
  defaults->set("removedBundledMCPLibrary", true);
  {
    auto first = Library::open(scratch.file("one.sqlite"), "INSTALL-A");
    // A list from before installations were recorded stays, and now belongs to this one.
    EXPECT_EQ(MCPRegistry::localDefaults(*first, defaults), defaults);
    EXPECT_EQ(defaults->stringValue("mcpInstallation"), "INSTALL-A");
    EXPECT_EQ(defaults->value("mcpServers"), list);
    // The second call finds its own installation already recorded and must leave the list alone;
    // clearing happens only on a mismatch.
    EXPECT_EQ(MCPRegistry::localDefaults(*first, defaults), defaults);
    EXPECT_EQ(defaults->value("mcpServers"), list);
  }
  // Another installation's list and removal are never shown here.
  auto second = Library::open(scratch.file("two.sqlite"), "INSTALL-B");
  // The settings name INSTALL-A but the library belongs to INSTALL-B. The same object is returned,
  // with the new owner recorded and both the list and the removal flag cleared.
  EXPECT_EQ(MCPRegistry::localDefaults(*second, defaults), defaults);
  EXPECT_EQ(defaults->stringValue("mcpInstallation"), "INSTALL-B");
  EXPECT_FALSE(defaults->value("mcpServers"));
  EXPECT_FALSE(defaults->value("removedBundledMCPLibrary"));

  // A sync fixture gets a suite of its own beside the standard settings, which stay untouched.
  defaults->set("mcpServers", list);
  ProcessArguments::set(std::vector<std::string>{"quorl", "--sync-fixture", "alpha-2"});
  const auto suite = MCPRegistry::localDefaults(*second, defaults);
  ASSERT_NE(suite, nullptr);
  EXPECT_EQ(suite->file(), defaults->folder() / "local.vrek.quorl.fixture.alpha-2.json");
  EXPECT_EQ(suite->stringValue("mcpInstallation"), "INSTALL-B");
  EXPECT_FALSE(suite->value("mcpServers"));
  const auto standard = defaults;
  // make() reads the fixture's member, so swapping it points the next registry at the suite.
  // `standard` keeps hold of the first settings for the comparison below.
  defaults = suite;
  make()->configure(MCPServer::make("F", "Fixture", MCPServer::Kind::stdio, "/bin/cat"), {});
  // Two entries: the built-in server, installed because the suite started empty, and the one just
  // configured.
  EXPECT_EQ(suite->value("mcpServers")->array()->size(), 2u);
  EXPECT_EQ(standard->value("mcpServers"), list);

  // A suite whose file isn't a settings object can't be opened; nothing falls back silently.
  std::ofstream(suite->file(), std::ios::trunc) << "[";
  EXPECT_EQ(failureOf([&] { (void)MCPRegistry::localDefaults(*second, standard); }),
            "Couldn’t open settings for the sync fixture");
  // An invalid fixture name is no fixture: the standard settings serve.
  ProcessArguments::set(std::vector<std::string>{"quorl", "--sync-fixture", "a.b"});
  EXPECT_EQ(MCPRegistry::localDefaults(*second, standard), standard);
}

TEST_F(MCPRegistryTest, AnEntryRunningTheSameExecutableIsReplacedInPlace) {
  // The link has another path but leads to the same executable, so the match must follow links and
  // can't rest on comparing the addresses as text.
  std::filesystem::create_symlink(folder / "quorl-mcp", scratch.file("link"));
  auto other = MCPServer::make("OTHER", "Other", MCPServer::Kind::stdio, "/bin/cat");
  auto mine = MCPServer::make("MINE", "My library", MCPServer::Kind::stdio,
                              scratch.file("link").string(), {}, {}, false);
  store({other, mine});
  auto registry = make();
  ASSERT_EQ(ids(*registry), (std::vector<std::string>{"OTHER", "MINE"}));
  // The entry keeps its place, identifier, name and trust setting, which are the user's choices.
  // Arguments and catalogue come from the built-in definition, so an outdated way of starting the
  // library doesn't survive.
  const MCPServer& replaced = registry->servers()[1];
  EXPECT_TRUE(replaced.isBundledLibrary());
  EXPECT_EQ(replaced.name, "My library");
  EXPECT_FALSE(replaced.trustReadOnly);
  EXPECT_EQ(replaced.arguments, library.arguments);
  EXPECT_EQ(replaced.catalog.size(), 2u);

  // A built-in entry still under its old default name takes the current one.
  auto old = library;
  // Only the former default is renamed. "My library" above shows that a name of the user's own
  // stays.
  old.name = "Quorl library";
  store({old});
  EXPECT_EQ(make()->servers()[0].name, "Quorl");
}

TEST_F(MCPRegistryTest, ChangingHowAServerIsReachedChangesItsIdentityTrustAndCredentials) {
  auto registry = make(false);
  auto server = MCPServer::make("ID", "Tools", MCPServer::Kind::stdio, "/usr/bin/tools", {"--a"},
                                {}, true, {tool("t")});
  // configure() returns the server as it was stored, with the keys filled in from the values.
  // Later steps must go on from this copy, not from the one passed in.
  server = registry->configure(server, {{"TOKEN", "one"}});
  EXPECT_EQ(server.keys, (std::vector<std::string>{"TOKEN"}));
  EXPECT_EQ(registry->values(server), (MCPValues{{"TOKEN", "one"}}));

  // A new name keeps everything else.
  server.name = "Renamed";
  // Address, arguments and values are the same as before, so identifier, trust, tools and keychain
  // item are all kept.
  const MCPServer renamed = registry->configure(server, {{"TOKEN", "one"}});
  EXPECT_EQ(renamed.id, "ID");
  EXPECT_EQ(renamed.catalog.size(), 1u);
  EXPECT_TRUE(renamed.trustReadOnly);
  EXPECT_EQ(registry->values(renamed), (MCPValues{{"TOKEN", "one"}}));

  // Another command: a new identity without trust or tools; the old item goes.
  auto moved = renamed;
  // Trust and tools were granted to the old program. Carrying them over would let a different
  // executable act under a decision never made for it.
  moved.address = "/usr/bin/other";
  const MCPServer stored = registry->configure(moved, {{"TOKEN", "one"}});
  EXPECT_NE(stored.id, "ID");
  EXPECT_TRUE(isUUID(stored.id));
  EXPECT_TRUE(stored.catalog.empty());
  EXPECT_FALSE(stored.trustReadOnly);
  EXPECT_EQ(registry->values(stored), (MCPValues{{"TOKEN", "one"}}));
  // The item is looked up through the old definition, because its name depends on the server it
  // belongs to. The credentials now exist under the new identity alone.
  EXPECT_FALSE(keychain->peek(registry->keychain(renamed).item()));
  EXPECT_EQ(ids(*registry), (std::vector<std::string>{stored.id}));

  // New credential values alone are a new identity too; dropping them all deletes the item.
  const MCPServer rekeyed = registry->configure(stored, {{"TOKEN", "two"}});
  EXPECT_NE(rekeyed.id, stored.id);
  // An empty set of values differs from {"two"}, so this too gives a new identity. With no values
  // left to store, both earlier items are gone and the keychain is empty.
  const MCPServer bare = registry->configure(rekeyed, {});
  EXPECT_NE(bare.id, rekeyed.id);
  EXPECT_EQ(keychain->size(), 0u);

  // A server that carries a local binding keeps its identifier and gets a new binding.
  auto bound = MCPServer::make("SHARED", "Web", MCPServer::Kind::http, "https://a.example/mcp", {},
                               {}, true, {tool("t")});
  bound.localBinding = "B1";
  // Stores the server under binding B1 first; without an earlier entry the next configure() would
  // have no change to detect.
  registry->configure(bound, {});
  bound.address = "https://b.example/mcp";
  const MCPServer rebound = registry->configure(bound, {});
  EXPECT_EQ(rebound.id, "SHARED");
  // The identifier is shared with other devices and has to stay, so the binding changes in its
  // place and marks the break with the old address. Trust is lost just as with a new identifier.
  EXPECT_NE(rebound.localBinding, "B1");
  EXPECT_FALSE(rebound.trustReadOnly);

  // The name is a single space, so a name made of blanks counts as missing.
  EXPECT_EQ(failureOf([&] {
              registry->configure(MCPServer::make("X", " ", MCPServer::Kind::stdio, "/x"), {});
            }),
            "Enter a server name and an address or executable.");
}

TEST_F(MCPRegistryTest, HTTPServersShareTheirRoutesAndAdoptOtherDevicesRoutes) {
  auto shared = Library::open(std::nullopt);
  auto routes = [&] {
    std::map<std::string, std::string> result;
    // Reads the routes back from the shared library, not from the registry, so the checks see what
    // other devices would see. The map sorts by identifier, which makes the random identifiers
    // comparable.
    for (const RouteHint& hint : ConnectionSettings(*shared, keychain).routeHints(true)) {
      result[hint.id] = hint.address;
    }
    return result;
  };
  auto registry = make(false);
  const std::string mine = newID(), theirs = newID();
  MCPServer web = registry->configure(
      MCPServer::make(mine, "Web", MCPServer::Kind::http, "https://a.example/mcp"), {});
  // A command on this computer means nothing to another device. The expected map after linking
  // holds the web server alone, which shows that this one isn't shared.
  registry->configure(MCPServer::make(newID(), "Local", MCPServer::Kind::stdio, "/bin/cat"), {});
  EXPECT_TRUE(routes().empty()); // nothing is published before a library is linked

  // Linking publishes the HTTP servers that were configured before it, with no need to save them
  // again.
  registry->linkRoutes(*shared);
  EXPECT_EQ(routes(), (std::map<std::string, std::string>{{mine, "https://a.example/mcp"}}));
  EXPECT_TRUE(registry->suggested().empty());

  // Writes the route into the store under another author, as if it had come from a second device.
  // The registry learns of it through refreshRouteHints().
  FieldStore(*shared).storeField(
      SharedField{.subject = theirs,
                  .value = SharedValue::ToolRoute{RouteHint{theirs, "Theirs", "https://t.example"}},
                  .author = "other"},
      false);
  registry->refreshRouteHints();
  ASSERT_EQ(registry->suggested().size(), 1u);
  EXPECT_EQ(registry->suggested()[0].id, theirs);

  // Adopting keeps the shared identifier, binds it here, and leaves the other device's route.
  const MCPServer adopted = registry->configure(
      MCPServer::make(theirs, "Theirs", MCPServer::Kind::http, "https://t.example"), {});
  EXPECT_EQ(adopted.id, theirs);
  // The binding ties the shared identifier to this device's own entry. Once adopted, the route is
  // no longer suggested.
  ASSERT_TRUE(adopted.localBinding);
  EXPECT_TRUE(isUUID(*adopted.localBinding));
  EXPECT_TRUE(registry->suggested().empty());
  auto moved = adopted;
  moved.address = "https://moved.example/mcp";
  const MCPServer rebound = registry->configure(moved, {});
  EXPECT_EQ(rebound.id, theirs);
  EXPECT_NE(rebound.localBinding, adopted.localBinding);
  // The change of address stays on this device: the route belongs to another author and must not
  // be overwritten from here.
  EXPECT_EQ(routes()[theirs], "https://t.example");
  registry->remove(rebound);
  // With the local entry gone, the other device's route is still shared and so becomes a
  // suggestion again.
  ASSERT_EQ(registry->suggested().size(), 1u);
  EXPECT_EQ(registry->suggested()[0].id, theirs);

  // A server of this device that moves gets a new identity: the old route is withdrawn.
  web.address = "https://b.example/mcp";
  const MCPServer renewed = registry->configure(web, {});
  // A route of this device's own has no binding, so a move renews its identifier. The old key
  // leaves the shared map and the new one takes its place, while the adopted route isn't touched.
  ASSERT_NE(renewed.id, mine);
  EXPECT_EQ(routes(), (std::map<std::string, std::string>{{renewed.id, "https://b.example/mcp"},
                                                          {theirs, "https://t.example"}}));
  registry->remove(renewed);
  EXPECT_EQ(routes(), (std::map<std::string, std::string>{{theirs, "https://t.example"}}));
}

TEST_F(MCPRegistryTest, CallsCheckTheOfferAndTheArgumentsBeforeAnyRequest) {
  auto registry = make(false);
  auto server = registry->configure(MCPServer::make("S", "Alpha", MCPServer::Kind::stdio,
                                                    "/nonexistent/server", {}, {}, true,
                                                    {tool("search", "Finds.")}),
                                    {});
  // This is a copy, so the changes made to it below don't reach the registry's catalogue.
  OfferedTool offered = registry->offered()[0];
  EXPECT_EQ(registry->label(offered), "Alpha / search");
  // Trust needs two things together: the server's trustReadOnly, which is set here, and the tool's
  // own read-only annotation, which is still missing.
  EXPECT_FALSE(registry->trusts(offered)); // no annotations
  offered.tool.annotations = MCPTool::Annotations{true};
  EXPECT_TRUE(registry->trusts(offered));
  // An offer whose server isn't in the list can't be trusted, even though its tool still claims to
  // be read-only.
  offered.server = "gone";
  EXPECT_FALSE(registry->trusts(offered));

  // Runs the queue until nothing is left to do and returns the error text, which is empty on
  // success.
  auto callWith = [&](const OfferedTool& t, std::string_view arguments) {
    Outcome<MCPResult> outcome;
    registry->call(t, arguments, std::nullopt, nullptr, CancellationToken(), outcome.done());
    queue.runUntilIdle();
    return outcome.error();
  };
  OfferedTool changed = registry->offered()[0];
  // The offer no longer matches the catalogue. A model that chose the tool by one description must
  // not end up calling another, so the call stops before the server is started.
  changed.tool.description = "Finds more.";
  EXPECT_EQ(callWith(changed, "{}"), "The MCP tool changed. Select it again.");
  OfferedTool aliased = registry->offered()[0];
  // The alias is a name made for one request and no part of the comparison, so a renamed offer
  // still passes and the arguments are looked at next.
  aliased.alias = "alpha__search";
  // A JSON array and an empty text are both refused: the arguments must be a JSON object. Only
  // "{}" gets as far as starting the program.
  EXPECT_NE(callWith(aliased, "[]"), "");
  EXPECT_NE(callWith(aliased, ""), "");
  // The arguments were fine; the program is missing.
  EXPECT_EQ(callWith(aliased, "{}"),
            "Couldn’t start /nonexistent/server: No such file or directory.");
  registry->remove(server);
  // With the server gone there is no name to put in front, so the label falls back to the tool's
  // own.
  EXPECT_EQ(registry->label(aliased), "search");
}

TEST_F(MCPRegistryTest, RefreshingStoresTheCatalogueAndCallsReachTheServer) {
  const std::string missing = testing::missingPeers();
  ASSERT_TRUE(missing.empty()) << missing;
  auto registry = make(false);
  const MCPServer server = registry->configure(
      MCPServer::make("P", "Peer", MCPServer::Kind::stdio, "node",
                      {testing::peerScript(), testing::peersFolder().string(), "custom", "stdio"},
                      {}, true),
      {{"MY_TOKEN", "secret"}});
  Outcome<void> refreshed;
  // Asks the server for its tools and stores the answer with the entry. The server was configured
  // without a catalogue, so the eight tools and the instructions can only have come from the peer.
  registry->refresh(server.id, refreshed.done());
  ASSERT_TRUE(runUntil(queue, [&] { return refreshed.finished(); }));
  ASSERT_EQ(refreshed.error(), "");
  EXPECT_EQ(registry->servers()[0].catalog.size(), 8u);
  EXPECT_EQ(registry->servers()[0].instructions, "Use echo to repeat things.");
  // The stored list survives a new registry.
  EXPECT_EQ(make(false)->servers()[0].catalog.size(), 8u);

  const auto offered = registry->offered();
  auto env = std::find_if(offered.begin(), offered.end(),
                          [](const OfferedTool& t) { return t.tool.name == "env"; });
  auto echo = std::find_if(offered.begin(), offered.end(),
                           [](const OfferedTool& t) { return t.tool.name == "echo"; });
  // The server was configured as trusted, so this also shows that the peer's read-only annotation
  // for echo survived the listing.
  EXPECT_TRUE(registry->trusts(*echo));
  Outcome<MCPResult> called;
  bool dispatched = false;
  // The flag shows that the callback has run by the time the call is finished, which tells the
  // caller that the request really went out.
  registry->call(
      *env, R"({"name":"MY_TOKEN"})", std::nullopt, [&] { dispatched = true; }, CancellationToken(),
      called.done());
  ASSERT_TRUE(runUntil(queue, [&] { return called.finished(); }));
  EXPECT_TRUE(dispatched);
  // The value has gone from the keychain into the child's environment and back through the tool,
  // so the whole path of a credential is covered.
  EXPECT_EQ(called.result->value().text, "secret");
  registry->close();

  // Credentials that no longer match the keys are asked for again.
  keychain->remove(registry->keychain(registry->servers()[0]).item());
  Outcome<MCPResult> again;
  registry->call(*env, "{}", std::nullopt, nullptr, CancellationToken(), again.done());
  // The queue isn't run between the call and this check, so the refusal has to be reported before
  // call() returns.
  EXPECT_EQ(again.error(), "Re-enter this MCP server’s credentials in Settings.");
}

TEST_F(MCPRegistryTest, ASelectionGetsUniqueNamesAndItsServersGuidanceOnce) {
  auto registry = make(false);
  auto alpha = MCPServer::make("A", "Alpha", MCPServer::Kind::stdio, "/a", {}, {}, false,
                               {tool("search"), tool("fetch"), tool("read")});
  // The blanks around the text and the line break are there to be trimmed; the guide below holds
  // only the sentence itself.
  alpha.instructions = "  Prefer fetch.\n";
  registry->configure(alpha, {});
  registry->configure(
      MCPServer::make("B", "Beta", MCPServer::Kind::stdio, "/b", {}, {}, false, {tool("search")}),
      {});
  registry->configure(
      MCPServer::make("C", "Beta", MCPServer::Kind::stdio, "/c", {}, {}, false, {tool("search")}),
      {});
  auto aliases = [](const std::vector<OfferedTool>& tools) {
    std::vector<std::string> result;
    for (const auto& t : tools) result.push_back(t.alias);
    return result;
  };
  // The repeated identifier counts once, and the result comes in order of tool name, not in the
  // order of selection. No two tools share a name here, so the plain names serve as aliases.
  EXPECT_EQ(aliases(registry->selection({"A/search", "A/search", "A/read"})),
            (std::vector<std::string>{"read", "search"}));
  // Three tools named "search" collide, so each gets its server's name in small letters and two
  // underscores in front. Two servers are both called Beta, so the second of them also needs a
  // number.
  EXPECT_EQ(aliases(registry->selection({"A/search", "B/search", "C/search"})),
            (std::vector<std::string>{"alpha__search", "beta__search", "beta__search_2"}));

  const auto guided = registry->selection({"A/search", "A/fetch", "A/read"});
  // The guide hangs on the first tool of the server and names all its selected tools, so the
  // instructions take up room in the request only once.
  EXPECT_EQ(guided[0].serverGuide,
            "\n\nGuidance from Alpha for fetch, read, search\nPrefer fetch.");
  EXPECT_FALSE(guided[1].serverGuide);

  EXPECT_EQ(failureOf([&] {
              // selection() refuses the whole set when one tool is missing, so nothing is sent
              // with fewer tools than the user chose. selectedToolIDs(), used below, drops the
              // missing one instead.
              registry->selection({"A/search", "A/gone"});
            }),
            "A selected MCP tool changed or is unavailable. Open MCP to update the selection for "
            "this send.");
  EXPECT_EQ(registry->selectedTools(registry->selectedToolIDs({"A/search", "A/gone"})).size(), 1u);
  EXPECT_EQ(registry->schemaTokens({}), 0);
  const int tokens = registry->schemaTokens({"A/search", "A/gone"});
  // The estimate is the length of the definitions as a JSON array, divided by four and rounded
  // down. The missing tool adds nothing, so one definition between brackets gives the same number.
  std::string definitions =
      "[" + encodeJSON(registry->selection({"A/search"})[0].definition()) + "]";
  EXPECT_EQ(tokens, static_cast<int>(definitions.size() / 4));
}

TEST_F(MCPRegistryTest, TheLibrarysFormerAskToolSelectsSendPrompt) {
  auto registry = make();
  // A selection saved under the former name must go on working, so the old identifier is
  // translated before the catalogue is searched. The fixture's library has send_prompt but no tool
  // called ask.
  EXPECT_EQ(registry->selectedToolIDs({"quorl-library/ask"}),
            (std::set<std::string>{"quorl-library/send_prompt"}));
  EXPECT_EQ(registry->selection({"quorl-library/ask"})[0].tool.name, "send_prompt");
}

TEST(MCPFunctionNames, CollidingAliasesAreCutToSixtyFourKeepingTheirNumber) {
  ManualScheduler queue;
  HTTPClient http;
  // Without settings the list lives in memory, and without a pipe factory no server can be
  // started; choosing names needs neither.
  MCPRegistry registry(nullptr, "service", std::nullopt, nullptr, queue, http,
                       std::make_shared<MemoryKeychain>());
  const std::string longName(60, 'n');
  // The literal is split because a hex escape takes every hex digit that follows it, and the b of
  // "berserver" would be read as one.
  const std::string server = "\xC3\xBC"
                             "berserver with a long name";
  registry.configure(
      MCPServer::make("X", server, MCPServer::Kind::stdio, "/x", {}, {}, false, {tool(longName)}),
      {});
  registry.configure(
      MCPServer::make("Y", server, MCPServer::Kind::stdio, "/y", {}, {}, false, {tool(longName)}),
      {});
  const auto tools = registry.selection({"X/" + longName, "Y/" + longName});
  // The accented letter and the spaces become underscores, and the server's part is cut to 20
  // characters. With two underscores and 60 letters that makes 82, cut to 64, so 42 of the letters
  // remain.
  const std::string base = ("_berserver_with_a_lo__" + longName).substr(0, 64);
  EXPECT_EQ(tools[0].alias, base);
  // The number must survive the cut, so the name gives way to it: 62 characters and "_2" make 64
  // again. Adding the number before cutting would have lost it and left two equal aliases.
  EXPECT_EQ(tools[1].alias, base.substr(0, 62) + "_2");
  // No defaults: nothing persists, and there is no built-in server.
  EXPECT_EQ(registry.servers().size(), 2u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
