/*
 * Checks how RunRouting turns a queued reply into a run ready to send, or refuses it with a
 * message for the user. The fixture stores one chat with one prompt and registers one MCP server.
 * A table row then supplies the catalogue, connections, key state and registry, which route()
 * passes to routedRun. A fake client factory records the connections it is asked for and returns
 * one shared transport, so tests can tell by pointer where a run would go.
 */
#include "QuorlCore/Runs/RunRouting.hpp"

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"
#include "tests/Runs/FakeTransport.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::FakeTransport;

// The live, removed and locked connections of the fixture share this identifier, so a custom
// model's id alone cannot tell them apart; the list a test passes decides which of them routing
// can find.
constexpr std::string_view connectionID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

std::string custom(std::string_view model) {
  return "@" + std::string(connectionID) + "/" + std::string(model);
}

MCPTool tool(std::string name) {
  return MCPTool{std::move(name), "Finds things.", JSONObject{{"type", "object"}}, std::nullopt};
}

class RunRoutingTest : public ::testing::Test {
 protected:
  // Members are already built here, since they initialise before the constructor body runs. The
  // chat is saved before the prompt that belongs to it. The server's id S prefixes its tools, so
  // tests select them as S/search and S/fetch.
  RunRoutingTest() {
    library->transaction([&] {
      ChatStore(*library).save(Chat{"chat", "Talk", std::nullopt}, true, TitleSource::manual);
      ChatStore(*library).insert(prompt, "chat");
    });
    registry->configure(MCPServer::make("S", "Search", MCPServer::Kind::stdio, "/bin/search", {},
                                        {}, false, {tool("search"), tool("fetch")}),
                        {});
  }

  // Without tools the generation options stay absent altogether, which is a different state from
  // options that hold an empty tool list.
  static Message reply(std::string model, std::vector<std::string> tools = {}) {
    Message m = testing::messageNamed(newID(), "P", Role::assistant, RunState::queued, "");
    m.model = std::move(model);
    if (!tools.empty()) m.info.generation = Generation{.toolIDs = std::move(tools)};
    return m;
  }

  // The defaults describe a service model with its key ready, an empty catalogue and no registry.
  // Rows override single fields with designated initialisers, which must follow the declaration
  // order.
  struct Route {
    std::vector<CatalogModel> catalog;
    std::vector<ChatConnection> connections;
    bool ready = true;
    std::shared_ptr<MCPRegistry> mcp;
    std::string label = "Model";
  };
  QueuedRun route(const Message& m, const Route& r, const Tree& history) {
    RunAttachments captures;
    return RunRouting(*library, queue)
        .routedRun(m, "chat", history, r.catalog, r.connections, r.ready, RunRouting::missingKey,
                   r.label, r.mcp, captures,
                   [&](const ChatConnection& connection) -> std::shared_ptr<Transport> {
                     // Recorded before the possible throw, so the list also counts a connection
                     // whose client failed to open.
                     clientCalls.push_back(connection);
                     if (connection.name == "Locked")
                       throw AppError("Keychain: The keyring is locked.");
                     return endpoint;
                   });
  }

  Message prompt = testing::messageNamed("P", std::nullopt, Role::user, RunState::complete, "Hi");
  Tree tree{{prompt}};
  // Declared ahead of the transport and the registry because both are built from it, and members
  // initialise in declaration order. The folder and the HTTP client precede the registry for the
  // same reason.
  ManualScheduler queue;
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  std::shared_ptr<FakeTransport> endpoint = std::make_shared<FakeTransport>(queue);
  testing::TemporaryFolder folder;
  HTTPClient http;
  std::shared_ptr<MCPRegistry> registry = std::make_shared<MCPRegistry>(
      std::make_shared<UserDefaults>("Quorl", folder / "config"),
      std::string(MCPRegistry::credentialService), std::nullopt, MCPPipes::factory(), queue, http,
      std::make_shared<MemoryKeychain>());
  std::vector<ChatConnection> clientCalls;

  const ChatConnection live{std::string(connectionID), "Box", "http://127.0.0.1:9/v1", {}};
  const ChatConnection removed{std::string(connectionID), "Box", "http://127.0.0.1:9/v1", true};
  const ChatConnection locked{std::string(connectionID), "Locked", "http://127.0.0.1:9/v1", {}};
  // Lists tools among its parameters but puts out only images, so the output kind has to outweigh
  // the parameter list.
  const CatalogModel drawing{.id = "vendor/draw",
                             .name = "Draw",
                             .supported_parameters = std::vector<std::string>{"tools"},
                             .architecture = CatalogModel::Architecture{
                                 .output_modalities = std::vector<std::string>{"image"}}};
  // Has a parameter list that leaves tools out. That is a definite no, unlike a model the
  // catalogue lacks, which is allowed tools.
  const CatalogModel toolless{.id = "vendor/plain",
                              .name = "Plain",
                              .supported_parameters = std::vector<std::string>{"temperature"}};
  const CatalogModel textOnly{.id = "vendor/text",
                              .name = "Text",
                              .supported_parameters = std::vector<std::string>{"tools"},
                              .architecture = CatalogModel::Architecture{
                                  .input_modalities = std::vector<std::string>{"text"}}};
};

TEST_F(RunRoutingTest, ARefusedRunSaysWhyAndWritesNothing) {
  // The file id is in no store, and this prompt is not in the fixture's tree, so the case needs a
  // history of its own.
  Message withFile = testing::messageNamed("F", std::nullopt, Role::user);
  withFile.info.files = std::vector<Attachment>{{"gone", "notes.txt", Attachment::Kind::text}};
  const Tree filed{{withFile}};
  Message fileReply = reply("vendor/a");
  fileReply.parent = "F";

  struct Case {
    std::string name;
    Message reply;
    Route route;
    std::string error;
    // Null means the fixture's tree. A set pointer refers to a local tree declared before the
    // table, which therefore outlives it.
    const Tree* history = nullptr;
  };
  const std::string unavailable = "This model’s connection is unavailable. Configure it on this "
                                  "device or choose another model.";
  const std::string toolGone = "A selected MCP tool changed or is unavailable. Open MCP to "
                               "update the selection for this send.";
  const std::vector<Case> cases{
      {"a custom model without its connection", reply(custom("m")), {}, unavailable},
      {"a custom model whose connection was removed here",
       reply(custom("m")),
       {.connections = {removed}},
       unavailable},
      {"a connection whose client fails",
       reply(custom("m")),
       {.connections = {locked}},
       "Keychain: The keyring is locked."},
      {"a service model without a key",
       reply("vendor/a"),
       {.ready = false},
       std::string(RunRouting::missingKey)},
      {"an attachment that is gone", fileReply, {}, "Missing attachment gone", &filed},
      {"a tool no longer offered",
       reply("vendor/a", {"S/search", "S/gone"}),
       {.mcp = registry},
       toolGone},
      {"tools without a registry", reply("vendor/a", {"S/search"}), {}, toolGone},
      {"tools for a drawing model that lists tools",
       reply("vendor/draw", {"S/search"}),
       {.catalog = {drawing}, .mcp = registry, .label = "Draw"},
       "Draw does not support tools."},
      {"tools for a model whose parameters leave them out",
       reply("vendor/plain", {"S/search"}),
       {.catalog = {toolless}, .mcp = registry, .label = "Plain · Box"},
       "Plain · Box does not support tools."},
  };
  // Taken after the fixture's own inserts, so that only writes made while routing could move the
  // count.
  const std::int64_t changes = library->totalChanges();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::messageOf([&] { route(c.reply, c.route, c.history ? *c.history : tree); }),
              c.error);
  }
  EXPECT_EQ(library->totalChanges(), changes);
}

TEST_F(RunRoutingTest, ARunGoesToItsServiceWithWhatItsModelTakes) {
  struct Case {
    std::string name;
    Message reply;
    Route route;
    bool connection;
    bool toolImages;
    std::size_t tools;
  };
  // A missing catalogue entry permits both tools and tool pictures. An entry restricts only what
  // it spells out: the last model names no input kinds, so pictures stay allowed although its
  // parameters omit tools.
  const std::vector<Case> cases{
      {"a service model the catalogue lacks: tools and pictures allowed",
       reply("vendor/unlisted", {"S/search"}),
       {.mcp = registry},
       false,
       true,
       1},
      {"a custom model the catalogue lacks: tools and pictures allowed",
       reply(custom("local"), {"S/search", "S/fetch"}),
       {.connections = {live}, .mcp = registry},
       true,
       true,
       2},
      {"a text-only model: no pictures from tools",
       reply("vendor/text", {"S/fetch"}),
       {.catalog = {textOnly}, .mcp = registry},
       false,
       false,
       1},
      {"no tools chosen",
       reply("vendor/plain"),
       {.catalog = {toolless}, .mcp = registry},
       false,
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueuedRun run = route(c.reply, c.route, tree);
    EXPECT_EQ(run.reply.id, c.reply.id);
    EXPECT_EQ(run.chat, "chat");
    EXPECT_EQ(run.connection != nullptr, c.connection);
    if (c.connection) {
      EXPECT_EQ(run.connection, endpoint);
    }
    EXPECT_EQ(run.acceptsToolImages, c.toolImages);
    EXPECT_EQ(run.body.tools.size(), c.tools);
    // The registry travels with the run even in the row that selects no tools.
    EXPECT_EQ(run.registry, registry);
    EXPECT_FALSE(run.approved);
    EXPECT_FALSE(run.title);
    // The request answers the prompt of the tree.
    ASSERT_FALSE(run.body.messages.empty());
    EXPECT_EQ(run.body.messages.back().content, "Hi");
    // With no tools offered the count is left unset, not stored as zero.
    if (c.tools == 0) {
      EXPECT_FALSE(run.reply.info.schemaTokens);
    } else {
      // Recomputed from the tools in the request itself, so the stored count must describe what is
      // really sent.
      std::vector<std::string> ids;
      for (const OfferedTool& offered : run.body.tools) ids.push_back(offered.id());
      EXPECT_EQ(run.reply.info.schemaTokens, registry->schemaTokens(ids));
      EXPECT_GT(*run.reply.info.schemaTokens, 0);
    }
  }
}

TEST_F(RunRoutingTest, AConnectionRemovedHereGivesWayToALiveOneOfTheSameIdentifier) {
  for (const auto& list :
       {std::vector<ChatConnection>{removed, live}, std::vector<ChatConnection>{live, removed}}) {
    // The list grows with each route() call; without clearing it, the second order would see two
    // entries and fail the size check.
    clientCalls.clear();
    const QueuedRun run = route(reply(custom("m")), {.connections = list}, tree);
    ASSERT_EQ(clientCalls.size(), 1U);
    // Both connections lead to the same fake transport, so only the recorded connection shows that
    // the live one was picked in either order.
    EXPECT_FALSE(clientCalls[0].removed.value_or(false));
    EXPECT_EQ(run.connection, endpoint);
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
