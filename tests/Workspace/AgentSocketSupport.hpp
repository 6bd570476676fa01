#pragma once

// What the tests of the application's agent socket share: a private runtime folder for the
// socket, a raw client that writes exactly the bytes a test gives, and a loop that plays the main
// queue while a client waits on another thread.

#include "QuorlCore/Platform/Scheduler.hpp"
#include "mcp-server/AgentSocket.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorl::testing {

// Points $XDG_RUNTIME_DIR at `folder` while it lives, so sockets never land in the user's own.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) previous_ = old;
    std::filesystem::create_directories(folder);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (previous_) {
      ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A connected client socket on `socket`; -1 when nothing listens.
inline int connectRaw(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int result = AskSocket::address(socket, [fd](const sockaddr* address, socklen_t length) {
    return ::connect(fd, address, length);
  });
  if (result != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes the pieces one by one (pausing between them), then reads until the application closes.
// Writes that fail (the application stopped reading) end the writing quietly.
inline std::string exchangeRaw(const std::filesystem::path& socket, std::vector<std::string> pieces,
                               std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  const int fd = connectRaw(socket);
  if (fd < 0) return "(no connection)";
  // A listener that never answers fails the test instead of hanging it.
  const timeval patience{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  bool first = true;
  for (const std::string& piece : pieces) {
    if (!first) std::this_thread::sleep_for(pause);
    first = false;
    std::size_t sent = 0;
    while (sent < piece.size()) {
      const ssize_t n = ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (sent < piece.size()) break;
  }
  std::string answer;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Plays the main queue until `result` is ready (or 20 s have passed) and hands it over.
template <class T> T pumpUntil(ManualScheduler& main, std::future<T>& result) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    main.waitForWork(std::chrono::milliseconds(20));
    main.runUntilIdle();
  }
  return result.get();
}

} // namespace quorl::testing
