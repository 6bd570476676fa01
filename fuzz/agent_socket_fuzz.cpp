// The agent socket reads whatever a peer writes: any bytes either frame and decode as a command
// and a response or fail with a sentence, and what decodes reads back the same after writing.

#include "mcp-server/AgentSocket.hpp"
#include "mcp-server/AgentSocketMessages.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

template <class T> void roundTrip(const std::string& text) {
  T value;
  try {
    value = quorl::decodeJSON<T>(text);
  } catch (const quorl::AppError&) {
    return;
  }
  if (quorl::decodeJSON<T>(quorl::encodeJSON(value)) != value) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // More than a socket buffer would block the single-threaded write below.
  if (size > 65536) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  std::string text;
  {
    quorl::AskSocket reader(pair[0], {4096, std::chrono::milliseconds(1000)});
    if (size && ::write(pair[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(pair[1]);
    try {
      text = reader.receiveText();
    } catch (const quorl::AppError&) {
      return 0;
    }
  }
  if (text.size() > 4096 || text.find('\n') != std::string::npos) std::abort();
  roundTrip<quorl::AgentCommand>(text);
  roundTrip<quorl::AskResponse>(text);
  return 0;
}
