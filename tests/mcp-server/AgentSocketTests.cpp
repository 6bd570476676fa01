/*
 * Exercises the agent socket from its JSON messages up to the tools that use it. The first tests
 * only encode and decode; the fixture then points XDG_RUNTIME_DIR at a temporary folder and runs a
 * Python script as the application, which answers on the library's socket and logs the commands it
 * gets. Tests read that log to prove what was sent, and also what was not. The library file, its
 * socket path and the log are shared through the fixture, and a test calls startApp before it
 * expects an answer.
 */
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "mcp-server/AgentSocket.hpp"
#include "mcp-server/AgentSocketMessages.hpp"
#include "mcp-server/AgentSocketSend.hpp"
#include "mcp-server/ListingsDispatch.hpp"

#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Platform/ProcessEnding.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using testing::TemporaryFolder;

// ---- Messages --------------------------------------------------------------------------------

AgentAsk plainAsk() {
  // Leaves outputTokenLimit unset, so this ask encodes in the bare form; tests set further members
  // on their own copy.
  AgentAsk ask;
  ask.prompt = "Summarise src/main.cpp";
  ask.source = AgentSource{"coder", "/home/u/project"};
  return ask;
}

// A wrapped command is picked by its member name, and members beside it are ignored: with both
// "listTools" and "tagChats" present the result is the tool query, and with "send" and "listTools"
// it is the send.
TEST(AgentSocketMessages, CommandsReadByTheFirstCaseTheyName) {
  struct Case {
    const char* json;
    // 0 is AgentAsk, 1 is AgentToolQuery and 2 is AgentTagEdit, so reordering the variant's
    // alternatives breaks these numbers.
    int kind; // index into the command's payload variant
    const char* detail;
  };
  const Case cases[] = {
      // The bare form is a send; optional members absent, a null one too.
      {R"({"prompt":"hi","source":{"name":"a"},"attachments":[],"models":null})", 0, "hi"},
      {R"({"send":{"prompt":"wrapped","source":{"name":"a"},"attachments":[]},"listTools":"x"})", 0,
       "wrapped"},
      {R"({"listTools":"git","tagChats":{"tag":"t","chats":[],"present":true}})", 1, "git"},
      {R"({"tagChats":{"tag":"work","chats":["C1"],"present":false},"extra":1})", 2, "work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto command = decodeJSON<AgentCommand>(c.json);
    // Has to stop the test on a mismatch: the last branch below takes whatever is left to be a tag
    // edit, and std::get would throw for another alternative.
    ASSERT_EQ(command.payload.index(), static_cast<std::size_t>(c.kind));
    if (const auto* ask = std::get_if<AgentAsk>(&command.payload)) {
      EXPECT_EQ(ask->prompt, c.detail);
      EXPECT_FALSE(ask->models);
      EXPECT_TRUE(ask->attachments.empty());
    } else if (const auto* tools = std::get_if<AgentToolQuery>(&command.payload)) {
      EXPECT_EQ(tools->query, c.detail);
    } else {
      EXPECT_EQ(std::get<AgentTagEdit>(command.payload).tag, c.detail);
      EXPECT_FALSE(std::get<AgentTagEdit>(command.payload).present);
    }
  }
}

TEST(AgentSocketMessages, MalformedCommandsFailWithTheDecodersSentence) {
  // In order: no source, no attachments inside the wrapper, a number where text belongs, no
  // "present", an unknown attachment kind, data that isn't Base64, and an array in place of the
  // object.
  const char* cases[] = {
      R"({"prompt":"no source","attachments":[]})",
      R"({"send":{"prompt":"x","source":{"name":"a"}}})",
      R"({"listTools":7})",
      R"({"tagChats":{"tag":"t","chats":["a"]}})",
      R"({"prompt":"x","source":{"name":"a"},"attachments":[{"name":"f","kind":"video","data":""}]})",
      R"({"prompt":"x","source":{"name":"a"},"attachments":[{"name":"f","data":"not base64!"}]})",
      R"([])",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    EXPECT_THROW(decodeJSON<AgentCommand>(json), JSONError);
  }
}

// The bare form has no "send" wrapper. Setting outputTokenLimit is what switches the encoder to
// the wrapped one, and both must decode to an equal command.
TEST(AgentSocketMessages, SendsAreBareUnlessTheyUseNewerFields) {
  AgentAsk ask = plainAsk();
  // Travels as "preset" in the JSON, which is why the last check here finds that "instructionName"
  // is ignored as an unknown member.
  ask.instructionName = "Reviewer";
  ask.attachments.push_back(PortableFile{"a/b.txt", Attachment::Kind::text, "hello"});
  // Without a kind the member is left out of the JSON, not written as null.
  ask.attachments.push_back(PortableFile{"p.png", std::nullopt, "\x89PNG"});
  const std::string bare = encodeJSON(AgentCommand{ask});
  EXPECT_EQ(bare, R"({"prompt":"Summarise src/main.cpp","preset":"Reviewer",)"
                  R"("source":{"name":"coder","cwd":"/home/u/project"},)"
                  R"("attachments":[{"name":"a/b.txt","kind":"text","data":"aGVsbG8="},)"
                  R"({"name":"p.png","data":"iVBORw=="}]})");
  EXPECT_EQ(decodeJSON<AgentCommand>(bare), AgentCommand{ask});

  ask.outputTokenLimit = 2000;
  const std::string wrapped = encodeJSON(AgentCommand{ask});
  EXPECT_TRUE(wrapped.starts_with(R"({"send":{"prompt":)")) << wrapped;
  EXPECT_EQ(decodeJSON<AgentCommand>(wrapped), AgentCommand{ask});
  // The field's own name is not its member.
  EXPECT_FALSE(decodeJSON<AgentAsk>(
                   R"({"prompt":"x","source":{"name":"a"},"attachments":[],"instructionName":"R"})")
                   .instructionName);
}

TEST(AgentSocketMessages, ResponsesAndTheirTexts) {
  // An empty object is a valid response with nothing set; the tests of an older application below
  // rely on telling that apart from an error.
  EXPECT_EQ(decodeJSON<AskResponse>("{}"), AskResponse{});
  const auto sent = decodeJSON<AskResponse>(
      R"({"exchange":{"chat":"C","prompt":"P","replies":["R1","R2"]},"other":true})");
  ASSERT_TRUE(sent.exchange);
  EXPECT_EQ(sent.exchange->replies.size(), 2u);
  EXPECT_EQ(sent.exchange->link().string(), "quorl://chat/C/message/P");
  // The exchange itself may be absent, but one that is present must have its replies.
  EXPECT_THROW(decodeJSON<AskResponse>(R"({"exchange":{"chat":"C","prompt":"P"}})"), JSONError);
  EXPECT_EQ(AgentAsk::disabled(), "Ask the user to turn on “Allow agents to send prompts through "
                                  "Quorl” in Quorl’s Connections settings.");
}

// ---- The socket ------------------------------------------------------------------------------

// A library folder and a private runtime folder, with the fake application on demand.
class AgentSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable belongs to the whole process, so its earlier value is kept for TearDown. The
    // optional separates a variable that was unset from one that was empty.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    previousRuntime_ = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
    std::filesystem::create_directories(folder_ / "run");
    library_ = folder_ / "library.sqlite3";
    log_ = folder_ / "commands.log";
  }
  void TearDown() override {
    // The application is ended and waited for here, while the temporary folder that holds its
    // socket and log still exists; the folder goes only with the fixture object.
    if (app_) testing::endAndWait(*app_);
    app_.reset();
    if (previousRuntime_) {
      ::setenv("XDG_RUNTIME_DIR", previousRuntime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // Starts the fake application on `socket` and waits until it listens.
  void startApp(const std::vector<std::string>& options = {},
                std::optional<std::filesystem::path> socket = std::nullopt) {
    // With no socket given, the application listens where AskSocket::connected will look for this
    // library. A caller that passes its own path must have made the folder first.
    if (!socket) {
      AskSocket::prepareFolder(library_);
      socket = AskSocket::path(library_);
    }
    Process::Options spawn;
    spawn.arguments = {"python3", std::string(QUORL_MCP_TEST_DIR) + "/fake-quorl-app.py",
                       socket->string(), "--log", log_.string()};
    spawn.arguments.insert(spawn.arguments.end(), options.begin(), options.end());
    spawn.environment = inheritableEnvironment();
    app_ = Process::spawn(spawn);
    std::string out;
    // The word may arrive in pieces, so output is gathered until the whole line is there.
    // Connecting before it could find no listener yet.
    while (out.find("ready\n") == std::string::npos) {
      const auto status = app_->read(out, 4096, std::chrono::seconds(20));
      // A failed ASSERT returns from startApp only; the test that called it goes on and fails
      // again at its first request.
      ASSERT_EQ(status, Process::ReadStatus::data) << app_->stderrTail();
    }
  }

  // Gives an empty string when the log doesn't exist, so a test can compare with "" before
  // anything was logged.
  std::string loggedCommands() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Makes a new connection for each command and reads a single response from it. Failures to
  // connect, send or read come out as exceptions, which the tests turn into text with messageOf; a
  // refusal by the application is an ordinary response with its error set.
  AskResponse ask(const AgentCommand& command, AskSocket::Limits limits = {}) {
    auto connection = AskSocket::connected(library_, AgentAsk::disabled(), limits);
    connection->send(command);
    return connection->receive<AskResponse>();
  }

  // Declared first because members are destroyed in reverse order: the folder is removed after the
  // members that use files in it.
  TemporaryFolder folder_;
  std::filesystem::path library_;
  std::filesystem::path log_;
  std::unique_ptr<Process> app_;
  std::optional<std::string> previousRuntime_;
};

TEST_F(AgentSocketTest, EachCommandGetsItsAnswerFromTheApplication) {
  startApp();
  AgentAsk send = plainAsk();
  send.models = std::vector<std::string>{"a/one", "b/two"};
  const AskResponse sent = ask(AgentCommand{send});
  ASSERT_TRUE(sent.exchange) << (sent.error ? *sent.error : "");
  // One reply for each of the two models asked for.
  EXPECT_EQ(sent.exchange->replies, (std::vector<std::string>{"reply-0", "reply-1"}));

  EXPECT_EQ(ask(AgentCommand{AgentToolQuery{"git"}}).toolList, "tools for git");
  EXPECT_EQ(ask(AgentCommand{AgentTagEdit{"work", {"C1", "C2"}, true}}).changedChats, 2);
  AgentAsk refused = plainAsk();
  refused.prompt = "refuse";
  // The application refuses by answering, so the sentence arrives in the error member and nothing
  // is thrown.
  EXPECT_EQ(ask(AgentCommand{refused}).error, AgentAsk::disabled());

  // One line per command, "/" unescaped, the bare form for a plain send.
  const std::string log = loggedCommands();
  // The refused prompt is logged too: a send, a tool query, a tag edit and the refusal make four.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
  EXPECT_TRUE(log.starts_with(R"({"prompt":"Summarise src/main.cpp","models":["a/one","b/two"])"))
      << log;
  EXPECT_NE(log.find(R"({"listTools":"git"})"), std::string::npos);
}

// Runs the application in one odd mode after another and reduces what the client saw to a single
// word or sentence. A second line is ignored, a line cut off before its end is a failure, and a
// response may be as long as the limit but not one byte longer.
TEST_F(AgentSocketTest, FramingKeepsTheFirstLineAndRefusesWhatIsCutOrTooLong) {
  struct Case {
    std::vector<std::string> options;
    std::size_t limit;
    const char* outcome; // the error member read, or the failure
  };
  const Case cases[] = {
      {{"--mode", "two-lines"}, AskSocket::maxBytes, "tools for x"},
      {{"--mode", "partial"}, AskSocket::maxBytes, "Quorl closed the connection"},
      {{"--mode", "sized", "--size", "70000"}, 70000, "(read)"},
      {{"--mode", "sized", "--size", "70001"}, 70000, "The encoded request exceeds 64 MiB"},
      {{"--mode", "old-app"}, AskSocket::maxBytes, "(empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    // Clears the socket file that the previous round's application left, since binding to a path
    // that exists fails. In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(AskSocket::path(library_));
    startApp(c.options);
    std::string outcome;
    const std::string failure = messageOf([&] {
      // The limit applies to the response as well; the query sent here is far shorter than 70000
      // bytes.
      const AskResponse response = ask(AgentCommand{AgentToolQuery{"x"}}, {c.limit});
      if (response.toolList) {
        outcome = *response.toolList;
      } else if (response.error) {
        // The 12 bytes are what {"error":""} takes up around the text, so a response of 70000
        // bytes carries an error of 69988. Comparing the size keeps that long text out of a
        // failure message.
        outcome = response.error->size() == 70000 - 12 ? "(read)" : *response.error;
      } else {
        outcome = response == AskResponse{} ? "(empty)" : "(other)";
      }
    });
    // When ask throws, outcome is still empty, and the exception's sentence stands in for it.
    if (failure != "(no error)") outcome = failure;
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(AgentSocketTest, AMessageOverTheLimitIsRefusedBeforeAnythingIsWritten) {
  startApp();
  // A tag edit: its answer is short enough for the same limit.
  const std::string exact =
      R"({"tagChats":{"tag":")" + std::string(100, 'q') + R"(","chats":["a"],"present":true}})";
  {
    // The text is 152 bytes: 20 before the tag, 100 of tag and 32 after it. A limit of 152 lets it
    // through and 151 below refuses it. The block closes this connection before the next one
    // opens.
    auto connection = AskSocket::connected(library_, "", {exact.size()});
    connection->sendText(exact);
    EXPECT_EQ(connection->receive<AskResponse>().changedChats, 1);
  }
  auto connection = AskSocket::connected(library_, "", {exact.size() - 1});
  EXPECT_EQ(messageOf([&] { connection->sendText(exact); }),
            "The encoded request exceeds 64 MiB. Send fewer attachments.");
  // Closing lets the application see the end of the refused connection; while it stayed open, the
  // application would still be busy with it and could not answer the next ask.
  connection.reset();
  // The application handles connections in turn, so once this answer is in, the refused one has
  // been read to its end: it carried nothing.
  EXPECT_EQ(ask(AgentCommand{AgentToolQuery{"after"}}).toolList, "tools for after");
  const std::string log = loggedCommands();
  // The two lines are the message of exactly the allowed size and the query "after".
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(AgentSocketTest, ASilentApplicationTimesOut) {
  startApp({"--mode", "silent"});
  // The short timeout keeps the test quick. It runs out inside the read, so the sentence carries
  // the system's text for EAGAIN and not a wording of its own.
  auto connection =
      AskSocket::connected(library_, "", {AskSocket::maxBytes, std::chrono::milliseconds(200)});
  connection->send(AgentCommand{AgentToolQuery{"x"}});
  EXPECT_EQ(messageOf([&] { connection->receive<AskResponse>(); }),
            "Couldn't read the Quorl socket: Resource temporarily unavailable.");
}

// No application listens at any point here. What changes the answer is whether the library is
// open: closed, the user is asked to open it; open, the caller's own sentence is used, or
// AgentAsk::disabled() when it gave none.
TEST_F(AgentSocketTest, NobodyListeningIsToldApartFromAnApplicationWithoutTheListener) {
  EXPECT_EQ(messageOf([&] { AskSocket::connected(library_, "Update Quorl."); }),
            "Quorl isn’t running with this library. Ask the user to open it.");
  // Must stay alive for the checks that follow, as it is what makes the library count as open.
  auto writer = Library::open(library_);
  EXPECT_EQ(messageOf([&] { AskSocket::connected(library_, "Update Quorl."); }), "Update Quorl.");
  EXPECT_EQ(messageOf([&] { AskSocket::connected(library_); }), AgentAsk::disabled());
}

TEST_F(AgentSocketTest, SocketsLiveInThePrivateRuntimeFolderOnePerLibrary) {
  const auto socket = AskSocket::path(library_);
  EXPECT_EQ(socket.parent_path(), folder_ / "run" / "Quorl");
  // The library's file name is followed by a part that depends on its folder, so two libraries
  // with the same file name get different sockets, while a "." in the path changes nothing.
  EXPECT_TRUE(socket.filename().string().starts_with("library.sqlite3-"));
  EXPECT_NE(AskSocket::path(folder_ / "other" / "library.sqlite3"), socket);
  EXPECT_EQ(AskSocket::path(folder_ / "." / "library.sqlite3"), socket);
  AskSocket::prepareFolder(library_);
  EXPECT_EQ(std::filesystem::status(socket.parent_path()).permissions(),
            std::filesystem::perms::owner_all);

  ::unsetenv("XDG_RUNTIME_DIR");
  // Without a runtime folder the socket sits beside the library. TearDown sets the variable again.
  EXPECT_EQ(AskSocket::path(library_), library_.string() + ".sock");
}

TEST_F(AgentSocketTest, LongPathsGoThroughTheFoldersDescriptor) {
  // 107 bytes fit sockaddr_un with their zero; 108 do not.
  auto deep = [&](std::size_t length) {
    std::filesystem::path folder = folder_ / "run" / "Quorl";
    // The 1 is the separator: with a folder of 40 bytes and a length of 108 the name gets 67. The
    // subtraction is unsigned, so the folder's path must be shorter than the length asked for, or
    // the result wraps to a huge number.
    const std::size_t name = length - folder.string().size() - 1;
    return folder / std::string(name, 's');
  };
  // The longer paths are reached through an open descriptor of this folder, so it has to exist
  // before address is called.
  std::filesystem::create_directories(folder_ / "run" / "Quorl");
  for (std::size_t length : {107u, 108u, 120u}) {
    SCOPED_TRACE(length);
    const auto socket = deep(length);
    std::string seen;
    AskSocket::address(socket, [&](const sockaddr* address, socklen_t) {
      // Copied as a string while the callback runs, which is when the address is handed over.
      seen = reinterpret_cast<const sockaddr_un*>(address)->sun_path;
      return 0;
    });
    if (length < 108) {
      EXPECT_EQ(seen, socket.string());
    } else {
      // Only the start is compared because the descriptor's number can differ from run to run.
      EXPECT_TRUE(seen.starts_with("/proc/self/fd/")) << seen;
    }
  }
  // A real exchange over a long path: the fake application binds the same way.
  const auto socket = deep(120);
  startApp({}, socket);
  // AskSocket::connected works out the path from the library and would not look here, so the test
  // makes the descriptor itself and hands it to an AskSocket for the exchange.
  auto connection = std::make_unique<AskSocket>(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_EQ(AskSocket::address(socket,
                               [&](const sockaddr* address, socklen_t length) {
                                 // address returns what its callback returns, which is how the
                                 // result of connect reaches the check.
                                 return ::connect(connection->fd(), address, length);
                               }),
            0);
  connection->send(AgentCommand{AgentToolQuery{"long"}});
  EXPECT_EQ(connection->receive<AskResponse>().toolList, "tools for long");

  // Two ways for the detour to fail: here the folder can't be opened, and below the name alone, at
  // 200 bytes, is too long even behind the short /proc prefix. Both end in the same sentence.
  EXPECT_EQ(messageOf([&] {
              AskSocket::address(folder_ / "missing" / std::string(120, 'm'),
                                 [](const sockaddr*, socklen_t) { return 0; });
            }),
            "Library path is too long for a Unix socket");
  EXPECT_EQ(messageOf([&] {
              AskSocket::address(folder_ / "run" / std::string(200, 'n'),
                                 [](const sockaddr*, socklen_t) { return 0; });
            }),
            "Library path is too long for a Unix socket");
}

TEST_F(AgentSocketTest, ListingAndTaggingAreForwardedToTheApplication) {
  // Builds a request as a tool would get it; origin is the chat the agent is working in, and none
  // when that isn't known.
  auto call = [](JSONObject arguments, std::optional<std::string> origin = std::nullopt) {
    ToolRequest request;
    request.arguments = std::move(arguments);
    request.originChat = std::move(origin);
    return request;
  };
  auto text = [](const ToolAnswer& answer) { return *answer.content.find("text")->string(); };

  // Nobody listening: the socket's sentences, with the tool's own for an outdated application.
  auto writer = Library::open(library_);
  EXPECT_EQ(messageOf([&] {
              tagChats(call({{"tag", "x"}}), library_);
            }),
            "Reopen the updated Quorl app to tag chats.");
  // Listing tools falls back to the general sentence, where tagging above has one of its own.
  EXPECT_EQ(messageOf([&] { listChatTools(call({}), library_); }), AgentAsk::disabled());

  startApp();
  EXPECT_EQ(text(listChatTools(call({{"query", "git"}}), library_)), "tools for git");
  // "current" stands for the origin chat: with origin O1 the application is sent ["O1","C2"], and
  // without an origin the word goes out unchanged, as the log checks below show.
  JSONArray chats{"current", "C2"};
  EXPECT_EQ(text(tagChats(call({{"tag", "work"}, {"chats", chats}}, "O1"), library_)),
            "2 chats changed.");
  EXPECT_EQ(text(tagChats(call({{"tag", "work"}, {"chats", JSONArray{"C3"}}}), library_)),
            "1 chat changed.");
  // The action "remove" becomes "present": false; leaving the action out, as in the calls above,
  // means true.
  EXPECT_EQ(
      text(tagChats(call({{"tag", "work"}, {"chats", chats}, {"action", "remove"}}), library_)),
      "0 chats changed.");
  const std::string log = loggedCommands();
  EXPECT_NE(log.find(R"({"tagChats":{"tag":"work","chats":["O1","C2"],"present":true}})"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"({"tagChats":{"tag":"work","chats":["current","C2"],"present":false}})"),
            std::string::npos)
      << log;

  // The first application's socket file still occupies the library's path, so this one binds
  // elsewhere and is then renamed over it. A Unix socket keeps its listener when its file is
  // renamed.
  startApp({"--mode", "old-app"}, folder_ / "run" / "old.sock");
  std::filesystem::rename(folder_ / "run" / "old.sock", AskSocket::path(library_));
  // An older application answers with an empty response, not an error; the tool takes the missing
  // member as the sign that the application needs updating.
  EXPECT_EQ(messageOf([&] { listChatTools(call({}), library_); }),
            "Reopen the updated Quorl app to list chat tools.");
  EXPECT_EQ(messageOf([&] {
              tagChats(call({{"tag", "x"}}), library_);
            }),
            "Reopen the updated Quorl app to tag chats.");
}

TEST_F(AgentSocketTest, SendPromptHandsTheAskOverAndReadsTheNewExchange) {
  // The library holds the exchange the fake application reports, with a reply long enough to
  // need a second page.
  auto writer = Library::open(library_);
  writer->transaction([&] {
    ChatStore chats(*writer);
    // The chat is saved before its messages, and the prompt before the reply that names it as
    // parent. The ids must match those the fake application reports, or the receipt would point at
    // nothing in this library.
    chats.save(Chat{.id = "chat-1", .title = "Sent"}, false, TitleSource::manual);
    chats.insert(testing::messageNamed("prompt-1", std::nullopt, Role::user), "chat-1");
    chats.insert(testing::messageNamed("reply-0", "prompt-1", Role::assistant, RunState::complete,
                                       std::string(40000, 'r')),
                 "chat-1");
  });
  std::filesystem::create_directories(folder_ / "work");
  std::ofstream(folder_ / "work" / "notes.txt") << "see /usr/lib";
  std::ofstream(folder_ / "work" / "doc.pdf") << "%PDF-1.7";
  ASSERT_EQ(::mkfifo((folder_ / "work" / "pipe").c_str(), 0600), 0);
  startApp();

  // Shared by the sends and the read_chat further down, so a cursor handed out by one can be
  // continued by the other.
  PageCache pages("S");
  const AgentSource agent{"coder", (folder_ / "work").string()};
  auto send = [&](JSONObject arguments, std::optional<std::string> origin = std::nullopt,
                  AgentSource from = {"coder", std::nullopt}) {
    ToolRequest call;
    call.tool = ReaderTool::sendPrompt;
    call.arguments = std::move(arguments);
    call.originChat = std::move(origin);
    return SendPrompt::run(call, from, library_, pages, "quorl-mcp");
  };
  const std::string cwd = (folder_ / "work").string();
  struct Refusal {
    JSONObject arguments;
    AgentSource from;
    std::string error;
  };
  // The first three fail while the arguments are checked, before a command is sent; the last is
  // refused by the application itself. Names such as "pipe" are looked up in cwd, and a PDF is a
  // valid file but not a valid image.
  const Refusal refusals[] = {
      {{{"prompt", "x"}}, {"coder", "relative/dir"}, "cwd needs an absolute directory path"},
      {{{"prompt", "x"}, {"cwd", cwd}, {"images", JSONArray{"doc.pdf"}}},
       agent,
       "Couldn't read doc.pdf as a picture"},
      {{{"prompt", "x"}, {"cwd", cwd}, {"files", JSONArray{"pipe"}}},
       agent,
       "Couldn't read pipe as a supported attachment"},
      {{{"prompt", "refuse"}}, agent, AgentAsk::disabled()},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.error);
    EXPECT_EQ(messageOf([&] { send(refusal.arguments, std::nullopt, refusal.from); }),
              refusal.error);
  }
  // Only the refused prompt reached the application.
  const std::string refused = loggedCommands();
  EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 1) << refused;

  // With wait_seconds at 0 the call doesn't wait for a reply to finish; the one already in the
  // library is what gets printed.
  const ToolAnswer answer = send(
      {{"prompt", "Review"}, {"files", JSONArray{"notes.txt", "doc.pdf"}}, {"wait_seconds", 0}},
      "O1", agent);
  ASSERT_TRUE(answer.receipt);
  EXPECT_EQ(*answer.receipt,
            (JSONObject{{"chat", "quorl://chat/chat-1"},
                        {"prompt", "quorl://chat/chat-1/message/prompt-1"},
                        {"replies", JSONArray{"quorl://chat/chat-1/message/reply-0"}}}));
  const std::string& text = *answer.content.find("text")->string();
  const std::string link = ChatLinks(*writer).publicLink("chat-1", "prompt-1").string();
  EXPECT_TRUE(text.starts_with(link + "\nContinue with read_chat")) << text.substr(0, 300);
  const std::string log = loggedCommands();
  EXPECT_NE(log.find(R"({"prompt":"Review","source":{"name":"coder","cwd":")" + cwd +
                     R"("},"attachments":[{"name":"notes.txt","kind":"text",)"),
            std::string::npos)
      << log;

  // The cursor continues in a read_chat made from the same chat, as the agent would call it.
  const std::size_t at = text.find("Next cursor: `");
  ASSERT_NE(at, std::string::npos);
  ToolRequest read;
  read.tool = ReaderTool::chat;
  read.arguments = JSONObject{{"chat", link}};
  // 14 is the length of the marker searched for, its backtick included, so the cursor is what lies
  // between that backtick and the next.
  read.cursor = text.substr(at + 14, text.find('`', at + 14) - at - 14);
  read.originChat = "O1";
  // Joins the tool's name, its arguments and the origin chat; O1 is also the origin the send was
  // made with.
  read.signature = sortedJSON(JSONValue(JSONArray{"read_chat", read.arguments, "O1"}));
  ToolContext context;
  context.file = library_;
  context.pages = &pages;
  const ToolAnswer next = ToolDispatch::standard().run(read, context);
  // The long reply is nothing but this letter, so finding it shows that the page continues the
  // reply.
  EXPECT_NE(next.content.find("text")->string()->find("rrrr"), std::string::npos);

  // A send whose chat can no longer be read still succeeds with its receipt.
  ChatStore(*writer).save(Place{.status = ChatStatus::trash, .trashedAt = Date::now()}, "chat-1");
  // Neither cwd nor origin is given, as both are optional for a plain prompt.
  const ToolAnswer lost = send({{"prompt", "Again"}, {"wait_seconds", 0}});
  EXPECT_TRUE(lost.receipt);
  EXPECT_TRUE(lost.content.find("text")->string()->starts_with(
      "Sent · quorl://chat/chat-1/message/prompt-1\nKeep this receipt and use read_chat for the "
      "reply. "));
}

// The folder being listed is itself open during the count and so is counted too. That adds the
// same to each call, which makes the result fit only for comparing two counts.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(AgentSocketOwner, OnlyAPeerOfTheSameUserIsAccepted) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Each AskSocket takes over one end of the pair, so the test closes neither. Both ends belong to
  // this process, which makes the peer's user our own.
  AskSocket ours(pair[0]);
  AskSocket theirs(pair[1]);
  ucred peer{};
  socklen_t length = sizeof peer;
  ASSERT_EQ(::getsockopt(ours.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length), 0);
  EXPECT_TRUE(AskSocket::sameOwner(peer, ::geteuid()));
  // Another user is imitated by asking for a different id, so this needs no root; the real case is
  // tested below.
  EXPECT_FALSE(AskSocket::sameOwner(peer, ::geteuid() + 1));
  EXPECT_NO_THROW(ours.checkOwner());
}

TEST_F(AgentSocketTest, AnApplicationOfAnotherUserIsRefusedAndTheConnectionClosed) {
  if (::geteuid() != 0) GTEST_SKIP() << "Listening as another user needs root.";
  // The other user must reach the folder to bind; the socket file is the application's own.
  std::filesystem::permissions(folder_.path(), std::filesystem::perms::all);
  // Each folder on the way to the socket must let the other user through, not just the last one.
  std::filesystem::permissions(folder_ / "run", std::filesystem::perms::all);
  AskSocket::prepareFolder(library_);
  std::filesystem::permissions(AskSocket::path(library_).parent_path(),
                               std::filesystem::perms::all);
  startApp({"--uid", "65534"});
  // Counted after the start, because the pipes to the application stay open in this process and
  // would otherwise look like a leak.
  const std::size_t before = openDescriptors();
  EXPECT_EQ(messageOf([&] { AskSocket::connected(library_); }),
            "The Quorl socket belongs to another user");
  EXPECT_EQ(openDescriptors(), before);
  // The owner is checked before anything is sent, so the application has no command to log.
  EXPECT_EQ(loggedCommands(), "");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
