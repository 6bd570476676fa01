#pragma once

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorl {

// HTTP over libcurl. An HTTPClient owns one multi handle and the one thread that drives it; every
// transfer of that client runs there, and what it yields is posted to the Scheduler its caller
// names: the response head, then the body bytes in order as they arrive, then the end.
//
// Invariants kept here (HTTP.cpp):
// - Only http and https are spoken, with no cookies, no netrc and no redirect followed by libcurl
//   itself. A redirect is followed only by the request's RedirectRule (redirectedRequest), and an
//   Authorization header never travels to another origin.
// - A transfer fails when nothing moves for its idle timeout; unless its request sets a total
//   timeout, a long stream lives as long as bytes keep coming.
// - Every response body has a cap; a body past it fails the transfer.
// - At most about bufferLimit bytes wait for the caller's queue: past that the transfer pauses
//   until the queue catches up, so a slow queue costs no unbounded memory.
// - Once HTTPTask::cancel returns, no handler of that transfer runs and nothing more is posted.
// - Handlers never outlive the queue's work: when the queue drops a transfer's work unrun, the
//   transfer ends and its handlers are destroyed, so a handler may own the transfer's own task.

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of the header named `name` (compared without letter case).
std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name);

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> contentType;
};

// What the client does when a response is a redirect (301, 302, 303, 307 or 308 with Location).
enum class RedirectRule {
  report,     // hand the redirect to the caller like any response
  sameOrigin, // follow it when it keeps the scheme, host, port and method; report it otherwise
  anyOrigin,  // follow it unless it leaves https for http; credentials stay with their origin
};

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  HTTPHeaders headers;
  // Sent as it is; the caller names its type in headers. Ignored when `form` has parts.
  std::string body;
  // When not empty, the body is multipart/form-data with these parts.
  std::vector<FormPart> form;
  std::chrono::nanoseconds connectTimeout = std::chrono::seconds(30);
  // The transfer fails when no byte moves either way for this long (waiting for the answer too).
  std::chrono::nanoseconds idleTimeout = std::chrono::seconds(60);
  // When set, the transfer fails once this long has passed since it began, redirects included,
  // however steadily bytes come. For requests that must end, never for chat streams.
  std::optional<std::chrono::nanoseconds> totalTimeout;
  std::size_t maxResponseBytes = std::size_t{16} << 20;
  // Received bytes that may wait for the caller's queue before the transfer pauses.
  std::size_t bufferLimit = std::size_t{1} << 20;
  RedirectRule redirects = RedirectRule::report;
  // A caller's token: once cancelled, the transfer ends with a cancellation error at the next
  // byte, or within a tenth of a second while none arrives.
  std::optional<CancellationToken> cancellation;
};

struct HTTPResponse {
  int status = 0;
  // The address that answered: the request's, or the last one a followed redirect led to.
  std::string url;
  // In the order received, names and values as sent (values without surrounding blanks).
  HTTPHeaders headers;

  std::optional<std::string> header(std::string_view name) const {
    return headerValue(headers, name);
  }
  // The Location header resolved against `url`, when there is one that resolves.
  std::optional<std::string> location() const;
};

// A transfer that did not complete. The message is a finished sentence; kind tells a caller's own
// cancellation from a failure.
class HTTPError : public AppError {
 public:
  enum class Kind {
    cancelled,      // the request's CancellationToken was cancelled
    invalidRequest, // the address or request could not be used
    cannotConnect,  // no connection could be made (name lookup, refused, unreachable, TLS)
    timedOut,       // connecting took too long, the server went quiet for the idle timeout, or
                    // the request's total timeout passed
    tooLarge,       // the body passed the request's cap
    connectionLost, // the connection broke while the answer came
    failed,         // anything else
  };

  HTTPError(Kind kind, std::string message) : AppError(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }
  bool isCancellation() const { return kind_ == Kind::cancelled; }
  // libcurl's own words for a failed transfer ("Failed to connect to 127.0.0.1 port 9: Connection
  // refused"), when it gave any: for a caller that names the cause in its own sentence.
  const std::string& detail() const { return detail_; }
  void setDetail(std::string detail) { detail_ = std::move(detail); }

 private:
  Kind kind_;
  std::string detail_;
};

// Run on the caller's queue, in this order: `response` once, `data` for each run of body bytes,
// then `done` once with the error, or nullopt when the body ended properly. A failure before the
// head arrives calls `done` alone. Any of them may be empty.
struct HTTPHandlers {
  std::function<void(const HTTPResponse&)> response;
  std::function<void(std::string_view bytes)> data;
  std::function<void(const std::optional<HTTPError>& error)> done;
};

// A whole answer, as HTTPClient::fetch collects it.
struct HTTPReply {
  HTTPResponse response;
  std::string body;
};

namespace detail {
struct HTTPTransfer;
class HTTPEngine;
} // namespace detail

// One running transfer. Cancelling ends it at once; destroying the handle cancels too.
class HTTPTask {
 public:
  HTTPTask() = default;
  HTTPTask(HTTPTask&&) noexcept = default;
  HTTPTask& operator=(HTTPTask&& other) noexcept;
  HTTPTask(const HTTPTask&) = delete;
  HTTPTask& operator=(const HTTPTask&) = delete;
  ~HTTPTask() { cancel(); }

  // Stops the transfer: after this returns no handler runs, even one already posted. Safe from any
  // thread and from inside a handler; does nothing the second time or after the end.
  void cancel();
  // True until `done` has run or the task was cancelled.
  bool isActive() const;
  // Body bytes received and not yet handed to `data`.
  std::size_t bufferedBytes() const;

 private:
  friend class HTTPClient;
  HTTPTask(std::shared_ptr<detail::HTTPTransfer> transfer, std::weak_ptr<detail::HTTPEngine> engine)
      : transfer_(std::move(transfer)), engine_(std::move(engine)) {}

  std::shared_ptr<detail::HTTPTransfer> transfer_;
  std::weak_ptr<detail::HTTPEngine> engine_;
};

// The project's HTTP client: one per kind of use that needs its own connections (the providers'
// session, say). Its I/O thread starts with it and is joined when it is destroyed; transfers still
// running then are cancelled without calling their handlers.
class HTTPClient {
 public:
  HTTPClient();
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Starts `request`; the handlers run on `queue`, which must outlive the returned task.
  [[nodiscard]] HTTPTask start(HTTPRequest request, Scheduler& queue, HTTPHandlers handlers);

  // Starts `request` and collects its whole body; `done` runs once on `queue` with the reply (of
  // any status) or the error.
  [[nodiscard]] HTTPTask fetch(HTTPRequest request, Scheduler& queue,
                               std::function<void(std::variant<HTTPReply, HTTPError>)> done);

  // Runs `request` while the calling thread waits, and returns the whole reply (of any status);
  // throws HTTPError. For work that blocks by design, off the main queue: the request's own
  // cancellation token and timeouts end the wait.
  HTTPReply fetchAndWait(HTTPRequest request);

 private:
  std::shared_ptr<detail::HTTPEngine> engine_;
};

// The request to send after `response` redirected `request`, when `rule` allows it; nullopt when
// the response is no redirect that the rule follows. The method becomes GET where browsers change
// it (303, and 301 or 302 after a POST), and such a change is not same-origin. A request that
// leaves its origin loses its Authorization, Proxy-Authorization and Cookie headers.
std::optional<HTTPRequest> redirectedRequest(const HTTPRequest& request,
                                             const HTTPResponse& response, RedirectRule rule);

// Whether two absolute http(s) addresses have the same scheme, host and port (an absent port is
// the scheme's default), compared without letter case.
bool sameOrigin(std::string_view a, std::string_view b);

// An HTTP date (IMF-fixdate, or the obsolete RFC 850 and asctime forms).
std::optional<Date> parseHTTPDate(std::string_view text);

// When a Retry-After value says a retry makes sense: a number of seconds after `now` (finite and
// not negative, fractions allowed), or an HTTP date. nullopt for anything else.
std::optional<Date> retryAfterDate(std::string_view value, Date now);

} // namespace quorl
