#pragma once

// The application's end of the agent socket: the listening socket quorl-mcp connects to, one
// accept thread, and one thread per connection that reads a command, has it carried out on the
// main queue and writes the one response line back.
//
// Invariants kept here:
// - Construction never replaces a file that is not a socket of this user; release removes the
//   socket file only while its inode is still `identity`, so a newer listener's file survives.
// - The main thread never reads or writes a connection: it only runs the handler (posted through
//   the scheduler) and hands the response back. Release wakes the accept thread and joins it, which
//   takes no longer than one poll round.
// - A connection holds only copies and shared state (`Hub`): once the listener is gone it posts
//   nothing more, and a response that arrives late is written (or dropped) by the connection's own
//   thread.
// - Every connection gets exactly one response line unless its socket fails; a handler that drops
//   its completion without calling it closes the connection without one.

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Providers/Transport.hpp"
#include "mcp-server/AgentSocket.hpp"
#include "mcp-server/AgentSocketMessages.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace quorl {

class AgentListener {
 public:
  // Called once with the handler's outcome; a failure's sentence becomes the response's error.
  using Completion = std::function<void(Result<AskResponse>)>;
  // Carries out a command on the main queue: the command, the `id` of the listener that received
  // it, and the completion to call (then or later, on the main queue).
  using Handler = std::function<void(AgentCommand, std::string listener, Completion done)>;

  struct Options {
    // The connections' size limit and read and write time-outs.
    AskLimits limits;
    // The user a peer must run as; tests name another to fake a stranger's credentials.
    uid_t owner = ::geteuid();
  };

  // Listens on the socket of the library at `library`. Throws the construction failures:
  // "Another file occupies the Quorl socket path", "Couldn't remove the old Quorl socket: ",
  // "Couldn't bind the Quorl socket: ", "Couldn't listen for agent requests: " with the
  // system's reason, or AskSocket's own.
  AgentListener(const std::filesystem::path& library, Scheduler& main, Handler handler,
                Options options);
  AgentListener(const std::filesystem::path& library, Scheduler& main, Handler handler)
      : AgentListener(library, main, std::move(handler), Options{}) {}
  ~AgentListener();
  AgentListener(const AgentListener&) = delete;
  AgentListener& operator=(const AgentListener&) = delete;

  // Fresh for every listener; handed to the handler with each command.
  const std::string& id() const { return id_; }
  const std::filesystem::path& path() const { return path_; }
  // The inode of the socket file as this listener made it.
  std::uint64_t identity() const { return identity_; }

  // What each connection shares with the listener: the handler and the way to the main queue,
  // cut off when the listener goes.
  struct Hub;

 private:
  void acceptLoop();

  std::string id_;
  std::filesystem::path path_;
  std::uint64_t identity_ = 0;
  std::unique_ptr<AskSocket> socket_;
  // Written once on release to wake the accept thread's poll.
  int wake_[2] = {-1, -1};
  std::shared_ptr<Hub> hub_;
  std::thread accepting_;
};

} // namespace quorl
