#pragma once

// The chat service's transcription endpoint on 127.0.0.1, reached by the real OpenRouter client:
// it keeps what each request carried and answers with the text (or the failure) the test sets.

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Providers/APIKeychain.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "tests/Platform/LocalHTTPServer.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorl::testing {

class TranscriptionServer {
 public:
  struct Upload {
    std::string model;
    std::string format;
    std::string audio;
  };

  TranscriptionServer() {
    server.server.Post("/api/v1/audio/transcriptions", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
      std::lock_guard lock(mutex_);
      Upload upload;
      const JSONValue body = parseJSON(req.body);
      JSONObjectReader(body).field("model", upload.model);
      if (const JSONValue* audio = JSONObjectReader(body).find("input_audio")) {
        std::string data;
        JSONObjectReader(*audio).field("data", data).field("format", upload.format);
        upload.audio = base64Decode(data).value_or("");
      }
      uploads_.push_back(std::move(upload));
      res.status = status_;
      res.set_content(answer_, "application/json");
    });
    server.start();
  }

  // The next answers: the transcript, or a failure with its status and body.
  void transcribe(const std::string& text) {
    JSONWriter w;
    JSONObjectWriter(w).field("text", text);
    answer(200, w.take());
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(body);
  }
  std::vector<Upload> uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  std::string base() const { return server.url("/api/v1/"); }

  // A client of the service with a key of its own (none when `key` is empty).
  std::unique_ptr<OpenRouter> client(Scheduler& scheduler, HTTPClient& http,
                                     std::string key = "sk-or-v1-" + std::string(64, 'a')) const {
    return std::make_unique<OpenRouter>(scheduler, http,
                                        APIKeychain("local.vrek.quorl.test", "OpenRouter API key",
                                                    "OpenRouter",
                                                    std::make_shared<MemoryKeychain>()),
                                        std::move(key), base());
  }

  LocalHTTPServer server;

 private:
  std::mutex mutex_;
  int status_ = 200;
  std::string answer_ = R"({"text":""})";
  std::vector<Upload> uploads_;
};

} // namespace quorl::testing
