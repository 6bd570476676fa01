// The MCP client against real servers: the reference "everything" server and a small server on
// the official SDK, over stdio and Streamable HTTP.
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Tools/MCPConnection.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"

#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Tools/MCPTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::Outcome;
using testing::runUntil;

// Gives each test one manual scheduler and one HTTP client for every connection it opens. The
// helpers turn callback operations into plain calls: they start the operation, run the queue until
// the outcome is finished, then hand back the result. A test therefore reads top to bottom,
// although nothing completes unless the queue is driven.
class MCPPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so absent peers show up as one
    // clear message and not as a string of connection errors.
    const std::string missing = testing::missingPeers();
    ASSERT_TRUE(missing.empty()) << missing;
  }
  void TearDown() override {
    // Runs even when an ASSERT has left the test early, so no connection made through the helpers
    // stays open. It covers the connections that went through keep().
    for (auto& connection : connections_) connection->close();
  }

  // Only the names of the credentials go into the server definition; the values travel beside it
  // to MCPConnection::make. With {{"MY_TOKEN", "t0ken"}} the definition's keys are just
  // {"MY_TOKEN"}.
  std::shared_ptr<MCPConnection> stdio(std::vector<std::string> arguments, MCPValues values = {}) {
    MCPServer server =
        MCPServer::make("S", "Peer", MCPServer::Kind::stdio, "node", std::move(arguments));
    for (const auto& [key, value] : values) server.keys.push_back(key);
    return keep(MCPConnection::make(server, values, MCPPipes::factory(), queue, http));
  }
  std::shared_ptr<MCPConnection> custom() {
    return stdio({testing::peerScript(), testing::peersFolder().string(), "custom", "stdio"});
  }
  std::shared_ptr<MCPConnection> overHTTP(const testing::HTTPPeer& peer) {
    // An HTTP server starts no local process, so the place of the pipe factory is a null pointer.
    return keep(MCPConnection::make(MCPServer::make("H", "Peer", MCPServer::Kind::http, peer.url()),
                                    {}, nullptr, queue, http));
  }
  // Stores a second owner for TearDown and returns the same connection. A connection built without
  // this step would not be closed at the end of the test.
  std::shared_ptr<MCPConnection> keep(std::shared_ptr<MCPConnection> connection) {
    connections_.push_back(connection);
    return connection;
  }

  // Expects success. After a failure it records the error and returns an empty listing, because a
  // fatal assertion can't be used in a function that returns a value. Tests that depend on the
  // tools assert that the list isn't empty.
  MCPListing list(MCPConnection& connection) {
    Outcome<MCPListing> outcome;
    connection.list(outcome.done());
    // The callback from done() reports into the local outcome, so the function has to stay here
    // until it is finished.
    EXPECT_TRUE(runUntil(queue, [&] { return outcome.finished(); }));
    EXPECT_EQ(outcome.error(), "");
    return outcome.result && outcome.result->ok() ? outcome.result->value() : MCPListing{};
  }
  // Looks the tool up by its exact name and passes the whole MCPTool from the listing. It doesn't
  // expect success: the outcome goes back with its error, so callers can check refusals as well as
  // results.
  Outcome<MCPResult> call(MCPConnection& connection, const MCPListing& listing,
                          std::string_view name, JSONObject arguments = {}) {
    Outcome<MCPResult> outcome;
    auto tool = std::find_if(listing.tools.begin(), listing.tools.end(),
                             [&](const MCPTool& t) { return t.name == name; });
    EXPECT_NE(tool, listing.tools.end()) << name;
    // EXPECT_NE records the failure but carries on, so this return is what keeps the end iterator
    // from being dereferenced below.
    if (tool == listing.tools.end()) return outcome;
    connection.call(*tool, std::move(arguments), std::nullopt, nullptr, outcome.done());
    EXPECT_TRUE(runUntil(queue, [&] { return outcome.finished(); }));
    return outcome;
  }
  // Sends any method by name, for requests that have no helper of their own, such as
  // "resources/read". Errors are returned and not expected away, since one test checks the text of
  // a refusal.
  Outcome<JSONObject> exchange(MCPConnection& connection, std::string method, JSONObject params) {
    Outcome<JSONObject> outcome;
    connection.exchange(std::move(method), std::move(params), outcome.done());
    EXPECT_TRUE(runUntil(queue, [&] { return outcome.finished(); }));
    return outcome;
  }
  // Keeps the order of the listing, so comparing the result with a literal list checks the order
  // as well as the names.
  static std::vector<std::string> names(const MCPListing& listing) {
    std::vector<std::string> result;
    for (const auto& tool : listing.tools) result.push_back(tool.name);
    return result;
  }

  // Members are destroyed in reverse order, so the fixture gives up its connections before the
  // client and the queue they were made with go away.
  ManualScheduler queue;
  HTTPClient http;
  std::vector<std::shared_ptr<MCPConnection>> connections_;
};

TEST_F(MCPPeerTest, TheReferenceServerIsReachedThroughTheLegacyHandshakeOverStdioAndHTTP) {
  testing::HTTPPeer peer("everything", "http");
  auto overStdio = stdio({testing::everythingEntry(), "stdio"});
  auto overWeb = overHTTP(peer);
  // Both transports go through exactly the same checks, so a difference between them in handshake,
  // listing or results fails here.
  for (auto* connection : {overStdio.get(), overWeb.get()}) {
    const MCPListing listing = list(*connection);
    // Discovery is refused, so the session is the negotiated legacy one.
    EXPECT_EQ(connection->version(), "2025-11-25");
    // The listing is expected in order of name, whatever order the server sent. A stable order
    // matters to callers that compare or show lists.
    EXPECT_TRUE(std::is_sorted(listing.tools.begin(), listing.tools.end(),
                               [](const MCPTool& a, const MCPTool& b) { return a.name < b.name; }));
    auto echoed = call(*connection, listing, "echo", {{"message", "hello"}});
    ASSERT_EQ(echoed.error(), "");
    EXPECT_EQ(echoed.result->value().text, "Echo: hello");
    // 2 + 40 = 42. Only the number is searched for, so the sentence the server puts around it may
    // change.
    auto sum = call(*connection, listing, "get-sum", {{"a", 2}, {"b", 40}});
    ASSERT_EQ(sum.error(), "");
    EXPECT_NE(sum.result->value().text.find("42"), std::string::npos);
    auto image = call(*connection, listing, "get-tiny-image");
    ASSERT_EQ(image.error(), "");
    // The image leaves the text and goes into images, and a numbered mark holds its place. Marks
    // count from 1 while the vector counts from 0, so "[image 1]" belongs to images[0].
    EXPECT_EQ(image.result->value().images.size(), 1u);
    EXPECT_NE(image.result->value().text.find("[image 1]"), std::string::npos);
  }
  // Only the HTTP session carries a session identifier.
  EXPECT_FALSE(overStdio->sessionID());
  // The sequence is a lower bound, not an exact value, because the three calls after the listing
  // use the same connection.
  EXPECT_TRUE(overWeb->sessionID());
  // Identifiers: discovery 1, initialize 2, the notification 3, the listing 4.
  EXPECT_GE(overStdio->sequence(), 4);
}

// Bytes gzip cannot shrink, the same on every run.
std::string incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  // The seed must not be zero: shifts and exclusive-ors turn zero into zero, and every byte would
  // then be the same and shrink to almost nothing.
  std::uint32_t seed = 0x2545f491;
  for (char& byte : bytes) {
    // One step of a 32-bit xorshift generator. The arithmetic is unsigned, so bits shifted out are
    // simply dropped, and a fixed seed gives the same bytes on each platform.
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    // Takes the top eight bits of the state as the next byte.
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// The first "contents" entry of a "resources/read" result.
const JSONObject* firstContents(const Outcome<JSONObject>& read) {
  // Returns null for an unfinished or failed read, a missing or wrongly typed "contents", and an
  // empty list. The pointer leads into `read`, so the outcome has to outlive it; callers keep it
  // in a named variable for that reason.
  if (!read.result || !read.result->ok()) return nullptr;
  const JSONValue* contents = read.result->value().find("contents");
  if (!contents || !contents->array() || contents->array()->empty()) return nullptr;
  return contents->array()->front().object();
}

TEST_F(MCPPeerTest, TheReferenceServerServesToolsAndResourcesOverStdioAndItsOwnStreamableHTTP) {
  // Its own transport opens every event stream with an event that has an id and no data.
  testing::HTTPPeer peer(
      std::vector<std::string>{testing::everythingHTTPScript(), testing::peersFolder().string()});
  auto overStdio = stdio({testing::everythingEntry(), "stdio"});
  auto overWeb = overHTTP(peer);
  // About 4 MB comes back: the server gzips 3 MB it cannot shrink into a resource, read as Base64.
  const std::string bytes = incompressible(3'000'000);
  // The file travels inside the arguments as a data URL. Base64 turns 3 bytes into 4 characters,
  // so 3,000,000 bytes become exactly 4,000,000 characters without padding. The request is thus as
  // large a test of the transport as the reply.
  const JSONObject zip{{"name", "big.bin.gz"},
                       {"data", "data:application/octet-stream;base64," + base64Encode(bytes)},
                       {"outputType", "resourceLink"}};
  for (auto* connection : {overStdio.get(), overWeb.get()}) {
    // Adds the transport to each failure message in this pass of the loop; otherwise the same line
    // would fail without saying which connection it was.
    SCOPED_TRACE(connection == overStdio.get() ? "stdio" : "Streamable HTTP");
    const MCPListing listing = list(*connection);
    ASSERT_FALSE(listing.tools.empty());
    auto echoed = call(*connection, listing, "echo", {{"message", "hello"}});
    ASSERT_EQ(echoed.error(), "");
    EXPECT_EQ(echoed.result->value().text, "Echo: hello");

    auto resources = exchange(*connection, "resources/list", {});
    ASSERT_EQ(resources.error(), "");
    const std::string features = "demo://resource/static/document/features.md";
    // Searches the encoded reply for the URI, so its position among the listed resources doesn't
    // matter.
    EXPECT_NE(encodeJSON(resources.result->value()).find(features), std::string::npos);
    auto read = exchange(*connection, "resources/read", {{"uri", features}});
    ASSERT_EQ(read.error(), "");
    const JSONObject* document = firstContents(read);
    // The conditions run from left to right and stop at the first null, which makes the
    // dereference on the following line valid.
    ASSERT_TRUE(document && document->find("text") && document->find("text")->string());
    EXPECT_FALSE(document->find("text")->string()->empty());
    // The server's own reason stands after the code.
    EXPECT_EQ(exchange(*connection, "resources/read", {{"uri", "demo://nowhere"}}).error(),
              "MCP request rejected (-32602): Resource demo://nowhere not found.");

    // The tool answers with a link and not with the bytes. The link is left out of the text given
    // to the model, so the test reads the archive itself through its URI on the same connection.
    auto zipped = call(*connection, list(*connection), "gzip-file-as-resource", zip);
    ASSERT_EQ(zipped.error(), "");
    EXPECT_EQ(zipped.result->value().text, "[resource_link result omitted]");
    auto big =
        exchange(*connection, "resources/read", {{"uri", "demo://resource/session/big.bin.gz"}});
    ASSERT_EQ(big.error(), "");
    const JSONObject* archive = firstContents(big);
    ASSERT_TRUE(archive && archive->find("blob") && archive->find("blob")->string());
    // Gzip adds a header and a trailer to data it can't shrink, so the archive is longer than
    // 3,000,000 bytes and its Base64 form longer than 4,000,000 characters. It still fits under
    // the 8 MiB limit.
    EXPECT_GT(archive->find("blob")->string()->size(), 4'000'000u);
    const auto gzipped = base64Decode(*archive->find("blob")->string());
    ASSERT_TRUE(gzipped);
    // Every gzip file begins with these two bytes. Together with the size check below, this shows
    // the blob arrived as an archive and wasn't cut short.
    EXPECT_TRUE(gzipped->starts_with("\x1f\x8b"));
    EXPECT_GE(gzipped->size(), bytes.size());
  }
}

// With sh -c, the first argument after the script becomes $0, so the path to the entry needs no
// quoting inside the script. exec then replaces the shell with node, which leaves the server
// itself on the pipes. Before that, stdout carries a plain line, a JSON object that is no protocol
// message, and an empty line.
TEST_F(MCPPeerTest, ABannerOnStdoutBeforeTheFirstMessageLeavesTheSessionWorking) {
  // A server started through a wrapper that greets on stdout, in plain text and as a JSON log.
  MCPServer server = MCPServer::make(
      "S", "Everything", MCPServer::Kind::stdio, "sh",
      {"-c",
       R"(echo "Everything server 1.0 starting…"; echo '{"level":"info","msg":"ready"}';)"
       R"( echo; exec node "$0" stdio)",
       testing::everythingEntry()});
  auto connection = keep(MCPConnection::make(server, {}, MCPPipes::factory(), queue, http));
  const MCPListing listing = list(*connection);
  ASSERT_FALSE(listing.tools.empty());
  EXPECT_EQ(connection->version(), "2025-11-25");
  auto echoed = call(*connection, listing, "echo", {{"message", "after the banner"}});
  ASSERT_EQ(echoed.error(), "");
  EXPECT_EQ(echoed.result->value().text, "Echo: after the banner");
}

TEST_F(MCPPeerTest, ACustomServerIsListedAcrossPagesAndItsResultsAreShaped) {
  auto connection = custom();
  const MCPListing listing = list(*connection);
  // The names must come back as one sorted list although the server hands them out in pages. A
  // client that stopped after the first page would miss some of the eight.
  EXPECT_EQ(names(listing), (std::vector<std::string>{"ask", "big", "die", "echo", "env", "failing",
                                                      "picture", "structured"}));
  EXPECT_EQ(listing.instructions, "Use echo to repeat things.");

  // The accented letter takes two bytes in UTF-8, so this also checks that text survives both
  // directions unchanged.
  EXPECT_EQ(call(*connection, listing, "echo", {{"text", "héllo"}}).result->value().text, "héllo");
  const MCPResult picture = call(*connection, listing, "picture").result->value();
  // Each content item becomes a line of its own, in the server's order: text as it is, an image as
  // a numbered mark, audio as a note that it was left out.
  EXPECT_EQ(picture.text, "A pixel:\n[image 1]\n[audio result omitted]");
  ASSERT_EQ(picture.images.size(), 1u);
  // The image is held as raw bytes, already decoded from the Base64 of the protocol, so it starts
  // with the PNG signature.
  EXPECT_TRUE(picture.images[0].starts_with("\x89PNG"));
  EXPECT_EQ(call(*connection, listing, "structured").result->value().text,
            pretty(parseJSON(R"({"a":1,"list":[true,null]})")));
  // A tool that reports its own failure still gives a result, marked in the text for the model to
  // read. error() is kept for requests that didn't complete, as with the refused resource above.
  EXPECT_EQ(call(*connection, listing, "failing").result->value().text, "Tool error: it broke");
  // The server pings the client and asks for its roots; the ping is answered and the unknown
  // method refused, and the call still completes.
  EXPECT_EQ(call(*connection, listing, "ask").result->value().text,
            "pong; roots refused with -32601");
}

TEST_F(MCPPeerTest, CredentialsReachALocalServerAndNothingElseOfThisProcessDoes) {
  ::setenv("OPENROUTER_API_KEY", "sk-secret", 1);
  // The variable is set in this process before the server starts, so a child that inherited the
  // environment would have it. The credential is passed as a value and must reach the child under
  // its own name.
  auto connection =
      stdio({testing::peerScript(), testing::peersFolder().string(), "custom", "stdio"},
            {{"MY_TOKEN", "t0ken"}});
  const MCPListing listing = list(*connection);
  EXPECT_EQ(call(*connection, listing, "env", {{"name", "MY_TOKEN"}}).result->value().text,
            "t0ken");
  EXPECT_EQ(
      call(*connection, listing, "env", {{"name", "OPENROUTER_API_KEY"}}).result->value().text,
      "(unset)");
  ::unsetenv("OPENROUTER_API_KEY");
}

TEST_F(MCPPeerTest, ResultsAreCutAtEightMebibytesOverStdio) {
  // 8 MiB is 8,388,608 bytes. A text of 8,000,000 leaves room for the JSON around it, while
  // 8,400,000 is over the limit before anything is added.
  auto connection = custom();
  const MCPListing listing = list(*connection);
  // A reply line just under the limit is read whole; its text is cut for the model.
  auto under = call(*connection, listing, "big", {{"bytes", 8'000'000}});
  ASSERT_EQ(under.error(), "");
  EXPECT_TRUE(under.result->value().text.ends_with("\n[tool result truncated]"));
  auto over = call(*connection, listing, "big", {{"bytes", 8'400'000}});
  EXPECT_EQ(over.error(), "MCP response exceeded 8 MiB.");
  // The failure ended that process; the next call starts a new one and succeeds.
  EXPECT_FALSE(connection->version());
  // The inner list() is evaluated before call() begins, so the listing is the first request after
  // the failure and the echo follows on a working session.
  EXPECT_EQ(call(*connection, list(*connection), "echo", {{"text", "again"}}).error(), "");
}

TEST_F(MCPPeerTest, AServerThatDiesMidCallIsExplainedByItsStandardErrorAndStartedAgainNextTime) {
  auto connection = custom();
  const MCPListing listing = list(*connection);
  // The last lines of its stderr, blank lines and colour codes left out.
  EXPECT_EQ(call(*connection, listing, "die").error(),
            "The MCP server closed stdout. Standard error: fatal: giving up mid-call / at die "
            "(peer.mjs:1) / Error: the peer died on purpose.");
  // The listing is the one taken from the process that died. The test doesn't list again, so the
  // call alone has to bring up the new process.
  EXPECT_EQ(call(*connection, listing, "echo", {{"text", "back"}}).result->value().text, "back");
}

TEST_F(MCPPeerTest, AServerThatFailsToStartIsExplainedByItsStandardError) {
  // node -e runs the text as its program: it writes one line to stderr and leaves with status 1,
  // without ever reading a request.
  auto connection = stdio({"-e", "console.error('Error: no API key was given.'); process.exit(1)"});
  Outcome<MCPListing> outcome;
  // Calls the connection directly, because the list() helper would count the expected error as a
  // failure.
  connection->list(outcome.done());
  ASSERT_TRUE(runUntil(queue, [&] { return outcome.finished(); }));
  // Whether the server was gone before the request was written or only before its reply came.
  EXPECT_TRUE(outcome.error().starts_with("The MCP server closed std")) << outcome.error();
  // The reason is matched at the end of the message and the cause at its start, so the test holds
  // for a closed stdin and a closed stdout alike.
  EXPECT_TRUE(outcome.error().ends_with(". Standard error: Error: no API key was given."))
      << outcome.error();
}

TEST_F(MCPPeerTest, HTTPServersAnswerWithEventStreamsOrPlainJSON) {
  for (const char* transport : {"http", "http-json"}) {
    SCOPED_TRACE(transport);
    testing::HTTPPeer peer("custom", transport);
    auto connection = overHTTP(peer);
    const MCPListing listing = list(*connection);
    // The same eight tools as in the listing over stdio; the transport must not change what a
    // server offers.
    EXPECT_EQ(listing.tools.size(), 8u);
    EXPECT_EQ(call(*connection, listing, "echo", {{"text", "over the web"}}).result->value().text,
              "over the web");
    // The limit holds for a reply in an event stream and for a plain JSON body, with the same
    // message as over stdio.
    EXPECT_EQ(call(*connection, listing, "big", {{"bytes", 8'400'000}}).error(),
              "MCP response exceeded 8 MiB.");
  }
}

// ---- The local transport on its own -----------------------------------------------------------

class MCPPipesTest : public MCPPeerTest {
 protected:
  // Starts the process without an MCPConnection around it, so there is no handshake. The tests
  // write whole JSON lines themselves and name the identifier they wait for. request() blocks the
  // calling thread, so the queue plays no part here.
  std::shared_ptr<MCPPipes> launchCustom() {
    return MCPPipes::launch(MCPServer::make("S", "Peer", MCPServer::Kind::stdio, "node",
                                            {testing::peerScript(), testing::peersFolder().string(),
                                             "custom", "stdio"}),
                            {});
  }
  // Gives a fixed moment and not a duration. It is worked out before request() starts, so time
  // spent waiting for busy pipes counts against the deadline.
  static Instant after(std::chrono::milliseconds wait) { return SteadyClock().now() + wait; }
  static std::string failure(const std::function<void()>& f) { return testing::failureOf(f); }
};

TEST_F(MCPPipesTest, AServerThatNeverAnswersFailsAtTheDeadline) {
  // cat echoes the request back: a line with a method and no identifier, which is not a reply.
  auto pipes = MCPPipes::launch(MCPServer::make("S", "Cat", MCPServer::Kind::stdio, "cat"), {});
  // This token is never cancelled, which leaves the 300 ms deadline as the way for the wait to
  // end.
  CancellationToken never;
  EXPECT_EQ(failure([&] {
              pipes->request(R"({"jsonrpc":"2.0","method":"note","params":{}})", 7,
                             after(std::chrono::milliseconds(300)), never);
            }),
            "The MCP server timed out or closed its pipe.");
  pipes->close();
}

TEST_F(MCPPipesTest, ARequestWaitingForABusyServerHonoursItsOwnDeadlineAndCancellation) {
  auto pipes = MCPPipes::launch(MCPServer::make("S", "Cat", MCPServer::Kind::stdio, "cat"), {});
  CancellationToken first;
  // The first request holds the pipes until it is cancelled.
  std::thread holder([&] {
    // request() blocks, so the first one needs a thread of its own. failure() also catches what
    // the cancelled request throws; an exception that left the thread would end the whole test
    // program.
    failure([&] {
      pipes->request(R"({"jsonrpc":"2.0","method":"x","params":{}})", 1,
                     after(std::chrono::seconds(30)), first);
    });
  });
  // Gives the holder time to take the pipes first. Without the pause the second request might get
  // them, and its wait for a busy server would go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(failure([&] {
              pipes->request("{}", 2, after(std::chrono::milliseconds(250)), CancellationToken());
            }),
            "The MCP server timed out or closed its pipe.");
  // The third request has 30 seconds, so only its own token, cancelled after about 150 ms, can end
  // it with this message while the holder is still waiting.
  CancellationToken third;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    third.cancel();
  });
  EXPECT_EQ(failure([&] { pipes->request("{}", 3, after(std::chrono::seconds(30)), third); }),
            "The request was cancelled.");
  canceller.join();
  // The holder waits on a server that never replies. Without this cancel, join() would block until
  // its 30 seconds were over.
  first.cancel();
  holder.join();
  pipes->close();
  // The pipes are closed and the token is already cancelled, so two reasons to fail apply at once.
  // The cancellation is the one reported.
  EXPECT_EQ(failure([&] { pipes->request("{}", 4, after(std::chrono::seconds(1)), first); }),
            "The request was cancelled.");
}

TEST_F(MCPPipesTest, LinesThatAreNoMessagesAreSkippedAndShownWhenTheServerFails) {
  // Takes the request, prints four lines that are no message and leaves.
  auto pipes = MCPPipes::launch(
      MCPServer::make("S", "Mute", MCPServer::Kind::stdio, "sh",
                      {"-c", "read request; echo 'Listening on port 3000'; echo 42;"
                             " printf '\\033[1mready\\033[0m\\n\\n'; echo oops >&2"}),
      {});
  // The shell's read makes the output come after the request. 42 is valid JSON but no object, so
  // it is skipped like the plain line. The colour codes are removed, the blank line is dropped,
  // and what remains is joined with " / ". Stderr is reported apart from it.
  EXPECT_EQ(failure([&] {
              pipes->request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 1,
                             after(std::chrono::seconds(30)), CancellationToken());
            }),
            "The MCP server closed stdout. Other output: Listening on port 3000 / 42 / ready. "
            "Standard error: oops.");
  pipes->close();
}

TEST_F(MCPPipesTest, AnAnswerWithAnotherIdentifierIsRefused) {
  auto pipes = launchCustom();
  CancellationToken token;
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"Quorl","version":"1"}}})";
  // The body carries identifier 5 while the caller waits for 6, so the server's correct reply
  // doesn't match. Unlike a line that is no message, a reply with a foreign identifier ends the
  // request.
  EXPECT_EQ(failure([&] { pipes->request(initialize, 6, after(std::chrono::seconds(20)), token); }),
            "Unexpected MCP response ID.");
  pipes->close();
}

// A shell script at `path` that writes each of its arguments, then its PATH, one per line, to
// `record`, and stays to read its input.
void writeRecorder(const std::filesystem::path& path, const std::filesystem::path& record) {
  // The unnamed stream is destroyed at the end of the statement, so the script is written and
  // closed before anything runs it. In the script, > starts the record afresh and >> adds to it,
  // which makes the PATH line the last one.
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                      << record.string() << "'\nprintf 'PATH=%s\\n' \"$PATH\" >> '"
                      << record.string() << "'\ncat >/dev/null\n";
  // Replaces the mode with read, write and execute for the owner; a new file isn't executable by
  // itself.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A file that doesn't exist yet reads as an empty string, which lets a test poll for it without a
// separate check.
std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(MCPCommandTest, CommandsAreFoundAlongTheServersPathOrTheFixedOneAndNamedWhenMissing) {
  testing::TemporaryFolder folder;
  const auto first = folder.path() / "first";
  const auto second = folder.path() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  writeRecorder(second / "tool", folder.path() / "unused");
  // A file that is not executable is passed over; a later executable one wins.
  std::ofstream(first / "tool") << "not a program";
  // The leading colon and the double colon make empty entries, which must not upset the search.
  // The folder with the plain file stands before the one with the script, so the search has to go
  // past a match by name.
  const std::string path = ":" + first.string() + "::" + second.string();
  EXPECT_EQ(MCPPipes::resolveCommand("tool", path), (second / "tool").string());
  // Absolute paths are taken as typed; "~/" is the home folder, "~name" is not expanded.
  EXPECT_EQ(MCPPipes::resolveCommand("/nowhere/tool", path), "/nowhere/tool");
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(MCPPipes::resolveCommand("~/bin/tool", path), home + "/bin/tool");
  EXPECT_EQ(testing::failureOf([&] { MCPPipes::resolveCommand("~other/tool", path); }),
            "Cannot find ~other/tool. Enter an absolute executable path or configure PATH.");
  EXPECT_EQ(testing::failureOf([&] { MCPPipes::resolveCommand("missing-tool", path); }),
            "Cannot find missing-tool. Enter an absolute executable path or configure PATH.");
  // Without a PATH of the server's own, the fixed path begins with ~/.local/bin.
  EXPECT_EQ(MCPPipes::fallbackSearchPath(),
            home + "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  // /usr/bin stands before /bin in the fixed path, so the earlier of the two folders gives the
  // result.
  EXPECT_EQ(MCPPipes::resolveCommand("sh", MCPPipes::fallbackSearchPath()), "/usr/bin/sh");
}

TEST(MCPCommandTest, ShellMetacharactersReachTheProgramAsTypedAndAMissingCommandIsNamed) {
  testing::TemporaryFolder folder;
  const auto record = folder.path() / "record";
  writeRecorder(folder.path() / "recorder", record);
  // Each argument would change if a shell read it: a separator, a substitution, backquotes with a
  // pipe and a redirection, a wildcard, and an empty word that could vanish.
  const std::vector<std::string> arguments = {"a; touch " + (folder.path() / "pwned").string(),
                                              "$(id)", "`id` | cat > x", "*", ""};
  auto pipes = MCPPipes::launch(
      MCPServer::make("S", "Recorder", MCPServer::Kind::stdio, "recorder", arguments),
      {{"PATH", folder.path().string()}});
  // launch() doesn't wait for the script to finish, so the record is polled until its last line
  // appears. The ten-second bound turns a script that never ran into a failed comparison and not a
  // hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (contentsOf(record).find("PATH=") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pipes->close();
  std::string expected;
  // One line for each argument, so the empty one must show as a blank line and the wildcard as a
  // bare star.
  for (const auto& argument : arguments) expected += argument + "\n";
  // The server's PATH is also the child's.
  EXPECT_EQ(contentsOf(record), expected + "PATH=" + folder.path().string() + "\n");
  // If a shell had run the first argument, its touch command would have created this file.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "pwned"));
  // A command line typed into the executable field is one name, never split by a shell.
  EXPECT_EQ(testing::failureOf([&] {
              MCPPipes::launch(
                  MCPServer::make("S", "Typed", MCPServer::Kind::stdio, "node server.js; rm -rf ~"),
                  {});
            }),
            "Cannot find node server.js; rm -rf ~. Enter an absolute executable path or configure "
            "PATH.");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
