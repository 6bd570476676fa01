#pragma once

#include "QuorlCore/Platform/Scheduler.hpp"
#include "tests/Platform/LocalHTTPServer.hpp"
#include "tests/Platform/QueueRunning.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorl::testing {

// What the server answers on one path: a status, headers, and a body written piece by piece, each
// piece flushed on its own so that the client sees the splits.
struct Script {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType = "text/event-stream";
  std::vector<std::string> pieces;
  // After the pieces: keep the connection open and silent until the test ends.
  bool stall = false;
  // After the pieces: write a comment line every few milliseconds until the client goes away.
  bool trickle = false;
};

// A request as the server saw it.
struct Seen {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// A local server that replays scripted answers byte for byte and notes every request.
class ScriptedServer {
 public:
  ScriptedServer() {
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Script script;
      {
        std::lock_guard lock(mutex_);
        Seen seen{req.method, req.path, {}, req.body, req.headers};
        for (const auto& [name, value] : req.params) {
          seen.query += (seen.query.empty() ? "" : "&") + name + "=" + value;
        }
        seen_.push_back(std::move(seen));
        // A script for the path with its query wins over one for the path alone.
        auto it = scripts_.find(req.path + "?" + seen_.back().query);
        if (it == scripts_.end()) it = scripts_.find(req.path);
        if (it == scripts_.end()) {
          res.status = 404;
          return;
        }
        script = it->second;
      }
      res.status = script.status;
      for (const auto& [name, value] : script.headers) res.set_header(name, value);
      if (!script.stall && !script.trickle) {
        std::string body;
        for (const auto& piece : script.pieces) body += piece;
        // A single piece goes out with a length; several are chunked so each split shows.
        if (script.pieces.size() <= 1) {
          res.set_content(body, script.contentType.c_str());
          return;
        }
      }
      res.set_chunked_content_provider(
          script.contentType, [this, script](std::size_t, httplib::DataSink& sink) {
            for (const auto& piece : script.pieces) {
              if (!sink.write(piece.data(), piece.size())) return false;
            }
            if (script.stall) release.waitFor(std::chrono::seconds(30));
            if (script.trickle) {
              static constexpr std::string_view comment = ": OPENROUTER PROCESSING\n\n";
              while (sink.write(comment.data(), comment.size()) &&
                     !release.waitFor(std::chrono::milliseconds(2))) {
              }
              sawClose = true;
              return false;
            }
            sink.done();
            return true;
          });
    };
    local.server.Get(".*", handler);
    local.server.Post(".*", handler);
    local.start();
  }
  ~ScriptedServer() { release.open(); }

  // `path` may carry a query ("/models?kind=image"), matched exactly.
  void serve(const std::string& path, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(script);
  }
  std::vector<Seen> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string url(std::string_view path) const { return local.url(path); }
  std::string origin() const { return local.origin(); }

  Gate release;
  std::atomic<bool> sawClose{false};

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<Seen> seen_;
  LocalHTTPServer local; // last, so it stops before what its handlers use goes away
};

// A whole JSON answer.
inline Script json(std::string body, int status = 200) {
  Script script;
  script.status = status;
  script.contentType = "application/json";
  script.pieces = {std::move(body)};
  return script;
}

// "data: " + json + a blank line.
inline std::string event(std::string_view json) {
  return "data: " + std::string(json) + "\n\n";
}

// A chat completion streamed in two pieces of content, the second ending it, under the generation
// "g1".
inline Script streamedAnswer(std::string_view first, std::string_view second) {
  auto piece = [](std::string_view content, std::string_view finish) {
    std::string json =
        R"({"id":"g1","choices":[{"index":0,"delta":{"content":")" + std::string(content) + "\"}";
    if (!finish.empty()) json += R"(,"finish_reason":")" + std::string(finish) + "\"";
    return event(json + "}]}");
  };
  Script script;
  script.pieces = {piece(first, ""), piece(second, "stop"), "data: [DONE]\n\n"};
  return script;
}

} // namespace quorl::testing
