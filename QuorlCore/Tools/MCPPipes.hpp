#pragma once

// Local MCP servers: one child process per transport, one JSON-RPC message per line on its stdin
// and stdout.
//
// Invariants kept here (MCPPipes::request):
// - One request at a time holds the pipes; a request waiting for them still honours its own
//   deadline and cancellation, checked at least every tenth of a second.
// - No more than MCPConnection::byteLimit unread bytes are buffered from the server.
// - A request from the server is always answered, so the server never waits on us.
// - A line on stdout that is not a JSON object naming "jsonrpc" is no message and is skipped:
//   servers print banners and logs there. The last few are kept: when the server fails, they and
//   the last lines of its stderr are part of the failure's sentence.

#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Tools/MCPConnection.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorl {

class MCPPipes final : public MCPLocalTransport {
 public:
  // Starts the server's command (resolveCommand) with its arguments, never through a shell; the
  // environment is the inheritable part of this process's (inheritableEnvironment), PATH set to
  // the search path, and the server's values added. Throws when the command can't be started.
  static std::shared_ptr<MCPPipes> launch(const MCPServer& server, const MCPValues& values);
  // Where a command without a path is looked for when the server names no PATH of its own: the
  // user's ~/.local/bin, then the usual system folders.
  static std::string fallbackSearchPath();
  // The program file of a server's command: a leading "~/" is the home folder, an absolute path
  // is used as it is, anything else is the first executable file of that name along
  // `searchPath`. Throws "Cannot find …" when there is none.
  static std::string resolveCommand(const std::string& command, std::string_view searchPath);
  // The factory the registry hands to connections.
  static MCPLocalTransportFactory factory();

  JSONObject request(std::string_view message, std::optional<std::int64_t> id, Instant deadline,
                     const CancellationToken& cancel) override;
  // Closes the server's stdin unless a request holds the pipes, then ends the process: SIGTERM
  // to its group after 0.2 s, SIGKILL after 1 s more, each only while it runs.
  void close() override;

  // What the server wrote to stderr lately, for telling the user why it failed.
  std::string stderrTail() const { return process_->stderrTail(); }

  // How many skipped stdout lines, and how many lines of stderr, a failure shows at most.
  static constexpr std::size_t kStrayLines = 3;
  static constexpr std::size_t kErrorLines = 8;

 private:
  explicit MCPPipes(std::unique_ptr<Process> process) : process_(std::move(process)) {}
  JSONObject receive(std::int64_t id, Instant deadline, const CancellationToken& cancel);
  // Fails with `sentence` and what the server printed that may tell why.
  [[noreturn]] void fail(std::string sentence) const;
  void noteStray(std::string_view line);

  std::unique_ptr<Process> process_;
  std::timed_mutex io_;
  std::atomic<bool> closed_{false};
  LineBuffer lines_;              // guarded by io_
  std::deque<std::string> stray_; // the last stdout lines that were no message; guarded by io_
};

// The built-in library server: `folder` holds the quorl-mcp executable and QuorlLibraryTools.json
// (its catalogue), and `library` is the library file it reads. Throws "The bundled Quorl library
// tools are missing." when either file is missing.
MCPServer bundledLibraryServer(const std::string& folder, const std::string& library);

} // namespace quorl
