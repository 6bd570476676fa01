/*
 * Reads and rewrites one JSON object per domain. Nothing is cached: each read parses the file
 * again, so a value written by another process shows at the next call. Both set and remove go
 * through change, which takes the lock, reads, compares, replaces the file if something differs
 * and emits the key once the lock is released. Readers take no lock and rely on the file being
 * replaced whole. The suite factory checks the name, the folder and any stored file before handing
 * out an ordinary instance.
 */
#include "QuorlCore/Platform/UserDefaults.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Paths.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace quorl {

namespace {

enum class FileState { missing, object, unreadable };

struct ReadFile {
  FileState state = FileState::missing;
  JSONObject object;
};

// Text such as [1] parses but holds no object, so it comes out as unreadable, just like text that
// fails to parse.
ReadFile readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  try {
    JSONValue value = parseJSON(bytes.str());
    if (JSONObject* object = value.object()) return {FileState::object, std::move(*object)};
  } catch (const JSONError&) {
  }
  return {FileState::unreadable, {}};
}

// Holds the domain's lock file for one read-modify-write.
class DomainLock {
 public:
  // Waits until the lock is free. The lock needs a file of its own: the settings file is replaced
  // by rename, which would leave a lock held on the old file.
  explicit DomainLock(const std::filesystem::path& file) {
    const std::string path = file.string() + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
      // Saved before close, which may set errno itself. The destructor doesn't run when the
      // constructor throws, so the descriptor is closed here.
      const int error = errno;
      if (fd_ >= 0) ::close(fd_);
      throw AppError("Couldn’t save your settings: " + std::string(std::strerror(error)) + ".");
    }
  }
  ~DomainLock() { ::close(fd_); }
  DomainLock(const DomainLock&) = delete;
  DomainLock& operator=(const DomainLock&) = delete;

 private:
  int fd_ = -1;
};

} // namespace

UserDefaults::UserDefaults(std::string domain, std::optional<std::filesystem::path> folder)
    : domain_(std::move(domain)), folder_(folder ? std::move(*folder) : standardFolder()),
      file_(folder_ / (domain_ + ".json")) {}

std::filesystem::path UserDefaults::standardFolder() {
  auto folder = Paths::configHome() / "Quorl";
  Paths::createPrivateDirectories(folder);
  return folder;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name,
                                                  const std::filesystem::path& folder) {
  auto refuse = [&](const std::string& reason) -> std::shared_ptr<UserDefaults> {
    throw AppError("Couldn’t open the settings “" + name + "”: " + reason + ".");
  };
  // The name becomes a file name: it must name one file in the folder, and the lock file beside
  // it must fit the file system's limit too.
  constexpr std::size_t kLongestName = 255 - std::string_view(".json.lock").size();
  // The limit is 255 - 10 = 245 bytes. The explicit length 2 keeps the NUL among the refused
  // characters.
  if (name.empty() || name.starts_with('.') || name.size() > kLongestName ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return refuse("the name can’t be used for a settings file");
  }
  if (name == applicationDomain) return refuse("it is the application’s own settings");
  Paths::createPrivateDirectories(folder); // its failure is a finished sentence already
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return refuse(std::strerror(errno));
  auto suite = std::make_shared<UserDefaults>(name, folder);
  std::error_code missing;
  if (std::filesystem::exists(suite->file(), missing)) {
    // Tested before parsing, so that a permission problem is reported with the system's own
    // reason.
    if (::access(suite->file().c_str(), R_OK | W_OK) != 0) return refuse(std::strerror(errno));
    if (readFile(suite->file()).state != FileState::object) {
      return refuse(suite->file().string() + " isn’t a settings file Quorl can read");
    }
  }
  return suite;
}

JSONObject UserDefaults::values() const {
  return readFile(file_).object;
}

std::optional<JSONValue> UserDefaults::value(std::string_view key) const {
  const ReadFile read = readFile(file_);
  if (const JSONValue* found = read.object.find(key)) return *found;
  return std::nullopt;
}

bool UserDefaults::boolValue(std::string_view key) const {
  const auto found = value(key);
  // The first test is for the kind, the second for the value: a stored false passes the one and
  // fails the other.
  return found && found->boolean() && *found->boolean();
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
  auto found = value(key);
  if (!found || !found->string()) return std::nullopt;
  return *found->string();
}

void UserDefaults::set(std::string_view key, JSONValue value) {
  change(key, std::move(value));
}

void UserDefaults::remove(std::string_view key) {
  change(key, std::nullopt);
}

void UserDefaults::change(std::string_view key, const std::optional<JSONValue>& value) {
  bool changedValue = false;
  {
    Paths::createPrivateDirectories(folder_);
    DomainLock lock(file_);
    ReadFile read = readFile(file_);
    if (read.state == FileState::unreadable) {
      throw AppError("Couldn’t save your settings: " + file_.string() +
                     " isn’t a settings file Quorl can read. Fix or remove it, then try again.");
    }
    // Points into read.object, so it is compared before set or erase alters that object.
    const JSONValue* stored = read.object.find(key);
    if (value) {
      // Setting true over a stored true leaves the file alone and emits nothing.
      changedValue = !stored || !(*stored == *value);
      if (changedValue) read.object.set(std::string(key), *value);
    } else {
      changedValue = stored != nullptr;
      if (changedValue) read.object.erase(key);
    }
    if (changedValue) Paths::replaceFile(file_, pretty(JSONValue(read.object)), "your settings");
  }
  // Emitted after the lock's scope: a listener that changes a setting of this domain from within
  // emit would otherwise wait for the lock this call still holds.
  if (changedValue) changed.emit(std::string(key));
}

} // namespace quorl
