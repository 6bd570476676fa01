#include "QuorlCore/Platform/Paths.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quorl {

namespace {

std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore a relative path.
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    throw AppError("Couldn’t find your home folder: HOME isn’t set.");
  }
  return std::filesystem::path(home) / fallback;
}

} // namespace

std::filesystem::path Paths::dataHome() {
  auto folder = xdgFolder("XDG_DATA_HOME", ".local/share");
  createPrivateDirectories(folder);
  return folder;
}

std::filesystem::path Paths::configHome() {
  auto folder = xdgFolder("XDG_CONFIG_HOME", ".config");
  createPrivateDirectories(folder);
  return folder;
}

void Paths::createPrivateDirectories(const std::filesystem::path& folder) {
  std::filesystem::path path;
  for (const auto& part : folder.lexically_normal()) {
    path /= part;
    if (part.empty() || path == path.root_path()) continue;
    if (::mkdir(path.c_str(), 0700) == 0) continue;
    int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    throw AppError("Couldn’t create the folder " + path.string() + ": " + std::strerror(error) +
                   ".");
  }
}

std::filesystem::path Paths::makeTemporaryFolder(std::string_view prefix,
                                                 std::string_view failure) {
  std::filesystem::path base = "/tmp";
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') {
      base = value;
      break;
    }
  }
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder 0700.
  if (!::mkdtemp(pattern.data()))
    throw AppError(std::string(failure) + ": " + std::strerror(errno) + ".");
  return pattern;
}

void Paths::replaceFile(const std::filesystem::path& file, std::string_view bytes,
                        std::string_view what) {
  replaceFile(file, what, [&](const FileSink& sink) { sink(bytes); });
}

void Paths::replaceFile(const std::filesystem::path& file, std::string_view what,
                        const std::function<void(const FileSink&)>& produce) {
  auto fail = [&](int error) {
    throw AppError("Couldn’t save " + std::string(what) + ": " + std::strerror(error) + ".");
  };
  std::string temporary = file.string() + ".XXXXXX";
  // mkostemp creates the file 0600, whatever the umask.
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail(errno);
  int error = 0;
  const FileSink sink = [&](std::string_view bytes) {
    for (std::size_t done = 0; !error && done < bytes.size();) {
      ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (count > 0) {
        done += static_cast<std::size_t>(count);
      } else if (count == 0 || errno != EINTR) {
        error = count == 0 ? EIO : errno;
      }
    }
    if (error) fail(error);
  };
  try {
    produce(sink);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    fail(error);
  }
  // The rename lasts only once the folder is on disk too.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFD < 0 || ::fsync(folderFD) != 0) error = errno;
  if (folderFD >= 0) ::close(folderFD);
  if (error) fail(error);
}

void Paths::excludeFromBackups(const std::filesystem::path& folder, std::string_view what) {
  std::filesystem::path tag = folder / "CACHEDIR.TAG";
  struct stat info {};
  if (::lstat(tag.c_str(), &info) == 0) return;
  static constexpr std::string_view content = "Signature: 8a477f597d28d172789f06886806bc55\n"
                                              "# This folder is not to be backed up.\n";
  int fd = ::open(tag.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool written = fd >= 0 && ::write(fd, content.data(), content.size()) ==
                                static_cast<ssize_t>(content.size());
  if (fd >= 0) ::close(fd);
  // Another process writing it first is as good.
  if (!written && !(fd < 0 && errno == EEXIST)) {
    throw AppError("Couldn’t mark " + std::string(what) + " as excluded from backups.");
  }
}

namespace {
std::mutex argumentsLock;
std::vector<std::string>& storedArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}
} // namespace

void ProcessArguments::set(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  set(std::move(arguments));
}

void ProcessArguments::set(std::vector<std::string> arguments) {
  std::lock_guard lock(argumentsLock);
  storedArguments() = std::move(arguments);
}

std::vector<std::string> ProcessArguments::get() {
  std::lock_guard lock(argumentsLock);
  return storedArguments();
}

} // namespace quorl
