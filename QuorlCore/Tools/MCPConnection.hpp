#pragma once

// The client end of one MCP tool server: the handshake, JSON-RPC framing over a local process or
// Streamable HTTP, the tool catalogue and tool calls.
//
// Invariants kept here (MCPConnection.cpp):
// - One operation holds the connection at a time (acquire/release); waiters are admitted in
//   arrival order, and one cancelled while waiting fails alone, at once.
// - Every JSON-RPC identifier is one more than the last, notifications included, and the counter
//   never goes back, not even on reset.
// - A reply is matched to its request by a numeric identifier; no reply is read past 8 MiB.
// - Any failure inside a listing or a call resets the connection: a local server process is ended
//   and the next operation connects from the start.
// - All state changes on the main queue; only the blocking local exchange runs off it.

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Providers/Transport.hpp"
#include "QuorlCore/Tools/MCPServer.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// A protocol failure a caller tells apart by its number: an HTTP status or a JSON-RPC error code.
class MCPRejection : public AppError {
 public:
  MCPRejection(std::int64_t code, std::string message)
      : AppError(std::move(message)), code_(code) {}
  std::int64_t code() const { return code_; }

 private:
  std::int64_t code_;
};

// The error an operation fails with when its caller cancelled it or the connection was closed.
HTTPError mcpCancellation();

// A server's own text (an error's message, lines it printed) made fit to stand in one of our
// sentences: escape sequences and control characters gone, white space collapsed, at most `most`
// characters, cut with "…".
std::string mcpDetail(std::string_view text, std::size_t most);
// `sentence` followed by `detail` and a full stop, unless the detail ends a sentence already;
// `sentence` alone when the detail is empty.
std::string withDetail(std::string sentence, std::string_view detail);

// A running local server process, spoken to one JSON-RPC message per line.
class MCPLocalTransport {
 public:
  virtual ~MCPLocalTransport() = default;
  // Sends one encoded message (without a line end) and blocks until the reply with identifier
  // `id` arrives; for a notification (`id` none) returns an empty object once it is written.
  // `deadline` is on SteadyClock. Fails with the cancellation error once `cancel` is set or the
  // transport was closed.
  virtual JSONObject request(std::string_view message, std::optional<std::int64_t> id,
                             Instant deadline, const CancellationToken& cancel) = 0;
  // Ends the server process; returns at once. Repeating it does nothing.
  virtual void close() = 0;
};

// Starts a local server for a definition and its credential values; throws when it can't.
using MCPLocalTransportFactory =
    std::function<std::shared_ptr<MCPLocalTransport>(const MCPServer&, const MCPValues&)>;

// The text and pictures of one tool call, as they go back to the model.
struct MCPResult {
  std::string text;
  // Each a PNG or JPEG transfer copy (Picture::portable); at most 8 MiB together.
  std::vector<std::string> images;
  friend bool operator==(const MCPResult&, const MCPResult&) = default;
};

// A listing: the server's tools sorted by name, with its instructions.
struct MCPListing {
  std::vector<MCPTool> tools;
  std::optional<std::string> instructions;
};

// A handle on one listing or call. Cancelling fails it with the cancellation error: at once while
// it waits for the connection, at its next step otherwise.
class MCPOperation {
 public:
  MCPOperation() = default;
  void cancel();
  const CancellationToken& token() const { return token_; }

 private:
  friend class MCPConnection;
  CancellationToken token_;
  std::uint64_t ticket_ = 0;
  std::function<void()> dropWaiter_;
};

class MCPConnection : public std::enable_shared_from_this<MCPConnection> {
 public:
  static constexpr std::size_t byteLimit = std::size_t{8} << 20;
  static constexpr std::string_view modernVersion = "2026-07-28";
  static constexpr std::string_view legacyVersion = "2025-11-25";
  static constexpr std::string_view originChatKey = "quorl.local/originChat";
  static constexpr std::size_t textLimit = 32768;
  // The most characters of a server's own error message that a rejection shows.
  static constexpr std::size_t messageLimit = 300;

  template <class T> using Done = std::function<void(Result<T>)>;

  // `main` is the main queue every callback runs on; `http` carries HTTP servers' requests.
  static std::shared_ptr<MCPConnection> make(MCPServer server, MCPValues values,
                                             MCPLocalTransportFactory localTransport,
                                             Scheduler& main, HTTPClient& http);
  ~MCPConnection();

  // The whole catalogue, fetched afresh, and the server's instructions.
  MCPOperation list(Done<MCPListing> done);
  // Runs `tool` with `arguments`. `onDispatch` runs on the main queue just before the request is
  // sent; when it throws, the call fails with its error. `cancel` becomes the operation's token,
  // so a caller's own cancellation stops the call at its next step without a handle on it (a call
  // still waiting for the connection fails when its turn comes).
  MCPOperation call(MCPTool tool, JSONObject arguments, std::optional<std::string> originChat,
                    std::function<void()> onDispatch, Done<MCPResult> done,
                    CancellationToken cancel = CancellationToken());
  // One request of a method the client has no operation of its own for (resources, prompts) on
  // the connected session: its result object. Connects first, and resets after a failure, as a
  // listing does.
  MCPOperation exchange(std::string method, JSONObject params, Done<JSONObject> done);
  // Final: fails every waiter and every later operation; ends a local server process.
  void close();

  const MCPServer& server() const { return server_; }
  const std::optional<std::string>& version() const { return version_; }
  const std::optional<std::string>& instructions() const { return instructions_; }
  const std::optional<std::string>& sessionID() const { return sessionID_; }
  std::int64_t sequence() const { return sequence_; }

  // One JSON-RPC message: a JSON object whose "jsonrpc" is "2.0".
  static JSONObject decode(std::string_view bytes);
  static JSONObject decodeParsed(JSONValue value);
  // The "result" of a reply message, or its numeric JSON-RPC error as an MCPRejection, which
  // shows the error's own message after its code.
  static JSONObject result(JSONObject message);
  // A "tools/call" result as text and pictures for the model. Decodes and converts pictures:
  // never on the main queue.
  static MCPResult shapeResult(const JSONObject& result);
  // The "Mcp-Param-" headers that mirror a tool's annotated arguments; with no arguments only
  // checks the annotations.
  static std::vector<std::pair<std::string, std::string>>
  mirroredHeaders(const MCPTool& tool, const JSONObject& arguments);
  // A header value sent as written when it is printable ASCII without edge spaces, and in the
  // "=?base64?…?=" form otherwise.
  static std::string headerText(std::string_view value);

 private:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Waiter {
    std::uint64_t ticket;
    CancellationToken token;
    Done<void> admitted;
  };

  MCPConnection(MCPServer server, MCPValues values, MCPLocalTransportFactory localTransport,
                Scheduler& main, HTTPClient& http);

  MCPOperation begin(CancellationToken token = CancellationToken());
  void acquire(const MCPOperation& operation, Done<void> done);
  void release();
  void dropWaiter(std::uint64_t ticket);
  void connect(const CancellationToken& token, Done<void> done);
  void legacyHandshake(const CancellationToken& token, Done<void> done);
  void fetchTools(const CancellationToken& token, Done<std::vector<MCPTool>> done);
  struct Page;
  void fetchPage(std::shared_ptr<Page> page, const CancellationToken& token,
                 Done<std::vector<MCPTool>> done);
  void request(std::string method, JSONObject params, std::string era, bool notify,
               Headers mirrored, const CancellationToken& token, Done<JSONObject> done);
  void localExchange(std::string message, std::optional<std::int64_t> id,
                     const CancellationToken& token, Done<JSONObject> done);
  void httpExchange(std::string method, std::string message, std::optional<std::int64_t> id,
                    std::string era, const JSONObject& params, Headers mirrored,
                    const CancellationToken& token, Done<JSONObject> done);
  void reset();
  // Resets and releases after a failure inside a held operation, then reports it.
  template <class T> void fail(Done<T>& done, std::exception_ptr error);

  MCPServer server_;
  MCPValues values_;
  MCPLocalTransportFactory localTransport_;
  Scheduler& main_;
  HTTPClient& http_;

  std::shared_ptr<MCPLocalTransport> pipes_;
  std::optional<std::string> version_;
  std::optional<std::string> instructions_;
  std::optional<std::string> sessionID_;
  std::int64_t sequence_ = 0;
  std::vector<MCPTool> freshTools_;
  Instant expires_;
  bool busy_ = false;
  bool closed_ = false;
  std::uint64_t nextTicket_ = 0;
  std::deque<Waiter> waiters_;
  // HTTP transfers in flight, cancelled by close().
  std::vector<std::weak_ptr<HTTPTask>> transfers_;
};

} // namespace quorl
