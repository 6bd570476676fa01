/*
 * Checks an MCP server definition from four sides: the message validation refuses it with, the
 * function and header names allowed, the tools it offers at first, and its stored JSON form. The
 * two builders make definitions that differ in kind and address, and the values for their keys are
 * passed to validation separately. A refusal is turned into plain text so that one table can hold
 * accepted and refused definitions alike. The later tests call the name functions directly, or
 * build servers around a shared tool catalog and damaged JSON.
 */
#include "QuorlCore/Tools/MCPServer.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// An accepted definition gives an empty string, which is how the table below marks success. Only
// AppError is caught, so an exception of another type that isn't derived from it escapes and fails
// the test.
std::string refusal(const MCPServer& server, const MCPValues& values) {
  try {
    server.validate(values);
  } catch (const AppError& e) {
    return e.message();
  }
  return "";
}

// The keys are just the header names the definition declares. Their contents reach validate as
// MCPValues, which lets a row make the two disagree.
MCPServer http(std::string address, std::vector<std::string> keys = {}) {
  return MCPServer::make("S", "Server", MCPServer::Kind::http, std::move(address), {},
                         std::move(keys));
}
MCPServer local(std::string address, std::vector<std::string> arguments = {},
                std::vector<std::string> keys = {}) {
  return MCPServer::make("S", "Server", MCPServer::Kind::stdio, std::move(address),
                         std::move(arguments), std::move(keys));
}

// The wording is compared exactly, so a change to a message in the server code has to be made here
// too. Several causes share one message: a missing scheme, ftp, a fragment and a user name in the
// URL all give the same text.
TEST(MCPServer, ValidationNamesTheFirstRuleABrokenDefinitionFails) {
  // The refused name is appended, so a row also pins which header was at fault. For
  // "Authorization" followed by "authorization" it is the second spelling, which shows that
  // repeats are found regardless of case.
  const std::string header = "Invalid, repeated or transport-owned HTTP header: ";
  struct Case {
    MCPServer server;
    MCPValues values;
    std::string expected;
  };
  MCPServer blank = local("/bin/x");
  // The builders fix the name to "Server", so it is overwritten here. Spaces and a newline
  // together still count as no name.
  blank.name = " \n ";
  // Strings holding a NUL are built with an explicit length, because a plain literal would end at
  // the NUL and the row would test nothing. Control characters are judged by kind: "a\nb" is
  // refused as a header value but accepted as an environment value, where the NUL is what fails.
  std::vector<Case> cases = {
      {blank, {}, "Enter a server name and an address or executable."},
      {local(""), {}, "Enter a server name and an address or executable."},
      {http(" "), {}, "Enter an HTTP or HTTPS MCP URL without embedded credentials."},
      {local("/bin/x", {}, {"A", "A"}), {{"A", "1"}}, "Enter each name once."},
      {local("/bin/x", {}, {"A"}), {{"B", "1"}}, "Enter each name once."},
      {http("HTTPS://example.com:8443/mcp?x=1"), {}, ""},
      {http("https://user:pw@example.com/mcp"),
       {},
       "Enter an HTTP or HTTPS MCP URL without embedded credentials."},
      {http("https://example.com/mcp#part"),
       {},
       "Enter an HTTP or HTTPS MCP URL without embedded credentials."},
      {http("example.com/mcp"), {}, "Enter an HTTP or HTTPS MCP URL without embedded credentials."},
      {http("ftp://example.com"),
       {},
       "Enter an HTTP or HTTPS MCP URL without embedded credentials."},
      {http("https://h/", {"Host"}), {{"Host", "x"}}, header + "Host"},
      {http("https://h/", {"MCP-Session-Id"}),
       {{"MCP-Session-Id", "x"}},
       header + "MCP-Session-Id"},
      {http("https://h/", {"Last-Event-ID"}), {{"Last-Event-ID", "x"}}, header + "Last-Event-ID"},
      {http("https://h/", {"Authorization", "X-Api-Key"}),
       {{"Authorization", "Bearer t"}, {"X-Api-Key", ""}},
       ""},
      {http("https://h/", {"Authorization", "authorization"}),
       {{"Authorization", "a"}, {"authorization", "b"}},
       header + "authorization"},
      {http("https://h/", {"X-Key"}), {{"X-Key", "a\nb"}}, header + "X-Key"},
      {http("https://h/", {"X-Key"}), {{"X-Key", "caf\xC3\xA9"}}, header + "X-Key"},
      {http("https://h/", {"Bad Name"}), {{"Bad Name", "x"}}, header + "Bad Name"},
      {local("/bin/x", {"a", std::string("b\0c", 3)}), {}, "Invalid process argument."},
      {local("/bin/x", {}, {"1ABC"}), {{"1ABC", "x"}}, "Invalid environment variable."},
      {local("/bin/x", {}, {"MY-VAR"}), {{"MY-VAR", "x"}}, "Invalid environment variable."},
      {local("/bin/x", {}, {"_PRIVATE", "PATH2"}), {{"_PRIVATE", "a\nb"}, {"PATH2", ""}}, ""},
      {local("/bin/x", {}, {"TOKEN"}),
       {{"TOKEN", std::string("a\0b", 3)}},
       "Invalid environment variable."},
      // Credentials travel over plain http only to this machine or a private network.
      {http("http://127.0.0.1:3000/mcp", {"Authorization"}), {{"Authorization", "t"}}, ""},
      {http("http://192.168.1.20/mcp", {"Authorization"}), {{"Authorization", "t"}}, ""},
      {http("http://example.com/mcp"), {}, ""},
      {http("http://example.com/mcp", {"Authorization"}),
       {{"Authorization", "t"}},
       "Use HTTPS for an MCP server with credentials, unless it runs on this computer or your "
       "local network."},
  };
  for (const Case& c : cases) {
    // All rows share one expectation, so the address is added to a failure's output to help find
    // the row.
    SCOPED_TRACE(c.server.address);
    EXPECT_EQ(refusal(c.server, c.values), c.expected);
  }
}

// The limit counts Unicode scalars, not bytes, and each scalar outside the kept set becomes one
// underscore. Nothing is normalized first: a precomposed u-umlaut turns into "_", while "u" with a
// combining mark keeps its "u" and gives "u_".
TEST(MCPServer, FunctionNamesKeepSafeASCIIAndCountScalarsBeforeReplacing) {
  EXPECT_EQ(MCPServer::functionName("web.search", 64), "web_search");
  // The literal is split because "b" and "e" are hex digits and would otherwise be read as part of
  // the \xBC escape.
  EXPECT_EQ(MCPServer::functionName("\xC3\xBC"
                                    "ber",
                                    64),
            "_ber");
  EXPECT_EQ(MCPServer::functionName("u\xCC\x88"
                                    "ber",
                                    64),
            "u_ber");
  EXPECT_EQ(MCPServer::functionName(std::string(70, 'a'), 64), std::string(64, 'a'));
  std::string wide;
  // 70 two-byte characters make 140 bytes. Cutting at 64 bytes before replacing would leave 32
  // underscores instead of 64.
  for (int i = 0; i < 70; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(MCPServer::functionName(wide, 64), std::string(64, '_'));
  EXPECT_TRUE(MCPServer::headerName("X-Api_Key.~!"));
  EXPECT_FALSE(MCPServer::headerName(""));
  EXPECT_FALSE(MCPServer::headerName("Caf\xC3\xA9"));
}

TEST(MCPServer, TheBuiltInLibraryOffersOnlyItsReadingToolsByDefault) {
  std::vector<MCPTool> catalog;
  for (const char* name : {"search_chats", "read_chat", "send_prompt", "list_tags"}) {
    catalog.push_back(MCPTool{name, std::nullopt, JSONObject{}, std::nullopt});
  }
  auto library =
      MCPServer::make("L", "Quorl", MCPServer::Kind::stdio, "/x", {}, {}, true, catalog, true);
  // IDs are the server's own ID, a slash and the tool name, in catalog order. Both send_prompt and
  // list_tags are held back.
  EXPECT_EQ(library.initialToolIDs(), (std::vector<std::string>{"L/search_chats", "L/read_chat"}));
  EXPECT_EQ(library.instructions, std::string(MCPServer::libraryInstructions));
  // The same catalog without the library flags starts with all four tools and no instructions.
  auto other = MCPServer::make("O", "Other", MCPServer::Kind::stdio, "/x", {}, {}, false, catalog);
  EXPECT_EQ(other.initialToolIDs().size(), 4u);
  EXPECT_FALSE(other.instructions);
  // The binding is set after the server was made, and offered() still passes it on with each tool
  // checked here.
  other.localBinding = "B";
  EXPECT_EQ(other.offered()[1].alias, "read_chat");
  EXPECT_EQ(other.offered()[1].binding, "B");
}

TEST(MCPServer, TheStoredFormNeedsEveryRequiredKeyAndAKnownKind) {
  auto server = local("/bin/x", {"--flag"});
  server.bundledLibrary = false;
  const std::string encoded = encodeJSON(server);
  EXPECT_EQ(decodeJSON<MCPServer>(encoded), server);
  // Unset instructions leave no key behind, rather than a null.
  EXPECT_EQ(encoded.find("instructions"), std::string::npos);
  JSONValue stored = parseJSON(encoded);
  stored.object()->set("kind", "sse");
  EXPECT_THROW(readJSON(stored, server), JSONError);
  // Each case starts from a fresh parse, so the unknown kind set above can't be what makes the
  // next read fail.
  stored = parseJSON(encoded);
  stored.object()->erase("catalog");
  EXPECT_THROW(readJSON(stored, server), JSONError);
  stored = parseJSON(encoded);
  // A null is accepted for this optional key, and a key the reader doesn't know is ignored.
  stored.object()->set("localBinding", nullptr);
  stored.object()->set("unknown", 1);
  EXPECT_NO_THROW(readJSON(stored, server));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
