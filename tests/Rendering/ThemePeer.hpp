/*
 * Spawns the peer script and reads the port from its first line of output, so the addresses built
 * by url need no port fixed in advance.
 */
#pragma once

// The theme server of tests/peers/theme-peer.py on 127.0.0.1, for as long as this object lives.

#include "QuorlCore/Platform/Process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace quorl::testing {

class ThemePeer {
 public:
  ThemePeer() {
    process_ = Process::spawn(
        {{"python3", QUORL_PEER_SCRIPTS "/theme-peer.py"}, inheritableEnvironment()});
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the whole line, because a number cut off midway would still parse. End of file or
    // the deadline ends the wait.
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (process_->read(out, 64, std::chrono::milliseconds(200)) ==
          Process::ReadStatus::endOfFile) {
        break;
      }
    }
    if (out.find('\n') == std::string::npos) {
      ADD_FAILURE() << "the theme server did not start: " << process_->stderrTail();
      // The port stays 0, and the destructor still ends the process.
      return;
    }
    port_ = std::stoi(out);
  }
  ~ThemePeer() { process_->end(); }

  // "http://127.0.0.1:<port><path>".
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

} // namespace quorl::testing
