#pragma once

// What every chat service does alike with its HTTP answers: turning an unsuccessful one into a
// sentence for the user with the moment a retry makes sense, and the rules that end a stream of
// chat events. No I/O happens here; the clients feed in what they read.
//
// Invariants kept here:
// - No failure sentence carries the API key in use: wherever a service echoes it, "[redacted]"
//   stands in its place (`check`, `EventStream::event`).
// - A retry time comes only from a finite, non-negative number of seconds or a well-formed HTTP
//   date (`retryAfter`).
// - A stream succeeds only at its end marker, or, where the service may close without one, after
//   a finish reason other than "error" was handed on (`EventStream`).

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Providers/StreamChunk.hpp"

#include <cstddef>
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
  // read. Throws AppError for data that is not a chunk, or for a chunk carrying an error.
  std::optional<StreamChunk> event(std::string_view data);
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
};

} // namespace ChatHTTP

} // namespace quorl
