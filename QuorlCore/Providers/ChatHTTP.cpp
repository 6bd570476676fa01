#include "QuorlCore/Providers/ChatHTTP.hpp"

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/ServerSentEvents.hpp"

#include <memory>

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorl::ChatHTTP {

namespace {

std::optional<std::string_view> statusPhrase(int status, std::string_view name,
                                             std::string& scratch) {
  switch (status) {
  case 401:
    return "API key rejected";
  case 402:
    scratch = "Insufficient " + std::string(name) + " credit";
    return scratch;
  case 413:
    return "Request too large";
  case 429:
    return "Rate limit reached";
  case 503:
    return "Provider unavailable";
  default:
    return std::nullopt;
  }
}

// The provider's own explanation in an error body, when the body is one.
std::optional<std::string> explanation(std::string_view data) {
  try {
    StreamChunk chunk = StreamChunk::decode(data);
    if (chunk.error) return chunk.error->explained();
  } catch (const JSONError&) {
  }
  return std::nullopt;
}

} // namespace

std::optional<Date> retryAfter(std::string_view value, Date now) {
  return retryAfterDate(value, now);
}

std::string reasonPhrase(int status) {
  static constexpr std::pair<int, std::string_view> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return std::string(phrase);
  }
  switch (status / 100) {
  case 1:
    return "Informational";
  case 2:
    return "Success";
  case 3:
    return "Redirection";
  case 4:
    return "Client Error";
  case 5:
    return "Server Error";
  default:
    return "Unknown Status";
  }
}

std::string redacted(std::string text, std::string_view key) {
  if (key.empty()) return text;
  constexpr std::string_view mask = "[redacted]";
  std::size_t at = 0;
  while ((at = text.find(key, at)) != std::string::npos) {
    text.replace(at, key.size(), mask);
    at += mask.size();
  }
  return text;
}

void check(const Answer& answer, std::string_view data, std::string_view name, std::string_view key,
           Date now) {
  if (answer.status <= 0) throw AppError("Invalid HTTP response");
  if (answer.status >= 200 && answer.status <= 299) return;

  std::string scratch;
  std::vector<std::string> parts;
  if (auto phrase = statusPhrase(answer.status, name, scratch)) parts.emplace_back(*phrase);
  if (auto explained = explanation(data); explained && !trimmedSpace(*explained).empty()) {
    parts.push_back(std::move(*explained));
  }
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += " — ";
    text += part;
  }
  if (text.empty()) text = reasonPhrase(answer.status);

  std::string message = std::string(name) + " " + std::to_string(answer.status) + ": " + text;
  std::optional<Date> retry;
  if (answer.retryAfter) {
    message += " (retry after " + *answer.retryAfter + ")";
    retry = retryAfter(*answer.retryAfter, now);
  }
  throw RouterFailure(redacted(std::move(message), key), retry);
}

// ---- The event stream ------------------------------------------------------------------------

EventStream::EventStream(std::string name, bool allowFinishedEOF, std::string key)
    : name_(std::move(name)), allowFinishedEOF_(allowFinishedEOF), key_(std::move(key)) {}

std::optional<StreamChunk> EventStream::event(std::string_view data) {
  if (data == "[DONE]") return std::nullopt;
  StreamChunk chunk;
  JSONValue tree;
  try {
    bool split = false;
    tree = parseJSON(data, LoneSurrogates::kept, &split);
    if (split || split_.holding()) split_.mend(tree);
    readJSON(tree, chunk);
  } catch (const JSONError& e) {
    throw AppError(
        redacted(name_ + " sent a reply event that can’t be read. " + e.message(), key_));
  }
  if (allowFinishedEOF_ && !chunk.usage && chunk.choices && !chunk.choices->empty() &&
      chunk.choices->front().finish_reason) {
    chunk.usage = LlamaTimings::usage(tree);
  }
  if (chunk.error) {
    std::string explained = chunk.error->explained();
    // A failure is never shown as an empty line.
    if (trimmedSpace(explained).empty()) explained = name_ + " reported an error without details.";
    throw AppError(redacted(std::move(explained), key_));
  }
  return chunk;
}

std::optional<StreamChunk> EventStream::rest() {
  std::optional<JSONValue> tree = split_.rest();
  if (!tree) return std::nullopt;
  StreamChunk chunk;
  readJSON(*tree, chunk);
  return chunk;
}

void EventStream::delivered(const StreamChunk& chunk) {
  if (!chunk.choices || chunk.choices->empty()) return;
  const auto& finish = chunk.choices->front().finish_reason;
  if (!finish) return;
  if (*finish == "error") throw AppError("Provider interrupted this reply");
  finished_ = true;
}

void EventStream::ended() const {
  if (allowFinishedEOF_ && finished_) return;
  throw AppError("Stream closed before " + name_ + " finished");
}

// ---- Over the HTTP client ---------------------------------------------------------------------

Answer answer(const HTTPResponse& response) {
  return Answer{response.status, response.header("Retry-After")};
}

namespace {

// One stream's state, shared by its HTTP handlers. The handlers own it and the transfer owns the
// handlers, so it lives exactly as long as the transfer; `task` lets a handler end the transfer.
struct StreamRun {
  StreamRun(std::string service, bool allowFinishedEOF, std::string apiKey, CancellationToken token,
            std::function<void(const StreamChunk&)> receiver,
            std::function<void(Result<void>)> onDone)
      : name(std::move(service)), key(std::move(apiKey)), stream(name, allowFinishedEOF, key),
        cancel(std::move(token)), receive(std::move(receiver)), done(std::move(onDone)) {}

  std::string name;
  std::string key;
  EventStream stream;
  ServerSentEvents parser;
  CancellationToken cancel;
  std::function<void(const StreamChunk&)> receive;
  std::function<void(Result<void>)> done;
  HTTPTask task;
  std::optional<Answer> failed; // the head of an unsuccessful answer, while its body is read
  std::string failureBody;
  bool over = false;

  // Ends the stream once: stops the transfer and reports, unless the caller gave up.
  void end(Result<void> result) {
    if (over) return;
    over = true;
    task.cancel();
    if (!cancel.isCancelled()) done(std::move(result));
  }
  void fail(std::exception_ptr error) { end(Result<void>::failure(std::move(error))); }

  void judgeFailure() {
    try {
      check(*failed, failureBody, name, key);
      // A failed answer never passes; `check` only returns for a success.
      fail(std::make_exception_ptr(AppError("Invalid HTTP response")));
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // Hands on the halves of characters the stream still held, as the body ends; false when the
  // receiver gave up on the stream.
  bool handOnRest() {
    if (std::optional<StreamChunk> chunk = stream.rest()) receive(*chunk);
    if (!cancel.isCancelled()) return true;
    end(Result<void>());
    return false;
  }

  void head(const HTTPResponse& response) {
    if (response.status < 200 || response.status > 299) failed = answer(response);
  }

  void body(std::string_view bytes) {
    if (over) return;
    if (cancel.isCancelled()) return end(Result<void>());
    if (failed) {
      failureBody.append(bytes.substr(0, failureBodyLimit - failureBody.size()));
      if (failureBody.size() >= failureBodyLimit) judgeFailure();
      return;
    }
    try {
      parser.receive(bytes, [this](std::string_view data) {
        std::optional<StreamChunk> chunk = stream.event(data);
        if (!chunk) {
          if (handOnRest()) end(Result<void>());
          return false;
        }
        receive(*chunk);
        // The receiver may have given up on the stream.
        if (cancel.isCancelled()) {
          end(Result<void>());
          return false;
        }
        stream.delivered(*chunk);
        return true;
      });
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void finished(const std::optional<HTTPError>& error) {
    if (over) return;
    if (error) return fail(std::make_exception_ptr(*error));
    if (failed) return judgeFailure();
    try {
      if (!handOnRest()) return;
      stream.ended();
      end(Result<void>());
    } catch (...) {
      fail(std::current_exception());
    }
  }
};

} // namespace

void events(HTTPClient& client, HTTPRequest request, Scheduler& queue, std::string name,
            bool allowFinishedEOF, std::string key, CancellationToken cancel,
            std::function<void(const StreamChunk&)> receive,
            std::function<void(Result<void>)> done) {
  auto run = std::make_shared<StreamRun>(std::move(name), allowFinishedEOF, std::move(key), cancel,
                                         std::move(receive), std::move(done));
  request.cancellation = std::move(cancel);
  // A stream is read as it comes and each event is capped by the event reader; the whole is
  // capped only against a server that never stops.
  request.maxResponseBytes = std::size_t{1} << 30;
  // The main queue decodes at most this much per turn, so a burst (a server that sends a long
  // reply at once) never holds the interface for long; and pausing a transfer with a small backlog
  // costs libcurl little, where a large one costs more than the decoding.
  request.bufferLimit = std::size_t{64} << 10;
  HTTPHandlers handlers{
      .response = [run](const HTTPResponse& response) { run->head(response); },
      .data = [run](std::string_view bytes) { run->body(bytes); },
      .done = [run](const std::optional<HTTPError>& error) { run->finished(error); },
  };
  // Handlers run on `queue`, never before this returns to it, so the task is in place first.
  run->task = client.start(std::move(request), queue, std::move(handlers));
}

void fetch(HTTPClient& client, HTTPRequest request, Scheduler& queue, CancellationToken cancel,
           std::function<void(Result<HTTPReply>)> done) {
  request.cancellation = cancel;
  // The transfer owns its handler and the handler owns the task, until the transfer ends.
  auto task = std::make_shared<HTTPTask>();
  *task = client.fetch(
      std::move(request), queue,
      [task, cancel = std::move(cancel),
       done = std::move(done)](std::variant<HTTPReply, HTTPError> outcome) mutable {
        if (cancel.isCancelled()) return;
        if (auto* reply = std::get_if<HTTPReply>(&outcome)) {
          done(Result<HTTPReply>(std::move(*reply)));
        } else {
          done(Result<HTTPReply>::failure(std::make_exception_ptr(std::get<HTTPError>(outcome))));
        }
      });
}

} // namespace quorl::ChatHTTP
