// quorl-mcp as an agent starts it: the official MCP SDK client lists and calls its tools, and raw
// input of every kind gets its answer without ever bringing the program down.
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "mcp-server/ReaderTool.hpp"
#include "mcp-server/Server.hpp"
#include "tests/Tools/MCPTestSupport.hpp"
#include "tests/mcp-server/MCPLibraryFixture.hpp"

#include "tests/Archive/PictureFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Runs the SDK client script once for the whole suite: it starts quorl-mcp several times.
class QuorlMCPProgramTest : public ::testing::Test {
 protected:
  // Starts node once with the client script and collects its standard output into one JSON report
  // that the tests read. If the peer packages are missing it returns early and leaves report_
  // null, and SetUp then fails the test with the missing names instead of a null pointer being
  // followed here.
  static void SetUpTestSuite() {
    if (!testing::missingPeers().empty()) return;
    folder_ = new testing::TemporaryFolder;
    fixture_ = new testing::MCPLibraryFixture(folder_->path());
    Process::Options options;
    // The script's arguments go by position: the folder of the peer packages, the program under
    // test, then the fixture's library.
    options.arguments = {"node", QUORL_PEER_SCRIPTS "/quorl-mcp-client.mjs",
                         testing::peersFolder().string(), QUORL_MCP_PROGRAM,
                         fixture_->path().string()};
    options.environment = inheritableEnvironment();
    // The data folder of the child processes is moved into the temporary folder, so whatever
    // follows XDG_DATA_HOME stays away from the data of the user running the tests.
    options.environment["XDG_DATA_HOME"] = (folder_->path() / "data").string();
    auto process = Process::spawn(options);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The deadline is checked between reads, so a client that hangs costs about two minutes and
    // then leaves a partial report. The text is parsed after the loop, so the reads have to add up
    // in out.
    while (std::chrono::steady_clock::now() < deadline) {
      if (process->read(out, std::size_t{1} << 20, std::chrono::milliseconds(200)) ==
          Process::ReadStatus::endOfFile)
        break;
    }
    // Empty or cut-off output ends in the catch. The reason is kept in failure_ because the
    // failure has to be reported by the tests, through SetUp.
    try {
      report_ = new JSONValue(parseJSON(out));
    } catch (const JSONError&) {
      failure_ = "The client printed no report. Its errors: " + process->stderrTail();
    }
  }
  // Deleting a null pointer does nothing, so this also works after the early return in
  // SetUpTestSuite. The fixture goes before the folder that holds its library.
  static void TearDownTestSuite() {
    delete report_;
    delete fixture_;
    delete folder_;
  }
  // A fatal failure in SetUp keeps GoogleTest from running the test body, which is why the tests
  // can follow report_ without checking it again.
  void SetUp() override {
    const std::string missing = testing::missingPeers();
    ASSERT_TRUE(missing.empty()) << missing;
    ASSERT_TRUE(report_) << failure_;
  }
  // The key must exist in the report and name an object; value() below is the variant for arrays,
  // strings and other values.
  static const JSONObject& at(std::string_view key) {
    return *report_->object()->find(key)->object();
  }
  static const JSONValue& value(std::string_view key) { return *report_->object()->find(key); }
  // The text of a call's one content item, prefixed with "error: " for a tool error.
  static std::string text(std::string_view call) {
    const JSONObject& result = *at("calls").find(call)->object();
    const std::string& t = *(*result.find("content")->array())[0].object()->find("text")->string();
    // A result without isError counts as a success, as does one whose isError is not a boolean.
    const JSONValue* isError = result.find("isError");
    return (isError && isError->boolean() && *isError->boolean() ? "error: " : "") + t;
  }
  // A line break ends a line and does not open another: "a\nb" and "a\nb\n" both give two lines,
  // and empty lines in between are kept.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      result.push_back(text.substr(start, end - start));
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
  }

  static inline testing::TemporaryFolder* folder_ = nullptr;
  static inline testing::MCPLibraryFixture* fixture_ = nullptr;
  // Null until the client's output has been parsed; while it is null after a run, failure_ says
  // why.
  static inline JSONValue* report_ = nullptr;
  static inline std::string failure_;
};

// The expected values come from the server code linked into the test, so a reworded description
// passes here. What is checked is that the SDK client receives them unchanged through the running
// program.
TEST_F(QuorlMCPProgramTest, TheSDKClientConnectsListsAndReads) {
  EXPECT_EQ(value("serverVersion"), JSONValue(Server::info()));
  EXPECT_EQ(value("instructions"), JSONValue(Server::instructions));
  EXPECT_EQ(value("tools"), JSONValue(ReaderTools::definitions()));

  // read_chat escapes the title as markup, so the ampersand arrives as an entity, while the search
  // result further down shows it plain in its link text.
  EXPECT_TRUE(text("read").starts_with("# Trip &amp; plans · <quorl://c/")) << text("read");
  EXPECT_NE(text("read").find("Kyoto."), std::string::npos);
  EXPECT_NE(text("focused").find("Picked turn · <quorl://c/"), std::string::npos);
  EXPECT_EQ(text("missing"), "error: Missing chat");
  // Every other reader answers through the program too: its result, or its finished sentence
  // where the fixture has nothing to show.
  EXPECT_TRUE(text("search").starts_with("[Trip & plans](quorl://c/")) << text("search");
  EXPECT_EQ(text("attachment"), "error: No attachment with that ID in a saved chat");
  EXPECT_EQ(text("models"),
            "No cached models match. Try another name or refresh the model picker in Quorl.");
  EXPECT_EQ(text("tags"), "No tags on visible chats.");
}

// The listing is checked by two routes: byte for byte against the linked code, and, once parsed,
// against the tools the SDK client got over the protocol.
TEST_F(QuorlMCPProgramTest, ListToolsPrintsWhatTheSDKReceives) {
  const JSONObject& listing = at("listing");
  EXPECT_EQ(*listing.find("status"), JSONValue(0));
  const std::string& out = *listing.find("stdout")->string();
  EXPECT_EQ(out, ReaderTools::listing());
  EXPECT_EQ(parseJSON(out), value("tools"));
  EXPECT_EQ(*listing.find("stderr"), JSONValue(""));
}

TEST_F(QuorlMCPProgramTest, AWrongCommandLineGetsTheUsageAndStatusTwo) {
  for (const JSONValue& run : *value("usage").array()) {
    const JSONObject& r = *run.object();
    // Encoded as JSON so that a failed expectation shows which command line it belongs to.
    const std::string args = encodeJSON(*r.find("args"));
    // No arguments is a valid command line and means serving; that run ends with status 0 and a
    // silent standard error. A run with arguments in this report must be refused with the usage.
    if (r.find("args")->array()->empty()) {
      EXPECT_EQ(*r.find("status"), JSONValue(0)) << args;
      EXPECT_EQ(*r.find("stderr"), JSONValue("")) << args;
    } else {
      EXPECT_EQ(*r.find("status"), JSONValue(2)) << args;
      EXPECT_EQ(*r.find("stderr"), JSONValue("usage: quorl-mcp [--library PATH | --list-tools]\n"))
          << args;
    }
    // Standard output carries the protocol's messages, so the usage text must not appear there
    // either.
    EXPECT_EQ(*r.find("stdout"), JSONValue("")) << args;
  }
}

TEST_F(QuorlMCPProgramTest, BadLinesGetErrorsInOrderAndTheLoopGoesOn) {
  const JSONObject& raw = at("raw");
  EXPECT_EQ(*raw.find("status"), JSONValue(0));
  EXPECT_EQ(*raw.find("stderr"), JSONValue(""));
  const auto responses = lines(*raw.find("stdout")->string());
  std::vector<std::string> shapes;
  for (const auto& line : responses) {
    const JSONValue response = parseJSON(line);
    const JSONObject& r = *response.object();
    // The id stays in its JSON form, which keeps the number 1, the string "after" in its quotes
    // and null apart in the list below.
    const std::string id = encodeJSON(*r.find("id"));
    if (const JSONValue* error = r.find("error")) {
      shapes.push_back(id + " " + *error->object()->find("message")->string());
    } else {
      shapes.push_back(id + " ok");
    }
  }
  // A request whose id could not be read is answered with a null id, as JSON-RPC asks. The two
  // good answers that follow "Request too large" show that the loop still reads after skipping an
  // oversized line.
  EXPECT_EQ(shapes,
            (std::vector<std::string>{
                "null Parse error", "null Parse error", "null Invalid request", "1 ok",
                "2 Initialize or send per-request MCP metadata", "3 Unknown method resources/list",
                "null Request too large", "\"after\" ok", "\"last\" ok"}));
}

// By default a write to a pipe without a reader kills the process with SIGPIPE. A null signal
// together with status 1 shows that the write failed with an error instead and that the program
// ended by itself, with its message on standard error.
TEST_F(QuorlMCPProgramTest, AReaderThatLeavesEndsTheServerWithAMessageNotASignal) {
  const JSONObject& closed = at("closedOutput");
  EXPECT_EQ(*closed.find("signal"), JSONValue(nullptr));
  EXPECT_EQ(*closed.find("status"), JSONValue(1));
  EXPECT_NE(closed.find("stderr")->string()->find("Couldn’t write the response: Broken pipe"),
            std::string::npos)
      << *closed.find("stderr")->string();
}

// An agent starts the program for every conversation and often only shakes hands: the tools, with
// the library store, ICU and the core under them, load with the first call, and the picture
// library and the hundred under it with the first picture.
TEST(QuorlMCPProgram, StartsWithoutTheLibrariesOnlyItsToolsNeed) {
  testing::TemporaryFolder folder;
  testing::MCPLibraryFixture fixture(folder.path());
  const std::string png = testing::drawPicture({}, ".png");
  std::string id;
  // The picture is stored together with a prompt that refers to it, because read_attachment
  // answers only for attachments of a saved chat.
  fixture.writer().transaction([&] {
    id = AttachmentStore(fixture.writer()).store(png);
    Message prompt =
        testing::messageNamed("IP", std::nullopt, Role::user, RunState::complete, "look");
    prompt.info.images = std::vector<std::string>{id};
    ChatStore(fixture.writer()).insert(prompt, "C1");
  });

  Process::Options options;
  options.arguments = {QUORL_MCP_PROGRAM, "--library", fixture.path().string()};
  options.environment = inheritableEnvironment();
  auto program = Process::spawn(options);
  std::string out;
  // Waits until out holds that many line breaks, one per answer. The count runs over the whole
  // session since out is not cleared, so the second answer is awaited with answered(2). The end of
  // the output or 60 seconds stop the wait.
  const auto answered = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count(out.begin(), out.end(), '\n') < static_cast<long>(count) &&
           std::chrono::steady_clock::now() < deadline) {
      if (program->read(out, std::size_t{1} << 24, std::chrono::milliseconds(100)) ==
          Process::ReadStatus::endOfFile)
        break;
    }
    return std::count(out.begin(), out.end(), '\n') >= static_cast<long>(count);
  };
  // Linux lists the files mapped into a process in /proc/PID/maps, so this tells which libraries
  // are loaded at this moment. The name is searched as plain text: "libicu" finds each of ICU's
  // libraries.
  const auto maps = [&](std::string_view library) {
    std::ifstream file("/proc/" + std::to_string(program->pid()) + "/maps");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    return text.find(library) != std::string::npos;
  };

  ASSERT_TRUE(program->write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                             R"("protocolVersion":"2025-06-18","capabilities":{},)"
                             R"("clientInfo":{"name":"test","version":"1"}}})"
                             "\n"));
  // The answer has to be there before the maps are read; otherwise the check could look at a
  // program that is still starting and pass for the wrong reason.
  ASSERT_TRUE(answered(1)) << program->stderrTail();
  for (const char* library : {"libquorl-mcp-tools", "libsqlite3", "libicu", "libcrypto", "libwebp",
                              "libvips", "libsecret", "libpoppler", "quorl-pdftext"})
    EXPECT_FALSE(maps(library)) << library;

  // The notification gets no answer, so the tool call's result is the second line of the output.
  ASSERT_TRUE(program->write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                             "\n"
                             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{)"
                             R"("name":"read_attachment","arguments":{"id":")" +
                             id + "\"}}}\n"));
  ASSERT_TRUE(answered(2)) << program->stderrTail();
  for (const char* library : {"libquorl-mcp-tools", "libsqlite3", "libicu", "libvips"})
    EXPECT_TRUE(maps(library)) << library;
  // Reading a picture does not touch the secret store, so its library stays out even after a tool
  // call.
  EXPECT_FALSE(maps("libsecret"));
  // Skips the first line, the answer to initialize, and parses what follows it.
  const JSONValue response = parseJSON(out.substr(out.find('\n') + 1));
  const JSONObject& item =
      *(*response.object()->find("result")->object()->find("content")->array())[0].object();
  EXPECT_EQ(*item.find("type"), JSONValue("image"));
  EXPECT_EQ(*item.find("mimeType"), JSONValue("image/png"));
  // The decoded data equals the stored file byte for byte, so a small PNG is handed over without
  // being encoded again.
  EXPECT_EQ(base64Decode(*item.find("data")->string()), png);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
