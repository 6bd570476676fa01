// The JSON-RPC server: envelopes, the two ways of speaking MCP, and tool calls with their pages.
#include "mcp-server/Server.hpp"

#include "QuorlCore/Recall/TagEditor.hpp"
#include "tests/mcp-server/MCPLibraryFixture.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Drives the JSON-RPC server in process, one request line at a time, and checks the reply either
// as encoded text or as a JSON value. Requests that need a protocol version take one of two
// routes: an initialize handshake that the server remembers, or metadata sent inside the request's
// own params. The early tests build their own servers and cover envelopes and both routes. The
// later ones share a fixture that completes the handshake over a library on disk before each test,
// then makes tool calls. Server state carries over between requests, so the order of lines sent to
// one server matters.
constexpr std::string_view modernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";
// A complete handshake for tests that just need an initialized server. Its id of 0 is a valid
// request id, so it gets a reply.
constexpr std::string_view initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"Agent","version":"1","cwd":"/w"}}})";

// Turns the absence of a reply into "(none)", so that notifications can sit in the same table as
// requests that are answered.
std::string answer(Server& server, std::string_view line) {
  auto response = server.respond(line);
  return response ? *response : "(none)";
}

// Goes through receive instead of respond, which gives the reply as JSON without a parse of
// encoded text. No reply becomes a default JSONValue.
JSONValue parsed(Server& server, std::string_view line) {
  auto response = server.receive(line);
  return response ? JSONValue(*response) : JSONValue();
}

TEST(ServerTest, EnvelopeFaultsAreJSONRPCErrors) {
  Server server(std::nullopt);
  // All rows run against one server, so no row may complete a handshake. The order of checks shows
  // in the rows: a wrong jsonrpc version is an error even without an id, while a well-formed
  // notification stays silent even with an unknown method and bad params. An unknown method is
  // reported as such before any handshake is asked for. Version 2025-06-18 is refused in
  // per-request metadata although the supported list names it, because there it would have to come
  // from a handshake.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"{", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0 ","id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"1.0","method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":1})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", "(none)"},
      {R"({"jsonrpc":"2.0","method":"nonsense","params":7})", "(none)"},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request id"}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request id"}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request id"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"a/b","method":"ping","params":{"_meta":5}})",
       R"({"jsonrpc":"2.0","id":"a/b","result":{}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":[]})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Expected params object"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Initialize or send )"
       R"(per-request MCP metadata"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"server/discover"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Missing protocolVersion"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Unknown method )"
       R"(resources/list"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"_meta":{)"
       R"("io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32022,"message":"Unsupported protocol )"
       R"(version","data":{"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26",)"
       R"("2024-11-05"],"requested":"2025-06-18"}}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"_meta":{)"
       R"("io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Missing )"
       R"(clientCapabilities"}})"},
  };
  for (const auto& [line, expected] : cases) {
    const std::string got = answer(server, line);
    if (expected == "(none)") {
      EXPECT_EQ(got, "(none)") << line;
    } else {
      // Compares parsed values, so spacing in the encoded reply makes no difference.
      EXPECT_EQ(parseJSON(got), parseJSON(expected)) << line << "\n" << got;
    }
    // Messages are separated by newlines on the wire, so a raw newline inside a reply would split
    // it in two.
    EXPECT_EQ(got.find('\n'), std::string::npos);
  }
  EXPECT_FALSE(server.client());
}

TEST(ServerTest, TheClassicHandshakeAgreesOnAVersionOnce) {
  // Pairs of the version asked for and the one agreed. 2025-03-26 is known and comes back as it
  // is. 2024-01-01 is unknown and falls back to 2025-11-25, and so does 2026-07-28, which works
  // through per-request metadata instead of a handshake.
  const std::pair<std::string_view, std::string_view> versions[] = {
      {"2025-03-26", "2025-03-26"}, {"2024-01-01", "2025-11-25"}, {"2026-07-28", "2025-11-25"}};
  for (const auto& [asked, agreed] : versions) {
    // Each version needs a fresh server, since a second initialize on the same one is refused.
    Server server(std::nullopt);
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                             R"("protocolVersion":")" +
                             std::string(asked) +
                             R"(","capabilities":{},"clientInfo":{"name":"A","version":"1"}}})";
    const JSONValue response = parsed(server, line);
    const JSONObject& result = *response.object()->find("result")->object();
    EXPECT_EQ(*result.find("protocolVersion"), JSONValue(agreed));
    EXPECT_EQ(*result.find("serverInfo"), JSONValue(Server::info()));
    EXPECT_EQ(*result.find("instructions"), JSONValue(Server::instructions));
    EXPECT_EQ(*result.find("capabilities"), parseJSON(R"({"tools":{}})"));
    // The resultType member belongs to replies in the per-request style, so a handshake reply must
    // leave it out.
    EXPECT_FALSE(result.contains("resultType"));
  }

  Server server(std::nullopt);
  EXPECT_NE(answer(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})")
                .find("Expected protocolVersion, capabilities and clientInfo"),
            std::string::npos);
  // A failed initialize must leave no client behind, otherwise the next one on this server would
  // be refused as a repeat.
  EXPECT_FALSE(server.client());
  // The first source of "cwd" decides, even when it is not a text.
  answer(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"cwd":3,)"
                 R"("protocolVersion":"x","capabilities":{},"clientInfo":{"name":"A",)"
                 R"("version":"1","cwd":"/c"}}})");
  ASSERT_TRUE(server.client());
  // The 3 in params is found before "/c" in clientInfo, so the source keeps the name "A" and has
  // no folder.
  EXPECT_EQ(*server.client(), (AgentSource{"A", std::nullopt}));
  EXPECT_NE(answer(server, initialize).find("Already initialized"), std::string::npos);
  // The same request without metadata is an error in the envelope test. It works here because the
  // handshake is remembered, and the refused repeat has not undone it.
  const JSONValue tools = parsed(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  EXPECT_EQ(*tools.object()->find("result"),
            JSONValue(JSONObject{{"tools", ReaderTools::definitions()}}));
}

TEST(ServerTest, PerRequestResultsCarryServerMetadata) {
  Server server(std::nullopt, ToolDispatch{});
  // Puts the extra params in front of the metadata, so a non-empty value must end with its own
  // comma, as in "name":"list_tags", below.
  auto request = [&](std::string_view method, std::string_view params = "") {
    return parsed(server, R"({"jsonrpc":"2.0","id":3,"method":")" + std::string(method) +
                              R"(","params":{)" + std::string(params) + std::string(modernMeta) +
                              "}}");
  };
  const JSONValue discover = request("server/discover");
  const JSONObject& result = *discover.object()->find("result")->object();
  EXPECT_EQ(*result.find("supportedVersions"),
            parseJSON(R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"])"));
  EXPECT_EQ(*result.find("ttlMs"), JSONValue(0));
  EXPECT_EQ(*result.find("cacheScope"), JSONValue("private"));
  EXPECT_EQ(*result.find("resultType"), JSONValue("complete"));
  EXPECT_EQ(*result.find("_meta"),
            JSONValue(JSONObject{{"io.modelcontextprotocol/serverInfo", Server::info()}}));

  const JSONValue call = request("tools/call", R"("name":"list_tags",)");
  const JSONObject& called = *call.object()->find("result")->object();
  EXPECT_EQ(*called.find("resultType"), JSONValue("complete"));
  // The caching members belong to the discover result and must not leak into tool results.
  EXPECT_FALSE(called.contains("ttlMs"));
  // A plain ping is answered with an empty result. With metadata the same method gains resultType.
  EXPECT_EQ(*request("ping").object()->find("result")->object()->find("resultType"),
            JSONValue("complete"));
  // The two routes don't mix: with per-request metadata, initialize is an unknown method and
  // records no client.
  EXPECT_NE(encodeJSON(request("initialize")).find("Unknown method initialize"), std::string::npos);
  EXPECT_FALSE(server.client());
}

class ServerToolTest : public ::testing::Test {
 protected:
  // The result of a call: its one text, prefixed with "error: " for a tool error.
  std::string call(std::string_view name, std::string_view arguments = "{}",
                   std::string_view meta = "") {
    // The meta text lands in params beside name and arguments, so it must bring its own leading
    // comma.
    const std::string line = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":")" +
                             std::string(name) + R"(","arguments":)" + std::string(arguments) +
                             std::string(meta) + "}}";
    const JSONValue response = parsed(server, line);
    const JSONValue* result = response.object()->find("result");
    // A protocol error has no result member. The "rpc: " prefix keeps it apart from a tool error,
    // which arrives as a normal result with isError set.
    if (!result)
      return "rpc: " + *response.object()->find("error")->object()->find("message")->string();
    const JSONObject& r = *result->object();
    const std::string& text = *(*r.find("content")->array())[0].object()->find("text")->string();
    return (*r.find("isError")->boolean() ? "error: " : "") + text;
  }
  // The calls carry no protocol version of their own, so the handshake has to come first.
  void SetUp() override { ASSERT_TRUE(server.respond(initialize)); }

  // Members are built in this order and each uses the one before: the fixture needs the folder,
  // and the server needs the library path.
  testing::TemporaryFolder folder;
  testing::MCPLibraryFixture fixture{folder.path()};
  Server server{fixture.path()};
};

TEST_F(ServerToolTest, CallsAreValidatedThenRunOrRefusedWithASentence) {
  // A bad tool name or arguments that aren't an object fail as protocol errors. Once those hold, a
  // bad argument inside the object is a tool error, with a sentence the agent can read.
  EXPECT_EQ(call("read_chats"), "rpc: Unknown or missing tool name");
  EXPECT_EQ(call("read_chat", "[]"), "rpc: Expected arguments object");
  EXPECT_EQ(call("read_chat", R"({"chat":"C1","verbose":true})"),
            "error: Unknown argument verbose");
  EXPECT_EQ(call("read_chat", R"({"chat":"C1","wait_seconds":5})"),
            "error: Waiting needs a turn link or a focus.");
  EXPECT_EQ(call("read_chat", R"({"chat":"HID"})"), "error: That chat is no longer in the library");
  EXPECT_TRUE(call("read_chat", R"({"chat":"C1"})").starts_with("# Trip &amp; plans"));
  // The focus supplies what the refused wait above lacked.
  EXPECT_TRUE(
      call("read_chat", R"({"chat":"C1","focus":"R1","wait_seconds":1})").find("Picked turn") !=
      std::string::npos);

  // A missing library stops neither construction nor the handshake. It is reported when a tool
  // call needs the file.
  Server missing(folder.path() / "none.sqlite3");
  missing.respond(initialize);
  const std::string refused = *missing.respond(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_chat",)"
      R"("arguments":{"chat":"C1"}}})");
  EXPECT_NE(refused.find("There is no Quorl library at "), std::string::npos) << refused;

  // A library a newer build has upgraded asks for the newer helper.
  const auto newer = folder.path() / "newer.sqlite3";
  // Raises the schema version in the file to 99, so that the server meets a library from a newer
  // build.
  Library::open(newer)->query("PRAGMA user_version=99");
  Server outdated(newer, ToolDispatch::standard(), "/opt/quorl/quorl-mcp");
  outdated.respond(initialize);
  const std::string upgrade = *outdated.respond(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_chat",)"
      R"("arguments":{"chat":"C1"}}})");
  // The escaped quote at the end closes the JSON string, which shows that this sentence ends the
  // message and that the helper path given to the constructor is quoted in it.
  EXPECT_NE(upgrade.find(" Reconnect the Quorl MCP server to load the current helper at "
                         "/opt/quorl/quorl-mcp.\""),
            std::string::npos)
      << upgrade;
}

TEST_F(ServerToolTest, LongReadingsPageByCursorUntilTheReadableChatsChange) {
  // Three replies to one prompt, of 20000 letters each: BR0 is all "a", BR1 all "b" and BR2 all
  // "c". Together they are too long for one page, and the letters tell which reply a page holds.
  fixture.writer().transaction([&] {
    ChatStore chats(fixture.writer());
    chats.save(Chat{.id = "BIG", .title = "Long"}, false, TitleSource::manual);
    chats.insert(testing::messageNamed("BP", std::nullopt, Role::user), "BIG");
    for (int i = 0; i < 3; ++i) {
      chats.insert(testing::messageNamed("BR" + std::to_string(i), "BP", Role::assistant,
                                         RunState::complete, std::string(20000, 'a' + i)),
                   "BIG");
    }
  });
  const std::string first = call("read_chat", R"({"chat":"BIG","reasoning":false})");
  const std::size_t at = first.find("Next cursor: `");
  ASSERT_NE(at, std::string::npos) << first.substr(0, 200);
  // The marker text is 14 characters long, backtick included, so the cursor starts at 14 past the
  // match and runs to the next backtick.
  const std::string cursor = first.substr(at + 14, first.find('`', at + 14) - at - 14);
  // The cursor begins with the session of this server's page cache.
  EXPECT_TRUE(cursor.starts_with(server.pages().session() + "-"));
  // The same arguments in another order continue the reading; other ones do not.
  const std::string second =
      call("read_chat", R"({"reasoning":false,"cursor":")" + cursor + R"(","chat":"BIG"})");
  EXPECT_NE(second.find("bbbb"), std::string::npos);
  // Leaving out reasoning makes this a different reading, so the cursor isn't recognised.
  EXPECT_EQ(call("read_chat", R"({"chat":"BIG","cursor":")" + cursor + R"("})"),
            "error: " + std::string(PageCache::unknownCursor));
  // The origin chat in the metadata counts too: equal arguments with another origin don't continue
  // the reading.
  EXPECT_EQ(call("read_chat", R"({"chat":"BIG","reasoning":false,"cursor":")" + cursor + R"("})",
                 R"(,"_meta":{"quorl.local/originChat":"C1"})"),
            "error: " + std::string(PageCache::unknownCursor));

  // The hidden tag goes on chat Q, not on BIG, yet the cursor for BIG stops working, since a
  // reading depends on the whole set of readable chats.
  TagEditor(fixture.writer()).saveTag(ChatTag{.id = "t2", .name = "Hidden two", .hidden = true});
  fixture.writer().transaction([&] { TagStore(fixture.writer()).setTag("t2", {"Q"}, true); });
  EXPECT_EQ(call("read_chat", R"({"chat":"BIG","reasoning":false,"cursor":")" + cursor + R"("})"),
            "error: " + std::string(PageCache::unknownCursor));
}

TEST_F(ServerToolTest, ToolsWithoutAHandlerSaySoAndTheServerGoesOn) {
  // An empty dispatch has no handler for any tool, so a known tool name passes validation and then
  // finds nothing to run it.
  Server bare(fixture.path(), ToolDispatch{});
  bare.respond(initialize);
  const std::string refused = *bare.respond(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tags"}})");
  EXPECT_NE(refused.find("This build of quorl-mcp can’t run list_tags yet."), std::string::npos);
  // The refusal is a tool result, not a protocol error, so the agent gets the sentence as text.
  EXPECT_NE(refused.find(R"("isError":true)"), std::string::npos);
  // Compares the exact text, so here spacing and member order count as well.
  EXPECT_EQ(*bare.respond(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
