// The HTTP client's delivery delay: the time from a chunk's write on the server's socket to its
// arrival in the data handler on the caller's queue, with several event streams at once from a
// local server, as replies stream side by side. Reported as percentiles over every chunk.

#include "QuorlCore/Platform/HTTP.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorl {
namespace {

using namespace std::chrono_literals;

// Write and arrival are stamped in one process from the same steady clock, so their difference is
// a true delay that changes to the system time don't disturb.
std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "data: " and the write time in nanoseconds, 19 digits, then the blank line: 27 bytes.
constexpr std::size_t kRecord = 6 + 19 + 2;

// A server on 127.0.0.1 that answers each of `streams` connections with an event stream of
// `events` events, one every `interval`, each stamped with the moment just before its write.
class StampingServer {
 public:
  StampingServer(int streams, int events, std::chrono::microseconds interval) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so the kernel picks a free one and `getsockname` reads it back.
    // Listening starts before the threads do, so a client may connect as soon as the constructor
    // returns.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, streams) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < streams; ++i) {
      threads_.emplace_back([this, events, interval, i, streams] {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        // Spreads the streams evenly over one interval: with 4 streams and 1000 µs the offsets are
        // 0, 250, 500 and 750 µs. Multiplying first matters, because `i / streams` alone would be
        // zero in whole numbers.
        serve(connection, events, interval, interval * i / streams);
        ::close(connection);
      });
    }
  }
  ~StampingServer() {
    // Each thread serves one connection and then ends, so this waits until `streams` clients have
    // connected and been served; the listener stays open until then because the threads accept on
    // it.
    for (auto& thread : threads_) thread.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }
  int port() const { return port_; }

 private:
  static void serve(int connection, int events, std::chrono::microseconds interval,
                    std::chrono::microseconds offset) {
    // Without this the kernel could hold back a small record until earlier bytes are acknowledged,
    // and that wait would count as delivery delay.
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                             "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
    auto next = std::chrono::steady_clock::now() + offset;
    char record[kRecord + 1];
    for (int i = 0; i < events; ++i) {
      // The schedule advances from the planned time, not from when the write ended, so lateness
      // doesn't add up; a thread that falls behind sends the overdue events without sleeping.
      next += interval;
      std::this_thread::sleep_until(next);
      std::snprintf(record, sizeof record, "data: %019lld\n\n",
                    static_cast<long long>(nowNanoseconds()));
      // Sends 27 bytes, without the terminating zero that `snprintf` put in the 28th. A short send
      // ends the stream, since a partial record would shift the later ones; MSG_NOSIGNAL turns a
      // closed peer into an error instead of a SIGPIPE.
      if (::send(connection, record, kRecord, MSG_NOSIGNAL) != static_cast<ssize_t>(kRecord)) {
        return;
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::vector<std::thread> threads_;
};

void report(benchmark::State& state, std::vector<std::int64_t>& delays) {
  std::sort(delays.begin(), delays.end());
  const auto percentile = [&](double p) {
    if (delays.empty()) return 0.0;
    // The rank is cut down to a whole index: of 4,000 sorted delays p99 takes 0.99 * 3999 =
    // 3959.01, so index 3959, and p = 1.0 takes the last. An empty list had to return before this,
    // because `size() - 1` would wrap round.
    return static_cast<double>(delays[static_cast<std::size_t>(p * (delays.size() - 1))]) / 1e3;
  };
  state.counters["chunks"] = static_cast<double>(delays.size());
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["max_us"] = percentile(1.0);
}

// Takes the stamped records out of `carry` as they complete, noting each one's delay.
void takeRecords(std::string& carry, std::string_view bytes, std::vector<std::int64_t>& delays) {
  // Read once before the parsing, so that records that came in one chunk share an arrival time and
  // the parsing isn't charged to the later ones.
  const std::int64_t arrived = nowNanoseconds();
  carry.append(bytes);
  std::size_t at = 0;
  // If 20 bytes were left over and 40 arrive, two records are taken from the 60 and 6 bytes stay
  // for the next call. This relies on `carry` starting at a record boundary.
  for (; carry.size() - at >= kRecord; at += kRecord) {
    delays.push_back(arrived - std::stoll(carry.substr(at + 6, 19)));
  }
  carry.erase(0, at);
}

void HTTPDeliveryDelay(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  constexpr int events = 1000;
  std::vector<std::int64_t> delays;
  delays.reserve(static_cast<std::size_t>(streams * events));
  for (auto _ : state) {
    StampingServer server(streams, events, 1000us);
    HTTPClient client;
    ManualScheduler queue;
    // Sized once and not resized afterwards, because each data handler keeps a reference to its
    // own element.
    std::vector<std::string> pending(static_cast<std::size_t>(streams));
    int finished = 0;
    std::vector<HTTPTask> tasks;
    for (int i = 0; i < streams; ++i) {
      HTTPRequest request;
      request.url = server.url();
      request.headers = {{"Accept", "text/event-stream"}};
      HTTPHandlers handlers;
      handlers.data = [&delays, &carry = pending[static_cast<std::size_t>(i)]](
                          std::string_view bytes) { takeRecords(carry, bytes, delays); };
      handlers.done = [&finished](const std::optional<HTTPError>& error) {
        if (error) std::fprintf(stderr, "stream failed: %s\n", error->what());
        ++finished;
      };
      tasks.push_back(client.start(std::move(request), queue, std::move(handlers)));
    }
    // The handlers run on this thread as it drains the queue, so `delays` and `finished` need no
    // lock. A failed stream counts as finished too.
    while (finished < streams) {
      if (queue.waitForWork(5s)) queue.runUntilIdle();
    }
  }
  report(state, delays);
}
// One iteration already lasts about a second, 1,000 events at 1 ms each, and gives up to 1,000
// delays per stream.
BENCHMARK(HTTPDeliveryDelay)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor under that on this machine: the same streams read by one thread polling plain
// sockets, with no HTTP, no second thread and no queue.
void SocketDeliveryDelay(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  constexpr int events = 1000;
  std::vector<std::int64_t> delays;
  for (auto _ : state) {
    StampingServer server(streams, events, 1000us);
    std::vector<pollfd> sockets;
    std::vector<std::string> pending(static_cast<std::size_t>(streams));
    for (int i = 0; i < streams; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect");
        return;
      }
      const std::string request = "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      sockets.push_back({fd, POLLIN, 0});
    }
    std::vector<bool> headRead(sockets.size(), false);
    for (std::size_t open = sockets.size(); open > 0;) {
      ::poll(sockets.data(), sockets.size(), 5000);
      for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (sockets[i].fd < 0 || !(sockets[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[16384];
        const ssize_t n = ::recv(sockets[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(sockets[i].fd);
          // `poll` skips negative descriptors, so the closed slot stays in place and the indexes
          // of `pending` and `headRead` still match.
          sockets[i].fd = -1;
          --open;
          continue;
        }
        std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (!headRead[i]) {
          pending[i].append(bytes);
          const auto end = pending[i].find("\r\n\r\n");
          if (end == std::string::npos) continue;
          headRead[i] = true;
          // The bytes after the blank line may already hold records. They are copied out before
          // the clear, so that `pending[i]` starts at a record boundary as `takeRecords` needs.
          const std::string rest = pending[i].substr(end + 4);
          pending[i].clear();
          takeRecords(pending[i], rest, delays);
          continue;
        }
        takeRecords(pending[i], bytes, delays);
      }
    }
  }
  report(state, delays);
}
BENCHMARK(SocketDeliveryDelay)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
