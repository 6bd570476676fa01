#pragma once

// The one way the core starts another program.
//
// Invariants kept here (Process::spawn, Process::end):
// - A program is started from an argv array with posix_spawn, never through a shell, with exactly
//   the environment the caller names: nothing of this process's environment leaks in by itself.
// - The child leads its own process group, starts with SIGPIPE, SIGTERM and SIGINT at their
//   defaults and an empty signal mask, and inherits no descriptor beyond its three pipes (every
//   pipe end is O_CLOEXEC here, and closefrom(3) runs in the child).
// - Ending a process closes its input, then signals its whole group: SIGTERM after a grace, SIGKILL
//   after a second one, each only while the child still runs; the child is always reaped.
// - A detached child (Process::detach) is never signalled, and is still always reaped.
// - The child's stderr is read all the time, so it can never block on a full pipe, and only its
//   last kStderrBytes are kept.
// - Writing to a child that went away reports false instead of raising SIGPIPE.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quorl {

// Bytes read from a stream and cut into lines at line feeds. Each byte is looked at once: a search
// for the next line end resumes where the last one stopped, so a long line arriving in many small
// reads costs time in its length, not its length squared.
class LineBuffer {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole line, without its line feed; nullopt until one has arrived. The view lives
  // until the next call of any member.
  std::optional<std::string_view> nextLine();
  // Bytes received and not yet handed out as lines.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  friend class Process; // reads straight into the buffer, sparing a copy per chunk

  std::string buffer_;
  std::size_t start_ = 0;   // where the unread bytes begin
  std::size_t scanned_ = 0; // bytes from start_ known to hold no line feed
};

// The environment names a child may take from this process: where to find programs, who and where
// the user is, and the locale. Never keys or tokens.
std::map<std::string, std::string> inheritableEnvironment();

class Process {
 public:
  static constexpr std::size_t kStderrBytes = std::size_t{64} << 10;

  struct Options {
    // argv[0] is the program: a path, or a name looked up in the PATH of `environment` (or the
    // system's default PATH when it has none).
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    // The child reads the null device instead of a pipe from here: for a program that must never
    // wait on input, even while this side holds its end open.
    bool nullInput = false;
    // The child's stdout goes to the null device: for output that must never enter this process
    // (a credential a program prints).
    bool discardOutput = false;
  };

  // Starts the program with pipes for its stdin, stdout and stderr. Throws AppError "Couldn’t
  // start <program>: <reason>." when it cannot be started.
  static std::unique_ptr<Process> spawn(const Options& options);
  // Whether `path` is a regular file this process may execute.
  static bool isExecutable(const std::string& path);

  // Ends the process as end() does, with the default graces.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const;

  // Writes all of `bytes` to the child's stdin; false when the child closed it (or it was closed
  // here). Blocks while the pipe is full.
  bool write(std::string_view bytes);
  // Closes the child's stdin; the child reads end of file.
  void closeInput();

  enum class ReadStatus { data, endOfFile, timedOut, failed };
  // Waits up to `wait` for the child's stdout and appends what is there (at most `most` bytes).
  ReadStatus read(std::string& into, std::size_t most, std::chrono::milliseconds wait);
  ReadStatus read(LineBuffer& into, std::size_t most, std::chrono::milliseconds wait) {
    return read(into.buffer_, most, wait);
  }

  // Reads the child's stdout until it closes it, keeping the first `keep` bytes in `output` (none
  // when it is null) and dropping the rest, then blocks until the child exits; its exit status as
  // exitCode() gives it. For a program run to its end off the main thread.
  std::optional<int> finish(std::string* output = nullptr, std::size_t keep = 0);

  // Whether the child has not exited yet (reaping it when it has).
  bool running();
  // Once the child was reaped: its exit status, or 128 plus the signal that ended it.
  std::optional<int> exitCode();
  // The last kStderrBytes the child wrote to stderr.
  std::string stderrTail() const;

  // Closes stdin at once, then on a background thread: SIGTERM to the child's group after
  // `termGrace`, SIGKILL after `killGrace` more, each only while the child runs; reaps it. Returns
  // at once; only the first call acts.
  void end(std::chrono::milliseconds termGrace = std::chrono::milliseconds(200),
           std::chrono::milliseconds killGrace = std::chrono::milliseconds(1000));
  // Lets the child outlive this object (a program the user goes on working in): its input is
  // closed, nothing is ever signalled, and a thread of its own reads and drops its output until
  // the pipes close, then reaps it. Afterwards only pid, running and exitCode may be used; only
  // the first call of detach or end acts.
  void detach();

  struct State;

 private:
  explicit Process(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

} // namespace quorl
