// An agent's send through the socket to the first streamed byte in the window: the command is
// written to the application's agent socket, read by the listener's connection thread, carried out
// on the main queue (checked, stored, routed to a local model server), answered, and the reply's
// first text reaches the window's tree. The model server stamps when each completion request
// arrived and when its first piece left; that span is the server's own latency, reported apart
// and taken out of the application's figure.
//
// The window shows chat "A"; every send follows up on its reply, so each new reply streams into
// the window that shows it. The range is the number of earlier sends the chat already holds as
// sibling branches, so the cost's growth with the chat shows when it doubles.

#include "Quorl/Workspace/AgentListener.hpp"
#include "Quorl/Workspace/ConnectionSetup.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"

#include "bench/BenchSupport.hpp"
#include "bench/Timing.hpp"
#include "tests/Runs/FakeTransport.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quorl {
namespace {

using Clock = std::chrono::steady_clock;

// An OpenAI-compatible server on 127.0.0.1 with one model whose completions stream three pieces
// at once. Plain sockets, so the server costs as little as it can.
class ModelServer {
 public:
  ModelServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    accepting_ = std::thread([this] {
      while (true) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        std::thread([this, connection] {
          serve(connection);
          ::close(connection);
        }).detach();
      }
    });
  }
  ~ModelServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepting_.join();
  }

  // The server's own latency of the latest completion: request in to first piece out.
  double lastLatencyMs() {
    std::lock_guard lock(mutex_);
    return latencyMs_;
  }

  int port = 0;

 private:
  void serve(int connection) {
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string request;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const Clock::time_point arrived = Clock::now();
    std::size_t bodyLength = 0;
    if (const std::size_t at = request.find("Content-Length: "); at != std::string::npos) {
      bodyLength = std::strtoul(request.c_str() + at + 16, nullptr, 10);
    }
    while (request.size() < headEnd + 4 + bodyLength) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const auto send = [connection](std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    };
    if (request.starts_with("GET /v1/models")) {
      const std::string body = R"({"object":"list","data":[{"id":"peer-model","object":"model"}]})";
      send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
      return;
    }
    const auto piece = [](std::string_view text) {
      return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + std::string(text) +
             "\"}}]}\n\n";
    };
    send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
         "Connection: close\r\n\r\n" +
         piece("First"));
    {
      std::lock_guard lock(mutex_);
      latencyMs_ = std::chrono::duration<double, std::milli>(Clock::now() - arrived).count();
    }
    send(piece(" piece") + piece(" streamed.") +
         "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
         "data: [DONE]\n\n");
  }

  int listener_ = -1;
  std::thread accepting_;
  std::mutex mutex_;
  double latencyMs_ = 0;
};

// Writes one line to the socket and reads the response line.
std::string askSocket(const std::filesystem::path& socket, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  AskSocket::address(socket, [fd](const sockaddr* address, socklen_t length) {
    return ::connect(fd, address, length);
  });
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, n);
  ::close(fd);
  return answer;
}

void AgentSendToFirstByte(benchmark::State& state) {
  bench::Scratch scratch;
  const std::filesystem::path folder = scratch.file("");
  // The socket, settings and data stay in the scratch folder.
  std::map<std::string, std::optional<std::string>> previous;
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const char* value = std::getenv(name);
    previous[name] = value ? std::optional<std::string>(value) : std::nullopt;
    std::filesystem::create_directories(folder / name);
    ::setenv(name, (folder / name).c_str(), 1);
  }
  ModelServer server;
  ManualScheduler main;
  testing::FakeTransport router(main);
  HTTPClient http;
  const ChatConnection peer =
      ChatConnection::make("Peer", "http://127.0.0.1:" + std::to_string(server.port) + "/v1");
  std::string reply;
  {
    auto library = Library::open(folder / "library.sqlite3");
    library->set("connections", std::vector<ChatConnection>{peer});
    ChatStore(*library).save(Chat{.id = "A", .title = "A"}, true, TitleSource::manual);
    Message prompt{.role = Role::user, .text = "Hello"};
    Message answer{.parent = prompt.id,
                   .role = Role::assistant,
                   .text = "Hi.",
                   .model = peer.qualified("peer-model")};
    reply = answer.id;
    ChatStore(*library).insert(prompt, "A");
    ChatStore(*library).insert(answer, "A");
    library->set("last", std::string("A"));
  }
  auto window = Workspace::first(
      WorkspaceStore::Services{.library = Library::open(folder / "library.sqlite3"),
                               .transport = &router,
                               .scheduler = &main,
                               .endpointSession = &http,
                               .keychain = std::make_shared<MemoryKeychain>(),
                               .localTransport = MCPPipes::factory()});
  WorkspaceStore& store = window->store();
  ConnectionSetup(*window).setAgentSpending(true);
  const std::filesystem::path socket = store.agentListener().get()->path();
  const std::string command = R"({"send":{"prompt":"Tell me more.","models":[")" +
                              peer.qualified("peer-model") + R"("],"replyTo":")" + reply +
                              R"(","source":{"name":"bench"},"attachments":[]}})"
                              "\n";

  const auto pumpUntil = [&](const std::function<bool()>& done) {
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (Clock::now() > limit) return false;
      main.waitForWork(std::chrono::milliseconds(1));
      main.runUntilIdle();
    }
    return true;
  };
  // One send; the milliseconds from the write to the first text in the window's tree.
  const auto sendOnce = [&]() -> std::optional<double> {
    const Clock::time_point start = Clock::now();
    auto answer = std::async(std::launch::async, [&] { return askSocket(socket, command); });
    if (!pumpUntil([&] {
          return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        })) {
      return std::nullopt;
    }
    const std::string line = answer.get();
    const std::size_t at = line.find(R"("prompt":")");
    if (at == std::string::npos) {
      state.SkipWithError(line.c_str());
      return std::nullopt;
    }
    const std::string prompt = line.substr(at + 10, line.find('"', at + 10) - at - 10);
    // The reply queued under the prompt, once the window's tree shows text in it.
    const auto shown = [&] {
      for (const Message& message : window->tree().get().children(prompt)) {
        if (!message.text.empty()) return true;
      }
      return false;
    };
    if (!pumpUntil(shown)) return std::nullopt;
    const double elapsed = bench::millisecondsSince(start);
    // Let the reply finish before the next send.
    pumpUntil([&] { return store.runQueue().running() == 0; });
    return elapsed;
  };

  // Earlier sends fill the chat to the range's size, and load the connection's catalogue.
  for (int i = 0; i < state.range(0); ++i) {
    if (!sendOnce()) {
      state.SkipWithError("a warm-up send failed");
      return;
    }
  }
  std::vector<double> totals;
  std::vector<double> servers;
  for (auto _ : state) {
    const auto elapsed = sendOnce();
    if (!elapsed) {
      state.SkipWithError("the send never reached the window");
      break;
    }
    totals.push_back(*elapsed);
    servers.push_back(server.lastLatencyMs());
    state.SetIterationTime(*elapsed / 1000);
  }
  std::vector<double> ours;
  for (std::size_t i = 0; i < totals.size(); ++i) ours.push_back(totals[i] - servers[i]);
  state.counters["total_p50_ms"] = bench::percentile(totals, 0.5);
  state.counters["server_p50_ms"] = bench::percentile(servers, 0.5);
  state.counters["ours_p50_ms"] = bench::percentile(ours, 0.5);
  state.counters["ours_p90_ms"] = bench::percentile(ours, 0.9);
  window.reset();
  main.runUntilIdle();
  for (const auto& [name, value] : previous) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}
BENCHMARK(AgentSendToFirstByte)
    ->Arg(1)
    ->Arg(100)
    ->Arg(200)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The listener's own cost: one command of `range` bytes written to the socket, read on a
// connection thread, handed to the main queue, answered there and written back, beside a bare
// Unix-socket server that reads the same line and writes the same answer from its accepting
// thread (the floor any socket protocol pays).
void ListenerRoundTrip(benchmark::State& state) {
  bench::Scratch scratch;
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> previous =
      oldRuntime ? std::optional<std::string>(oldRuntime) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", scratch.file("run").c_str(), 1);
  ManualScheduler main;
  const std::string answer = "{\"changedChats\":1}\n";
  AgentListener listener(scratch.file("library.sqlite3"), main,
                         [](AgentCommand, std::string, AgentListener::Completion done) {
                           AskResponse response;
                           response.changedChats = 1;
                           done(std::move(response));
                         });
  const std::string line = R"({"tagChats":{"tag":")" +
                           std::string(static_cast<std::size_t>(state.range(0)), 't') +
                           R"(","chats":["A"],"present":true}})"
                           "\n";
  std::vector<double> ours;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    auto reply = std::async(std::launch::async, [&] { return askSocket(listener.path(), line); });
    while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      main.waitForWork(std::chrono::milliseconds(1));
      main.runUntilIdle();
    }
    if (reply.get() != answer) {
      state.SkipWithError("wrong answer");
      break;
    }
    ours.push_back(bench::millisecondsSince(start));
  }

  // The peer: a bare server on a socket of its own.
  const std::filesystem::path bare = scratch.file("bare.sock");
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  AskSocket::address(bare, [server](const sockaddr* address, socklen_t length) {
    return ::bind(server, address, length);
  });
  ::listen(server, 8);
  std::atomic<bool> stop = false;
  std::thread serving([&] {
    while (!stop) {
      const int connection = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::string got;
      char buffer[65536];
      ssize_t n;
      while (got.find('\n') == std::string::npos &&
             (n = ::read(connection, buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      }
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  });
  std::vector<double> peer;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const Clock::time_point start = Clock::now();
    if (askSocket(bare, line) != answer) break;
    peer.push_back(bench::millisecondsSince(start));
  }
  stop = true;
  ::shutdown(server, SHUT_RDWR);
  ::close(server);
  serving.join();

  state.counters["ours_p50_ms"] = bench::percentile(ours, 0.5);
  state.counters["ours_p90_ms"] = bench::percentile(ours, 0.9);
  state.counters["peer_p50_ms"] = bench::percentile(peer, 0.5);
  state.counters["ratio_p50"] = bench::percentile(ours, 0.5) / bench::percentile(peer, 0.5);
  if (previous) {
    ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}
BENCHMARK(ListenerRoundTrip)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Arg(4 << 20)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
