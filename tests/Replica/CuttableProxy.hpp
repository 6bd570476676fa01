#pragma once

// A TCP proxy of our own on 127.0.0.1 between a client and a real server, to make the network's
// faults where both ends are real: it forwards bytes both ways, and can refuse new connections,
// cut every open one and resume. It reads just enough of the client's HTTP/1.1 (request heads,
// bodies by Content-Length, as our client sends them) to count requests and to act on one: cut
// before it reaches the server, cut once the server has answered it (the work done, the answer
// lost), or answer it with a 500 of its own (a failing node of the server's cluster).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorl::testing {

class CuttableProxy {
 public:
  struct Request {
    std::string method;
    std::string target;
  };
  enum class Verdict {
    forward,
    // The server stops before the request reaches it: every connection is cut, new ones refused.
    stopBefore,
    // The server does the request, then stops before its answer leaves: cut and refused.
    stopAfterAnswer,
    // The proxy answers 500 itself and closes that connection; the server never sees it.
    fail,
  };
  using Rule = std::function<Verdict(const Request&)>;

  explicit CuttableProxy(int serverPort) : serverPort_(serverPort) {
    listen(0);
    if (port_ == 0) throw std::runtime_error("The proxy could not listen on 127.0.0.1.");
  }
  explicit CuttableProxy(const std::string& serverURL) : CuttableProxy(portOf(serverURL)) {}
  ~CuttableProxy() {
    refuse();
    cut();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& link : links_) {
      ::close(link->client);
      ::close(link->server);
    }
  }
  CuttableProxy(const CuttableProxy&) = delete;
  CuttableProxy& operator=(const CuttableProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Decides each request as its head arrives; every request is forwarded without one.
  void setRule(Rule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
  }

  // New connections are refused, as by a stopped server: nothing listens on the port.
  void refuse() {
    int listener = -1;
    std::thread acceptor;
    {
      std::lock_guard lock(mutex_);
      listener = std::exchange(listener_, -1);
      acceptor = std::move(acceptor_);
    }
    if (listener < 0) return;
    // Wakes the acceptor's accept; connections still in the backlog are reset with the socket.
    ::shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    ::close(listener);
  }
  // Closes every open connection at once, in the middle of whatever it carries.
  void cut() {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) link->shut();
  }
  // Listens again on the same port.
  void resume() {
    {
      std::lock_guard lock(mutex_);
      if (listener_ >= 0) return;
    }
    listen(port_);
    if (listener_ < 0) throw std::runtime_error("The proxy could not listen on its port again.");
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Requests whose target contains `part`.
  std::size_t count(std::string_view part) const {
    std::lock_guard lock(mutex_);
    return countLocked(part);
  }
  // Waits until `count(part)` reaches `atLeast`; false when `limit` passes first.
  bool waitForCount(std::string_view part, std::size_t atLeast, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, limit, [&] { return countLocked(part) >= atLeast; });
  }

 private:
  struct Link {
    int client = -1;
    int server = -1;
    // The request forwarded last was to stop the server once answered.
    std::atomic<bool> stopOnAnswer = false;
    std::once_flag shutOnce;
    void shut() {
      std::call_once(shutOnce, [&] {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
      });
    }
  };

  std::size_t countLocked(std::string_view part) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        requests_, [&](const Request& r) { return r.target.find(part) != std::string::npos; }));
  }

  static int portOf(const std::string& url) {
    const auto colon = url.rfind(':');
    return colon == std::string::npos ? 0 : std::stoi(url.substr(colon + 1));
  }

  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

  static bool sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void listen(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (::bind(socket, generic, length) != 0 || ::listen(socket, 64) != 0 ||
        ::getsockname(socket, generic, &length) != 0) {
      ::close(socket);
      return;
    }
    std::lock_guard lock(mutex_);
    port_ = ntohs(address.sin_port);
    listener_ = socket;
    acceptor_ = std::thread([this, socket] { accept(socket); });
  }

  void accept(int listener) {
    for (;;) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = loopback(serverPort_);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      auto link = std::make_shared<Link>();
      link->client = client;
      link->server = server;
      std::lock_guard lock(mutex_);
      links_.push_back(link);
      // Refused while this one connected: it goes with the others.
      if (listener_ != listener) link->shut();
      threads_.emplace_back([this, link] { upstream(*link); });
      threads_.emplace_back([this, link] { downstream(*link); });
    }
  }

  // Client to server: request heads are read whole and decided, bodies pass by their length.
  void upstream(Link& link) {
    std::string head;
    std::size_t bodyLeft = 0;
    bool inBody = false;
    Verdict verdict = Verdict::forward;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(link.client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      std::string_view bytes(buffer, static_cast<std::size_t>(got));
      std::string carried;
      while (!bytes.empty() || (inBody && bodyLeft == 0)) {
        if (inBody) {
          const std::size_t n = std::min(bodyLeft, bytes.size());
          if (verdict != Verdict::fail && !sendAll(link.server, bytes.substr(0, n))) {
            return link.shut();
          }
          bytes.remove_prefix(n);
          bodyLeft -= n;
          if (bodyLeft > 0) continue;
          inBody = false;
          if (verdict == Verdict::fail) {
            sendAll(link.client, failure());
            return link.shut();
          }
          continue;
        }
        head.append(bytes);
        bytes = {};
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) break;
        carried = head.substr(end + 4);
        head.resize(end + 4);
        Request request;
        const auto space = head.find(' ');
        request.method = head.substr(0, space);
        request.target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
        bodyLeft = contentLength(head);
        Rule rule;
        {
          std::lock_guard lock(mutex_);
          rule = rule_;
        }
        verdict = rule ? rule(request) : Verdict::forward;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        seen_.notify_all();
        if (verdict == Verdict::stopBefore) {
          stop();
          return;
        }
        // Set before the head goes, so the answer can't overtake it.
        link.stopOnAnswer = verdict == Verdict::stopAfterAnswer;
        if (verdict != Verdict::fail && !sendAll(link.server, head)) return link.shut();
        head.clear();
        inBody = true;
        bytes = carried;
      }
    }
    link.shut();
  }

  // Server to client, unless the answer is the one that stops the server.
  void downstream(Link& link) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(link.server, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      if (link.stopOnAnswer) {
        stop();
        return;
      }
      if (!sendAll(link.client, std::string_view(buffer, static_cast<std::size_t>(got)))) break;
    }
    link.shut();
  }

  void stop() {
    refuse();
    cut();
  }

  static std::size_t contentLength(const std::string& head) {
    std::string lower(head);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lower.substr(at + 17));
  }

  static std::string failure() {
    const std::string body = R"({"error":"unknown_error","reason":"The node went down."})";
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  const int serverPort_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable seen_;
  int listener_ = -1;
  std::thread acceptor_;
  std::vector<std::shared_ptr<Link>> links_;
  std::vector<std::thread> threads_;
  std::vector<Request> requests_;
  Rule rule_;
};

} // namespace quorl::testing
