// The tool servers' section and the server editor over a real registry: definitions in private
// defaults, credentials in a keyring double, and local servers started as the application does.
#include "Quorl/Settings/MCPServerEditor.hpp"
#include "Quorl/Settings/MCPSettings.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Tools/MCPTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::runUntil;

class MCPSettingsTest : public ::testing::Test {
 protected:
  MCPSettingsTest() {
    const auto app = folder.path() / "app";
    std::filesystem::create_directories(app);
    std::ofstream(app / "quorl-mcp") << "#!/bin/sh\n";
    std::ofstream(app / "QuorlLibraryTools.json")
        << R"([{"name":"search_chats","inputSchema":{}},{"name":"read_chat","inputSchema":{}}])";
    builtIn = bundledLibraryServer(app.string(), (folder.path() / "library.sqlite").string());
    defaults = std::make_shared<UserDefaults>("Quorl", folder.path() / "config");
  }

  std::unique_ptr<MCPRegistry> make(bool withBuiltIn = true) {
    return std::make_unique<MCPRegistry>(defaults, std::string(MCPRegistry::credentialService),
                                         withBuiltIn ? std::optional(builtIn) : std::nullopt,
                                         MCPPipes::factory(), queue, http, keychain);
  }
  static std::vector<std::string> summaries(const MCPSettings& section) {
    std::vector<std::string> result;
    for (const auto& row : section.rows()) result.push_back(row.name + ": " + row.summary);
    return result;
  }
  MCPServer configured(MCPRegistry& registry, std::string name, std::string address,
                       MCPValues values = {}, std::vector<std::string> arguments = {}) {
    return registry.configure(MCPServer::make(newID(), std::move(name), MCPServer::Kind::stdio,
                                              std::move(address), std::move(arguments)),
                              values);
  }

  testing::TemporaryFolder folder;
  MCPServer builtIn;
  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  ManualScheduler queue;
  HTTPClient http;
};

TEST_F(MCPSettingsTest, RowsSummariseEachServerAndTheBuiltInServerCanBeRemovedAndRestored) {
  auto registry = make();
  MCPSettings section(*registry);
  EXPECT_EQ(summaries(section), (std::vector<std::string>{"Quorl: Built in · 2 tools"}));
  EXPECT_FALSE(section.showsRestore());

  MCPServer web = MCPServer::make("W", "Web", MCPServer::Kind::http, "https://tools.example/mcp");
  web.catalog = {MCPTool{"one", std::nullopt, JSONObject{}, std::nullopt}};
  registry->configure(web, {});
  configured(*registry, "Search", "/usr/bin/true");
  // One tool still reads "tools"; a server never fetched shows 0.
  EXPECT_EQ(summaries(section),
            (std::vector<std::string>{"Quorl: Built in · 2 tools", "Web: Streamable HTTP · 1 tools",
                                      "Search: Local command · 0 tools"}));

  const std::string search = section.rows()[2].id;
  section.askRemoval(search);
  EXPECT_EQ(section.removalTitle(), "Remove Search?");
  section.confirmRemoval(false);
  EXPECT_FALSE(section.removing());
  EXPECT_EQ(section.removalTitle(), "Remove server?");
  EXPECT_EQ(section.rows().size(), 3u);

  section.askRemoval("quorl-library");
  section.confirmRemoval(true);
  EXPECT_TRUE(section.showsRestore());
  // The removal holds across a restart until the user restores the server, which comes back first.
  registry.reset();
  registry = make();
  MCPSettings reopened(*registry);
  EXPECT_EQ(reopened.rows().size(), 2u);
  ASSERT_TRUE(reopened.showsRestore());
  reopened.restore();
  EXPECT_EQ(reopened.rows().front().summary, "Built in · 2 tools");
  EXPECT_FALSE(reopened.showsRestore());

  // Without a built-in definition there is nothing to restore.
  auto without = make(false);
  EXPECT_FALSE(MCPSettings(*without).showsRestore());
}

TEST_F(MCPSettingsTest, FetchingListsToolsAndAFailureNamesTheServerUntilTheNextFetchStarts) {
  const std::string missing = testing::missingPeers();
  ASSERT_TRUE(missing.empty()) << missing;
  auto registry = make(false);
  MCPSettings section(*registry);
  const MCPServer peer =
      configured(*registry, "Peer", "node", {},
                 {testing::peerScript(), testing::peersFolder().string(), "custom", "stdio"});
  const MCPServer docs = configured(*registry, "Docs", "quorl-no-such-server");

  section.fetch(docs);
  ASSERT_TRUE(runUntil(queue, [&] { return section.fetching().empty(); }));
  EXPECT_EQ(section.error(), "Docs · Cannot find quorl-no-such-server. Enter an absolute "
                             "executable path or configure PATH.");

  // The line clears as soon as a fetch starts; two servers may fetch at once.
  section.fetch(peer);
  EXPECT_EQ(section.error(), "");
  EXPECT_TRUE(section.rows()[0].fetching);
  section.fetch(docs);
  ASSERT_TRUE(runUntil(queue, [&] { return section.fetching().empty(); }));
  EXPECT_EQ(section.rows()[0].summary, "Local command · 8 tools");
  EXPECT_TRUE(section.error().starts_with("Docs · Cannot find")) << section.error();
}

TEST_F(MCPSettingsTest, TheEditorOpensWithStoredCredentialsAndForgetsThemWhenItCloses) {
  auto registry = make(false);
  MCPSettings section(*registry);
  const MCPServer server = configured(*registry, "Search", "/usr/bin/true", {{"API_KEY", "k1"}});
  ASSERT_TRUE(section.edit(server.id));
  EXPECT_EQ(section.editing()->id, server.id);
  EXPECT_EQ(section.credentials(), (MCPValues{{"API_KEY", "k1"}}));
  section.closeEditor();
  EXPECT_FALSE(section.editing());
  EXPECT_TRUE(section.credentials().empty());

  // Stored text that is no object of strings keeps the sheet closed and says why.
  KeychainItem broken;
  broken.value = "[1]";
  broken.label = "broken";
  const APIKeychain item = registry->keychain(server);
  keychain->plant(KeychainQuery{item.service, item.account}, broken);
  EXPECT_FALSE(section.edit(server.id));
  EXPECT_FALSE(section.editing());
  EXPECT_FALSE(section.error().empty());

  // A new server: a fresh upper-case identifier, a local command, nothing else. Closing the
  // editor stores nothing.
  section.add();
  ASSERT_TRUE(section.editing());
  EXPECT_TRUE(
      std::regex_match(section.editing()->id,
                       std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_EQ(section.editing()->kind, MCPServer::Kind::stdio);
  EXPECT_EQ(section.editing()->name, "");
  section.closeEditor();
  EXPECT_EQ(registry->servers().size(), 1u);
}

TEST_F(MCPSettingsTest, ChangingHowAServerIsReachedEmptiesItsSecretValues) {
  auto registry = make(false);
  MCPServer server =
      configured(*registry, "Search", "/usr/bin/true", {{"TOKEN", "s3cret"}}, {"--fast"});
  auto editor = MCPServerEditor::opening(*registry, nullptr, server, registry->values(server));
  ASSERT_EQ(editor.fields().size(), 1u);
  EXPECT_EQ(editor.fields()[0].value, "s3cret");
  EXPECT_EQ(editor.args(), "--fast");
  EXPECT_EQ(editor.addressLabel(), "Executable");
  // Setting what is already there changes nothing.
  editor.setAddress("/usr/bin/true");
  editor.setArgs("--fast");
  EXPECT_EQ(editor.fields()[0].value, "s3cret");

  editor.setArgs("--slow");
  EXPECT_EQ(editor.fields()[0], (MCPField{editor.fields()[0].id, "TOKEN", ""}));
  editor.setFieldValue(editor.fields()[0].id, "again");
  editor.setAddress("/usr/bin/tru");
  EXPECT_EQ(editor.fields()[0].value, "");

  editor.setKind(MCPServer::Kind::http);
  EXPECT_EQ(editor.addressLabel(), "Server URL");
  EXPECT_EQ(editor.addFieldTitle(), "Add header");
  editor.setKind(MCPServer::Kind::stdio);
  EXPECT_EQ(editor.server().address, "");
  EXPECT_EQ(editor.args(), "");
  EXPECT_TRUE(editor.fields().empty());
}

TEST_F(MCPSettingsTest, AnotherDevicesServerIsOfferedUntilItIsAdoptedWithAHeaderOfItsOwn) {
  auto shared = Library::open(std::nullopt);
  auto registry = make(false);
  registry->linkRoutes(*shared);
  MCPSettings section(*registry);
  int changes = 0;
  ScopedConnection counting = section.changed.connect([&] { ++changes; });
  FieldStore(*shared).storeField(SharedField{.subject = "T",
                                             .value = SharedValue::ToolRoute{RouteHint{
                                                 "T", "Team tools", "https://t.example"}},
                                             .author = "other"},
                                 false);
  registry->refreshRouteHints();
  EXPECT_GT(changes, 0);
  EXPECT_EQ(section.suggestionTitles(), (std::vector<std::string>{"Configure Team tools…"}));

  section.adopt(0);
  ASSERT_TRUE(section.editing());
  EXPECT_EQ(section.editing()->id, "T");
  EXPECT_EQ(section.editing()->kind, MCPServer::Kind::http);
  EXPECT_EQ(section.editing()->address, "https://t.example");
  auto editor =
      MCPServerEditor::opening(*registry, nullptr, *section.editing(), section.credentials());
  editor.addField();
  editor.setFieldName(editor.fields()[0].id, "Authorization");
  editor.setFieldValue(editor.fields()[0].id, "Bearer t");
  ASSERT_TRUE(editor.save()) << editor.error();
  section.closeEditor();
  EXPECT_TRUE(section.suggestionTitles().empty());
  EXPECT_EQ(section.rows().at(0).summary, "Streamable HTTP · 0 tools");
}

TEST_F(MCPSettingsTest, TheBuiltInServerChangesOnlyItsNameAndTrustAndKeepsItsTools) {
  auto registry = make();
  std::vector<MCPServer> saved;
  auto editor = MCPServerEditor::opening(*registry, [&](const MCPServer& s) { saved.push_back(s); },
                                         registry->servers()[0], {});
  EXPECT_FALSE(editor.showsReach());
  editor.setName("Library");
  editor.setTrustReadOnly(true);
  ASSERT_TRUE(editor.save()) << editor.error();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "Library");
  EXPECT_TRUE(saved[0].trustReadOnly);
  EXPECT_EQ(saved[0].arguments, builtIn.arguments);
  EXPECT_EQ(saved[0].catalog.size(), 2u);
}

TEST_F(MCPSettingsTest, SavingChecksFieldsSplitsArgumentsAndReportsTheRegistrysRefusals) {
  auto registry = make(false);
  std::vector<MCPServer> saved;
  auto editing = [&](MCPServer::Kind kind) {
    MCPServer server;
    server.id = newID();
    server.kind = kind;
    return MCPServerEditor(
        *registry, [&](const MCPServer& s) { saved.push_back(s); }, server, {}, "");
  };
  auto withFields = [&](MCPServerEditor& editor,
                        std::vector<std::pair<std::string, std::string>> fields) {
    for (const auto& [name, value] : fields) {
      editor.addField();
      editor.setFieldName(editor.fields().back().id, name);
      editor.setFieldValue(editor.fields().back().id, value);
    }
  };

  struct Case {
    const char* what;
    MCPServer::Kind kind;
    std::string address;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"a repeated name",
       MCPServer::Kind::stdio,
       "/bin/true",
       {{"A", "1"}, {"A", "2"}},
       "Repeated field name."},
      {"a value without a name",
       MCPServer::Kind::stdio,
       "/bin/true",
       {{"", "1"}},
       "Invalid environment variable."},
      {"names differing in case",
       MCPServer::Kind::http,
       "https://tools.example/mcp",
       {{"Authorization", "a"}, {"authorization", "b"}},
       "Invalid, repeated or transport-owned HTTP header: authorization"},
      {"no address",
       MCPServer::Kind::stdio,
       "   ",
       {},
       "Enter a server name and an address or "
       "executable."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    auto editor = editing(c.kind);
    editor.setName("Tools");
    editor.setAddress(c.address);
    withFields(editor, c.fields);
    EXPECT_FALSE(editor.save());
    EXPECT_EQ(editor.error(), c.error);
    EXPECT_TRUE(registry->servers().empty());
    EXPECT_TRUE(saved.empty());
  }

  auto editor = editing(MCPServer::Kind::stdio);
  editor.setName("Tools");
  editor.setAddress("  /bin/true \n");
  editor.setArgs("--one\n\n--three\n");
  // A name with an empty value is kept; a row with neither is dropped.
  withFields(editor, {{"EMPTY", ""}, {"", ""}, {"A", "1"}, {"1A", "2"}});
  EXPECT_FALSE(editor.save());
  EXPECT_EQ(editor.error(), "Invalid environment variable.");
  // The address stays trimmed after the failure; fixing the input lets the save through.
  EXPECT_EQ(editor.server().address, "/bin/true");
  editor.removeField(editor.fields().back().id);
  ASSERT_TRUE(editor.save()) << editor.error();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].arguments, (std::vector<std::string>{"--one", "", "--three", ""}));
  EXPECT_EQ(saved[0].keys, (std::vector<std::string>{"A", "EMPTY"}));
  EXPECT_EQ(registry->values(saved[0]), (MCPValues{{"A", "1"}, {"EMPTY", ""}}));
  EXPECT_EQ(registry->servers(), saved);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
