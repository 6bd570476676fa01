#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorl::bench {

// A server on 127.0.0.1 that answers each of `connections` connections, on a thread of its own,
// with an event-stream head and the body that `body` writes through `send` (which returns false
// once the client is gone). Plain sockets, so the server costs as little as it can.
class StreamServer {
 public:
  using Send = std::function<bool(std::string_view)>;
  using Body = std::function<void(int connection, const Send& send)>;

  StreamServer(int connections, Body body) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, connections) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < connections; ++i) {
      threads_.emplace_back([this, i, body] {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        serve(connection, i, body);
        ::close(connection);
      });
    }
  }
  ~StreamServer() {
    for (auto& thread : threads_) thread.join();
    ::close(listener_);
  }
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }
  int port() const { return port_; }

 private:
  static void serve(int connection, int index, const Body& body) {
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const Send send = [connection](std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    };
    if (!send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
              "Cache-Control: no-cache\r\nConnection: close\r\n\r\n")) {
      return;
    }
    body(index, send);
  }

  int listener_ = -1;
  int port_ = 0;
  std::vector<std::thread> threads_;
};

// The steady clock in nanoseconds, as servers stamp their writes and receivers read the stamps.
inline std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reports delivery delays (nanoseconds) as their count and percentiles in microseconds.
inline void reportDelays(benchmark::State& state, std::vector<std::int64_t>& delays) {
  std::sort(delays.begin(), delays.end());
  const auto percentile = [&](double p) {
    if (delays.empty()) return 0.0;
    return static_cast<double>(delays[static_cast<std::size_t>(p * (delays.size() - 1))]) / 1e3;
  };
  state.counters["chunks"] = static_cast<double>(delays.size());
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["max_us"] = percentile(1.0);
}

} // namespace quorl::bench
