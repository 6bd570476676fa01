#pragma once

// What every chat service does alike with its HTTP answers: turning an unsuccessful one into a
// sentence for the user with the moment a retry makes sense, the rules that end a stream of chat
// events, and the glue that runs a stream or a plain request over the HTTP client.
//
// Invariants kept here:
// - No failure sentence carries the API key in use: wherever a service echoes it, "[redacted]"
//   stands in its place (`check`, `EventStream::event`).
// - A retry time comes only from a finite, non-negative number of seconds or a well-formed HTTP
//   date (`retryAfter`).
// - A stream succeeds only at its end marker, or, where the service may close without one, after
//   a finish reason other than "error" was handed on (`EventStream`).
// - Once a caller's token is cancelled, none of its callbacks runs again and its transfer ends
//   (`events`, `fetch`); a stream that ends for any reason stops reading at once.

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Providers/StreamChunk.hpp"
#include "QuorlCore/Providers/Transport.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

// An unsuccessful answer of a chat service.
class RouterFailure : public AppError {
 public:
  explicit RouterFailure(std::string message, std::optional<Date> retryAfter = std::nullopt)
      : AppError(std::move(message)), retryAfter_(retryAfter) {}

  // When the service said a retry makes sense.
  const std::optional<Date>& retryAfter() const { return retryAfter_; }

 private:
  std::optional<Date> retryAfter_;
};

namespace ChatHTTP {

// The head of an answer as far as the failure sentence needs it.
struct Answer {
  // 0 when no HTTP status line arrived.
  int status = 0;
  // The Retry-After header exactly as received.
  std::optional<std::string> retryAfter;
};

// The most of a failed answer's body that is read to explain it.
inline constexpr std::size_t failureBodyLimit = 16384;

// Returns for a status in 200...299. Otherwise throws RouterFailure: `name` (the service's
// display name), the status, the fixed phrase of the status and the provider's own explanation
// from `data` (the body, or its first part), and the Retry-After note. "Invalid HTTP response"
// (an AppError) when no status arrived. `key` is the API key in use, never shown.
void check(const Answer& answer, std::string_view data, std::string_view name, std::string_view key,
           Date now = Date::now());

// A Retry-After value as an instant: `now` plus a finite, non-negative number of seconds, or an
// HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"). None for anything else.
std::optional<Date> retryAfter(std::string_view value, Date now);

// The standard reason phrase of a status ("Internal Server Error"), or its class's name.
std::string reasonPhrase(int status);

// `text` with every occurrence of a non-empty `key` replaced by "[redacted]".
std::string redacted(std::string text, std::string_view key);

// One chat stream's decoding and end rules, fed the data of each event in order.
class EventStream {
 public:
  // `allowFinishedEOF`: the service may close the stream without its end marker once a finish
  // reason was handed on; such a service may also report usage as server timings.
  EventStream(std::string name, bool allowFinishedEOF, std::string key);

  // The chunk of one event, to hand on; none at the end marker, after which nothing more is
  // read. Throws AppError for data that is not a chunk, or for a chunk carrying an error. A
  // character the server cut between two events reaches the chunk of the second whole.
  std::optional<StreamChunk> event(std::string_view data);
  // At the end of the body or the end marker: a chunk to hand on with U+FFFD for each half of a
  // character still waiting for its partner, or none.
  std::optional<StreamChunk> rest();
  // After a chunk was handed on: throws "Provider interrupted this reply" when its first choice
  // finished with "error".
  void delivered(const StreamChunk& chunk);
  // The body ended without the end marker: throws "Stream closed before " + name + " finished"
  // unless the service may end that way and a proper finish was seen.
  void ended() const;

 private:
  std::string name_;
  bool allowFinishedEOF_;
  std::string key_;
  bool finished_ = false;
  SplitCharacters split_;
};

// The head of an HTTP response as `check` reads it.
Answer answer(const HTTPResponse& response);

// Runs one chat stream: sends `request` through `client`, checks the answer (a failed one is judged
// on the first failureBodyLimit bytes of its body), reads the body's events and hands each chunk to
// `receive`, in order, one at a time, on `queue`. `done` then runs once: with success at the end
// marker (or at a permitted close), or with the first failure. Transport failures (no connection,
// the server going quiet for the request's idle timeout) come as the HTTP client words them.
// `name` and `allowFinishedEOF` are those of EventStream; `key` is never shown in a failure.
void events(HTTPClient& client, HTTPRequest request, Scheduler& queue, std::string name,
            bool allowFinishedEOF, std::string key, CancellationToken cancel,
            std::function<void(const StreamChunk&)> receive,
            std::function<void(Result<void>)> done);

// Sends `request` and hands its whole answer, of any status, to `done` on `queue`; transport
// failures as the HTTP client words them.
void fetch(HTTPClient& client, HTTPRequest request, Scheduler& queue, CancellationToken cancel,
           std::function<void(Result<HTTPReply>)> done);

} // namespace ChatHTTP

} // namespace quorl
