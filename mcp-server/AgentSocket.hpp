#pragma once

// One connection on the agent socket: the Unix stream socket through which quorl-mcp hands one
// command to the running application and reads one response. The application's listener wraps
// its accepted connections in the same class, so framing, limits, time-outs and error sentences
// are the same on both ends.
//
// Invariants kept here:
// - The descriptor is owned by one `AskSocket` and closed with it, also when construction or
//   connecting fails after it exists. Every descriptor is close-on-exec.
// - A message is one JSON text without a raw newline, then one newline. Neither side writes or
//   keeps more than `maxBytes` before the newline: `send` refuses before writing anything,
//   `receive` stops reading as soon as the count passes the limit. Bytes after the newline are
//   dropped.
// - Every read and write is bounded by the time-out (15 s by default), and a write to a peer that
//   went away fails with an error instead of raising SIGPIPE (`MSG_NOSIGNAL`).
// - The peer must run as this process's effective user (`SO_PEERCRED`); `connected` checks it
//   before anything is written.
// - The socket lives in the user's runtime folder ($XDG_RUNTIME_DIR/Quorl, 0700), named after the
//   library file and a digest of its path, so two libraries never share one; without a runtime
//   folder it lies beside the library. A path too long for `sockaddr_un` is reached through
//   "/proc/self/fd/N/NAME" with N a descriptor of its folder.

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

namespace quorl {

// The limits a connection keeps; tests shrink them to reach the edges quickly.
struct AskLimits {
  // The largest JSON text of one message, without its newline.
  std::size_t maxBytes = std::size_t{64} << 20;
  // Every read and write waits at most this long.
  std::chrono::milliseconds timeout{15'000};
};

class AskSocket {
 public:
  using Limits = AskLimits;
  static constexpr std::size_t maxBytes = AskLimits{}.maxBytes;

  // The socket of the library at `library`: in $XDG_RUNTIME_DIR/Quorl when the runtime folder is
  // known, else the library path plus ".sock".
  [[nodiscard]] static std::filesystem::path path(const std::filesystem::path& library);
  // Creates the folder of the library's socket, owner-only, for a listener about to bind.
  static void prepareFolder(const std::filesystem::path& library);

  // Runs `body` with the address of the socket path and its length, returning its result; a path
  // over 107 bytes goes through the folder's descriptor. Throws "Library path is too long for a
  // Unix socket" when even that does not fit or the folder cannot be opened.
  static int address(const std::filesystem::path& socket,
                     const std::function<int(const sockaddr*, socklen_t)>& body);

  // Takes the descriptor of `socket` or `accept` and configures it. A negative one throws with
  // the system's reason for `errno`.
  explicit AskSocket(int fd, Limits limits = {});
  ~AskSocket();
  AskSocket(const AskSocket&) = delete;
  AskSocket& operator=(const AskSocket&) = delete;

  // A connection to the application running with the library, its owner checked. When nothing
  // answers: `unavailable` if some process holds the library for writing, otherwise the advice to
  // open Quorl with it.
  static std::unique_ptr<AskSocket> connected(const std::filesystem::path& library,
                                              std::string_view unavailable, Limits limits = {});
  static std::unique_ptr<AskSocket> connected(const std::filesystem::path& library);

  // Whether a peer with these credentials may talk to this process.
  [[nodiscard]] static bool sameOwner(const ucred& peer, uid_t self) { return peer.uid == self; }
  // Throws "The Quorl socket belongs to another user" unless the peer runs as this user, or as
  // `owner` where a test fakes the credentials the peer must carry.
  void checkOwner() const;
  void checkOwner(uid_t owner) const;

  // Writes one framed message.
  template <class T> void send(const T& value) { sendText(encodeJSON(value)); }
  // Reads one framed message and decodes it.
  template <class T> T receive() { return decodeJSON<T>(receiveText()); }

  void sendText(std::string json);
  // The JSON text of the next message, without its newline.
  std::string receiveText();

  int fd() const { return fd_; }

 private:
  int fd_;
  Limits limits_;
};

} // namespace quorl
