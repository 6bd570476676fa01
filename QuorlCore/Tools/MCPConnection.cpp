/*
 * Talks to one MCP server, over HTTP or a local transport, for one operation at a time. list(),
 * exchange() and call() wait in acquire() until the connection is theirs, agree on a version in
 * connect(), and send through request(), which wraps the message and picks localExchange() or
 * httpExchange(). Replies come back through callbacks on the main queue. Whoever holds the
 * connection gives it up once, with release() on success or fail() on an error, which also ends
 * the session; without that the waiting operations would stay queued.
 */
#include "QuorlCore/Tools/MCPConnection.hpp"

#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"
#include "QuorlCore/Providers/ServerSentEvents.hpp"
#include "QuorlCore/Tools/JSONRPCErrors.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace quorl {

namespace {

// A discovery refused with one of these (an HTTP status or a JSON-RPC code) falls back to the
// classic handshake.
constexpr std::int64_t kFallbackCodes[] = {400,
                                           404,
                                           405,
                                           406,
                                           jsonrpc::invalidRequest,
                                           jsonrpc::methodNotFound,
                                           jsonrpc::invalidParams,
                                           jsonrpc::unsupportedProtocolVersion};
// What a server may answer to "initialize". legacyHandshake() offers one version, and the server
// may settle on another one of these.
constexpr std::string_view kLegacyVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                "2024-11-05"};
constexpr auto kLocalDeadline = std::chrono::seconds(60);
// The longest a fetched catalogue counts as current. A modern server's "ttlMs" can shorten this
// but not lengthen it.
constexpr auto kCatalogLifetime = std::chrono::seconds(60);
// Ends a listing whose server keeps handing out new cursors: the first page has none, so at most
// 129 pages are read.
constexpr std::size_t kMostCursors = 128;
// Counted over all pages, with the tools that are left out for their headers: the 2049th name
// fails the listing.
constexpr std::size_t kMostTools = 2048;
// Shared by the pictures of one tool result and measured on their converted copies, not on the
// bytes the server sent.
constexpr std::size_t kPictureBudget = std::size_t{8} << 20;

JSONObject identity() {
  return JSONObject{{"name", "Quorl"}, {"version", "1"}};
}

template <class T> Result<T> failure(std::exception_ptr error) {
  return Result<T>::failure(std::move(error));
}
// Stores the error under its own type, so connect() can still catch an MCPRejection and read its
// code. An exception_ptr picks the overload above, the more specialised one, and isn't wrapped a
// second time.
template <class T, class E> Result<T> failure(E error) {
  return Result<T>::failure(std::make_exception_ptr(std::move(error)));
}

// Whether a message's "id" is the JSON number `id`.
bool hasID(const JSONObject& message, std::int64_t id) {
  const JSONValue* value = message.find("id");
  // An id sent back as the string "7" doesn't match a request numbered 7.
  if (!value || !value->number()) return false;
  return value->number()->int64() == id;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLowercased(a) == asciiLowercased(b);
}

// Sets a header, replacing one of the same name in any letter case.
void setHeader(HTTPHeaders& headers, std::string name, std::string value) {
  std::erase_if(headers,
                [&](const auto& header) { return equalsIgnoringCase(header.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

// The key "tools" is enough, whatever its value: {"tools": {}} passes, while empty or missing
// capabilities don't.
bool hasToolsCapability(const JSONObject& result) {
  const JSONValue* capabilities = result.find("capabilities");
  return capabilities && capabilities->object() && !capabilities->object()->empty() &&
         capabilities->object()->contains("tools");
}

std::optional<std::string> textMember(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  if (value && value->string()) return *value->string();
  return std::nullopt;
}

// A picture of a tool result as the model takes it: a PNG or JPEG transfer copy of the first
// image, whatever format it came in; none when the bytes are no picture this build reads.
std::optional<std::string> transferCopy(const JSONObject& item) {
  const JSONValue* mime = item.find("mimeType");
  const JSONValue* data = item.find("data");
  // The declared type only has to begin with "image/". It isn't passed on, so the bytes alone
  // decide whether a picture comes out.
  if (!mime || !mime->string() || !mime->string()->starts_with("image/") || !data ||
      !data->string()) {
    return std::nullopt;
  }
  const auto bytes = base64Decode(*data->string());
  if (!bytes) return std::nullopt;
  return Picture::portable(*bytes, Picture::deliveryLimit, Picture::deliveryEdge,
                           Picture::agentMaxFullPixels);
}

} // namespace

// Given both to an operation whose token was cancelled and to the waiters that close() sends away.
// An operation that begins after close() gets a different error from acquire().
HTTPError mcpCancellation() {
  return HTTPError(HTTPError::Kind::cancelled, "The request was cancelled.");
}

// Turns a server's text into one plain line of at most `most` graphemes, fit to stand inside an
// error sentence. The bytes are repaired first, because the loop below decodes whole code points.
// For example, ESC "[31mbad", a line break and "name" become "bad name".
std::string mcpDetail(std::string_view text, std::size_t most) {
  const std::string valid = repairUTF8(text);
  std::string plain;
  plain.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t c = decodeCodePoint(valid, pos);
    if (c == 0x1B) {
      // A terminal's escape sequence: ESC [ parameters final, or ESC and one character.
      if (pos < valid.size() && valid[pos] == '[') {
        ++pos;
        // Parameters lie below 0x40 and the final character between 0x40 and 0x7E, so the loop
        // stops on the final one and the line after it consumes that. In ESC "[31m" it skips "31"
        // and leaves "m". A sequence that never ends swallows the rest of the text.
        while (pos < valid.size() && (static_cast<unsigned char>(valid[pos]) < 0x40 ||
                                      static_cast<unsigned char>(valid[pos]) > 0x7E)) {
          ++pos;
        }
      }
      if (pos < valid.size()) decodeCodePoint(valid, pos);
      continue;
    }
    // Controls would break the sentence's line or reorder its text; none belong in it.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // Bidirectional embeddings, overrides and isolates. They go without leaving a space, since
    // they take no room of their own.
    const bool reordering = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (control) {
      plain.push_back(' ');
    } else if (!reordering) {
      appendUTF8(plain, c);
    }
  }
  std::string collapsed = collapsedWhiteSpace(plain);
  if (graphemeCount(collapsed) <= most) return collapsed;
  // One grapheme is kept free for the ellipsis: "abcdefgh" with a limit of 5 gives "abcd…". The
  // test for zero keeps the unsigned subtraction from wrapping round.
  std::string cut(trimmedSpace(graphemePrefix(collapsed, most > 0 ? most - 1 : 0)));
  return cut + "…";
}

// Joins a sentence and its detail, and adds a full stop only when the detail doesn't already end
// like a sentence. An empty detail leaves the sentence as it came, so the caller picks a wording
// that stands alone.
std::string withDetail(std::string sentence, std::string_view detail) {
  if (detail.empty()) return sentence;
  sentence.append(detail);
  if (!detail.ends_with('.') && !detail.ends_with('!') && !detail.ends_with('?') &&
      !detail.ends_with("…")) {
    sentence.push_back('.');
  }
  return sentence;
}

// The token is cancelled before the removal is posted. If release() has already taken the waiter
// out of the queue, the removal finds nothing, and the posted hand-over sees the cancelled token
// and passes the connection on. Either way the waiter is answered once.
void MCPOperation::cancel() {
  token_.cancel();
  if (dropWaiter_) dropWaiter_();
}

// ---- Creation, holding and closing -------------------------------------------------------------

MCPConnection::MCPConnection(MCPServer server, MCPValues values,
                             MCPLocalTransportFactory localTransport, Scheduler& main,
                             HTTPClient& http)
    : server_(std::move(server)), values_(std::move(values)),
      localTransport_(std::move(localTransport)), main_(main), http_(http), expires_(main.now()) {}

// The connection has to be owned by a shared_ptr, because its callbacks keep it alive through
// shared_from_this(), which throws without such an owner.
std::shared_ptr<MCPConnection> MCPConnection::make(MCPServer server, MCPValues values,
                                                   MCPLocalTransportFactory localTransport,
                                                   Scheduler& main, HTTPClient& http) {
  return std::shared_ptr<MCPConnection>(new MCPConnection(std::move(server), std::move(values),
                                                          std::move(localTransport), main, http));
}

MCPConnection::~MCPConnection() {
  if (pipes_) pipes_->close();
}

MCPOperation MCPConnection::begin(CancellationToken token) {
  MCPOperation operation;
  operation.token_ = std::move(token);
  // The ticket is how a cancel finds its own entry in the queue. Once that entry is gone,
  // dropWaiter() finds no match and does nothing.
  const std::uint64_t ticket = ++nextTicket_;
  operation.ticket_ = ticket;
  // A cancelled waiter leaves the queue from the main queue, so hand-over and removal never both
  // resume it.
  operation.dropWaiter_ = [weak = weak_from_this(), ticket, &main = main_] {
    main.post([weak, ticket] {
      if (auto self = weak.lock()) self->dropWaiter(ticket);
    });
  };
  return operation;
}

// Success means the caller now holds the connection and must end with one release() or fail().
// After an error it holds nothing and must call neither. When the connection is free, or the
// operation is refused, `done` runs before acquire() returns, and so before list() or call() has
// handed its operation back.
void MCPConnection::acquire(const MCPOperation& operation, Done<void> done) {
  if (operation.token().isCancelled()) return done(failure<void>(mcpCancellation()));
  if (closed_) return done(failure<void>(AppError("The MCP connection was changed or removed.")));
  if (!busy_) {
    busy_ = true;
    return done(Result<void>());
  }
  waiters_.push_back(Waiter{operation.ticket_, operation.token(), std::move(done)});
}

void MCPConnection::dropWaiter(std::uint64_t ticket) {
  auto found = std::find_if(waiters_.begin(), waiters_.end(),
                            [&](const Waiter& waiter) { return waiter.ticket == ticket; });
  if (found == waiters_.end()) return;
  // The callback is moved out and the entry erased before the call, since the callback may start
  // another operation and change the queue under `found`. `busy_` stays as it is: a waiter never
  // held the connection.
  Done<void> admitted = std::move(found->admitted);
  waiters_.erase(found);
  admitted(failure<void>(mcpCancellation()));
}

void MCPConnection::release() {
  if (waiters_.empty()) {
    busy_ = false;
    return;
  }
  // `busy_` stays set: the connection passes straight to the oldest waiter.
  Waiter next = std::move(waiters_.front());
  waiters_.pop_front();
  // Posted instead of called, so the operation that releases can still report its own result
  // first, and a long queue doesn't nest one callback inside another.
  main_.post([self = shared_from_this(), next = std::move(next)]() mutable {
    if (next.token.isCancelled()) {
      // A waiter cancelled between the hand-over and this turn passes the connection on before it
      // reports. Without that, `busy_` would stay set with nobody to clear it.
      self->release();
      next.admitted(failure<void>(mcpCancellation()));
      return;
    }
    next.admitted(Result<void>());
  });
}

// Forgets what was agreed with the server, so the next operation shakes hands again and starts a
// new local transport if it needs one. Setting `expires_` to now makes call() fetch the tools
// again. The queue and `busy_` aren't touched; those belong to release().
void MCPConnection::reset() {
  if (pipes_) {
    pipes_->close();
    pipes_.reset();
  }
  version_.reset();
  sessionID_.reset();
  expires_ = main_.now();
  freshTools_.clear();
}

// `closed_` is set first, so a callback that starts a new operation from here is refused by
// acquire() instead of joining the queue being emptied.
void MCPConnection::close() {
  closed_ = true;
  for (auto& weak : transfers_) {
    if (auto task = weak.lock()) task->cancel();
  }
  transfers_.clear();
  if (pipes_) {
    pipes_->close();
    pipes_.reset();
  }
  // The queue is moved to a local before the callbacks run, because they may reach back into the
  // connection while the loop goes over it.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (Waiter& waiter : waiters) waiter.admitted(failure<void>(mcpCancellation()));
}

// Ends an operation that holds the connection. The session is dropped before the hand-over, so the
// next holder doesn't inherit it, and `done` comes last, when the connection is ready for a new
// operation. A server's refusal of a single call comes through here too and costs the session.
template <class T> void MCPConnection::fail(Done<T>& done, std::exception_ptr error) {
  reset();
  release();
  done(failure<T>(std::move(error)));
}

// ---- Handshake ---------------------------------------------------------------------------------

void MCPConnection::connect(const CancellationToken& token, Done<void> done) {
  // A stored version marks a finished handshake. Both handshakes set it as their last step, so one
  // that failed halfway is tried again from the start.
  if (version_) return done(Result<void>());
  if (server_.kind == MCPServer::Kind::stdio && !pipes_) {
    if (!localTransport_) {
      return done(failure<void>(AppError("This device cannot launch a local MCP server.")));
    }
    try {
      // Starting the transport may throw, and that is reported like any other failed connect. If
      // the handshake fails later, `pipes_` stays set here, and the caller's fail() closes it.
      pipes_ = localTransport_(server_, values_);
    } catch (...) {
      return done(failure<void>(std::current_exception()));
    }
  }
  // The modern discovery is tried first. A refusal with one of the fallback codes, such as HTTP
  // 404 or -32601, leads to the classic handshake. Other refusals, such as HTTP 401, and errors
  // without a code, such as a lost connection, end the attempt with the error that was received.
  request("server/discover", {}, std::string(modernVersion), false, {}, token,
          [self = shared_from_this(), token, done](Result<JSONObject> reply) mutable {
            if (!reply.ok()) {
              try {
                std::rethrow_exception(reply.error());
              } catch (const MCPRejection& rejection) {
                if (std::find(std::begin(kFallbackCodes), std::end(kFallbackCodes),
                              rejection.code()) != std::end(kFallbackCodes)) {
                  return self->legacyHandshake(token, std::move(done));
                }
              } catch (...) {
              }
              return done(failure<void>(reply.error()));
            }
            const JSONObject& result = reply.value();
            const JSONValue* versions = result.find("supportedVersions");
            // A server that answers discovery without naming the modern version fails here. The
            // classic handshake is for servers that refuse the question, not for those that answer
            // it otherwise.
            const bool modern = versions && versions->array() &&
                                std::find(versions->array()->begin(), versions->array()->end(),
                                          JSONValue(modernVersion)) != versions->array()->end();
            if (!modern || !hasToolsCapability(result)) {
              return done(failure<void>(AppError("Server does not advertise modern MCP tools.")));
            }
            self->instructions_ = textMember(result, "instructions");
            self->version_ = std::string(modernVersion);
            done(Result<void>());
          });
}

// Two steps: "initialize", then the notification that the client is ready. The first goes out with
// an empty era, since no version is agreed and no version header can be sent; the second carries
// the version the server chose. `version_` is set after both have succeeded.
void MCPConnection::legacyHandshake(const CancellationToken& token, Done<void> done) {
  JSONObject params{{"protocolVersion", std::string(legacyVersion)},
                    {"capabilities", JSONObject()},
                    {"clientInfo", identity()}};
  request("initialize", std::move(params), "", false, {}, token,
          [self = shared_from_this(), token, done](Result<JSONObject> reply) mutable {
            if (!reply.ok()) return done(failure<void>(reply.error()));
            // Copied because the callback of the second request reads the instructions from it,
            // after this reply is gone.
            const JSONObject result = reply.value();
            const auto version = textMember(result, "protocolVersion");
            const bool accepted =
                version && std::find(std::begin(kLegacyVersions), std::end(kLegacyVersions),
                                     *version) != std::end(kLegacyVersions);
            if (!accepted || !hasToolsCapability(result)) {
              return done(failure<void>(AppError("Server did not negotiate MCP tools.")));
            }
            self->request("notifications/initialized", {}, *version, true, {}, token,
                          [self, result, version = *version, done](Result<JSONObject> sent) {
                            if (!sent.ok()) return done(failure<void>(sent.error()));
                            self->instructions_ = textMember(result, "instructions");
                            self->version_ = version;
                            done(Result<void>());
                          });
          });
}

// ---- One exchange ------------------------------------------------------------------------------

void MCPConnection::request(std::string method, JSONObject params, std::string era, bool notify,
                            Headers mirrored, const CancellationToken& token,
                            Done<JSONObject> done) {
  // After close() a request ends as cancelled, even when its own token isn't.
  if (token.isCancelled() || closed_) return done(failure<JSONObject>(mcpCancellation()));
  // A modern request brings its version, client and capabilities along in "_meta". Keys the caller
  // already put there are kept, which is how the origin chat set by call() reaches the server;
  // only these three are overwritten.
  if (era == modernVersion) {
    JSONObject meta;
    if (const JSONValue* given = params.find("_meta"); given && given->object()) {
      meta = *given->object();
    }
    meta.set("io.modelcontextprotocol/protocolVersion", era);
    meta.set("io.modelcontextprotocol/clientInfo", identity());
    meta.set("io.modelcontextprotocol/clientCapabilities", JSONObject());
    params.set("_meta", std::move(meta));
  }
  // Counts notifications too, so ids may have gaps. reset() doesn't restart the count, and a late
  // reply to an old request can't match the id of a newer one.
  ++sequence_;
  const std::optional<std::int64_t> id = notify ? std::nullopt : std::optional(sequence_);
  JSONWriter w;
  w.beginObject();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("method");
  w.string(method);
  w.key("params");
  writeJSON(w, params);
  if (id) {
    w.key("id");
    w.number(*id);
  }
  w.endObject();
  // The era and the mirrored headers are used by HTTP alone. Over pipes the message itself is all
  // that is sent.
  if (pipes_) return localExchange(w.take(), id, token, std::move(done));
  // The body is already written at this point; `params` goes along so that the tool's name can be
  // repeated in a header.
  httpExchange(std::move(method), w.take(), id, std::move(era), params, std::move(mirrored), token,
               std::move(done));
}

void MCPConnection::localExchange(std::string message, std::optional<std::int64_t> id,
                                  const CancellationToken& token, Done<JSONObject> done) {
  // Set before the work is queued, so time spent waiting for a background thread counts towards
  // the sixty seconds.
  const Instant deadline = SteadyClock().now() + kLocalDeadline;
  // The transport blocks, so it runs off the main queue; the token reaches it, and it checks it
  // at least every tenth of a second.
  main_.background([pipes = pipes_, message = std::move(message), id, deadline, token,
                    &main = main_, done = std::move(done)]() mutable {
    // Stays an empty object for a notification, which has no id and whose reply isn't looked at.
    Result<JSONObject> outcome = JSONObject();
    try {
      JSONObject reply = pipes->request(message, id, deadline, token);
      if (id) {
        if (!hasID(reply, *id)) throw AppError("Unexpected MCP response ID.");
        outcome = result(std::move(reply));
      }
    } catch (...) {
      outcome = failure<JSONObject>(std::current_exception());
    }
    // The callback goes on to change the connection's state, which belongs to the main queue.
    main.post([outcome = std::move(outcome), done = std::move(done)]() mutable {
      done(std::move(outcome));
    });
  });
}

namespace {

// The state of one HTTP exchange, shared by its handlers on the main queue.
struct HTTPExchange {
  std::shared_ptr<HTTPTask> task;
  // None for a notification. Such an exchange ends in the response handler, so the code that reads
  // a body may rely on an id being there.
  std::optional<std::int64_t> id;
  bool initialize = false;
  bool streaming = false;
  bool finished = false;
  // Bytes accepted so far, for streamed and plain replies alike. It never passes the byte limit,
  // because each chunk is cut to the room left before it is added.
  std::size_t count = 0;
  std::string body;
  ServerSentEvents events;
  std::optional<JSONObject> reply;
  MCPConnection::Done<JSONObject> done;
  // Stores the session id on the connection, or clears it when the server gave none.
  std::function<void(std::optional<std::string>)> session;

  // Reports once, whichever handler comes first. The flag is set before the cancel and the report,
  // so a call that comes back in here from either of them returns at once.
  void finish(Result<JSONObject> outcome) {
    if (finished) return;
    finished = true;
    // Dropping the task ends the cycle of task, handlers and this exchange.
    if (auto ending = std::move(task)) ending->cancel();
    auto report = std::move(done);
    report(std::move(outcome));
  }
  // Needs `id` to be set, since it is dereferenced without a test. A reply that holds an error
  // makes result() throw, and the thrown error becomes the outcome.
  void finishWith(const JSONObject& message) {
    if (!hasID(message, *id))
      return finish(failure<JSONObject>(AppError("Unexpected MCP response ID.")));
    try {
      finish(MCPConnection::result(message));
    } catch (...) {
      finish(failure<JSONObject>(std::current_exception()));
    }
  }
};

} // namespace

void MCPConnection::httpExchange(std::string method, std::string message,
                                 std::optional<std::int64_t> id, std::string era,
                                 const JSONObject& params, Headers mirrored,
                                 const CancellationToken& token, Done<JSONObject> done) {
  if (!parseURL(server_.address)) return done(failure<JSONObject>(AppError("Invalid MCP URL.")));
  HTTPRequest request;
  request.method = "POST";
  request.url = server_.address;
  request.body = std::move(message);
  // Quiet for a minute, or unfinished after a minute and a half however the bytes trickle: the
  // exchange has failed. A tool call never holds a reply forever.
  request.idleTimeout = std::chrono::seconds(60);
  request.totalTimeout = std::chrono::seconds(90);
  request.redirects = RedirectRule::sameOrigin;
  request.cancellation = token;
  // The configured values go in first and the protocol's own headers after them, so a configured
  // "accept" gives way to the one set below.
  for (const auto& [name, value] : values_) setHeader(request.headers, name, value);
  setHeader(request.headers, "Content-Type", "application/json");
  setHeader(request.headers, "Accept", "application/json, text/event-stream");
  if (!era.empty()) setHeader(request.headers, "MCP-Protocol-Version", era);
  if (era == modernVersion) {
    // The method, and the tool's name if there is one, are repeated from the body as headers. The
    // name passes through headerText() because it may hold characters a header can't carry.
    setHeader(request.headers, "Mcp-Method", method);
    if (auto name = textMember(params, "name")) {
      setHeader(request.headers, "Mcp-Name", headerText(*name));
    }
    for (auto& [name, value] : mirrored) setHeader(request.headers, name, value);
  } else if (sessionID_) {
    // Set from the reply to "initialize". A server that gave no session id gets no such header.
    setHeader(request.headers, "Mcp-Session-Id", *sessionID_);
  }

  auto exchange = std::make_shared<HTTPExchange>();
  exchange->id = id;
  // Remembered because only the reply to "initialize" may set the session id; later replies leave
  // it alone.
  exchange->initialize = method == "initialize";
  exchange->done = std::move(done);
  exchange->session = [weak = weak_from_this()](std::optional<std::string> session) {
    if (auto self = weak.lock()) self->sessionID_ = std::move(session);
  };

  HTTPHandlers handlers;
  handlers.response = [exchange](const HTTPResponse& response) {
    // The status becomes the code of the rejection, which lets connect() treat a 404 like a
    // JSON-RPC refusal. The body of a refused request isn't read.
    if (response.status < 200 || response.status > 299) {
      const std::string reason =
          response.status == 401 || response.status == 403
              ? "Check this server’s static headers. Interactive OAuth is unavailable."
              : "Request failed.";
      return exchange->finish(failure<JSONObject>(MCPRejection(
          response.status, "MCP HTTP " + std::to_string(response.status) + ". " + reason)));
    }
    // Stored as soon as the headers arrive, so the "notifications/initialized" request that
    // follows already carries it.
    if (exchange->initialize) exchange->session(response.header("Mcp-Session-Id"));
    // A notification gets no reply message, so a good status is its success and the body isn't
    // awaited.
    if (!exchange->id) return exchange->finish(JSONObject());
    std::string type = asciiLowercased(response.header("Content-Type").value_or(""));
    // Drops the parameters: "Text/Event-Stream; charset=utf-8" becomes "text/event-stream". Other
    // types, or none, are read as one JSON body.
    type = std::string(trimmedSpace(std::string_view(type).substr(0, type.find(';'))));
    exchange->streaming = type == "text/event-stream";
  };
  handlers.data = [exchange](std::string_view bytes) {
    if (exchange->finished) return;
    // Measured before the chunk is cut. With 10 bytes of room and 30 arriving, `over` is true and
    // 10 bytes are kept. A streamed reply that is complete within those 10 still succeeds, because
    // the limit is enforced only at the end of this handler.
    const bool over = exchange->count + bytes.size() > byteLimit;
    bytes = bytes.substr(0, byteLimit - exchange->count);
    exchange->count += bytes.size();
    if (exchange->streaming) {
      try {
        exchange->events.receive(bytes, [&](std::string_view data) {
          // An event without data carries no message: servers that can resume a stream open it
          // with one that only names its place (the parser keeps its id).
          if (data.empty()) return true;
          JSONObject event = decode(data);
          // The stream may carry other messages before the reply. The test for "method" is needed
          // besides the id, since a request from the server has an id of its own that may be the
          // same number. Returning true asks for the next event, false stops.
          if (!hasID(event, *exchange->id) || event.contains("method")) return true;
          exchange->reply = std::move(event);
          return false;
        });
      } catch (...) {
        return exchange->finish(failure<JSONObject>(std::current_exception()));
      }
      if (exchange->reply) return exchange->finishWith(std::move(*exchange->reply));
    } else {
      exchange->body.append(bytes);
    }
    if (over) exchange->finish(failure<JSONObject>(AppError("MCP response exceeded 8 MiB.")));
  };
  handlers.done = [exchange](const std::optional<HTTPError>& error) {
    if (exchange->finished) return;
    if (error) return exchange->finish(failure<JSONObject>(*error));
    // A stream that delivered its reply has already finished the exchange, so one that ends here,
    // even without an error, ended too early. A plain body is decoded now, when it is complete.
    if (exchange->streaming) {
      return exchange->finish(
          failure<JSONObject>(AppError("MCP stream closed before its reply arrived.")));
    }
    try {
      exchange->finishWith(decode(exchange->body));
    } catch (...) {
      exchange->finish(failure<JSONObject>(std::current_exception()));
    }
  };
  exchange->task = std::make_shared<HTTPTask>(http_.start(std::move(request), main_, handlers));
  // Entries whose exchange has ended are cleared at each start, which keeps the list from growing.
  // It holds weak pointers, so being listed for close() doesn't keep a task alive.
  std::erase_if(transfers_, [](const auto& weak) { return weak.expired(); });
  transfers_.push_back(exchange->task);
  // The handlers hold the exchange, and the exchange the task: the cycle ends when finish()
  // cancels the task, which drops the handlers.
}

JSONObject MCPConnection::decode(std::string_view bytes) {
  return decodeParsed(parseJSON(bytes));
}

// Checks the envelope that every message needs, an object with "jsonrpc" equal to "2.0", and
// throws otherwise. The id and the content are left to hasID() and result().
JSONObject MCPConnection::decodeParsed(JSONValue value) {
  if (!value.object()) throwJSONMismatch(value, "an object");
  const JSONValue* version = value.object()->find("jsonrpc");
  if (!version || !version->string() || *version->string() != "2.0") {
    throw AppError("Invalid MCP response.");
  }
  return std::move(*value.object());
}

// Unwraps a reply to its "result" object, or throws. An "error" with a numeric code wins over a
// result in the same message; one that is empty or has no such code is passed over, and the reply
// then needs a result.
JSONObject MCPConnection::result(JSONObject message) {
  if (const JSONValue* error = message.find("error"); error && error->object()) {
    const JSONValue* code = error->object()->find("code");
    if (!error->object()->empty() && code && code->number()) {
      const double value = code->number()->toDouble().value_or(0);
      // A code past what 64 bits hold is nonsense from the server, but converting it unclamped
      // is undefined; it is reported at the nearest end.
      constexpr double limit = 9223372036854775807.0; // 2^63
      // The limit is tested with >= because 2^63 is exact as a double but one past the largest
      // 64-bit integer. A code of 1e19 becomes that largest integer, and -32601 stays as it is.
      const std::int64_t number = value >= limit    ? std::numeric_limits<std::int64_t>::max()
                                  : value <= -limit ? std::numeric_limits<std::int64_t>::min()
                                                    : static_cast<std::int64_t>(value);
      const std::string digits = std::to_string(number);
      std::string_view own;
      if (const JSONValue* text = error->object()->find("message"); text && text->string()) {
        own = *text->string();
      }
      // The official SDK words every error "MCP error <code>: …"; the code is shown already.
      if (const std::string prefix = "MCP error " + digits + ":"; own.starts_with(prefix)) {
        own.remove_prefix(prefix.size());
      }
      // With code -32602, "MCP error -32602: bad name" has lost its prefix by now and is reported
      // as "MCP request rejected (-32602): bad name." A missing message, or one with nothing
      // printable, gives the short sentence without a colon.
      const std::string detail = mcpDetail(own, messageLimit);
      if (detail.empty()) throw MCPRejection(number, "MCP request rejected (" + digits + ").");
      throw MCPRejection(number, withDetail("MCP request rejected (" + digits + "): ", detail));
    }
  }
  if (JSONValue* result = message.find("result"); result && result->object()) {
    const JSONValue* type = result->object()->find("resultType");
    if (type && type->string() && *type->string() == "input_required") {
      throw AppError("This tool requires interactive input from the MCP client.");
    }
    return std::move(*result->object()); // a result may hold megabytes: moved, not copied
  }
  throw AppError("Missing MCP result.");
}

// ---- Listing -----------------------------------------------------------------------------------

MCPOperation MCPConnection::list(Done<MCPListing> done) {
  // Fetches the catalogue even when the last one is still current, so this is the way to refresh
  // it early.
  MCPOperation operation = begin();
  const CancellationToken token = operation.token();
  acquire(operation, [self = shared_from_this(), token, done](Result<void> held) mutable {
    if (!held.ok()) return done(failure<MCPListing>(held.error()));
    self->connect(token, [self, token, done](Result<void> connected) mutable {
      if (!connected.ok()) return self->fail(done, connected.error());
      self->fetchTools(token, [self, done](Result<std::vector<MCPTool>> tools) mutable {
        if (!tools.ok()) return self->fail(done, tools.error());
        // release() only posts the next holder's turn, so `done` below still runs before that
        // turn.
        self->release();
        done(MCPListing{std::move(tools).value(), self->instructions_});
      });
    });
  });
  return operation;
}

// Sends one request of the caller's choosing over the shared session and hands back its result
// object. It waits its turn and connects as list() does, but neither reads nor renews the tool
// catalogue.
MCPOperation MCPConnection::exchange(std::string method, JSONObject params, Done<JSONObject> done) {
  MCPOperation operation = begin();
  const CancellationToken token = operation.token();
  acquire(operation, [self = shared_from_this(), token, method = std::move(method),
                      params = std::move(params), done](Result<void> held) mutable {
    if (!held.ok()) return done(failure<JSONObject>(held.error()));
    self->connect(token, [self, token, method = std::move(method), params = std::move(params),
                          done](Result<void> connected) mutable {
      if (!connected.ok()) return self->fail(done, connected.error());
      self->request(std::move(method), std::move(params), self->version_.value_or(""), false, {},
                    token, [self, done](Result<JSONObject> reply) mutable {
                      if (!reply.ok()) return self->fail(done, reply.error());
                      self->release();
                      done(std::move(reply));
                    });
    });
  });
  return operation;
}

// What one listing gathers across its pages. It is shared, because each page's callback starts the
// request for the next.
struct MCPConnection::Page {
  // Every cursor followed so far, so that one seen before is recognised.
  std::set<std::string> cursors;
  std::set<std::string> names;
  std::vector<MCPTool> tools;
  // The shortest lifetime among the pages read, starting from the longest allowed.
  Duration lifetime = kCatalogLifetime;
  std::size_t bytes = 0;
  std::optional<std::string> cursor;
};

void MCPConnection::fetchTools(const CancellationToken& token, Done<std::vector<MCPTool>> done) {
  fetchPage(std::make_shared<Page>(), token, std::move(done));
}

// Reads one page, then calls itself for the next while the server names a cursor. The connection's
// own catalogue is replaced after the last page, so a listing that fails midway never leaves half
// of one behind.
void MCPConnection::fetchPage(std::shared_ptr<Page> page, const CancellationToken& token,
                              Done<std::vector<MCPTool>> done) {
  JSONObject params;
  if (page->cursor) params.set("cursor", *page->cursor);
  const std::string era = version_.value_or("");
  request("tools/list", std::move(params), era, false, {}, token,
          [self = shared_from_this(), page, token, era, done](Result<JSONObject> reply) mutable {
            try {
              const JSONObject& result = reply.value();
              if (era == modernVersion) {
                const JSONValue* ttl = result.find("ttlMs");
                if (ttl && ttl->number()) {
                  const double ms = std::max(0.0, ttl->number()->toDouble().value_or(0));
                  const auto given = std::chrono::duration_cast<Duration>(
                      std::chrono::duration<double, std::milli>(std::min(ms, 1e15)));
                  // Pages that give 5 s and then 90 s leave 5 s: the smaller of 60 and 5, then of
                  // 5 and 90.
                  page->lifetime = std::min(page->lifetime, given);
                } else {
                  // A modern server that names no lifetime gets none, so each later call() fetches
                  // the tools again. That doesn't loop, since call() sends right after its own
                  // fetch without a second look at the expiry.
                  page->lifetime = Duration::zero();
                }
              }
              const JSONValue* tools = result.find("tools");
              if (!tools || !tools->array()) throw AppError("Missing MCP tools list.");
              const bool mirrors =
                  era == modernVersion && self->server_.kind == MCPServer::Kind::http;
              for (const JSONValue& element : *tools->array()) {
                // The limit on one reply doesn't bound many pages, so the sizes are added up over
                // the whole listing, as the tools read when encoded again.
                page->bytes += encodeJSON(element).size();
                if (page->bytes > byteLimit) throw AppError("MCP catalog exceeded 8 MiB.");
                MCPTool tool;
                readJSON(element, tool);
                // One bad tool fails the whole listing: no name, no object as its schema, or a
                // name already seen on this or an earlier page.
                if (tool.name.empty() || !tool.inputSchema.object() ||
                    !page->names.insert(tool.name).second || page->names.size() > kMostTools) {
                  throw AppError("Invalid or oversized MCP catalog.");
                }
                if (mirrors) {
                  try {
                    // Called without arguments, this checks the annotations alone, because a
                    // property without an argument is skipped once its annotation has passed.
                    mirroredHeaders(tool, {});
                  } catch (const AppError&) {
                    continue; // a tool whose headers can't be sent is left out, not the catalogue
                  }
                }
                page->tools.push_back(std::move(tool));
              }
              if (const JSONValue* next = result.find("nextCursor"); next && next->string()) {
                // A cursor that comes back would send the listing round in a circle, so a repeat
                // is an error.
                if (page->cursors.size() >= kMostCursors ||
                    !page->cursors.insert(*next->string()).second) {
                  throw AppError("Invalid MCP pagination cursor.");
                }
                page->cursor = *next->string();
                return self->fetchPage(page, token, std::move(done));
              }
            } catch (...) {
              return done(failure<std::vector<MCPTool>>(std::current_exception()));
            }
            // Names are unique here, so sorting by them makes the result independent of the order
            // and the pages the server chose.
            std::stable_sort(page->tools.begin(), page->tools.end(),
                             [](const MCPTool& a, const MCPTool& b) { return a.name < b.name; });
            // A copy stays with the connection, for call() to compare its tool against.
            self->freshTools_ = page->tools;
            self->expires_ = self->main_.now() + page->lifetime;
            done(std::move(page->tools));
          });
}

// ---- Calling -----------------------------------------------------------------------------------

std::string MCPConnection::headerText(std::string_view value) {
  // Text a header can't carry as it stands goes as base64 between markers: "é" becomes
  // "=?base64?w6k=?=".
  const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
  });
  // Plain text that begins with the marker is encoded as well, or the server would take it for an
  // encoded value. Spaces at either end are encoded because HTTP strips them from header values.
  if (printable && !value.starts_with("=?base64?") && !value.starts_with(' ') &&
      !value.ends_with(' ')) {
    return std::string(value);
  }
  return "=?base64?" + base64Encode(value) + "?=";
}

// Makes a header for each given argument whose top-level property carries "x-mcp-header". A string
// property annotated "Region" with the argument "eu" gives "Mcp-Param-Region: eu". It throws when
// an annotation is unusable or an argument doesn't have the declared type.
std::vector<std::pair<std::string, std::string>>
MCPConnection::mirroredHeaders(const MCPTool& tool, const JSONObject& arguments) {
  std::vector<std::pair<std::string, std::string>> headers;
  const JSONObject* schema = tool.inputSchema.object();
  const JSONValue* properties = schema ? schema->find("properties") : nullptr;
  if (!properties || !properties->object()) return headers;
  std::set<std::string> seen;
  for (const auto& [property, definition] : *properties->object()) {
    const JSONObject* object = definition.object();
    if (!object || object->empty()) continue;
    const JSONValue* annotation = object->find("x-mcp-header");
    if (!annotation) continue;
    const JSONValue* type = object->find("type");
    const std::string* name = annotation->string();
    const std::string* typeName = type ? type->string() : nullptr;
    // Names are compared in lower case, as header names ignore case: "Region" and "region" in one
    // schema would be the same header twice.
    if (!name || !MCPServer::headerName(*name) || !seen.insert(asciiLowercased(*name)).second ||
        !typeName || (*typeName != "integer" && *typeName != "boolean" && *typeName != "string")) {
      throw AppError("Invalid MCP header annotation.");
    }
    const JSONValue* argument = arguments.find(property);
    // An argument that wasn't given sends no header. Whether it was required isn't decided here.
    if (!argument) continue;
    std::string text;
    if (*typeName == "boolean" && argument->boolean()) {
      text = *argument->boolean() ? "true" : "false";
    } else if (*typeName == "string" && argument->string()) {
      text = *argument->string();
    } else if (*typeName == "integer" && argument->number() && argument->number()->int64()) {
      text = std::to_string(*argument->number()->int64());
    } else {
      throw AppError("Invalid mirrored tool argument.");
    }
    headers.emplace_back("Mcp-Param-" + *name, headerText(text));
  }
  return headers;
}

// Calls a tool once the connection is held, connected and has a current catalogue. `send` is built
// first, because it runs on two paths: straight away while the catalogue is current, or after
// fetching a new one. `onDispatch` runs just before the request goes out, and not at all if an
// earlier step fails.
MCPOperation MCPConnection::call(MCPTool tool, JSONObject arguments,
                                 std::optional<std::string> originChat,
                                 std::function<void()> onDispatch, Done<MCPResult> done,
                                 CancellationToken cancel) {
  MCPOperation operation = begin(std::move(cancel));
  const CancellationToken token = operation.token();
  auto send = [self = shared_from_this(), tool, arguments, originChat, onDispatch, token,
               done]() mutable {
    Headers headers;
    JSONObject params;
    try {
      // The tool has to equal an entry of the current catalogue; the same name isn't enough.
      // Arguments made for an older definition are therefore not sent to a changed tool.
      if (std::find(self->freshTools_.begin(), self->freshTools_.end(), tool) ==
          self->freshTools_.end()) {
        throw AppError("The tool definition changed. Fetch tools again in Settings.");
      }
      if (self->version_ == modernVersion && self->server_.kind == MCPServer::Kind::http) {
        headers = mirroredHeaders(tool, arguments);
      }
      // The last look at the token before `onDispatch`. A call cancelled up to here is reported as
      // cancelled without the caller having been told that it went out.
      if (token.isCancelled()) throw mcpCancellation();
      if (onDispatch) onDispatch();
    } catch (...) {
      return self->fail(done, std::current_exception());
    }
    params.set("name", tool.name);
    params.set("arguments", arguments);
    // The chat the call came from is told to the bundled library alone, and only for these two
    // tools. Other servers don't receive it.
    if (self->server_.isBundledLibrary() && originChat &&
        (tool.name == "search_chats" || tool.name == "tag_chats")) {
      params.set("_meta", JSONObject{{std::string(originChatKey), *originChat}});
    }
    self->request("tools/call", std::move(params), self->version_.value_or(""), false,
                  std::move(headers), token, [self, done](Result<JSONObject> reply) mutable {
                    if (!reply.ok()) return self->fail(done, reply.error());
                    // Decoding pictures is work for the background, not the main queue.
                    self->main_.background(
                        [self, result = std::move(reply).value(), done]() mutable {
                          Result<MCPResult> shaped = MCPResult();
                          try {
                            shaped = shapeResult(result);
                          } catch (...) {
                            shaped = failure<MCPResult>(std::current_exception());
                          }
                          // Back to the main queue, where the connection may be released. It stays
                          // held while the pictures are converted, so the next operation waits for
                          // that too.
                          self->main_.post([self, shaped = std::move(shaped), done]() mutable {
                            if (!shaped.ok()) return self->fail(done, shaped.error());
                            self->release();
                            done(std::move(shaped));
                          });
                        });
                  });
  };
  acquire(operation, [self = shared_from_this(), token, send, done](Result<void> held) mutable {
    if (!held.ok()) return done(failure<MCPResult>(held.error()));
    self->connect(token, [self, token, send, done](Result<void> connected) mutable {
      if (!connected.ok()) return self->fail(done, connected.error());
      // Past the expiry, which includes the first call after reset(), the tools are fetched before
      // the call is checked against them.
      if (self->main_.now() < self->expires_) return send();
      self->fetchTools(token, [self, send, done](Result<std::vector<MCPTool>> tools) mutable {
        if (!tools.ok()) return self->fail(done, tools.error());
        send();
      });
    });
  });
  return operation;
}

// Flattens a tool result into one text and a list of pictures. Content items become parts in their
// order, with a bracketed marker in place of whatever can't be shown as text; then come the
// structured content, the error prefix and the final cut.
MCPResult MCPConnection::shapeResult(const JSONObject& result) {
  // Parts point into the result or into `markers`; a text of megabytes is never copied whole,
  // since only its first textLimit bytes can reach the model.
  std::vector<std::string_view> parts;
  // A deque, because adding to its end leaves the earlier strings where they are. In a vector they
  // would move, and the views in `parts` would point at nothing.
  std::deque<std::string> markers;
  auto mark = [&](std::string marker) { parts.push_back(markers.emplace_back(std::move(marker))); };
  MCPResult shaped;
  std::size_t pictureBytes = 0;
  bool sawText = false;
  const JSONValue* content = result.find("content");
  if (content && content->array()) {
    for (const JSONValue& item : *content->array()) {
      const JSONObject* object = item.object();
      if (!object) continue;
      const JSONValue* typeValue = object->find("type");
      const std::string* type = typeValue ? typeValue->string() : nullptr;
      if (!type) {
        mark("[non-text result omitted]");
      } else if (*type == "text") {
        const JSONValue* text = object->find("text");
        // An empty text leaves no part and doesn't count as text, so the structured content may
        // still be used.
        if (text && text->string() && !text->string()->empty()) {
          parts.push_back(*text->string());
          sawText = true;
        }
      } else if (*type == "image") {
        std::optional<std::string> bytes = transferCopy(*object);
        if (!bytes) {
          // A marker instead of an error: one bad picture doesn't lose the rest of the result.
          mark("[unreadable image result]");
        } else if (bytes->size() > kPictureBudget - pictureBytes) {
          mark("[image exceeds tool result size limit]");
        } else {
          // Only pictures that are kept use up the budget. After one of 5 MiB, one of 4 MiB is
          // left out and a later one of 2 MiB still fits.
          pictureBytes += bytes->size();
          shaped.images.push_back(std::move(*bytes));
          // Counted after the picture is added, so "[image 1]" stands for the first entry of
          // `images`.
          mark("[image " + std::to_string(shaped.images.size()) + "]");
        }
      } else {
        mark("[" + *type + " result omitted]");
      }
    }
  }
  // One byte past the limit is enough to know the text must be cut.
  std::string text;
  auto add = [&](std::string_view piece) {
    if (text.size() > textLimit) return;
    text.append(piece.substr(0, textLimit + 1 - text.size()));
  };
  // Each kept picture adds one part and one image, and everything else adds a part alone. Equal
  // counts therefore mean there is nothing but pictures, or nothing at all, and the markers are
  // dropped. A text and a picture make two parts and one image, so both lines are written.
  if (parts.size() != shaped.images.size()) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) add("\n");
      add(parts[i]);
    }
  }
  // Used only when no text item was seen, since a server may give the same data in both forms.
  if (const JSONValue* structured = result.find("structuredContent"); structured && !sawText) {
    JSONValue rest = *structured;
    bool nothingLeft = false;
    if (JSONObject* object = rest.object(); object && content) {
      // A structured result may itself repeat the content list, which has been handled above. The
      // repeat is removed from the copy: {"content": […], "n": 3} leaves {"n": 3}, and if nothing
      // else was in it, nothing is added.
      if (const JSONValue* copy = object->find("content"); copy && *copy == *content) {
        object->erase("content");
        nothingLeft = object->empty();
      }
    }
    if (!nothingLeft) {
      const std::string structuredText = pretty(rest);
      if (!structuredText.empty()) {
        if (!text.empty()) add("\n");
        add(structuredText);
      }
    }
  }
  if (const JSONValue* isError = result.find("isError");
      isError && isError->boolean() && *isError->boolean()) {
    // Inserted at the front and before the cut, so the prefix survives even when the text is too
    // long.
    text.insert(0, "Tool error: ");
  }
  if (text.size() > textLimit) {
    // The cut may fall inside a character of several bytes, so the end is repaired. The note comes
    // on top of the limit.
    text = repairUTF8(std::string_view(text).substr(0, textLimit)) + "\n[tool result truncated]";
  }
  shaped.text = std::move(text);
  return shaped;
}

} // namespace quorl
