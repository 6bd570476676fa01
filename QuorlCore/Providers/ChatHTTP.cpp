#include "QuorlCore/Providers/ChatHTTP.hpp"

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

// ---- HTTP dates ------------------------------------------------------------------------------

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

std::optional<int> nameIndex(std::string_view word, const std::array<std::string_view, 12>& names,
                             std::size_t count) {
  std::string lower = asciiLowercased(word);
  for (std::size_t i = 0; i < count; ++i) {
    if (lower == names[i]) return static_cast<int>(i);
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 12> weekdays{"mon", "tue", "wed", "thu", "fri", "sat",
                                                    "sun", "",    "",    "",    "",    ""};
constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The zone's offset east of UTC in seconds: GMT, UTC, UT, the North American zone names, or
// "GMT" with a signed hours[:minutes] offset.
std::optional<int> zoneOffset(std::string_view zone) {
  static constexpr std::pair<std::string_view, int> named[] = {
      {"GMT", 0},         {"UTC", 0},         {"UT", 0},          {"Z", 0},
      {"EST", -5 * 3600}, {"EDT", -4 * 3600}, {"CST", -6 * 3600}, {"CDT", -5 * 3600},
      {"MST", -7 * 3600}, {"MDT", -6 * 3600}, {"PST", -8 * 3600}, {"PDT", -7 * 3600},
  };
  for (const auto& [text, offset] : named) {
    if (zone == text) return offset;
  }
  for (std::string_view prefix : {"GMT", "UTC"}) {
    if (!zone.starts_with(prefix)) continue;
    std::string_view rest = zone.substr(prefix.size());
    if (rest.size() < 2 || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
    const int sign = rest[0] == '-' ? -1 : 1;
    rest.remove_prefix(1);
    int hours = 0, minutes = 0;
    std::size_t hourDigits = rest.size() >= 2 && rest[1] >= '0' && rest[1] <= '9' ? 2 : 1;
    if (!digits(rest, 0, hourDigits, hours)) return std::nullopt;
    rest.remove_prefix(hourDigits);
    if (!rest.empty()) {
      if (rest[0] == ':') rest.remove_prefix(1);
      if (rest.size() != 2 || !digits(rest, 0, 2, minutes)) return std::nullopt;
    }
    if (hours > 23 || minutes > 59) return std::nullopt;
    return sign * (hours * 3600 + minutes * 60);
  }
  return std::nullopt;
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in English.
std::optional<Date> httpDate(std::string_view text) {
  if (text.size() < 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text[25] != ' ') {
    return std::nullopt;
  }
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!nameIndex(text.substr(0, 3), weekdays, 7)) return std::nullopt;
  auto month = nameIndex(text.substr(8, 3), months, 12);
  if (!month || !digits(text, 5, 2, day) || !digits(text, 12, 4, year) ||
      !digits(text, 17, 2, hour) || !digits(text, 20, 2, minute) || !digits(text, 23, 2, second)) {
    return std::nullopt;
  }
  static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int longest = monthDays[*month] + (*month == 1 && leapYear(year) ? 1 : 0);
  if (day < 1 || day > longest || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  auto offset = zoneOffset(text.substr(26));
  if (!offset) return std::nullopt;
  const std::int64_t days =
      daysFromCivil(year, static_cast<unsigned>(*month + 1), static_cast<unsigned>(day));
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - *offset;
  return Date::fromUnix(static_cast<double>(seconds));
}

} // namespace

std::optional<Date> retryAfter(std::string_view value, Date now) {
  if (auto wait = nonNegativeDecimal(value)) {
    Date when = now.adding(*wait);
    if (std::isfinite(when.sinceReferenceDate)) return when;
    return std::nullopt;
  }
  return httpDate(value);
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
