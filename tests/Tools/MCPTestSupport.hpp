#pragma once

#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Providers/Transport.hpp"
#include "tests/Platform/ProcessEnding.hpp"
#include "tests/Platform/QueueRunning.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl::testing {

// Collects the one outcome of an asynchronous operation.
template <class T> struct Outcome {
  std::optional<Result<T>> result;
  std::function<void(Result<T>)> done() {
    return [this](Result<T> r) { result.emplace(std::move(r)); };
  }
  bool finished() const { return result.has_value(); }
  // The failure's message, or "" for a success.
  std::string error() const {
    if (!result || result->ok()) return "";
    try {
      std::rethrow_exception(result->error());
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

// The message `f` fails with, or "" when it succeeds.
inline std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The pinned npm peers installed into the build, and node to run them.
inline std::filesystem::path peersFolder() {
  return QUORL_PEERS_DIR;
}
inline std::string missingPeers() {
  if (!std::filesystem::exists(peersFolder() / "node_modules/@modelcontextprotocol/sdk") ||
      !std::filesystem::exists(peersFolder() /
                               "node_modules/@modelcontextprotocol/server-everything")) {
    return std::string("The MCP peers are missing from ") + QUORL_PEERS_DIR +
           ": run scripts/setup (node and npm) and rebuild.";
  }
  return "";
}
inline std::string peerScript() {
  return QUORL_PEER_SCRIPTS "/mcp-peer.mjs";
}
// The reference server over its own Streamable HTTP transport, on 127.0.0.1.
inline std::string everythingHTTPScript() {
  return QUORL_PEER_SCRIPTS "/mcp-everything-http.mjs";
}
inline std::string everythingEntry() {
  return (peersFolder() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js")
      .string();
}

// An HTTP peer server on 127.0.0.1, ended with the test.
class HTTPPeer {
 public:
  HTTPPeer(std::string which, std::string transport)
      : HTTPPeer({peerScript(), peersFolder().string(), std::move(which), std::move(transport)}) {}
  // Runs `node` with `arguments`: a script that prints "port N" on stdout once it listens.
  explicit HTTPPeer(std::vector<std::string> arguments) {
    Process::Options options;
    options.arguments = {"node"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = inheritableEnvironment();
    process_ = Process::spawn(options);
    LineBuffer lines;
    std::string chunk;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      chunk.clear();
      const auto status = process_->read(chunk, 4096, std::chrono::milliseconds(100));
      if (status == Process::ReadStatus::endOfFile) break;
      lines.append(chunk);
      while (auto line = lines.nextLine()) {
        if (line->starts_with("port ")) {
          port_ = std::stoi(std::string(line->substr(5)));
          return;
        }
      }
    }
    ADD_FAILURE() << "The peer server did not start: " << process_->stderrTail();
  }
  ~HTTPPeer() { endAndWait(*process_); }
  HTTPPeer(const HTTPPeer&) = delete;
  HTTPPeer& operator=(const HTTPPeer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

 private:
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

} // namespace quorl::testing
