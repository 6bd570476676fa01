/*
 * Turns a path into the bytes and kind that a send carries. `readAgentFile` reads a regular file
 * through one descriptor under a byte cap; `agentAttachment` picks that cap from the extension,
 * calls it, and then classifies what came back. Only PDF and audio are told by extension; a
 * picture or a text is recognised by its content. The cap lets one extra byte through, which is
 * how the caller tells a file at its limit from one above it.
 */
#include "mcp-server/AgentSocketFiles.hpp"

#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "mcp-server/Listings.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorl {

namespace {

constexpr std::size_t textLimit = 2'000'000;
constexpr std::size_t documentLimit = 20'000'000;

bool isPicture(std::string_view bytes) {
  return Listings::pictureType(bytes) || Picture::isHEIC(bytes);
}

} // namespace

std::optional<std::string> readAgentFile(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    bytes.emplace();
    const std::size_t most = limit + 1;
    bytes->resize(std::min<std::size_t>(most, static_cast<std::size_t>(info.st_size)));
    std::size_t read = 0;
    // A file may grow while it is read: keep reading up to the cap, not to the size seen.
    while (read < most) {
      // A `read` with a count of 0 would return 0 and look like the end of the file, so a full
      // buffer grows first. This also covers a file that reports size 0; one seen as 100 bytes
      // grows to 65,636 to look for more.
      if (read == bytes->size()) bytes->resize(std::min(most, read + 65536));
      const ssize_t n = ::read(fd, bytes->data() + read, bytes->size() - read);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        bytes.reset();
        break;
      }
      if (n == 0) break;
      read += static_cast<std::size_t>(n);
    }
    if (bytes) bytes->resize(read);
  }
  ::close(fd);
  return bytes;
}

std::optional<PortableFile> agentAttachment(const std::filesystem::path& path, std::size_t limit) {
  const std::string name = path.filename().string();
  std::string extension = asciiLowercased(path.extension().string());
  if (!extension.empty()) extension.erase(0, 1);
  if (extension == "aif") extension = "aiff";

  std::optional<Attachment::Kind> kind;
  if (extension == "pdf") kind = Attachment::Kind::pdf;
  for (std::string_view sound : Attachment::sounds) {
    if (extension == sound) kind = Attachment::Kind::audio;
  }
  static constexpr std::string_view otherSounds[] = {"opus", "wma", "amr", "caf", "aifc", "mid"};
  for (std::string_view sound : otherSounds) {
    if (extension == sound) {
      std::string accepted;
      for (std::string_view ok : Attachment::sounds) {
        accepted += (accepted.empty() ? "" : ", ") + std::string(ok);
      }
      throw AppError("Audio must be " + accepted);
    }
  }

  // A picture budget of 500,000 still gives a cap of 2,000,000, so a text is judged by its own
  // limit and not by what is left for pictures.
  const std::size_t cap = kind ? documentLimit : std::max(limit, textLimit);
  std::optional<std::string> bytes = readAgentFile(path, cap);
  if (!bytes || bytes->empty()) return std::nullopt;
  if (kind) {
    if (bytes->size() > documentLimit) throw AppError(name + " exceeds the 20 MB limit");
    return PortableFile{name, kind, std::move(*bytes)};
  }
  if (isPicture(*bytes)) {
    if (bytes->size() > limit) {
      throw AppError("The attachments exceed the socket request limit of 64 MiB encoded");
    }
    return PortableFile{name, std::nullopt, std::move(*bytes)};
  }
  if (bytes->size() > textLimit) throw AppError(name + " exceeds the 2 MB limit");
  // NUL is valid UTF-8, so it takes a test of its own.
  if (bytes->find('\0') != std::string::npos || !isValidUTF8(*bytes)) return std::nullopt;
  return PortableFile{name, Attachment::Kind::text, std::move(*bytes)};
}

} // namespace quorl
