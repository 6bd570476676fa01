#include "Quorl/Workspace/AgentListener.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <utility>

namespace quorl {

struct AgentListener::Hub {
  std::mutex mutex;
  // Cleared on release; nothing is posted to the main queue afterwards.
  bool alive = true;
  Scheduler* main;
  Handler handler;
  std::string id;
  Options options;
};

namespace {

AppError agentListenerError(std::string_view prefix, int error) {
  return AppError(std::string(prefix) + std::strerror(error) + ".");
}

// The handler's answer for one connection, handed from the main queue to its thread.
struct AgentPendingAnswer {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<AskResponse> response;
  // The handler let go of its completion without answering.
  bool dropped = false;
};

// Held by the completion the handler gets; when the last copy goes without an answer, the
// connection stops waiting.
struct AgentAnswerSlot {
  explicit AgentAnswerSlot(std::shared_ptr<AgentPendingAnswer> answer)
      : pending(std::move(answer)) {}
  AgentAnswerSlot(const AgentAnswerSlot&) = delete;
  AgentAnswerSlot& operator=(const AgentAnswerSlot&) = delete;
  ~AgentAnswerSlot() {
    std::lock_guard lock(pending->mutex);
    if (!pending->response) pending->dropped = true;
    pending->ready.notify_all();
  }
  void give(AskResponse response) {
    std::lock_guard lock(pending->mutex);
    if (pending->response || pending->dropped) return;
    pending->response = std::move(response);
    pending->ready.notify_all();
  }
  std::shared_ptr<AgentPendingAnswer> pending;
};

AskResponse agentRefusal(std::string text) {
  AskResponse response;
  response.error = std::move(text);
  return response;
}

// Reads the command; the refusal to write back when that fails.
std::variant<AgentCommand, AskResponse> readAgentCommand(AskSocket& connection, uid_t owner) {
  try {
    connection.checkOwner(owner);
    if (::fcntl(connection.fd(), F_SETFL, 0) != 0) {
      throw agentListenerError("Couldn't read the agent request: ", errno);
    }
    return connection.receive<AgentCommand>();
  } catch (const std::exception& e) {
    return agentRefusal(e.what());
  }
}

void writeAgentResponse(AskSocket& connection, const AskResponse& response) {
  try {
    connection.send(response);
  } catch (const std::exception&) {
    // The agent gave up or the response is too large to send: nothing more can reach it.
  }
}

// One connection, on its own thread, from the owner check to the response.
void serveAgentConnection(int fd, std::shared_ptr<AgentListener::Hub> hub) {
  std::unique_ptr<AskSocket> connection;
  try {
    connection = std::make_unique<AskSocket>(fd, hub->options.limits);
  } catch (const std::exception&) {
    return; // closed by the wrapper; the peer gets no response
  }
  auto command = readAgentCommand(*connection, hub->options.owner);
  if (auto* refused = std::get_if<AskResponse>(&command)) {
    writeAgentResponse(*connection, *refused);
    return;
  }

  auto pending = std::make_shared<AgentPendingAnswer>();
  {
    auto slot = std::make_shared<AgentAnswerSlot>(pending);
    std::lock_guard lock(hub->mutex);
    if (!hub->alive) {
      // The listener went while the request was read: the store is going or gone.
      slot->give(agentRefusal("Reopen Quorl to use this tool."));
    } else {
      hub->main->post([hub, slot, command = std::move(std::get<AgentCommand>(command))]() mutable {
        AgentListener::Completion done = [slot](Result<AskResponse> outcome) {
          slot->give(outcome.ok()
                         ? std::move(outcome).value()
                         : agentRefusal(errorText(outcome.error(), "The agent command failed.")));
        };
        try {
          hub->handler(std::move(command), hub->id, done);
        } catch (...) {
          done(Result<AskResponse>::failure(std::current_exception()));
        }
      });
    }
  }
  std::optional<AskResponse> response;
  {
    std::unique_lock lock(pending->mutex);
    pending->ready.wait(lock, [&] { return pending->response || pending->dropped; });
    response = std::move(pending->response);
  }
  if (response) writeAgentResponse(*connection, *response);
}

} // namespace

AgentListener::AgentListener(const std::filesystem::path& library, Scheduler& main, Handler handler,
                             Options options)
    : id_(newID()), path_(AskSocket::path(library)) {
  AskSocket::prepareFolder(library);
  socket_ = std::make_unique<AskSocket>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));

  struct stat found {};
  if (::lstat(path_.c_str(), &found) == 0) {
    if (!S_ISSOCK(found.st_mode) || found.st_uid != ::geteuid()) {
      throw AppError("Another file occupies the Quorl socket path");
    }
    // A socket of this user left by a run that ended without removing it.
    if (::unlink(path_.c_str()) != 0) {
      throw agentListenerError("Couldn't remove the old Quorl socket: ", errno);
    }
  }

  const int fd = socket_->fd();
  if (AskSocket::address(path_, [fd](const sockaddr* address, socklen_t length) {
        return ::bind(fd, address, length);
      }) != 0) {
    throw agentListenerError("Couldn't bind the Quorl socket: ", errno);
  }
  struct stat made {};
  if (::chmod(path_.c_str(), 0600) != 0 || ::lstat(path_.c_str(), &made) != 0 ||
      ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0 || ::listen(fd, 8) != 0 ||
      ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    ::unlink(path_.c_str());
    for (int& end : wake_) {
      if (end >= 0) ::close(end);
      end = -1;
    }
    throw agentListenerError("Couldn't listen for agent requests: ", error);
  }
  identity_ = static_cast<std::uint64_t>(made.st_ino);

  hub_ = std::make_shared<Hub>();
  hub_->main = &main;
  hub_->handler = std::move(handler);
  hub_->id = id_;
  hub_->options = options;
  accepting_ = std::thread([this] { acceptLoop(); });
}

AgentListener::~AgentListener() {
  {
    std::lock_guard lock(hub_->mutex);
    hub_->alive = false;
  }
  const char wake = 1;
  while (::write(wake_[1], &wake, 1) < 0 && errno == EINTR) {
  }
  accepting_.join();
  socket_.reset();
  ::close(wake_[0]);
  ::close(wake_[1]);
  struct stat found {};
  if (::lstat(path_.c_str(), &found) == 0 &&
      static_cast<std::uint64_t>(found.st_ino) == identity_) {
    ::unlink(path_.c_str());
  }
}

void AgentListener::acceptLoop() {
  const int listening = socket_->fd();
  pollfd watched[2] = {{listening, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (true) {
    watched[0].revents = watched[1].revents = 0;
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    while (true) {
      const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Nothing pending, or a peer that went away: the next event tries again. Out of
        // descriptors or memory, the pending peer stays ready; pausing on the wake descriptor
        // keeps the loop from spinning while still letting release end it at once.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          pollfd wake{wake_[0], POLLIN, 0};
          if (::poll(&wake, 1, 100) > 0) return;
        }
        break;
      }
      try {
        std::thread(serveAgentConnection, fd, hub_).detach();
      } catch (const std::exception&) {
        ::close(fd); // no thread to serve it: the peer sees the connection close
      }
    }
  }
}

} // namespace quorl
