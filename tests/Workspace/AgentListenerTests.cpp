/*
 * Runs real listeners on a Unix socket in a temporary folder and talks to them as a raw client
 * would, one JSON line per request. The client usually sits on another thread while the test
 * thread plays the main queue: pumping main_ runs the fixture's handler, which records the command
 * and then answers, throws or parks the completion. On this base the tests follow the life of the
 * socket file, the size limit and timeout, the error lines, and answers that come late or not at
 * all.
 */
#include "Quorl/Workspace/AgentListener.hpp"

#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Workspace/AgentSocketSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/stat.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::exchangeRaw;
using testing::messageOf;
using testing::pumpUntil;

// A listener on a library in a private folder whose handler answers on the main queue (the test
// thread) and records what it was handed.
class AgentListenerTest : public ::testing::Test {
 protected:
  AgentListenerTest() : runtime_(folder_ / "run") {}

  // The handler keeps a pointer to the fixture, so a listener must not outlive it. Another call
  // makes a second listener for the same library, which competes for the same socket path while
  // the runtime folder is unchanged.
  std::unique_ptr<AgentListener> listen(AgentListener::Options options = {}) {
    return std::make_unique<AgentListener>(
        library_, main_,
        [this](AgentCommand command, std::string listener, AgentListener::Completion done) {
          handledOn_ = std::this_thread::get_id();
          commands_.push_back(command);
          listeners_.push_back(listener);
          // With hold_ set the completion is parked, so that a test can call it late or drop it
          // unanswered.
          if (hold_) {
            held_ = std::move(done);
            return;
          }
          if (const auto* query = std::get_if<AgentToolQuery>(&command.payload)) {
            // Thrown rather than passed to done, to check that the listener turns a handler's
            // exception into an error line.
            if (query->query == "fail") throw AppError("The tools are gone.");
            AskResponse response;
            // Long queries are answered by their size, so the answer stays under the limit.
            response.toolList = query->query.size() > 1000
                                    ? "tools/" + std::to_string(query->query.size()) + " bytes"
                                    : "tools/" + query->query;
            done(std::move(response));
            return;
          }
          AskResponse response;
          response.changedChats = 1;
          done(std::move(response));
        },
        options);
  }

  // Sends the pieces from another thread while this one plays the main queue.
  std::string exchange(const AgentListener& listener, std::vector<std::string> pieces,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    // The client blocks on the socket while the handler waits for main_ to run, so doing both on
    // one thread would never finish.
    auto answer = std::async(std::launch::async, [path = listener.path(), pieces, pause] {
      return exchangeRaw(path, pieces, pause);
    });
    return pumpUntil(main_, answer);
  }

  static std::string line(const AskResponse& response) { return encodeJSON(response) + "\n"; }
  static std::string errorLine(std::string text) {
    AskResponse response;
    response.error = std::move(text);
    return line(response);
  }
  static std::string toolsLine(std::string text) {
    AskResponse response;
    response.toolList = std::move(text);
    return line(response);
  }

  testing::TemporaryFolder folder_;
  testing::RuntimeFolder runtime_;
  std::filesystem::path library_ = folder_ / "Work library.sqlite3";
  ManualScheduler main_;
  std::vector<AgentCommand> commands_;
  std::vector<std::string> listeners_;
  std::thread::id handledOn_;
  bool hold_ = false;
  AgentListener::Completion held_;
};

TEST_F(AgentListenerTest, ACommandIsHandledOnTheMainQueueAndAnsweredWithOneLine) {
  auto listener = listen();
  EXPECT_EQ(listener->path(), AskSocket::path(library_));

  struct stat made {};
  ASSERT_EQ(::lstat(listener->path().c_str(), &made), 0);
  EXPECT_TRUE(S_ISSOCK(made.st_mode));
  // The mask 07777 strips the file type and keeps the permission bits, so 0600 means read and
  // write for the owner alone. The lstat above looks at the path itself, so a symbolic link would
  // not pass as a socket.
  EXPECT_EQ(made.st_mode & 07777, 0600u);
  EXPECT_EQ(made.st_ino, listener->identity());
  struct stat folder {};
  ASSERT_EQ(::stat(listener->path().parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);

  EXPECT_EQ(exchange(*listener, {R"({"listTools":"a/b"})"
                                 "\n"}),
            toolsLine("tools/a/b"));
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0], AgentCommand{AgentToolQuery{"a/b"}});
  EXPECT_EQ(listeners_[0], listener->id());
  EXPECT_EQ(handledOn_, std::this_thread::get_id());
  // Slashes travel unescaped.
  EXPECT_NE(toolsLine("tools/a/b").find("tools/a/b"), std::string::npos);

  // A handler's failure is the response's error; the next listener has an id of its own.
  EXPECT_EQ(exchange(*listener, {R"({"listTools":"fail"})"
                                 "\n"}),
            errorLine("The tools are gone."));
  const std::string first = listener->id();
  listener.reset();
  EXPECT_NE(listen()->id(), first);
}

TEST_F(AgentListenerTest, StaleSocketsAreReplacedAndOtherFilesLeftAlone) {
  const std::filesystem::path socket = AskSocket::path(library_);
  // A socket a crashed run left behind.
  {
    // Binding creates the socket file and closing the descriptor does not remove it, so after this
    // block the path holds a socket that nobody listens on.
    AskSocket::prepareFolder(library_);
    AskSocket left(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = left.fd();
    ASSERT_EQ(AskSocket::address(socket,
                                 [fd](const sockaddr* a, socklen_t n) { return ::bind(fd, a, n); }),
              0);
  }
  ASSERT_TRUE(std::filesystem::is_socket(socket));
  {
    auto listener = listen();
    EXPECT_EQ(exchange(*listener, {R"({"listTools":"x"})"
                                   "\n"}),
              toolsLine("tools/x"));
  }
  EXPECT_FALSE(std::filesystem::exists(socket));

  // A regular file and a folder are never touched.
  { std::ofstream(socket) << "keep me"; }
  EXPECT_EQ(messageOf([&] { listen(); }), "Another file occupies the Quorl socket path");
  std::ifstream kept(socket);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  std::filesystem::remove(socket);
  std::filesystem::create_directory(socket);
  std::ofstream(socket / "inside") << "x";
  EXPECT_EQ(messageOf([&] { listen(); }), "Another file occupies the Quorl socket path");
  EXPECT_TRUE(std::filesystem::exists(socket / "inside"));
}

TEST_F(AgentListenerTest, ReleaseRemovesOnlyTheSocketItMade) {
  auto older = listen();
  const std::filesystem::path socket = older->path();
  // A newer listener takes the path over (the older file is a stale socket to it).
  auto newer = listen();
  // Both listeners have the same path, so the inode number is what tells their files apart. Were
  // the older one to remove whatever stands at the path, new clients could no longer reach the
  // newer one.
  ASSERT_NE(newer->identity(), older->identity());
  older.reset();
  ASSERT_TRUE(std::filesystem::is_socket(socket));
  EXPECT_EQ(exchange(*newer, {R"({"listTools":"new"})"
                              "\n"}),
            toolsLine("tools/new"));
  newer.reset();
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(AgentListenerTest, RequestsAreAssembledAcrossReadsUpToTheLimit) {
  AgentListener::Options options;
  options.limits.maxBytes = 200'000;
  auto listener = listen(options);

  // The newline arrives in a later read, after more than one 64 KiB chunk; what follows it is
  // never read as a second command.
  const std::string query(150'000, 'q');
  // The empty frame {"listTools":""} is 16 bytes, so this text has 150,016. It is sent as pieces
  // of 70,000, 70,000 and 10,016 bytes, followed by the newline together with a second command.
  const std::string text = R"({"listTools":")" + query + R"("})";
  EXPECT_EQ(exchange(*listener,
                     {text.substr(0, 70'000), text.substr(70'000, 70'000), text.substr(140'000),
                      "\n{\"listTools\":\"second\"}\n"},
                     std::chrono::milliseconds(30)),
            toolsLine("tools/150000 bytes"));
  EXPECT_EQ(commands_.size(), 1u);

  // Exactly the limit is read; one byte more is refused before the handler sees it.
  const auto sized = [](std::size_t bytes) {
    const std::string frame = R"({"listTools":""})";
    // Padding fills the frame to the size asked for: 200,000 - 16 gives a query of 199,984
    // characters, the number in the answer below. The size must be at least 16, or the subtraction
    // wraps.
    return R"({"listTools":")" + std::string(bytes - frame.size(), 'z') + R"("})";
  };
  ASSERT_EQ(sized(options.limits.maxBytes).size(), options.limits.maxBytes);
  EXPECT_EQ(exchange(*listener, {sized(options.limits.maxBytes) + "\n"}),
            toolsLine("tools/199984 bytes"));
  // The newline does not count towards the limit: 200,000 bytes plus a newline were accepted just
  // above, while 200,001 are not.
  EXPECT_EQ(exchange(*listener, {sized(options.limits.maxBytes + 1) + "\n"}),
            errorLine("The encoded request exceeds 64 MiB"));
  EXPECT_EQ(commands_.size(), 2u);
}

TEST_F(AgentListenerTest, BadInputIsAnsweredWithTheProtocolsError) {
  AgentListener::Options options;
  options.limits.timeout = std::chrono::milliseconds(300);
  auto listener = listen(options);

  struct Case {
    const char* name;
    std::string sent;
    std::string answer;
  };
  // An empty answer marks a case whose wording comes from the decoder, so only its shape is
  // checked. "Resource temporarily unavailable" is the system's text for EAGAIN, which a read
  // gives when its receive timeout expires. In the UTF-8 case, C3 opens a two-byte sequence that
  // 28 cannot finish.
  const Case cases[] = {
      {"half a frame, then silence", R"({"listTools":"wai)",
       errorLine("Couldn't read the Quorl socket: Resource temporarily unavailable.")},
      {"nothing at all", "",
       errorLine("Couldn't read the Quorl socket: Resource temporarily unavailable.")},
      {"invalid JSON", "{\"listTools\":\n", ""},
      {"invalid UTF-8", "{\"listTools\":\"\xC3\x28\"}\n", ""},
      {"not a command", "[1,2]\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer =
        exchange(*listener, c.sent.empty() ? std::vector<std::string>{} : std::vector{c.sent});
    if (!c.answer.empty()) {
      EXPECT_EQ(answer, c.answer);
      continue;
    }
    // The decoder's own sentence, as one line.
    const auto response = decodeJSON<AskResponse>(answer.substr(0, answer.size() - 1));
    ASSERT_TRUE(response.error) << answer;
    EXPECT_FALSE(response.error->empty());
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 1);
    EXPECT_TRUE(answer.ends_with("\n"));
  }
  EXPECT_TRUE(commands_.empty());
}

TEST_F(AgentListenerTest, AStalledConnectionHoldsUpNeitherTheMainQueueNorOthers) {
  AgentListener::Options options;
  // Five seconds leaves the other peer ample time to be served while the first connection is still
  // waiting; a much shorter limit could end that wait before the check below.
  options.limits.timeout = std::chrono::seconds(5);
  auto listener = listen(options);
  auto stalled = std::async(std::launch::async, [path = listener->path()] {
    return exchangeRaw(path, {R"({"listTools":"half)"});
  });
  std::atomic<int> ticks = 0;
  main_.post([&] { ++ticks; });
  // While the first peer stays silent, the main queue runs and another peer is answered.
  EXPECT_EQ(exchange(*listener, {R"({"listTools":"other"})"
                                 "\n"}),
            toolsLine("tools/other"));
  EXPECT_EQ(ticks, 1);
  // A wait of zero only polls. It has to find the first peer unfinished, which shows that the
  // other was answered meanwhile and not after the timeout.
  EXPECT_EQ(stalled.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(pumpUntil(main_, stalled),
            errorLine("Couldn't read the Quorl socket: Resource temporarily unavailable."));
}

TEST_F(AgentListenerTest, APeerOfAnotherUserIsRefusedBeforeItsRequestIsRead) {
  AgentListener::Options options;
  options.owner = ::geteuid() + 1; // the peer's credentials now name another user
  auto listener = listen(options);
  EXPECT_EQ(exchange(*listener, {R"({"listTools":"x"})"
                                 "\n"}),
            errorLine("The Quorl socket belongs to another user"));
  EXPECT_TRUE(commands_.empty());
  // The owner rule is also checked on its own with made-up ids; only the uid is filled in, so the
  // process and group ids stay zero.
  ucred peer{};
  peer.uid = 1000;
  EXPECT_TRUE(AskSocket::sameOwner(peer, 1000));
  EXPECT_FALSE(AskSocket::sameOwner(peer, 1001));
}

TEST_F(AgentListenerTest, LateAnswersAndAnswersAfterReleaseHarmNothing) {
  hold_ = true;
  auto listener = listen();
  // The agent gives up before the handler answers; the late write is dropped.
  {
    const int fd = testing::connectRaw(listener->path());
    const std::string text = R"({"listTools":"slow"})"
                             "\n";
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
    // The handler runs only when this thread drains main_, so the loop keeps doing that until the
    // completion has been parked.
    while (!held_) {
      main_.waitForWork(std::chrono::milliseconds(20));
      main_.runUntilIdle();
    }
    ::close(fd);
  }
  AskResponse late;
  late.toolList = "late";
  held_(late);
  // Cleared so that the next loop waits for the new completion and does not stop at the old one.
  held_ = nullptr;

  // A handler that lets go of its completion: the connection closes without a line.
  auto dropped = std::async(std::launch::async, [path = listener->path()] {
    return exchangeRaw(path, {R"({"listTools":"dropped"})"
                              "\n"});
  });
  while (!held_) {
    main_.waitForWork(std::chrono::milliseconds(20));
    main_.runUntilIdle();
  }
  held_ = nullptr;
  EXPECT_EQ(pumpUntil(main_, dropped), "");

  // A request still being read when the listener goes is refused without the handler.
  const std::size_t before = commands_.size();
  const int fd = testing::connectRaw(listener->path());
  ASSERT_GE(fd, 0);
  // The pause gives the listener time to accept the connection and start reading before it is
  // released; the request itself is sent only afterwards, on the same descriptor.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener.reset();
  auto answer = std::async(std::launch::async, [fd] {
    const std::string text = R"({"listTools":"gone"})"
                             "\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, n);
    ::close(fd);
    return got;
  });
  EXPECT_EQ(pumpUntil(main_, answer), errorLine("Reopen Quorl to use this tool."));
  // Anything still posted to the main queue runs now, so a handler call that came late would show
  // in the count.
  main_.runUntilIdle();
  EXPECT_EQ(commands_.size(), before);
}

TEST_F(AgentListenerTest, ALongSocketPathIsReachedThroughItsFolder) {
  // Two names of 60 characters already exceed the 108 bytes that a Unix socket address has for its
  // path on Linux.
  const std::filesystem::path deep = folder_ / std::string(60, 'd') / std::string(60, 'e');
  testing::RuntimeFolder longRuntime(deep);
  auto listener = listen();
  // On a shorter path the exchange would succeed without showing anything about long ones.
  ASSERT_GT(listener->path().string().size(), 108u);
  EXPECT_EQ(exchange(*listener, {R"({"listTools":"far"})"
                                 "\n"}),
            toolsLine("tools/far"));
  struct stat made {};
  ASSERT_EQ(::lstat(listener->path().c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0600u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
