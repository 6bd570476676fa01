#pragma once

// pouchdb-server (a pinned npm peer) in memory on a free port of 127.0.0.1, for the tests that
// check our client and the replicas against a real server of the CouchDB protocol, and for the
// benchmarks that measure them against it.

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "tests/Platform/ProcessEnding.hpp"
#include "tests/Platform/UnusedPort.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace quorl::testing {

inline const std::filesystem::path pouchPeers = QUORL_PEERS_DIR;
inline const std::filesystem::path pouchServerScript =
    pouchPeers / "node_modules/pouchdb-server/bin/pouchdb-server";

// pouchdb-server in memory, its configuration and log in a folder of its own. The folder leaves the
// process's environment alone, so a benchmark's libraries stay where it put them.
class PouchServer {
 public:
  PouchServer()
      : folder_(Paths::makeTemporaryFolder("pouch-server-", "Couldn’t make the server’s folder")) {
    std::ofstream(folder_ / "config.json")
        << R"({"log": {"file": ")" << (folder_ / "log.txt").string() << R"("}})";
    HTTPClient http;
    for (int attempt = 0; attempt < 3 && url_.empty(); ++attempt) {
      const int port = unusedPort();
      Process::Options options;
      options.arguments = {"node",        pouchServerScript.string(),
                           "--in-memory", "--no-stdout-logs",
                           "--host",      "127.0.0.1",
                           "--port",      std::to_string(port),
                           "--config",    (folder_ / "config.json").string()};
      options.environment = inheritableEnvironment();
      options.nullInput = true;
      process_ = Process::spawn(options);
      const std::string url = "http://127.0.0.1:" + std::to_string(port);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline && process_->running()) {
        HTTPRequest probe;
        probe.url = url + "/";
        probe.connectTimeout = std::chrono::seconds(1);
        try {
          if (http.fetchAndWait(probe).response.status == 200) {
            url_ = url;
            break;
          }
        } catch (const HTTPError&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (url_.empty()) {
        failure_ = process_->stderrTail();
        endAndWait(*process_);
      }
    }
  }
  ~PouchServer() {
    if (process_) endAndWait(*process_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PouchServer(const PouchServer&) = delete;
  PouchServer& operator=(const PouchServer&) = delete;

  const std::string& url() const { return url_; }
  const std::string& failure() const { return failure_; }
  // The server's process (node itself), whose processor time a benchmark reads.
  pid_t pid() const { return process_ ? process_->pid() : 0; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<Process> process_;
  std::string url_;
  std::string failure_;
};

// Why the server can't run here, or empty when it runs (it is started on first use).
inline std::string pouchServerUnavailable(std::unique_ptr<PouchServer>& server) {
  if (!std::filesystem::exists(pouchServerScript)) {
    return "pouchdb-server is missing from " + pouchPeers.string() +
           ": run scripts/setup (node and npm) and rebuild.";
  }
  if (!server) server = std::make_unique<PouchServer>();
  if (server->url().empty()) return "pouchdb-server did not start: " + server->failure();
  return "";
}

} // namespace quorl::testing
