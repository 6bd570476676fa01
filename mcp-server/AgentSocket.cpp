/*
 * Opens a client connection to the Unix socket that belongs to a library and exchanges
 * newline-terminated JSON texts over it. The library's path determines the socket's path, and
 * connecting goes through a helper that finds a shorter route when that path is too long for a
 * socket address. A connection is handed out only after its peer's user has been checked. From
 * then on one object owns the descriptor, and its limits bound both the size of a text and each
 * wait. Failures surface as AppError.
 */
#include "mcp-server/AgentSocket.hpp"

#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "mcp-server/AgentSocketMessages.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorl {

namespace {

// The prefix with the system's reason for `error`, as one sentence.
AppError systemError(std::string_view prefix, int error) {
  return AppError(std::string(prefix) + std::strerror(error) + ".");
}

constexpr std::string_view tooLong = "Library path is too long for a Unix socket";

// Fills `address` with `path` when it fits with its terminating zero.
bool fill(sockaddr_un& address, socklen_t& length, std::string_view path) {
  // On Linux sun_path holds 108 bytes, so a path of 107 bytes fits with its zero and one of 108
  // does not.
  if (path.size() + 1 > sizeof(address.sun_path)) return false;
  // This also supplies the terminating zero, since only the path's own bytes are copied below.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

timeval toTimeval(std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder goes from milliseconds to microseconds: 1500 ms becomes 1 s and 500000 µs.
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return value;
}

} // namespace

std::filesystem::path AskSocket::path(const std::filesystem::path& library) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return library.string() + ".sock";
  // Both ends must name the same file however they were handed the library's path.
  std::error_code error;
  // Resolving links and relative parts first gives the same digest for different spellings of one
  // folder.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(library, error);
  if (error) resolved = std::filesystem::absolute(library).lexically_normal();
  // The digest part keeps libraries with the same file name in different folders apart, and 16
  // characters of it keep the socket path short.
  return std::filesystem::path(runtime) / "Quorl" /
         (library.filename().string() + "-" + Library::digest(resolved.string()).substr(0, 16) +
          ".sock");
}

void AskSocket::prepareFolder(const std::filesystem::path& library) {
  Paths::createPrivateDirectories(path(library).parent_path());
}

// Returns what `body` returns and leaves its errno for the caller, who needs both to report a
// failure.
int AskSocket::address(const std::filesystem::path& socket,
                       const std::function<int(const sockaddr*, socklen_t)>& body) {
  sockaddr_un address{};
  socklen_t length = 0;
  const std::string text = socket.string();
  if (fill(address, length, text)) return body(reinterpret_cast<sockaddr*>(&address), length);
  // Such a path already goes through a descriptor, so another alias would not shorten it.
  if (text.starts_with("/proc/self/fd/")) throw AppError(std::string(tooLong));
  const std::filesystem::path folder = socket.parent_path().empty() ? "." : socket.parent_path();
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throw AppError(std::string(tooLong));
  // The alias replaces a long folder path with a descriptor number, and it resolves only while
  // `dir` is open, so `body` has to run before the close.
  const std::string alias =
      "/proc/self/fd/" + std::to_string(dir) + "/" + socket.filename().string();
  if (!fill(address, length, alias)) {
    ::close(dir);
    throw AppError(std::string(tooLong));
  }
  int result = body(reinterpret_cast<sockaddr*>(&address), length);
  // Closing the folder may overwrite errno, which `connected` reads afterwards to tell the
  // failures apart.
  const int error = errno;
  ::close(dir);
  errno = error;
  return result;
}

AskSocket::AskSocket(int fd, Limits limits) : fd_(fd), limits_(limits) {
  if (fd_ < 0) throw systemError("Couldn't open the Quorl socket: ", errno);
  const timeval timeout = toTimeval(limits_.timeout);
  if (::fcntl(fd_, F_SETFD, FD_CLOEXEC) != 0 ||
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    // The destructor doesn't run when a constructor throws, so the descriptor is closed here, with
    // errno saved first.
    const int error = errno;
    ::close(fd_);
    throw systemError("Couldn't configure the Quorl socket: ", error);
  }
}

AskSocket::~AskSocket() {
  ::close(fd_);
}

std::unique_ptr<AskSocket> AskSocket::connected(const std::filesystem::path& library) {
  return connected(library, AgentAsk::disabled());
}

std::unique_ptr<AskSocket> AskSocket::connected(const std::filesystem::path& library,
                                                std::string_view unavailable, Limits limits) {
  auto connection =
      std::make_unique<AskSocket>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), limits);
  const int fd = connection->fd();
  const int result = address(path(library), [fd](const sockaddr* address, socklen_t length) {
    int connected;
    do {
      connected = ::connect(fd, address, length);
    } while (connected != 0 && errno == EINTR);
    return connected;
  });
  if (result != 0) {
    const int error = errno;
    // Either there is no socket file or nobody listens on it. A library that still has a writer
    // gets the caller's own sentence instead of the advice to open it.
    if (error == ENOENT || error == ECONNREFUSED) {
      if (Library::hasWriter(library)) throw AppError(std::string(unavailable));
      throw AppError("Quorl isn’t running with this library. Ask the user to open it.");
    }
    throw systemError("Couldn't connect to Quorl: ", error);
  }
  // Checked before the caller gets the connection, so no request goes to another user's process.
  connection->checkOwner();
  return connection;
}

void AskSocket::checkOwner() const {
  checkOwner(::geteuid());
}

void AskSocket::checkOwner(uid_t owner) const {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
      !sameOwner(peer, owner)) {
    throw AppError("The Quorl socket belongs to another user");
  }
}

void AskSocket::sendText(std::string json) {
  if (json.size() > limits_.maxBytes) {
    throw AppError("The encoded request exceeds 64 MiB. Send fewer attachments.");
  }
  // The newline marks the end of the text and isn't counted in the limit, here or when receiving.
  json.push_back('\n');
  std::size_t sent = 0;
  while (sent < json.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal that would end the
    // process. A send may take only part of the text, hence the loop.
    const ssize_t n = ::send(fd_, json.data() + sent, json.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw systemError("Couldn't write to the Quorl socket: ", n < 0 ? errno : EPIPE);
    sent += static_cast<std::size_t>(n);
  }
}

std::string AskSocket::receiveText() {
  constexpr std::size_t slice = 65536;
  std::string buffer(slice, '\0');
  std::string kept;
  while (true) {
    const ssize_t n = ::read(fd_, buffer.data(), slice);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw systemError("Couldn't read the Quorl socket: ", errno);
    }
    if (n == 0) throw AppError("Quorl closed the connection");
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t newline = piece.find('\n');
    const std::string_view part = piece.substr(0, newline);
    // Tested before appending, so `kept` never grows past the limit even when no newline comes.
    if (kept.size() + part.size() > limits_.maxBytes) {
      throw AppError("The encoded request exceeds 64 MiB");
    }
    kept.append(part);
    // Bytes after the newline in the same read are dropped, so this relies on the peer sending one
    // text at a time.
    if (newline != std::string_view::npos) return kept;
  }
}

} // namespace quorl
