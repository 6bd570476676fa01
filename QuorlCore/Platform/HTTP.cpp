/*
 * Runs web requests on one libcurl thread per client and hands the answers to the caller's queue.
 * HTTPClient wraps a request in an HTTPTransfer and sends it as a command to HTTPEngine, whose
 * loop starts it, drives libcurl and keeps the time limits. libcurl's callbacks gather head and
 * body, which are posted to the queue, where handlers run with no lock held. A full buffer pauses
 * the transfer until a delivery empties it, and a followed redirect begins the same transfer anew.
 * The transfer's mutex guards what both sides share, while libcurl's easy handles stay with the
 * engine's thread.
 */
#include "QuorlCore/Platform/HTTP.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace quorl {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// A running transfer asks for no more than this many redirects in a row.
constexpr int kMostRedirects = 10;
// How often the I/O thread looks at cancellation tokens while no byte arrives.
constexpr auto kTokenInterval = std::chrono::milliseconds(100);

// Works on A to Z alone, whatever the locale, so the bytes of UTF-8 text pass unchanged.
char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first because std::equal is given no end for `b` and would read past a
// shorter one.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerASCII(x) == lowerASCII(y);
         });
}

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lowerASCII(c);
  return result;
}

// Returns a view into the argument, so the text behind it must outlive the result. Line ends are
// cut at the back only; a bare CR LF line thereby becomes empty, which is how onHeader sees the
// end of a head.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// "16 MB", "512 KB" or "100 bytes", in the binary units people read as these.
std::string describeSize(std::size_t bytes) {
  // Adding half a unit before dividing rounds to the nearest: 1536 bytes become (1536 + 512) /
  // 1024 = 2 KB.
  constexpr std::size_t kilo = 1024;
  if (bytes >= kilo * kilo)
    return std::to_string((bytes + kilo * kilo / 2) / (kilo * kilo)) + " MB";
  if (bytes >= kilo) return std::to_string((bytes + kilo / 2) / kilo) + " KB";
  return std::to_string(bytes) + " bytes";
}

HTTPError tooLarge(std::size_t cap) {
  return HTTPError(HTTPError::Kind::tooLarge,
                   "The server’s answer is larger than " + describeSize(cap) + ".");
}

HTTPError cancelledError() {
  return HTTPError(HTTPError::Kind::cancelled, "The request was cancelled.");
}

// Turns libcurl's result into a kind callers can branch on and a sentence for the user. `cap`
// matters only for the size error, whose text names the limit. Reasons a callback found itself do
// not come through here; they travel in HTTPTransfer::failure.
HTTPError errorFor(CURLcode code, std::size_t cap) {
  using Kind = HTTPError::Kind;
  switch (code) {
  case CURLE_UNSUPPORTED_PROTOCOL:
    return HTTPError(Kind::invalidRequest, "Only http and https addresses can be requested.");
  case CURLE_URL_MALFORMAT:
    return HTTPError(Kind::invalidRequest, "The address is not valid.");
  case CURLE_COULDNT_RESOLVE_HOST:
    return HTTPError(Kind::cannotConnect, "Couldn’t find the server.");
  case CURLE_COULDNT_RESOLVE_PROXY:
    return HTTPError(Kind::cannotConnect, "Couldn’t find the proxy server.");
  case CURLE_COULDNT_CONNECT:
    return HTTPError(Kind::cannotConnect, "Couldn’t connect to the server.");
  case CURLE_OPERATION_TIMEDOUT:
    // No total or low-speed limit is set, so only the connect timeout ends up here.
    return HTTPError(Kind::timedOut, "Couldn’t connect to the server in time.");
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
  case CURLE_SSL_ENGINE_INITFAILED:
  case CURLE_SSL_CRL_BADFILE:
    return HTTPError(Kind::cannotConnect, "Couldn’t make a secure connection to the server.");
  // libcurl's own size check, switched on by CURLOPT_MAXFILESIZE_LARGE in begin. onBody counts the
  // bytes as well, which covers answers that do not announce their length.
  case CURLE_FILESIZE_EXCEEDED:
    return tooLarge(cap);
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_PARTIAL_FILE:
  case CURLE_GOT_NOTHING:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
  case CURLE_HTTP3:
    return HTTPError(Kind::connectionLost, "The connection to the server was lost.");
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_BAD_CONTENT_ENCODING:
    return HTTPError(Kind::failed, "The server’s answer could not be read.");
  default:
    return HTTPError(Kind::failed,
                     std::string("The request failed: ") + curl_easy_strerror(code) + ".");
  }
}

// When the initialisation throws, call_once leaves the flag unset, so the next client tries again.
void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw AppError("The network library could not start.");
    }
  });
}

// An absolute http(s) address resolved from `reference` against `base`.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  // Setting a second URL on a handle that already holds one resolves it relative to the first: the
  // path "/a/b" with the reference "c" gives "/a/c". A reference that is itself absolute replaces
  // the base.
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<std::string> result;
  char* text = nullptr;
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      // Spaces and other bytes a server should have encoded are encoded, as browsers do.
      curl_url_set(url, CURLUPART_URL, reference.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE) ==
          CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    result = text;
  }
  // Reached on success and failure alike; `text` is still null when an earlier step failed, which
  // curl_free accepts.
  curl_free(text);
  curl_url_cleanup(url);
  return result;
}

// Two origins are equal when scheme, host and port all match, so the scheme and host must be
// stored in lower case and the port filled in.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const Origin&) const = default;
};

// Gives nothing for an address that does not parse, has no host or uses a scheme other than http
// and https. redirectedRequest relies on this to turn down redirects to other schemes.
std::optional<Origin> originOf(std::string_view address) {
  const auto parts = parseURL(address);
  if (!parts || !parts->host) return std::nullopt;
  Origin origin{lowered(parts->scheme), lowered(*parts->host), 0};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  // The default port is written out so that an https address with ":443" and one without a port
  // compare equal.
  origin.port = parts->port.value_or(origin.scheme == "https" ? 443 : 80);
  return origin;
}

// Other 3xx answers, such as 304, are ordinary answers and go to the caller.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads exactly `count` digits and leaves `out` alone on failure. The callers ask for at most
// four, so the int cannot overflow.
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

// `count` keeps the search within the real names: the weekday table is padded with empty strings,
// which an empty word would otherwise match.
std::optional<int> nameIndex(std::string_view word, const std::array<std::string_view, 12>& names,
                             std::size_t count) {
  std::string lower = asciiLowercased(word);
  for (std::size_t i = 0; i < count; ++i) {
    if (lower == names[i]) return static_cast<int>(i);
  }
  return std::nullopt;
}

// For weekdays only membership counts, since fixedHTTPDate drops the index. The index into the
// months is used, so their order matters.
constexpr std::array<std::string_view, 12> weekdays{"mon", "tue", "wed", "thu", "fri", "sat",
                                                    "sun", "",    "",    "",    "",    ""};
constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end: January and February
  // belong to the year before. For 1970-01-01 this gives y = 1969, era 4, year of era 369, day of
  // year 306 and day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Integer division rounds toward zero; taking 399 off a negative year first makes it round down,
  // so the year of the era stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// 2000 is a leap year, 1900 is not.
bool leapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The zone's offset east of UTC in seconds: GMT, UTC, UT, the North American zone names, or
// "GMT" with a signed hours[:minutes] offset.
std::optional<int> zoneOffset(std::string_view zone) {
  // These names are matched exactly, in upper case.
  static constexpr std::pair<std::string_view, int> named[] = {
      {"GMT", 0},         {"UTC", 0},         {"UT", 0},          {"Z", 0},
      {"EST", -5 * 3600}, {"EDT", -4 * 3600}, {"CST", -6 * 3600}, {"CDT", -5 * 3600},
      {"MST", -7 * 3600}, {"MDT", -6 * 3600}, {"PST", -8 * 3600}, {"PDT", -7 * 3600},
  };
  for (const auto& [text, offset] : named) {
    if (zone == text) return offset;
  }
  // "GMT+5:30" gives 5 * 3600 + 30 * 60 = 19800 and "GMT-0800" gives -28800. A prefix followed by
  // anything else is refused, not read as plain GMT.
  for (std::string_view prefix : {"GMT", "UTC"}) {
    if (!zone.starts_with(prefix)) continue;
    std::string_view rest = zone.substr(prefix.size());
    if (rest.size() < 2 || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
    const int sign = rest[0] == '-' ? -1 : 1;
    rest.remove_prefix(1);
    int hours = 0, minutes = 0;
    // Two digits are taken for the hour whenever the second character is a digit, so "530" is read
    // as hour 53 with a stray "0" and refused; a one-digit hour needs the colon before its
    // minutes.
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
std::optional<Date> fixedHTTPDate(std::string_view text) {
  // Once the length and the separators are known to fit, the fixed positions below can be read
  // without further bounds checks. The zone takes whatever follows position 26, so longer ones fit
  // too.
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
  // `*month` counts from zero, so 1 is February: 29 February passes in 2024 and fails in 2023.
  const int longest = monthDays[*month] + (*month == 1 && leapYear(year) ? 1 : 0);
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute, so
  // 23:59:60 equals midnight of the next day.
  if (day < 1 || day > longest || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  auto offset = zoneOffset(text.substr(26));
  if (!offset) return std::nullopt;
  const std::int64_t days =
      daysFromCivil(year, static_cast<unsigned>(*month + 1), static_cast<unsigned>(day));
  // The offset is east of UTC and is therefore subtracted: 12:00:00 EST, at -18000 seconds,
  // becomes 17:00:00 UTC.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - *offset;
  return Date::fromUnix(static_cast<double>(seconds));
}

} // namespace

// When a header occurs more than once, the first one counts.
std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

// A relative Location is resolved against the address that gave this answer, which after a
// redirect is not the one first asked for. An empty header counts as none.
std::optional<std::string> HTTPResponse::location() const {
  const auto value = header("Location");
  if (!value || value->empty()) return std::nullopt;
  return resolveURL(url, *value);
}

// Two addresses that do not parse are not the same origin, even when their texts are equal.
bool sameOrigin(std::string_view a, std::string_view b) {
  const auto first = originOf(a);
  const auto second = originOf(b);
  return first && second && *first == *second;
}

// Decides whether an answer is followed and builds the request for it. Without a result the answer
// itself, redirect status and all, goes to the caller. The next request starts as a copy, so
// limits, timeouts and the cancellation token carry over.
std::optional<HTTPRequest> redirectedRequest(const HTTPRequest& request,
                                             const HTTPResponse& response, RedirectRule rule) {
  if (rule == RedirectRule::report || !isRedirect(response.status)) return std::nullopt;
  const auto target = response.location();
  if (!target) return std::nullopt;
  const auto from = originOf(response.url);
  const auto to = originOf(*target);
  if (!from || !to) return std::nullopt;

  HTTPRequest next = request;
  next.url = *target;
  // A 303 turns every method but HEAD into GET, and 301 and 302 do so for POST alone; a PUT
  // answered with 302 stays a PUT with its body. 307 and 308 keep method and body in all cases.
  const bool toGet =
      (response.status == 303 && request.method != "HEAD") ||
      ((response.status == 301 || response.status == 302) && request.method == "POST");
  if (toGet) {
    next.method = "GET";
    next.body.clear();
    next.form.clear();
    // These headers describe the body that was just removed.
    std::erase_if(next.headers, [](const auto& header) {
      return equalsIgnoringCase(header.first, "Content-Type") ||
             equalsIgnoringCase(header.first, "Content-Length");
    });
  }
  const bool same = *from == *to;
  // Under this rule a changed method stops the redirect as well: a POST answered with 303 is
  // reported even when the target has the same origin.
  if (rule == RedirectRule::sameOrigin && (!same || next.method != request.method)) {
    return std::nullopt;
  }
  // A request made over https is not repeated in the clear, whichever rule applies.
  if (from->scheme == "https" && to->scheme == "http") return std::nullopt;
  if (!same) {
    // Credentials were meant for the first origin. Scheme and port are part of it, so a move from
    // http to https on the same host drops them too.
    std::erase_if(next.headers, [](const auto& header) {
      return equalsIgnoringCase(header.first, "Authorization") ||
             equalsIgnoringCase(header.first, "Proxy-Authorization") ||
             equalsIgnoringCase(header.first, "Cookie");
    });
  }
  return next;
}

std::optional<Date> parseHTTPDate(std::string_view text) {
  // The copy gives curl_getdate the terminating null it needs, which a view does not promise.
  const std::string value(trimmed(text));
  if (value.empty()) return std::nullopt;
  // The form servers send today is read strictly, calendar and zone checked; curl reads the two
  // obsolete forms, which have no comma after a three-letter day.
  if (value.size() > 3 && value[3] == ',') return fixedHTTPDate(value);
  const time_t seconds = curl_getdate(value.c_str(), nullptr);
  // curl_getdate reports a text it cannot read as -1.
  if (seconds == -1) return std::nullopt;
  return Date::fromUnix(static_cast<double>(seconds));
}

// Accepts both forms of Retry-After: "120" means two minutes after `now`, and an HTTP date stands
// for itself.
std::optional<Date> retryAfterDate(std::string_view value, Date now) {
  const std::string_view text = trimmed(value);
  if (text.empty()) return std::nullopt;
  if (const std::optional<double> seconds = nonNegativeDecimal(text)) {
    const Date when = now.adding(*seconds);
    // A huge number of seconds could push the sum to infinity, which is no usable date.
    if (std::isfinite(when.sinceReferenceDate)) return when;
    return std::nullopt;
  }
  // A number that overflows, is not finite or is negative says nothing usable; it is never read
  // as a date instead. Every HTTP date begins with the day's name.
  const char first = lowerASCII(text.front());
  if (first < 'a' || first > 'z') return std::nullopt;
  return parseHTTPDate(text);
}

namespace detail {

// One request's life. The caller's side (handlers and delivery) is guarded by `mutex`; the curl
// side belongs to the I/O thread alone.
struct HTTPTransfer : std::enable_shared_from_this<HTTPTransfer> {
  // A buffer limit of zero is raised to one. With zero, onBody would find even an empty buffer
  // full and pause a transfer that no delivery would ever resume.
  HTTPTransfer(HTTPRequest request_, Scheduler& queue_, HTTPHandlers handlers_,
               std::weak_ptr<HTTPEngine> engine_)
      : queue(queue_), bufferLimit(std::max<std::size_t>(request_.bufferLimit, 1)),
        engine(std::move(engine_)), handlers(std::move(handlers_)), request(std::move(request_)) {}

  // Held by reference, so the queue must outlive the transfer's last post to it.
  Scheduler& queue;
  const std::size_t bufferLimit;
  // Weak, because the engine holds its transfers; a strong pointer back would keep the two alive
  // together.
  const std::weak_ptr<HTTPEngine> engine;

  mutable std::mutex mutex;
  HTTPHandlers handlers; // dropped at the end or on cancel, never while one of them runs
  bool cancelled = false;
  bool ended = false;   // `done` has run
  // While this is set, `handlers` is in use without the lock, so whoever cancels must leave it in
  // place; run and deliver drop it afterwards.
  bool running = false; // a handler runs now
  bool deliveryPosted = false;
  bool paused = false; // waiting for the queue to take the buffer
  std::string buffer;  // body bytes waiting for the queue
  std::string spare;   // storage the last delivery gave back

  // The I/O thread's side.
  HTTPRequest request;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_mime* mime = nullptr;
  HTTPResponse head;
  bool headComplete = false;
  std::optional<HTTPRequest> next; // the redirect being followed once this answer ends
  // Counts over the whole request; begin does not reset it.
  int redirects = 0;
  // Counts for one answer; begin sets it back to zero for each redirect.
  std::size_t received = 0;
  std::optional<HTTPError> failure; // why a callback stopped the transfer
  char errorBuffer[CURL_ERROR_SIZE] = {};
  SteadyTime lastActivity;
  SteadyTime began; // when the caller's request started, before any redirect
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  // The I/O thread's own note that libcurl is paused, which suspends the idle limit. `paused` is
  // the shared one, by which deliver learns that it must ask for more.
  bool ioPaused = false;

  // Posts `work` to the queue unless cancelled. `last` marks the work that ends the transfer.
  template <class Work> void post(Work work, bool last = false) {
    // The lock is held across the queue's post, so the queue must neither run nor drop the work
    // inside that call: both paths lock this mutex again.
    std::lock_guard lock(mutex);
    if (cancelled) return;
    // The shared pointer gives all copies of the queued function one Posted, so the transfer is
    // abandoned only when the last copy goes unrun.
    queue.post([posted = std::make_shared<Posted>(shared_from_this()), work = std::move(work),
                last]() mutable {
      // Set before the work starts, so that the destructor does not take work that ran for work
      // that was dropped.
      posted->ran = true;
      posted->transfer->run(work, last);
    });
  }

  // One piece of work on the queue. Should the queue drop it unrun (a queue destroyed with work
  // pending), the transfer is abandoned: its handlers, and whatever they own (a caller's hold on
  // this very transfer, say), go with the work instead of outliving it.
  struct Posted {
    explicit Posted(std::shared_ptr<HTTPTransfer> t) : transfer(std::move(t)) {}
    Posted(const Posted&) = delete;
    Posted& operator=(const Posted&) = delete;
    ~Posted() {
      if (!ran) transfer->abandon();
    }
    std::shared_ptr<HTTPTransfer> transfer;
    bool ran = false;
  };

  void abandon() {
    HTTPHandlers dropped;
    std::lock_guard lock(mutex);
    cancelled = true;
    if (!running) dropped = std::move(handlers);
    // `dropped` dies after the lock is released: it is declared before the guard.
  }

  // Runs one handler call with the lock released, so the handler may cancel its own transfer or
  // ask for its state.
  template <class Work> void run(Work& work, bool last) {
    {
      std::lock_guard lock(mutex);
      // Checked again because a cancel may have come between the post and now.
      if (cancelled || ended) return;
      running = true;
    }
    work(handlers);
    HTTPHandlers dropped;
    {
      std::lock_guard lock(mutex);
      running = false;
      // Set after `done` has returned, so the transfer still counts as active while `done` runs.
      if (last) ended = true;
      if (cancelled || ended) dropped = std::move(handlers);
    }
    // `dropped` dies here, outside the lock: its captures may cancel this very transfer.
  }

  void deliver();
  void touch() { lastActivity = std::chrono::steady_clock::now(); }
  bool tokenCancelled() const {
    return request.cancellation && request.cancellation->isCancelled();
  }
  void postHead() {
    // The head is copied because the handler reads it on the queue while the I/O thread keeps
    // using its own.
    post([head = head](HTTPHandlers& h) {
      if (h.response) h.response(head);
    });
  }
};

// Owns the curl multi handle and the thread that drives it. Other threads do no more than queue a
// command and wake the loop; everything done to an easy handle happens on the engine's thread,
// which is why that side needs no lock.
class HTTPEngine {
 public:
  HTTPEngine() : multi_(curl_multi_init()) {
    if (!multi_) throw AppError("The network library could not start.");
  }
  // stop must have come first: it takes the easy handles off the multi handle and joins the
  // thread, and destroying a thread still joinable ends the program.
  ~HTTPEngine() { curl_multi_cleanup(multi_); }

  void startThread() {
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "quorl-http");
  }
  // Waits for the thread to end, so it must not be called on that thread.
  void stop() {
    command({}, Command::stop);
    if (thread_.joinable()) thread_.join();
  }
  void add(std::shared_ptr<HTTPTransfer> transfer) { command(std::move(transfer), Command::add); }
  void cancel(std::shared_ptr<HTTPTransfer> transfer) {
    command(std::move(transfer), Command::cancel);
  }
  void resume(std::shared_ptr<HTTPTransfer> transfer) {
    command(std::move(transfer), Command::resume);
  }

 private:
  enum class Command { add, cancel, resume, stop };

  void command(std::shared_ptr<HTTPTransfer> transfer, Command kind) {
    {
      std::lock_guard lock(mutex_);
      // Stopping is a flag and not a queued command, so the loop leaves before it handles anything
      // still waiting; shutDown deals with the rest.
      if (kind == Command::stop) {
        stopping_ = true;
      } else {
        commands_.emplace_back(std::move(transfer), kind);
      }
    }
    // libcurl allows this call from any thread. A wake-up sent while the loop is not polling makes
    // its next poll return at once, so no command is left lying.
    curl_multi_wakeup(multi_);
  }

  void run();
  void begin(const std::shared_ptr<HTTPTransfer>& transfer);
  void release(HTTPTransfer& transfer);
  void finish(const std::shared_ptr<HTTPTransfer>& transfer, std::optional<HTTPError> error);
  void completed(CURL* easy, CURLcode code);
  std::chrono::milliseconds checkTimers();
  void shutDown();

  CURLM* multi_;
  std::thread thread_;
  std::mutex mutex_;
  // The shared pointers keep a transfer alive until its command has been handled, even when the
  // caller has let go of it.
  std::vector<std::pair<std::shared_ptr<HTTPTransfer>, Command>> commands_;
  bool stopping_ = false;
  // The I/O thread's own.
  std::unordered_set<std::shared_ptr<HTTPTransfer>> active_;
};

namespace {

// libcurl calls this once for each header line, the blank one that ends a head included. Returning
// anything but the full length would abort the transfer, so lines that are of no use are still
// accepted.
std::size_t onHeader(char* bytes, std::size_t size, std::size_t count, void* context) {
  auto& t = *static_cast<HTTPTransfer*>(context);
  const std::size_t length = size * count;
  t.touch();
  if (t.headComplete) return length; // trailers after a chunked body
  const std::string_view line = trimmed(std::string_view(bytes, length));
  if (line.starts_with("HTTP/")) {
    // A status line starts each answer, interim ones (1xx) included.
    t.head.headers.clear();
    return length;
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // The head of an interim answer ends here too; its headers are thrown away and the final
    // answer is awaited.
    if (status < 200) {
      t.head.headers.clear();
      return length;
    }
    t.head.status = static_cast<int>(status);
    char* url = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
    t.head.url = url ? url : t.request.url;
    t.headComplete = true;
    // The redirect is decided before the head is posted, so the caller's response handler does not
    // see answers that are followed.
    t.next = redirectedRequest(t.request, t.head, t.request.redirects);
    if (!t.next) t.postHead();
    return length;
  }
  const std::string_view raw(bytes, length);
  // Tested on the raw bytes, since `line` has already lost its leading blanks. They cannot be
  // empty here because `line` is not.
  if ((raw.front() == ' ' || raw.front() == '\t') && !t.head.headers.empty()) {
    // An obsolete folded line continues the previous header's value.
    auto& value = t.head.headers.back().second;
    value += ' ';
    value += line;
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  t.head.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                              std::string(trimmed(line.substr(colon + 1))));
  return length;
}

// Takes the next piece of body. The full length accepts it, a shorter count aborts the transfer,
// and the pause value leaves the bytes with libcurl.
std::size_t onBody(char* bytes, std::size_t size, std::size_t count, void* context) {
  auto& t = *static_cast<HTTPTransfer*>(context);
  const std::size_t length = size * count;
  t.touch();
  if (t.tokenCancelled()) {
    t.failure = cancelledError();
    return 0;
  }
  // Compares with the room left instead of adding, which could overflow: with a cap of 100 and 90
  // received, a piece of 20 exceeds the remaining 10.
  if (length > t.request.maxResponseBytes - std::min(t.received, t.request.maxResponseBytes)) {
    t.failure = tooLarge(t.request.maxResponseBytes);
    return 0;
  }
  if (t.next) { // the body of a redirect being followed says nothing
    t.received += length;
    return length;
  }
  // Makes sure a response is posted before any data. This comes before the lock below because
  // postHead takes the same mutex.
  if (!t.headComplete) {
    t.headComplete = true;
    t.postHead();
  }
  std::lock_guard lock(t.mutex);
  if (t.cancelled) return 0;
  // The test looks at what is already held, so one piece may carry the buffer past its limit; with
  // a limit of 100 and 99 bytes waiting, the next piece is still taken whole. A refused piece is
  // not added to `received`, since it comes again.
  if (t.buffer.size() >= t.bufferLimit) {
    // libcurl keeps these bytes and hands them over again once resumed.
    t.paused = true;
    t.ioPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t.received += length;
  t.buffer.append(bytes, length);
  // One delivery is pending at a time; pieces that arrive before it runs join the same buffer. The
  // work is posted directly because post would lock the mutex already held here.
  if (!t.deliveryPosted) {
    t.deliveryPosted = true;
    t.queue.post([posted = std::make_shared<HTTPTransfer::Posted>(t.shared_from_this())] {
      posted->ran = true;
      posted->transfer->deliver();
    });
  }
  return length;
}

// libcurl also calls this while nothing moves, so only changed counts are taken as activity.
// Uploaded bytes count too, which keeps a long upload from looking idle. A non-zero result aborts
// the transfer.
int onProgress(void* context, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<HTTPTransfer*>(context);
  if (down != t.lastDown || up != t.lastUp) {
    t.lastDown = down;
    t.lastUp = up;
    t.touch();
  }
  if (t.tokenCancelled()) {
    t.failure = cancelledError();
    return 1;
  }
  return 0;
}

// curl_easy_setopt is variadic and converts nothing, so each value must already have the type its
// option expects: long for numbers and switches, curl_off_t for the large sizes.
void set(CURL* easy, CURLoption option, auto value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
    throw HTTPError(HTTPError::Kind::invalidRequest, "The request could not be prepared.");
  }
}

} // namespace

// Hands the waiting bytes to the data handler. The buffer is swapped out under the lock, so the
// I/O thread can go on filling while the handler works, and the storage is used again for later
// pieces.
void HTTPTransfer::deliver() {
  std::string chunk;
  {
    std::lock_guard lock(mutex);
    // Cleared before the bytes are taken, so a piece that arrives while the handler runs posts a
    // delivery of its own.
    deliveryPosted = false;
    if (cancelled || ended) return;
    chunk.swap(buffer);
    buffer.swap(spare);
    running = true;
  }
  // Runs without the lock; `running` keeps a cancel from taking the handlers away meanwhile.
  if (handlers.data) handlers.data(chunk);
  HTTPHandlers dropped;
  bool resume = false;
  {
    std::lock_guard lock(mutex);
    running = false;
    chunk.clear();
    // Clearing keeps the capacity, so the larger of the two storages is kept for the next round.
    if (spare.capacity() < chunk.capacity()) spare.swap(chunk);
    if (cancelled) {
      dropped = std::move(handlers);
    } else if (paused && buffer.size() < bufferLimit) {
      // If the I/O thread filled the buffer again meanwhile, `paused` stays set and the delivery
      // already posted for those bytes resumes the transfer.
      paused = false;
      resume = true;
    }
  }
  if (resume) {
    // Done after the lock is released. When the engine is gone there is nothing left to resume.
    if (const auto owner = engine.lock()) owner->resume(shared_from_this());
  }
}

// Starts one exchange, either the first or a redirect's. It resets what belongs to a single answer
// and keeps `redirects` and `began`, which span the whole request. Errors do not leave it as
// exceptions; they reach the caller through `done`.
void HTTPEngine::begin(const std::shared_ptr<HTTPTransfer>& transfer) {
  auto& t = *transfer;
  const HTTPRequest& r = t.request;
  t.head = HTTPResponse{};
  t.headComplete = false;
  t.next.reset();
  t.received = 0;
  t.lastDown = t.lastUp = 0;
  t.ioPaused = false;
  t.touch();
  try {
    t.easy = curl_easy_init();
    if (!t.easy) throw HTTPError(HTTPError::Kind::failed, "The request could not be prepared.");
    // libcurl does not follow redirects itself, because redirectedRequest decides each one. Only
    // the connect timeout is given to it; checkTimers keeps the idle and total limits.
    CURL* e = t.easy;
    set(e, CURLOPT_PRIVATE, &t);
    t.errorBuffer[0] = '\0';
    set(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    set(e, CURLOPT_URL, r.url.c_str());
    set(e, CURLOPT_PROTOCOLS_STR, "http,https");
    set(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(e, CURLOPT_FOLLOWLOCATION, 0L);
    set(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    set(e, CURLOPT_NOSIGNAL, 1L);
    set(e, CURLOPT_ACCEPT_ENCODING, "");
    set(e, CURLOPT_TCP_KEEPALIVE, 1L);
    set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(e, CURLOPT_USERAGENT, "Quorl");
    set(e, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::max<std::int64_t>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(r.connectTimeout).count())));
    set(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxResponseBytes));
    set(e, CURLOPT_HEADERFUNCTION, onHeader);
    set(e, CURLOPT_HEADERDATA, &t);
    set(e, CURLOPT_WRITEFUNCTION, onBody);
    set(e, CURLOPT_WRITEDATA, &t);
    set(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    set(e, CURLOPT_XFERINFODATA, &t);
    set(e, CURLOPT_NOPROGRESS, 0L);

    // libcurl would wait up to a second for "100 Continue" before a large body; ask it not to.
    t.headerList = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : r.headers) {
      // "Name;" is how libcurl sends a header whose value is empty.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      // A line break would end this header and let the rest of its value pass as another one.
      if (line.find_first_of("\r\n") != std::string::npos) {
        throw HTTPError(HTTPError::Kind::invalidRequest,
                        "A request header holds a line break, so it was not sent.");
      }
      // On failure the old list stays valid, so `headerList` is replaced only by a list that was
      // really made, and release can free it either way.
      curl_slist* grown = curl_slist_append(t.headerList, line.c_str());
      if (!grown) throw HTTPError(HTTPError::Kind::failed, "The request could not be prepared.");
      t.headerList = grown;
    }
    set(e, CURLOPT_HTTPHEADER, t.headerList);

    // A form takes precedence over `body`. libcurl copies the parts, and passing the size lets
    // their data hold null bytes.
    if (!r.form.empty()) {
      t.mime = curl_mime_init(e);
      for (const FormPart& part : r.form) {
        curl_mimepart* field = curl_mime_addpart(t.mime);
        curl_mime_name(field, part.name.c_str());
        curl_mime_data(field, part.data.data(), part.data.size());
        if (part.filename) curl_mime_filename(field, part.filename->c_str());
        if (part.contentType) curl_mime_type(field, part.contentType->c_str());
      }
      set(e, CURLOPT_MIMEPOST, t.mime);
      if (r.method != "POST") set(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else if (r.method == "HEAD") {
      set(e, CURLOPT_NOBODY, 1L);
    } else if (r.method == "GET" && r.body.empty()) {
      set(e, CURLOPT_HTTPGET, 1L);
    } else {
      set(e, CURLOPT_POSTFIELDS, r.body.data());
      set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      // The options above make libcurl send a POST; this changes just the method's name, so a PUT
      // or DELETE goes out with the same body handling.
      if (r.method != "POST") set(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
      throw HTTPError(HTTPError::Kind::failed, "The request could not be started.");
    }
    // Comes last, so a transfer whose preparation threw is not in the set.
    active_.insert(transfer);
  } catch (const HTTPError& error) {
    // Frees whatever was made before the throw. The error is posted from here because the transfer
    // did not become active.
    release(t);
    t.post(
        [error](HTTPHandlers& h) {
          if (h.done) h.done(error);
        },
        true);
  }
}

// Can be called again or before anything was made, since the pointers are null then. The easy
// handle goes first because it refers to the form and the header list.
void HTTPEngine::release(HTTPTransfer& t) {
  if (t.easy) {
    curl_multi_remove_handle(multi_, t.easy);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
  }
  curl_mime_free(t.mime);
  t.mime = nullptr;
  curl_slist_free_all(t.headerList);
  t.headerList = nullptr;
}

void HTTPEngine::finish(const std::shared_ptr<HTTPTransfer>& transfer,
                        std::optional<HTTPError> error) {
  release(*transfer);
  // `transfer` must not refer to the set's own element: this erase would destroy it while the next
  // statement still needs it. Both callers pass a pointer they hold themselves.
  active_.erase(transfer);
  // Bytes still in the buffer have a delivery posted earlier, so a queue that runs its work in
  // order gives them to the caller before `done`.
  transfer->post(
      [error = std::move(error)](HTTPHandlers& h) {
        if (h.done) h.done(error);
      },
      true);
}

void HTTPEngine::completed(CURL* easy, CURLcode code) {
  HTTPTransfer* raw = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
  if (!raw) return;
  const std::shared_ptr<HTTPTransfer> transfer = raw->shared_from_this();
  if (!active_.contains(transfer)) return;
  auto& t = *transfer;
  // Looked at first, because for a stop made by a callback libcurl's code says no more than that a
  // callback stopped it.
  if (t.failure) return finish(transfer, std::move(t.failure));
  if (code != CURLE_OK) {
    HTTPError error = errorFor(code, t.request.maxResponseBytes);
    // The error buffer holds the more precise text, when libcurl wrote one.
    error.setDetail(t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(code));
    return finish(transfer, std::move(error));
  }
  if (t.next) {
    // Ten redirects are followed; the eleventh ends the request.
    if (++t.redirects > kMostRedirects) {
      return finish(transfer, HTTPError(HTTPError::Kind::failed,
                                        "The server redirected the request too many times."));
    }
    // Must come before the request is replaced: libcurl does not copy the body given as
    // CURLOPT_POSTFIELDS, so the handle still points into the old one.
    release(t);
    active_.erase(transfer);
    t.request = std::move(*t.next);
    return begin(transfer);
  }
  if (!t.headComplete) {
    return finish(transfer,
                  HTTPError(HTTPError::Kind::failed, "The server’s answer could not be read."));
  }
  finish(transfer, std::nullopt);
}

// Ends the transfers that were cancelled or ran out of time and returns how long the loop may
// sleep before the next limit is due.
std::chrono::milliseconds HTTPEngine::checkTimers() {
  const SteadyTime now = std::chrono::steady_clock::now();
  std::chrono::nanoseconds wait = std::chrono::hours(1);
  // Collected first and finished after the loop, because finish erases from the set being walked.
  std::vector<std::pair<std::shared_ptr<HTTPTransfer>, HTTPError>> ended;
  for (const auto& transfer : active_) {
    const auto& t = *transfer;
    if (t.tokenCancelled()) {
      ended.emplace_back(transfer, cancelledError());
      continue;
    }
    // A token cannot wake the loop, so it has to be looked at again shortly.
    if (t.request.cancellation) wait = std::min<std::chrono::nanoseconds>(wait, kTokenInterval);
    if (t.request.totalTimeout) {
      // Counted from the start of the caller's request, so redirects share one allowance.
      const auto left = t.began + *t.request.totalTimeout - now;
      if (left <= std::chrono::nanoseconds::zero()) {
        ended.emplace_back(
            transfer, HTTPError(HTTPError::Kind::timedOut, "The server took too long to answer."));
        continue;
      }
      wait = std::min<std::chrono::nanoseconds>(wait, left);
    }
    // A transfer paused for the queue is not idle: the wait is ours, not the server's.
    if (t.ioPaused) continue;
    // With an idle limit of 60 seconds and the last byte 45 seconds ago, 15 seconds are left.
    const auto left = t.lastActivity + t.request.idleTimeout - now;
    if (left <= std::chrono::nanoseconds::zero()) {
      ended.emplace_back(transfer,
                         HTTPError(HTTPError::Kind::timedOut, "The server stopped answering."));
    } else {
      wait = std::min<std::chrono::nanoseconds>(wait, left);
    }
  }
  for (auto& [transfer, error] : ended) finish(transfer, std::move(error));
  // Rounded up: cutting 0.4 ms down to zero would make the loop spin until the limit is reached.
  return std::chrono::ceil<std::chrono::milliseconds>(wait);
}

// Each round handles the commands, lets libcurl work, finishes what has ended, checks the limits
// and then sleeps until a socket, a timer or a new command needs it.
void HTTPEngine::run() {
  std::vector<std::pair<std::shared_ptr<HTTPTransfer>, Command>> commands;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      // Swapped out so that the lock is not held while the commands are carried out and callers
      // can queue more.
      commands.swap(commands_);
    }
    for (auto& [transfer, kind] : commands) {
      switch (kind) {
      case Command::add:
        // Set here and not in begin, which also runs for redirects and would restart the total
        // limit.
        transfer->began = std::chrono::steady_clock::now();
        begin(transfer);
        break;
      case Command::cancel:
        // A transfer that has already ended is no longer in the set, and the command does nothing.
        // `done` is not called for a cancelled one.
        if (active_.erase(transfer) > 0) release(*transfer);
        break;
      case Command::resume:
        if (active_.contains(transfer) && transfer->ioPaused) {
          // Cleared before libcurl is resumed, because curl_easy_pause may call onBody at once
          // with the bytes it kept, and that may pause the transfer again.
          transfer->ioPaused = false;
          // The time spent paused does not count as the server's silence.
          transfer->touch();
          curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
        }
        break;
      case Command::stop:
        break;
      }
    }
    commands.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      // The handle and the code are passed by value, since the message is no longer valid once
      // completed takes the handle off.
      if (message->msg == CURLMSG_DONE) completed(message->easy_handle, message->data.result);
    }
    std::chrono::milliseconds wait = checkTimers();
    long curlWait = -1;
    curl_multi_timeout(multi_, &curlWait);
    // -1 means that libcurl has no timer of its own. Work it has for a redirect just begun by
    // completed also shortens the sleep here.
    if (curlWait >= 0) wait = std::min(wait, std::chrono::milliseconds(curlWait));
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  shutDown();
}

// Drops all transfers without calling `done`. A caller that must learn of it has to notice its
// handlers being destroyed, as fetchAndWait does.
void HTTPEngine::shutDown() {
  {
    // Transfers asked for too late never start.
    std::lock_guard lock(mutex_);
    for (auto& [transfer, kind] : commands_) {
      // Put with the active ones so that the loop below drops their handlers too; they have no
      // handle yet, and release finds nothing to free.
      if (kind == Command::add) active_.insert(std::move(transfer));
    }
    commands_.clear();
  }
  for (const auto& transfer : active_) {
    HTTPHandlers dropped;
    {
      std::lock_guard lock(transfer->mutex);
      transfer->cancelled = true;
      if (!transfer->running) dropped = std::move(transfer->handlers);
    }
    release(*transfer);
  }
  active_.clear();
}

} // namespace detail

namespace {

// The waiting thread's own queue for one transfer: what the transfer posts runs on that thread,
// in order, while it waits.
class WaitingQueue final : public Scheduler {
 public:
  void post(std::function<void()> work) override {
    // The clock's zero point lies before every other due time, so posted work runs ahead of
    // delayed work, and the sequence number keeps it in order.
    schedule(SteadyTime{}, Cancellable(std::move(work)));
  }
  Cancellable after(Duration delay, std::function<void()> work) override {
    Cancellable cancellable(std::move(work));
    schedule(std::chrono::steady_clock::now() + delay, cancellable);
    return cancellable;
  }
  // There is no second thread here, so background work takes its turn on the waiting one.
  void background(std::function<void()> work) override { post(std::move(work)); }
  Instant now() const override { return SteadyClock().now(); }

  // Runs work as it falls due until `finished` returns true after a piece of work.
  void runUntil(const std::function<bool()>& finished) {
    // Tested before the first wait and after each piece of work, not while waiting. A change made
    // on another thread must therefore be followed by a post to be seen.
    while (!finished()) {
      Cancellable next;
      {
        std::unique_lock lock(mutex_);
        // Looks at the front again after each wake-up, since work due earlier may have been added
        // or the wake-up may have had no cause.
        for (;;) {
          if (!work_.empty() && work_.begin()->first.first <= std::chrono::steady_clock::now())
            break;
          if (work_.empty()) {
            ready_.wait(lock);
          } else {
            ready_.wait_until(lock, work_.begin()->first.first);
          }
        }
        // Taken out under the lock but run after it is released, because the work may post to this
        // queue itself.
        next = std::move(work_.begin()->second);
        work_.erase(work_.begin());
      }
      next.run();
    }
  }

 private:
  void schedule(SteadyTime due, Cancellable work) {
    {
      std::lock_guard lock(mutex_);
      work_.emplace(std::make_pair(due, ++sequence_), std::move(work));
    }
    ready_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint64_t sequence_ = 0;
  std::map<std::pair<SteadyTime, std::uint64_t>, Cancellable> work_;
};

} // namespace

HTTPTask& HTTPTask::operator=(HTTPTask&& other) noexcept {
  // Without this test, moving a task onto itself would cancel it. Otherwise the request held so
  // far is cancelled before its place is taken.
  if (this != &other) {
    cancel();
    transfer_ = std::move(other.transfer_);
    engine_ = std::move(other.engine_);
  }
  return *this;
}

// Once this returns, no further handler starts, though one already running on another thread may
// still be finishing. Calling it again, or after the end, does nothing.
void HTTPTask::cancel() {
  if (!transfer_) return;
  // Declared outside the locked block, so the handlers die after the mutex is released; what they
  // captured may call back into this transfer.
  HTTPHandlers dropped;
  {
    std::lock_guard lock(transfer_->mutex);
    if (transfer_->cancelled || transfer_->ended) return;
    transfer_->cancelled = true;
    if (!transfer_->running) dropped = std::move(transfer_->handlers);
  }
  if (const auto engine = engine_.lock()) engine->cancel(transfer_);
}

bool HTTPTask::isActive() const {
  if (!transfer_) return false;
  std::lock_guard lock(transfer_->mutex);
  return !transfer_->cancelled && !transfer_->ended;
}

// Counts what waits for the queue, without the piece a handler is working on or bytes libcurl
// holds back during a pause.
std::size_t HTTPTask::bufferedBytes() const {
  if (!transfer_) return 0;
  std::lock_guard lock(transfer_->mutex);
  return transfer_->buffer.size();
}

HTTPClient::HTTPClient() {
  // Must precede the engine, whose constructor already calls into libcurl.
  initialiseCurl();
  engine_ = std::make_shared<detail::HTTPEngine>();
  engine_->startThread();
}

HTTPClient::~HTTPClient() {
  // Unfinished transfers lose their handlers here without a call to `done`.
  engine_->stop();
}

// Throws nothing for an invalid request; that error arrives through `done`. With a queue on
// another thread, handlers may run before the caller has the returned task.
HTTPTask HTTPClient::start(HTTPRequest request, Scheduler& queue, HTTPHandlers handlers) {
  auto transfer = std::make_shared<detail::HTTPTransfer>(std::move(request), queue,
                                                         std::move(handlers), engine_);
  engine_->add(transfer);
  return HTTPTask(std::move(transfer), engine_);
}

HTTPTask HTTPClient::fetch(HTTPRequest request, Scheduler& queue,
                           std::function<void(std::variant<HTTPReply, HTTPError>)> done) {
  // Shared by the three handlers without a lock, which relies on the queue running them one after
  // another.
  auto reply = std::make_shared<HTTPReply>();
  HTTPHandlers handlers;
  handlers.response = [reply](const HTTPResponse& response) { reply->response = response; };
  handlers.data = [reply](std::string_view bytes) { reply->body.append(bytes); };
  handlers.done = [reply, done = std::move(done)](const std::optional<HTTPError>& error) {
    if (error) {
      // The part of the body received before the error is discarded.
      done(*error);
    } else {
      done(std::move(*reply));
    }
  };
  return start(std::move(request), queue, std::move(handlers));
}

// Blocks the calling thread, which runs the handlers itself from its own queue, and returns the
// reply or throws the error. The wait ends with an outcome or when the handlers are dropped
// without one.
HTTPReply HTTPClient::fetchAndWait(HTTPRequest request) {
  // Shared with the handlers, which a client destroyed mid-request drops on its own thread after
  // this call may have returned.
  struct Wait {
    WaitingQueue queue;
    std::optional<std::variant<HTTPReply, HTTPError>> outcome;
    // Atomic because the handlers may die on the client's thread while this one reads it.
    std::atomic<bool> dropped = false;
  };
  // Dies with the handlers: when they go without an answer, the waiter stops waiting.
  struct Release {
    explicit Release(std::shared_ptr<Wait> w) : wait(std::move(w)) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    std::shared_ptr<Wait> wait;
    ~Release() {
      // Set before the empty work is posted: the post wakes the waiter, which then looks at the
      // flag.
      wait->dropped = true;
      wait->queue.post([] {});
    }
  };
  auto wait = std::make_shared<Wait>();
  auto release = std::make_shared<Release>(wait);
  HTTPTask task = fetch(std::move(request), wait->queue,
                        [wait, release](std::variant<HTTPReply, HTTPError> result) {
                          wait->outcome = std::move(result);
                        });
  // Leaves the handlers as the sole owners. With this reference still held, their end would go
  // unnoticed and the wait could last for ever.
  release.reset();
  wait->queue.runUntil([&wait] { return wait->outcome.has_value() || wait->dropped; });
  // The outcome decides, not `dropped`: after a normal answer the handlers are destroyed too, and
  // the flag may be set as well.
  if (!wait->outcome) throw cancelledError();
  if (auto* error = std::get_if<HTTPError>(&*wait->outcome)) throw std::move(*error);
  return std::get<HTTPReply>(std::move(*wait->outcome));
}

} // namespace quorl
