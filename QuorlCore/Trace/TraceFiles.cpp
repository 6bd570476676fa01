/*
 * Turns trace records into JSON lines in part files, keeps their folder within its age and size
 * bounds, and joins the kept parts into one export. Public calls post closures, and the
 * descriptor, day, size, part number and pending error are used only there or once the queue is
 * drained, so they need no lock. An appended record goes to `write`, which has `rotate` open a
 * part when needed; `rotate` makes room through `retained` before it creates the file and its
 * header. A failure in queued writing or pruning is held until an export rethrows it.
 */
#include "QuorlCore/Trace/TraceFiles.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <link.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

namespace quorl {

// ---- Records ---------------------------------------------------------------------------------

constexpr auto placeFields = [](auto&& f, auto& r) {
  f.field("chat", r.chat)
      .field("message", r.message)
      .field("surface", r.surface)
      .field("rows", r.rows)
      .field("activeReplies", r.activeReplies);
};
QUORL_JSON_FIELDS(TracePlace, placeFields);

constexpr auto recordFields = [](auto&& f, auto& r) {
  f.field("session", r.session)
      .field("time", r.time)
      .field("uptime", r.uptime)
      .field("event", r.event)
      .field("place", r.place)
      .field("related", r.related)
      .field("ms", r.ms)
      .field("values", r.values)
      .field("phase", r.phase)
      .field("sourceVersion", r.sourceVersion)
      .field("stack", r.stack);
};
QUORL_JSON_FIELDS(TraceRecord, recordFields);

constexpr auto headerFields = [](auto&& f, auto& r) {
  f.field("schema", r.schema)
      .field("event", r.event)
      .field("session", r.session)
      .field("time", r.time)
      .field("os", r.os)
      .field("device", r.device)
      .field("version", r.version)
      .field("build", r.build)
      .field("executable", r.executable);
};
QUORL_JSON_FIELDS(TraceFiles::Header, headerFields);

// ---- Files -----------------------------------------------------------------------------------

namespace {

// Takes the error number as an argument because a `close` or `unlink` on the way here could
// overwrite `errno`; callers with cleanup to do save it first.
[[noreturn]] void fail(std::string_view what, int error) {
  throw AppError("Couldn’t " + std::string(what) + ": " + std::strerror(error) + ".");
}

void writeAll(int fd, std::string_view bytes) {
  // `write` may accept only part of the bytes, so the loop goes on with the rest until none is
  // left.
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write the performance trace", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string readWhole(const std::filesystem::path& path) {
  // `O_NOFOLLOW` makes the open fail if the name has become a symbolic link since `retained`
  // looked at it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) fail("read the performance trace", errno);
  std::string bytes;
  struct stat info {};
  // The size only spares reallocations; the loop below reads to the end of the file whatever was
  // reported here.
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      fail("read the performance trace", error);
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

std::int64_t dayOf(double time) {
  return static_cast<std::int64_t>(time / 86400);
}

// The second a part was opened, from the first ten characters of its name.
std::optional<double> nameStamp(const std::string& name) {
  std::string_view prefix = std::string_view(name).substr(0, 10);
  double value = 0;
  auto [end, error] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), value);
  // The prefix must be a number to its last character: "0000000042-…" gives 42, while
  // "notes-old.jsonl" gives nothing, and `retained` then neither keeps nor deletes that file.
  if (error != std::errc() || end != prefix.data() + prefix.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string firstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

} // namespace

TraceFiles::TraceFiles(std::filesystem::path folder, std::shared_ptr<const Clock> wall)
    : session_(newID()), folder_(std::move(folder)), wall_(std::move(wall)) {}

TraceFiles::~TraceFiles() {
  // Queued records must be written before the descriptor goes: a write running after `closeOutput`
  // would find `output_` at -1 and open another part.
  queue_.sync();
  closeOutput();
}

void TraceFiles::append(TraceRecord record) {
  queue_.post([this, record = std::move(record)] {
    try {
      write(record);
    } catch (...) {
      failed(std::current_exception());
    }
  });
}

void TraceFiles::prune() {
  queue_.post([this] {
    // A missing folder means there is nothing to prune; it is not created here.
    std::error_code error;
    if (!std::filesystem::is_directory(folder_, error)) return;
    try {
      retained(seconds(wall_->now()), 0);
    } catch (...) {
      lastError_ = std::current_exception();
    }
  });
}

std::future<bool> TraceFiles::exportTo(std::filesystem::path to) {
  // A promise can't be copied; holding it through a shared pointer leaves the closure copyable.
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> result = promise->get_future();
  queue_.post([this, promise, to = std::move(to)] {
    try {
      promise->set_value(writeSnapshot(to));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return result;
}

void TraceFiles::write(const TraceRecord& record) {
  std::string line = encodeJSON(record);
  line.push_back('\n');
  const auto n = static_cast<std::int64_t>(line.size());
  // The line feed and the part's header count too: at 524,000 bytes a line of 400 would pass
  // 524,288, so it opens the next part. A line is never split, so one longer than a whole chunk
  // still goes into a single part. The day is compared for difference, so a clock set back to an
  // earlier day also starts a part.
  if (output_ < 0 || dayOf(record.time) != day_ || size_ + n > chunk) rotate(record.time);
  writeAll(output_, line);
  size_ += n;
}

void TraceFiles::failed(std::exception_ptr error) {
  // Only the first failure since the last reported one goes to the system log; a disk that stays
  // full would otherwise add a line for each record.
  if (!lastError_) {
    const std::string description = errorText(error, "unknown failure");
    ::syslog(LOG_USER | LOG_ERR, "Performance trace write failed: %s", description.c_str());
  }
  lastError_ = std::move(error);
  // With the output closed, the next record starts a new part, so a line cut short by the failure
  // stays the last one of its file.
  closeOutput();
}

void TraceFiles::closeOutput() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

void TraceFiles::rotate(double at) {
  if (output_ >= 0) {
    // The member is cleared before closing: if `close` fails, `failed` calls `closeOutput`, which
    // must not close the same descriptor number again.
    int fd = std::exchange(output_, -1);
    if (::close(fd) != 0) fail("close the performance trace", errno);
  }
  Paths::createPrivateDirectories(folder_);
  Paths::excludeFromBackups(folder_, "the performance trace");
  // Reserves a full chunk for the part about to be opened, so the older parts may take up at most
  // 268,435,456 − 524,288 bytes.
  retained(at, chunk);
  // Counted before the file is created, so a retry after a failure gets a new name and doesn't run
  // into `O_EXCL`.
  ++part_;

  char name[128];
  // Zero padding makes the order of names the order of time, which `retained` sorts by; the first
  // ten characters are what `nameStamp` reads back.
  std::snprintf(name, sizeof name, "%010lld-%s-%06lld.jsonl",
                static_cast<long long>(std::trunc(at)), session_.c_str(),
                static_cast<long long>(part_));
  const std::filesystem::path path = folder_ / name;
  std::string header = encodeJSON(sessionHeader(session_, at, device(), executableID()));
  header.push_back('\n');

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) fail("create a performance trace file", errno);
  try {
    writeAll(fd, header);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Set only once the header is written in full, so no record can follow a missing or torn header.
  output_ = fd;
  day_ = dayOf(at);
  size_ = static_cast<std::int64_t>(header.size());
}

std::vector<std::filesystem::path> TraceFiles::retained(double at, std::int64_t reserving) {
  std::vector<std::pair<std::string, std::filesystem::path>> parts;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& path = it->path();
    std::string name = path.filename().string();
    if (name.starts_with('.') || path.extension() != ".jsonl") continue;
    // Only plain files: a link could point the export at anything. An entry that can't be
    // looked at is passed over like any other stranger.
    std::error_code entryError;
    if (it->is_symlink(entryError) || !it->is_regular_file(entryError)) continue;
    parts.emplace_back(std::move(name), path);
  }
  if (error) fail("list the performance trace", error.value());
  // Newest first, so the size limit is used up by recent parts and the older ones are deleted.
  std::sort(parts.begin(), parts.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });

  std::vector<std::filesystem::path> kept;
  std::int64_t sum = reserving;
  for (const auto& [name, path] : parts) {
    std::optional<double> stamp = nameStamp(name);
    if (!stamp) continue;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path, error));
    if (error) fail("measure the performance trace", error.value());
    // With `at` at 1,000,000, parts stamped 395,200 or later are young enough. A deleted part adds
    // nothing to the sum, so a smaller, older one may still fit.
    if (*stamp >= at - maximumAge && sum + size <= limit) {
      kept.push_back(path);
      sum += size;
    } else if (::unlink(path.c_str()) != 0) {
      fail("delete an old performance trace file", errno);
    }
  }
  // Back to oldest first, the order in which the export joins them.
  std::reverse(kept.begin(), kept.end());
  return kept;
}

bool TraceFiles::writeSnapshot(const std::filesystem::path& to) {
  // Taking the error out reports it once; the next export goes ahead unless something has failed
  // again.
  if (lastError_) std::rethrow_exception(std::exchange(lastError_, nullptr));
  std::error_code error;
  if (!std::filesystem::is_directory(folder_, error)) return false;
  // The part still being written is included: its lines went straight to the file without a
  // buffer, and this runs on the same queue as the writes.
  const std::vector<std::filesystem::path> parts = retained(seconds(wall_->now()), 0);
  if (parts.empty()) return false;

  // `O_EXCL` refuses an existing target, so the `unlink` calls below only remove a file this call
  // created.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("create the exported performance trace", errno);
  std::int64_t position = 0;
  try {
    for (const auto& part : parts) {
      std::string bytes = readWhole(part);
      // A torn last line gets its line feed, so the next part's header starts a line.
      if (!bytes.empty() && bytes.back() != '\n') bytes.push_back('\n');
      writeAll(fd, bytes);
      position += static_cast<std::int64_t>(bytes.size());
    }
  } catch (...) {
    ::close(fd);
    ::unlink(to.c_str());
    throw;
  }
  // Some file systems report a failed write only at closing, so the export counts as done only
  // after this.
  if (::close(fd) != 0) {
    int closing = errno;
    ::unlink(to.c_str());
    fail("finish the exported performance trace", closing);
  }
  if (position > 0) return true;
  if (::unlink(to.c_str()) != 0) fail("delete the empty exported performance trace", errno);
  return false;
}

// ---- Header ----------------------------------------------------------------------------------

TraceFiles::Header TraceFiles::sessionHeader(std::string session, double time, std::string device,
                                             std::optional<std::string> executable) {
  Header header;
  header.session = std::move(session);
  header.time = time;
  header.os = operatingSystem();
  header.device = std::move(device);
  header.executable = std::move(executable);
  return header;
}

std::string TraceFiles::device() {
  // A machine without this entry gives an empty line, and so "unknown".
  std::string name(trimmedSpace(firstLine("/sys/class/dmi/id/product_name")));
  if (name.empty()) return "unknown";
  return isValidUTF8(name) ? name : repairUTF8(name);
}

std::string TraceFiles::operatingSystem() {
  static const std::string text = [] {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      // Skips the 12 characters of "PRETTY_NAME=". Quotes are removed only as a matching pair, and
      // an empty value lets the search go on, down to the kernel's name and release.
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      if (!value.empty()) return isValidUTF8(value) ? value : repairUTF8(value);
    }
    utsname system{};
    if (::uname(&system) == 0) return std::string(system.sysname) + " " + system.release;
    return std::string("Linux");
  }();
  return text;
}

std::optional<std::string> TraceFiles::executableID() {
  static const std::optional<std::string> id = [] {
    std::optional<std::string> found;
    // The first object the loader lists is the program itself.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) -> int {
          auto& result = *static_cast<std::optional<std::string>*>(out);
          for (int i = 0; i < info->dlpi_phnum && !result; ++i) {
            const ElfW(Phdr)& header = info->dlpi_phdr[i];
            if (header.p_type != PT_NOTE) continue;
            // Segment addresses in the program header are relative to where the object was loaded,
            // so the load address is added.
            const auto* at =
                reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
            const unsigned char* end = at + header.p_memsz;
            while (at + sizeof(ElfW(Nhdr)) <= end) {
              ElfW(Nhdr) note;
              std::memcpy(&note, at, sizeof note);
              const unsigned char* name = at + sizeof note;
              // Name and descriptor are each padded to four bytes: a size of 4 stays 4, while 5
              // takes up 8.
              const unsigned char* desc = name + ((note.n_namesz + 3) & ~3u);
              // A note whose sizes reach past the segment ends the walk before its bytes are read.
              if (desc + note.n_descsz > end) break;
              // The name's size of 4 counts the terminating zero, which the comparison covers as
              // well.
              if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                  std::memcmp(name, "GNU", 4) == 0 && note.n_descsz > 0) {
                std::string bytes(reinterpret_cast<const char*>(desc), note.n_descsz);
                std::string hex = hexEncode(bytes);
                std::transform(hex.begin(), hex.end(), hex.begin(),
                               [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
                result = std::move(hex);
                break;
              }
              at = desc + ((note.n_descsz + 3) & ~3u);
            }
          }
          // A non-zero result stops the iteration, so libraries' identifiers are not looked at
          // even when the program has none.
          return 1;
        },
        &found);
    return found;
  }();
  return id;
}

} // namespace quorl
