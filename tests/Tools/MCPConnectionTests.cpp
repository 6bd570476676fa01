/*
 * Tests an MCP client connection from single messages up to whole sessions. The first tests call
 * the static functions that decode a message, pick out its result, shape it for the model and
 * mirror arguments into headers. The session tests then run listings and calls over a scripted
 * in-memory transport, and the last ones over a real local HTTP server. A session starts with
 * discovery, falls back to initialize for older servers, and then lists tools that a call can
 * name. Work is queued on a manual scheduler, so an outcome is there only after the queue has been
 * run.
 */
#include "QuorlCore/Tools/MCPConnection.hpp"

#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Tools/JSONRPCErrors.hpp"
#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Platform/LocalHTTPServer.hpp"
#include "tests/Tools/MCPTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::failureOf;
using testing::Outcome;
using testing::runUntil;

// The text must hold a JSON object, since the result is dereferenced unchecked. It returns a copy,
// because the parsed value is gone when the function ends.
JSONObject object(std::string_view json) {
  return *parseJSON(json).object();
}

TEST(MCPMessages, DecodingAndResultsFollowJSONRPC) {
  // A missing version and a wrong one fail alike.
  EXPECT_EQ(failureOf([] { MCPConnection::decode(R"({"id":1,"result":{}})"); }),
            "Invalid MCP response.");
  EXPECT_EQ(failureOf([] { MCPConnection::decode(R"({"jsonrpc":"1.0"})"); }),
            "Invalid MCP response.");
  // For an array or broken JSON only the failure matters here, not its wording.
  EXPECT_NE(failureOf([] { MCPConnection::decode("[1]"); }), "");
  EXPECT_NE(failureOf([] { MCPConnection::decode("{"); }), "");

  struct Case {
    std::string message;
    std::string expected; // the failure, or the result's JSON
  };
  // A numeric code is what makes an error a rejection: without one the error is passed over and
  // the result is used. The fraction in -32601.7 is dropped. In the message, escape sequences and
  // control characters vanish and runs of white space shrink to one space; if nothing is left, the
  // sentence ends after the code. The 400 letters keep 299, and the ellipsis is the 300th
  // character.
  const Case cases[] = {
      // The server's own message follows the code, on one line, cut to 300 characters.
      {R"({"error":{"code":-32601.7,"message":"no"}})", "MCP request rejected (-32601): no."},
      {R"({"error":{"code":-32601,"message":"MCP error -32601: Method not found"}})",
       "MCP request rejected (-32601): Method not found."},
      {R"({"error":{"code":-32601,"message":"Unknown tool:\n\t\u001b[31mfoo\u001b[0m\u202e!"}})",
       "MCP request rejected (-32601): Unknown tool: foo!"},
      {R"({"error":{"code":-32601,"message":")" + std::string(400, 'x') + R"("}})",
       "MCP request rejected (-32601): " + std::string(299, 'x') + "…"},
      {R"({"error":{"code":-32601,"message":"  \u0007 "}})", "MCP request rejected (-32601)."},
      {R"({"error":{"code":-32601,"message":{"text":"no"}}})", "MCP request rejected (-32601)."},
      {R"({"error":{"message":"no code"},"result":{"a":1}})", R"({"a":1})"},
      {R"({"error":{},"result":{"a":1}})", R"({"a":1})"},
      {R"({"result":{"resultType":"input_required"}})",
       "This tool requires interactive input from the MCP client."},
      {R"({"result":[1]})", "Missing MCP result."},
      {R"({})", "Missing MCP result."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string got;
    try {
      got = encodeJSON(MCPConnection::result(object(c.message)));
    } catch (const MCPRejection& e) {
      got = e.message();
      // One constant fits here because the rows that reject all use -32601.
      EXPECT_EQ(e.code(), jsonrpc::methodNotFound);
    } catch (const AppError& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.expected);
  }
  // Codes past 64 bits are held at the nearest end rather than converted out of range.
  for (const auto& [code, expected] :
       {std::pair{std::string("-3e64"), std::numeric_limits<std::int64_t>::min()},
        std::pair{std::string("1e300"), std::numeric_limits<std::int64_t>::max()}}) {
    // These errors have no message member at all and must still be rejections.
    try {
      (void)MCPConnection::result(object(R"({"error":{"code":)" + code + "}}"));
      ADD_FAILURE() << code;
    } catch (const MCPRejection& e) {
      EXPECT_EQ(e.code(), expected) << code;
    }
  }
}

TEST(MCPMessages, ResultsBecomeTextAndPicturesForTheModel) {
  const std::string pixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQ"
                            "IAX8jx0gAAAABJRU5ErkJggg==";
  const std::string image = R"({"type":"image","mimeType":"image/png","data":")" + pixel + R"("})";
  struct Case {
    std::string result;
    std::string text;
    std::size_t images;
  };
  // Items become lines joined by a newline. A picture is mentioned in the text only when there is
  // other text to place it in, so a lone picture leaves the text empty. The declared type counts:
  // the same data that is accepted as image/png is unreadable as text/plain. Structured content is
  // written out only when the content list gives nothing, as the row with both shows. Only a
  // boolean true marks an error; the string "true" does not.
  const Case cases[] = {
      {R"({"content":[)" + image + "]}", "", 1},
      {R"({"content":[{"type":"text","text":"see"},)" + image + "]}", "see\n[image 1]", 1},
      {R"({"content":[{"type":"audio"},{"kind":"x"},7,{"type":"text","text":""}]})",
       "[audio result omitted]\n[non-text result omitted]", 0},
      {R"({"content":[{"type":"image","mimeType":"text/plain","data":")" + pixel + R"("}]})",
       "[unreadable image result]", 0},
      {R"({"content":[{"type":"image","mimeType":"image/png","data":"iVBO\nRw=="}]})",
       "[unreadable image result]", 0},
      {R"({"structuredContent":{"a":1}})", pretty(parseJSON(R"({"a":1})")), 0},
      {R"({"content":[],"structuredContent":{"content":[]}})", "", 0},
      {R"({"content":[{"type":"text","text":"t"}],"structuredContent":{"a":1}})", "t", 0},
      {R"({"content":[],"structuredContent":"bare"})", "\"bare\"", 0},
      {R"({"isError":true,"content":[]})", "Tool error: ", 0},
      {R"({"isError":"true","content":[{"type":"text","text":"x"}]})", "x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    const MCPResult shaped = MCPConnection::shapeResult(object(c.result));
    EXPECT_EQ(shaped.text, c.text);
    EXPECT_EQ(shaped.images.size(), c.images);
  }
  // One byte over the limit of 32,768. The marker is added after the cut, so the final text is
  // longer than the limit.
  const std::string ascii(32769, 'a');
  EXPECT_EQ(MCPConnection::shapeResult(
                object(R"({"content":[{"type":"text","text":")" + ascii + R"("}]})"))
                .text,
            std::string(32768, 'a') + "\n[tool result truncated]");
  // A cut through a two-byte character leaves one replacement character.
  const std::string accented = std::string(32767, 'a') + "\xC3\xA9";
  // 32,767 letters and a two-byte character make 32,769 bytes. The cut at 32,768 keeps the lone
  // byte C3, which is replaced by EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(MCPConnection::shapeResult(
                object(R"({"content":[{"type":"text","text":")" + accented + R"("}]})"))
                .text,
            std::string(32767, 'a') + "\xEF\xBF\xBD\n[tool result truncated]");
}

TEST(MCPMessages, ResultPicturesBecomeTransferCopiesOrASentence) {
  using testing::drawPicture;
  // Pairs any declared type with any bytes, so that a test can make the two disagree.
  auto item = [](std::string_view mime, std::string_view bytes) {
    return R"({"type":"image","mimeType":")" + std::string(mime) + R"(","data":")" +
           base64Encode(bytes) + R"("})";
  };
  auto shape = [](const std::string& items) {
    return MCPConnection::shapeResult(object(R"({"content":[)" + items + "]}"));
  };
  struct Converted {
    std::string name;
    std::string bytes;
    std::string_view type; // of the copy
    int width;             // of the copy
  };
  const testing::Drawing photo{.width = 300, .height = 200, .noise = 30};
  // Small pictures come back as PNG whatever they were, and the two large ones as JPEG. The width
  // is checked because it shows both turning and scaling: orientation 6 is a quarter turn, so 300
  // × 200 becomes 200 wide, while 5000 × 4000 is scaled down to 3072 wide.
  const std::vector<Converted> converted{
      {"HEIC", drawPicture(photo, ".heic"), Images::pngType, 300},
      {"TIFF", drawPicture(photo, ".tif"), Images::pngType, 300},
      {"GIF", drawPicture(photo, ".gif"), Images::pngType, 300},
      // Turned upright, so the copy is as wide as the picture is tall.
      {"rotated JPEG", drawPicture({.width = 300, .height = 200, .orientation = 6}, ".jpg"),
       Images::pngType, 200},
      // Past 16 million pixels: a JPEG whose long edge is 3,072 pixels.
      {"20 megapixels", drawPicture({.width = 5000, .height = 4000}, ".jpg[Q=40]"),
       Images::jpegType, 3072},
      // A full-size PNG over 4,000,000 bytes: a JPEG at full size, within the long edge.
      {"noisy 2000 × 1400 PNG", drawPicture({.width = 2000, .height = 1400, .noise = 90}, ".png"),
       Images::jpegType, 2000},
  };
  for (const Converted& c : converted) {
    SCOPED_TRACE(c.name);
    // The declared subtype is made up, so the format has to be recognised from the bytes.
    const MCPResult shaped = shape(item("image/whatever", c.bytes));
    EXPECT_EQ(shaped.text, "");
    ASSERT_EQ(shaped.images.size(), 1u);
    const auto info = Images::inspect(shaped.images[0]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, c.type);
    EXPECT_EQ(info->width, c.width);
    // Any turn has been applied to the pixels by now. A leftover orientation would make a viewer
    // turn the copy a second time.
    EXPECT_EQ(info->orientation, 1);
    EXPECT_LE(shaped.images[0].size(), Picture::deliveryLimit);
  }

  const std::string png = drawPicture(photo, ".png");
  // Its header is whole but its pixels are gone: it announces a picture and can't be drawn.
  const std::string damaged = png.substr(0, 60);
  // Two of the five items are usable: the first, and the last, which is a PNG declared as TIFF.
  // Each of the three between them becomes a sentence of its own and uses up no number, so the
  // last picture is image 2 and matches its place in the images list.
  const MCPResult mixed =
      shape(item("image/png", png) + "," + item("image/png", damaged) + "," +
            item("image/png", "%PDF-1.4 not a picture") + "," +
            item("image/png", testing::bombPNG(12000, 12000)) + "," + item("image/tiff", png));
  EXPECT_EQ(mixed.text, "[image 1]\n[unreadable image result]\n[unreadable image result]\n"
                        "[unreadable image result]\n[image 2]");
  EXPECT_EQ(mixed.images.size(), 2u);
}

TEST(MCPMessages, AnnotatedArgumentsAreMirroredIntoHeaders) {
  // Wraps the properties in an object schema, which is where the header annotations are read from.
  auto tool = [](std::string_view properties) {
    return MCPTool{"t", std::nullopt,
                   parseJSON(R"({"type":"object","properties":)" + std::string(properties) + "}"),
                   std::nullopt};
  };
  const MCPTool mirrored = tool(R"({"q":{"type":"string","x-mcp-header":"Query"},
                                   "n":{"type":"integer","x-mcp-header":"Count"},
                                   "b":{"type":"boolean","x-mcp-header":"Flag"},
                                   "plain":{"type":"string"}})");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // 5.0 counts as an integer and is written without its fraction. A false flag is still sent,
  // because it was given.
  EXPECT_EQ(
      MCPConnection::mirroredHeaders(mirrored, object(R"({"q":"abc","n":5.0,"b":false})")),
      (Headers{{"Mcp-Param-Query", "abc"}, {"Mcp-Param-Count", "5"}, {"Mcp-Param-Flag", "false"}}));
  // Neither an argument without an annotation nor an annotated one that was left out produces a
  // header.
  EXPECT_EQ(MCPConnection::mirroredHeaders(mirrored, object(R"({"plain":"x"})")), Headers{});
  // These values can't travel as they are: a leading space would be trimmed, and accented letters
  // and line breaks don't belong in a header value. The last is plain text that begins like the
  // encoded form, so it is encoded too, or the receiver would try to decode it.
  for (std::string value : {" lead", "caf\xC3\xA9", "a\nb", "=?base64?x"}) {
    JSONObject arguments{{"q", value}};
    EXPECT_EQ(MCPConnection::mirroredHeaders(mirrored, arguments),
              (Headers{{"Mcp-Param-Query", "=?base64?" + base64Encode(value) + "?="}}));
  }
  // The argument must match its declared type: 2.5 is no integer, and the string "true" is no
  // boolean.
  EXPECT_EQ(failureOf([&] { MCPConnection::mirroredHeaders(mirrored, object(R"({"n":2.5})")); }),
            "Invalid mirrored tool argument.");
  EXPECT_EQ(failureOf([&] { MCPConnection::mirroredHeaders(mirrored, object(R"({"b":"true"})")); }),
            "Invalid mirrored tool argument.");
  // X and x collide because header names ignore case. The others are a space inside a name, a type
  // that can't be mirrored, and an empty name. The arguments are empty in this loop, so the schema
  // alone is enough to fail.
  for (std::string_view bad :
       {R"({"a":{"type":"string","x-mcp-header":"X"},"b":{"type":"string","x-mcp-header":"x"}})",
        R"({"a":{"type":"string","x-mcp-header":"Has Space"}})",
        R"({"a":{"type":"number","x-mcp-header":"N"}})",
        R"({"a":{"type":"string","x-mcp-header":""}})"}) {
    EXPECT_EQ(failureOf([&] { MCPConnection::mirroredHeaders(tool(bad), {}); }),
              "Invalid MCP header annotation.")
        << bad;
  }
}

// ---- Sessions over a scripted local transport ---------------------------------------------------

// Answers each message with what `answer` makes of it, recording every message it was sent.
class ScriptedTransport final : public MCPLocalTransport {
 public:
  // Must be set before the first message that carries an id, as calling an empty function throws.
  std::function<JSONObject(const JSONObject&)> answer;
  std::vector<JSONObject> sent;
  int closes = 0;

  // The deadline and the cancellation token are ignored; an answer comes back within the call.
  JSONObject request(std::string_view message, std::optional<std::int64_t> id, Instant,
                     const CancellationToken&) override {
    sent.push_back(object(message));
    // A message without an id is a notification. It is recorded, but never reaches the answer
    // function.
    if (!id) return JSONObject();
    return answer(sent.back());
  }
  void close() override { ++closes; }
};

// Echoes the id of the message, which ties a reply to its request. The message must have one, so
// this can't be used for a notification.
JSONObject reply(const JSONObject& message, JSONObject result) {
  return JSONObject{{"jsonrpc", "2.0"}, {"id", *message.find("id")}, {"result", std::move(result)}};
}
// The fixed message "no" is what ends up in the sentences the tests expect.
JSONObject rejection(const JSONObject& message, std::int64_t code) {
  return JSONObject{{"jsonrpc", "2.0"},
                    {"id", *message.find("id")},
                    {"error", JSONObject{{"code", code}, {"message", "no"}}}};
}
std::string method(const JSONObject& message) {
  return *message.find("method")->string();
}

// Runs sessions against a scripted server. A test changes the server by replacing discover or
// listing, and drives the work by running the queue. The transport is shared by all connections a
// test makes, so its record of messages and its count of closes carry on from one connection to
// the next.
class MCPSessionTest : public ::testing::Test {
 protected:
  MCPSessionTest() {
    // Looks up discover and listing through the fixture each time, so a replacement takes effect
    // at the next message, even in the middle of a session. A method not named here gets the
    // answer to a tool call.
    transport->answer = [this](const JSONObject& m) -> JSONObject {
      const std::string name = method(m);
      if (name == "server/discover") return discover(m);
      if (name == "initialize") {
        return reply(m, object(R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{}}})"));
      }
      if (name == "tools/list") return reply(m, listing(m));
      return reply(m, object(R"({"content":[{"type":"text","text":"done"}]})"));
    };
  }

  // Makes a new connection on each call, but the factory hands out the same transport. The factory
  // counts its runs, which shows whether a session was reused.
  std::shared_ptr<MCPConnection> connect(bool bundled = false) {
    auto server = MCPServer::make("S", "Local", MCPServer::Kind::stdio, "/bin/server", {}, {},
                                  false, {}, bundled);
    return MCPConnection::make(
        server, {},
        [this](const MCPServer&, const MCPValues&) {
          ++launches;
          return transport;
        },
        queue, http);
  }
  // Listing only queues work, so the queue is run until idle before the outcome is returned.
  Outcome<MCPListing> list(MCPConnection& connection) {
    Outcome<MCPListing> outcome;
    connection.list(outcome.done());
    queue.runUntilIdle();
    return outcome;
  }

  // Acts as an older server by default: discovery is an unknown method, which leads to initialize.
  std::function<JSONObject(const JSONObject&)> discover = [](const JSONObject& m) {
    return rejection(m, jsonrpc::methodNotFound);
  };
  // The names are out of order so that a test can see them sorted.
  std::function<JSONObject(const JSONObject&)> listing = [](const JSONObject&) {
    return object(R"({"tools":[{"name":"b","inputSchema":{}},{"name":"a","inputSchema":{}}]})");
  };
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  int launches = 0;
  ManualScheduler queue;
  HTTPClient http;
};

TEST_F(MCPSessionTest, DiscoveryFallsBackToInitializeOnlyForTheFallbackCodes) {
  auto connection = connect();
  auto listed = list(*connection);
  ASSERT_EQ(listed.error(), "");
  EXPECT_EQ(connection->version(), "2025-06-18");
  std::vector<std::string> methods;
  std::vector<JSONValue> ids;
  // A missing id is noted as a null value, to keep both lists in step with the messages.
  for (const auto& m : transport->sent) {
    methods.push_back(method(m));
    ids.push_back(m.contains("id") ? *m.find("id") : JSONValue());
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"server/discover", "initialize",
                                               "notifications/initialized", "tools/list"}));
  // The notification takes a number although it carries none.
  EXPECT_EQ(ids, (std::vector<JSONValue>{JSONValue(1), JSONValue(2), JSONValue(), JSONValue(4)}));
  // Only the modern discovery carries the protocol's _meta.
  EXPECT_TRUE(transport->sent[0].find("params")->object()->contains("_meta"));
  EXPECT_FALSE(transport->sent[1].find("params")->object()->contains("_meta"));
  // The server sent b first; the listing is sorted by name.
  EXPECT_EQ(listed.result->value().tools[0].name, "a");

  // The next connection shares this transport, so the count below needs a clean start.
  transport->sent.clear();
  discover = [](const JSONObject& m) { return rejection(m, jsonrpc::internalError); };
  auto refused = connect();
  EXPECT_EQ(list(*refused).error(), "MCP request rejected (-32603): no.");
  // An internal error is not a fallback code: the discovery was the only message, with no
  // initialize after it.
  ASSERT_EQ(transport->sent.size(), 1u);

  // Here discovery succeeds, but the one version offered is not the modern one, so the connection
  // fails.
  discover = [](const JSONObject& m) {
    return reply(m, object(R"({"supportedVersions":["2025-11-25"],"capabilities":{"tools":{}}})"));
  };
  EXPECT_EQ(list(*connect()).error(), "Server does not advertise modern MCP tools.");
}

TEST_F(MCPSessionTest, AModernServerIsListedAgainBeforeEveryCallWithoutALifetime) {
  discover = [](const JSONObject& m) {
    return reply(m, object(R"({"supportedVersions":["2026-07-28"],"capabilities":{"tools":{}},
                               "instructions":"Be brief."})"));
  };
  int pages = 0;
  // Serves two pages and tells them apart by whether the request has a cursor. Their lifetimes are
  // 5 and 120 seconds, and the shorter one holds for the whole catalogue.
  listing = [&](const JSONObject& m) {
    ++pages;
    const JSONObject& params = *m.find("params")->object();
    EXPECT_EQ(*params.find("_meta")->object()->find("io.modelcontextprotocol/protocolVersion"),
              JSONValue("2026-07-28"));
    if (!params.contains("cursor")) {
      return object(R"({"tools":[{"name":"a","inputSchema":{}}],"nextCursor":"","ttlMs":5000})");
    }
    return object(R"({"tools":[{"name":"z","inputSchema":{}}],"ttlMs":120000})");
  };
  // Made as a bundled server, so the check on the chat key below depends on the tool's name and
  // not on the kind of server.
  auto connection = connect(true);
  auto listed = list(*connection);
  ASSERT_EQ(listed.error(), "");
  EXPECT_EQ(listed.result->value().instructions, "Be brief.");
  EXPECT_EQ(pages, 2);
  const MCPTool tool = listed.result->value().tools[0];

  auto callOnce = [&](std::optional<std::string> origin) {
    Outcome<MCPResult> outcome;
    connection->call(tool, {}, origin, nullptr, outcome.done());
    queue.runUntilIdle();
    EXPECT_EQ(outcome.error(), "");
  };
  // This is message 3 of the session, counted from 0: the discovery and two pages came before it.
  // Its _meta is examined below.
  callOnce("CHAT");
  EXPECT_EQ(pages, 2); // within five seconds
  // A lifetime of 5 seconds is over at exactly 5 seconds.
  queue.advance(std::chrono::seconds(5));
  callOnce(std::nullopt);
  // The call fetched both pages again before it was sent.
  EXPECT_EQ(pages, 4);
  // The chat goes only to the built-in library's search_chats and tag_chats.
  EXPECT_FALSE(transport->sent[3].find("params")->object()->find("_meta")->object()->contains(
      MCPConnection::originChatKey));

  // A page without a lifetime means none: the next call lists again.
  listing = [&](const JSONObject&) {
    ++pages;
    return object(R"({"tools":[{"name":"a","inputSchema":{}}]})");
  };
  // This listing is page 5, and the one that the call makes for itself is page 6.
  ASSERT_EQ(list(*connection).error(), "");
  callOnce(std::nullopt);
  EXPECT_EQ(pages, 6);
}

TEST_F(MCPSessionTest, ACatalogThatBreaksItsLimitsFailsAndResetsTheSession) {
  struct Case {
    std::string page;
    std::string expected;
  };
  // In turn: tools that are no array, a tool without a name, a schema that is no object, and a
  // cursor that comes back a second time. Following that cursor again would never end.
  const Case cases[] = {
      {R"({"tools":{}})", "Missing MCP tools list."},
      {R"({"tools":[{"name":"","inputSchema":{}}]})", "Invalid or oversized MCP catalog."},
      {R"({"tools":[{"name":"a","inputSchema":[]}]})", "Invalid or oversized MCP catalog."},
      {R"({"tools":[{"name":"$","inputSchema":{}}],"nextCursor":"same"})",
       "Invalid MCP pagination cursor."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // "$" becomes a name of its own on each page, so only the repeated cursor is wrong.
    int page = 0;
    listing = [&](const JSONObject&) {
      std::string text = c.page;
      // The first page names its tool 1 and the second 2, so a duplicate name can't be the cause
      // of the failure.
      if (auto at = text.find('$'); at != std::string::npos)
        text.replace(at, 1, std::to_string(++page));
      return object(text);
    };
    // The transport outlives the loop's connections, so only the difference in closes says
    // something about this case.
    const int closes = transport->closes;
    auto connection = connect();
    EXPECT_EQ(list(*connection).error(), c.expected);
    // The failed listing also forgets the agreed version, so nothing of the broken session is left
    // to build on.
    EXPECT_FALSE(connection->version());
    EXPECT_EQ(transport->closes, closes + 1);
  }
  // 2,049 tools with distinct names and valid schemas on one page, so only the amount can be at
  // fault.
  std::string many = R"({"tools":[)";
  for (int i = 0; i < 2049; ++i) {
    many += (i ? "," : "") + std::string(R"({"name":"t)") + std::to_string(i) +
            R"(","inputSchema":{}})";
  }
  listing = [&](const JSONObject&) { return object(many + "]}"); };
  EXPECT_EQ(list(*connect()).error(), "Invalid or oversized MCP catalog.");
}

TEST_F(MCPSessionTest, CallersTakeTurnsAndACancelledWaiterFailsAlone) {
  auto connection = connect();
  // Starts the session first, so the calls below contend for one that is already open.
  ASSERT_EQ(list(*connection).error(), "");
  const MCPTool tool = list(*connection).result->value().tools[0];
  std::vector<std::string> order;
  Outcome<MCPResult> first, second, third, fourth;
  // The callback runs when a call's turn comes, before it is sent, so the order list shows which
  // calls got that far. The queue has not run yet: the calls after this one are waiting when two
  // of them are cancelled.
  connection->call(
      tool, {}, std::nullopt, [&] { order.push_back("first"); }, first.done());
  auto waiting = connection->call(
      tool, {}, std::nullopt, [&] { order.push_back("second"); }, second.done());
  connection->call(
      tool, {}, std::nullopt, [&] { order.push_back("third"); }, third.done());
  // A caller's own token cancels its call as the handle does.
  CancellationToken caller;
  connection->call(
      tool, {}, std::nullopt, [&] { order.push_back("fourth"); }, fourth.done(), caller);
  waiting.cancel();
  caller.cancel();
  queue.runUntilIdle();
  // The cancelled calls never reached their callback, and the third was not held up by the second
  // in front of it.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(first.error(), "");
  EXPECT_EQ(second.error(), "The request was cancelled.");
  EXPECT_EQ(third.error(), "");
  EXPECT_EQ(fourth.error(), "The request was cancelled.");
  // Both listings and the calls shared one launch of the server.
  EXPECT_EQ(launches, 1);
}

TEST_F(MCPSessionTest, ClosingFailsEveryWaiterAndEveryLaterOperation) {
  auto connection = connect();
  Outcome<MCPListing> holder, a, b;
  // The first listing takes the turn and the other two wait behind it. Its own outcome is left
  // unchecked; the test is about the waiters.
  connection->list(holder.done());
  connection->list(a.done());
  connection->list(b.done());
  connection->close();
  queue.runUntilIdle();
  EXPECT_EQ(a.error(), "The request was cancelled.");
  EXPECT_EQ(b.error(), "The request was cancelled.");
  // After closing, a new operation gets a different sentence from those that were already waiting.
  EXPECT_EQ(list(*connection).error(), "The MCP connection was changed or removed.");
}

TEST_F(MCPSessionTest, ACallChecksTheToolAndItsDispatchBeforeSending) {
  auto connection = connect();
  MCPTool tool = list(*connection).result->value().tools[0];
  // The call compares the tool it is given with the listed definition, and a new description is
  // enough to make them differ. That keeps a call from running a tool other than the one the
  // caller saw.
  tool.description = "changed";
  Outcome<MCPResult> changed;
  connection->call(tool, {}, std::nullopt, nullptr, changed.done());
  queue.runUntilIdle();
  EXPECT_EQ(changed.error(), "The tool definition changed. Fetch tools again in Settings.");
  // The mismatch also ended the session, so the next listing has to start a new one.
  EXPECT_EQ(transport->closes, 1);

  tool = list(*connection).result->value().tools[0];
  const std::size_t sent = transport->sent.size();
  Outcome<MCPResult> refused;
  // The callback can still refuse the call by throwing, and its message becomes the call's error.
  connection->call(
      tool, {}, std::nullopt, [] { throw AppError("Not now."); }, refused.done());
  queue.runUntilIdle();
  EXPECT_EQ(refused.error(), "Not now.");
  // The count is unchanged, so the refusal came before anything went out.
  EXPECT_EQ(transport->sent.size(), sent);
  EXPECT_EQ(connect()->server().kind, MCPServer::Kind::stdio);
  // Without a factory a stdio server can't be started. The connection is still made, and the error
  // appears at first use.
  auto noFactory = MCPConnection::make(connection->server(), {}, nullptr, queue, http);
  EXPECT_EQ(list(*noFactory).error(), "This device cannot launch a local MCP server.");
}

// ---- Streamable HTTP ----------------------------------------------------------------------------

class MCPHTTPTest : public ::testing::Test {
 protected:
  // The route calls through the handle member, so a test may set or replace it after the server
  // has started, as long as it does so before the request arrives.
  void SetUp() override {
    server.server.Post("/mcp",
                       [this](const httplib::Request& request, httplib::Response& response) {
                         // The handler runs on the server's threads. The lock covers both the
                         // record and the test's handler, so requests are dealt with one at a
                         // time.
                         std::lock_guard lock(mutex);
                         seen.push_back(request);
                         handle(request, response);
                       });
    server.start();
  }
  // An HTTP server is not launched, so there is no factory. The values given here are sent as
  // static headers.
  std::shared_ptr<MCPConnection> connection(MCPValues values = {}) {
    MCPServer definition = MCPServer::make("H", "Web", MCPServer::Kind::http, server.url("/mcp"));
    return MCPConnection::make(definition, std::move(values), nullptr, queue, http);
  }
  // Replies come over a real socket, so running the queue until idle could stop too early; this
  // keeps running it until the outcome is there.
  Outcome<MCPListing> list(MCPConnection& c) {
    Outcome<MCPListing> outcome;
    c.list(outcome.done());
    EXPECT_TRUE(runUntil(queue, [&] { return outcome.finished(); }));
    return outcome;
  }
  // Gives the id as JSON text, ready to be spliced into a reply with its type kept. The request
  // must have an id, so a handler has to deal with notifications first.
  static std::string id(const httplib::Request& request) {
    return encodeJSON(*parseJSON(request.body).object()->find("id"));
  }
  static std::string rpcMethod(const httplib::Request& request) {
    return *parseJSON(request.body).object()->find("method")->string();
  }

  std::function<void(const httplib::Request&, httplib::Response&)> handle;
  std::mutex mutex;
  std::vector<httplib::Request> seen;
  // Declared after the handler, the mutex and the record, which its route uses, so it is destroyed
  // before them.
  testing::LocalHTTPServer server;
  ManualScheduler queue;
  HTTPClient http;
};

TEST_F(MCPHTTPTest, ALegacySessionCarriesItsVersionAndSessionHeaders) {
  handle = [](const httplib::Request& request, httplib::Response& response) {
    const std::string m = rpcMethod(request);
    // Over HTTP, a 404 to the discovery also leads to initialize.
    if (m == "server/discover") return void(response.status = 404);
    if (m == "initialize") {
      response.set_header("Mcp-Session-Id", "session-7");
      response.set_content(
          R"({"jsonrpc":"2.0","id":)" + id(request) +
              R"(,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}}}})",
          "application/json");
      return;
    }
    // Must come before the reply below, which reads an id that a notification doesn't have.
    if (m == "notifications/initialized") return void(response.status = 202);
    // An event stream: an event that only names its place, a server request with the same
    // number, then the reply.
    response.set_content(
        "id: primed\ndata: \n\nevent: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + id(request) +
            ",\"method\":\"ping\"}\n\ndata: {\"jsonrpc\":\"2.0\",\"id\":\"" + id(request) +
            "\",\"result\":{}}\n\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + id(request) +
            ",\"result\":{\"tools\":[]}}\n\n",
        "Text/Event-Stream; charset=utf-8");
  };
  // The first header clashes with the one the protocol needs and differs from it in case; the
  // second should pass through untouched.
  auto c = connection({{"content-type", "text/plain"}, {"Authorization", "Bearer t"}});
  // Success means the reader passed over three events: the one with empty data, the ping with the
  // right number but a method, and the reply whose id is a string and not a number. It also means
  // the stream's media type was recognised despite its capitals and its charset.
  ASSERT_EQ(list(*c).error(), "");
  // Discovery, initialize, the notification and the listing, in that order.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].get_header_value("MCP-Protocol-Version"), "2026-07-28");
  EXPECT_EQ(seen[0].get_header_value("Mcp-Method"), "server/discover");
  // No version is agreed and no session exists until initialize has been answered, so it carries
  // neither header.
  EXPECT_FALSE(seen[1].has_header("MCP-Protocol-Version"));
  EXPECT_FALSE(seen[1].has_header("Mcp-Session-Id"));
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(seen[i].get_header_value("MCP-Protocol-Version"), "2025-06-18");
    EXPECT_EQ(seen[i].get_header_value("Mcp-Session-Id"), "session-7");
  }
  for (const auto& request : seen) {
    // The client's own content type wins over the configured one.
    EXPECT_EQ(request.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(request.get_header_value("Authorization"), "Bearer t");
  }
}

TEST_F(MCPHTTPTest, StatusesAndBodiesFailWithTheirOwnSentences) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string expected;
  };
  // A valid reply to request 1, padded with spaces to the exact limit. White space after a JSON
  // value is allowed, so only the length differs between the last two cases.
  const std::string head = R"({"jsonrpc":"2.0","id":1,"result":{"x":1}})";
  const std::string limit(MCPConnection::byteLimit - head.size(), ' ');
  // The string "1" does not answer the number 1. As a plain body that is the only reply there is,
  // so it fails by its id. In a stream the event is skipped, and the failure is that the stream
  // ends without a reply.
  const Case cases[] = {
      {401, "", "text/plain",
       "MCP HTTP 401. Check this server’s static headers. Interactive OAuth is unavailable."},
      {500, "", "text/plain", "MCP HTTP 500. Request failed."},
      {200, R"({"jsonrpc":"2.0","id":"1","result":{}})", "application/json",
       "Unexpected MCP response ID."},
      {200, "data: {\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":{}}\n\n", "text/event-stream",
       "MCP stream closed before its reply arrived."},
      // Exactly 8 MiB is read whole (and is a well-formed reply); one byte more is refused.
      {200, head + limit, "application/json", "Server does not advertise modern MCP tools."},
      {200, head + limit + " ", "application/json", "MCP response exceeded 8 MiB."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    handle = [&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_content(c.body, c.type);
    };
    // A new connection starts numbering at 1 again, which the fixed bodies rely on. It lives until
    // the end of this statement, and list waits for the outcome within it.
    EXPECT_EQ(list(*connection()).error(), c.expected);
  }
}

TEST_F(MCPHTTPTest, AModernCallNamesItsToolInHeaders) {
  handle = [](const httplib::Request& request, httplib::Response& response) {
    const std::string m = rpcMethod(request);
    // The default answers the tool call; discovery and listing replace it.
    std::string result = R"({"content":[{"type":"text","text":"ok"}]})";
    if (m == "server/discover") {
      result =
          R"({"supportedVersions":["2026-07-28"],"capabilities":{"tools":{"listChanged":false}}})";
    } else if (m == "tools/list") {
      // The first tool has a name outside ASCII, to see how it travels in a header. The second
      // asks for an array to be mirrored, which is not possible. The lifetime of a minute spares
      // the call another listing.
      result = R"({"ttlMs":60000,"tools":[
        {"name":"caf\u00e9","inputSchema":{"properties":{"q":{"type":"string","x-mcp-header":"Q"}}}},
        {"name":"broken","inputSchema":{"properties":{"q":{"type":"array","x-mcp-header":"Q"}}}}]})";
    }
    response.set_content(R"({"jsonrpc":"2.0","id":)" + id(request) + R"(,"result":)" + result + "}",
                         "application/json");
  };
  auto c = connection();
  auto listed = list(*c);
  ASSERT_EQ(listed.error(), "");
  // A tool whose header annotations can't be sent is left out, not the catalogue.
  ASSERT_EQ(listed.result->value().tools.size(), 1u);
  Outcome<MCPResult> called;
  c->call(listed.result->value().tools[0], {{"q", "two words"}}, std::nullopt, nullptr,
          called.done());
  ASSERT_TRUE(runUntil(queue, [&] { return called.finished(); }));
  EXPECT_EQ(called.error(), "");
  // The call was the last request sent, and its outcome has arrived, so nothing is being added to
  // the record now.
  const auto& request = seen.back();
  EXPECT_EQ(request.get_header_value("Mcp-Method"), "tools/call");
  // The name follows the same rule as mirrored arguments: é forces the encoded form, while the
  // space inside "two words" can be sent as it is.
  EXPECT_EQ(request.get_header_value("Mcp-Name"), "=?base64?" + base64Encode("caf\xC3\xA9") + "?=");
  EXPECT_EQ(request.get_header_value("Mcp-Param-Q"), "two words");
  EXPECT_FALSE(request.has_header("Mcp-Session-Id"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
