#include "QuorlCore/Providers/ChatHTTP.hpp"

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Text.hpp"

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
    tree = parseJSON(data);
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

} // namespace quorl::ChatHTTP
