#pragma once

// The writer behind the performance trace: one JSON line per record, appended to part files of
// at most 512 KiB that start afresh each UTC day, a folder kept within 7 days and 256 MiB, and an
// export that copies every kept part into one file. All file work runs on the writer's own queue.

#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/SerialQueue.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// Where a traced event happened.
struct TracePlace {
  std::string chat;
  std::optional<std::string> message;
  // A short name, chosen by the caller, of the part of the window in front.
  std::optional<std::string> surface;
  // The chat's message count.
  std::optional<std::int64_t> rows;
  // Replies of the chat running.
  std::optional<std::int64_t> activeReplies;

  friend bool operator==(const TracePlace&, const TracePlace&) = default;
};
void writeJSON(JSONWriter& w, const TracePlace& value);
void readJSON(const JSONValue& v, TracePlace& out);

// Named numbers of a record.
using TraceValues = std::map<std::string, double>;

// One line of a part after its header.
struct TraceRecord {
  std::string session;
  // Seconds since 1970 when recorded, and trace seconds (the monotonic clock) at the same moment.
  double time = 0;
  double uptime = 0;
  std::string event;
  std::optional<TracePlace> place;
  std::optional<std::string> related;
  std::optional<double> ms;
  TraceValues values;
  std::optional<std::string> phase;
  std::optional<std::string> sourceVersion;
  std::optional<JSONValue> stack;

  friend bool operator==(const TraceRecord&, const TraceRecord&) = default;
};
void writeJSON(JSONWriter& w, const TraceRecord& value);
void readJSON(const JSONValue& v, TraceRecord& out);

class TraceFiles {
 public:
  // The first line of every part.
  struct Header {
    std::int64_t schema = 1;
    std::string event = "session";
    std::string session;
    double time = 0;
    std::string os;
    std::string device;
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<std::string> executable;

    friend bool operator==(const Header&, const Header&) = default;
  };

  static constexpr std::int64_t chunk = 512 * 1024;
  static constexpr std::int64_t limit = 256 * 1024 * 1024;
  static constexpr double maximumAge = 7 * 86400;

  // Touches no file. The wall clock names and ages the parts; tests pass a manual one.
  explicit TraceFiles(std::filesystem::path folder,
                      std::shared_ptr<const Clock> wall = std::make_shared<WallClock>());
  ~TraceFiles();
  TraceFiles(const TraceFiles&) = delete;
  TraceFiles& operator=(const TraceFiles&) = delete;

  const std::string& session() const { return session_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Queues the record's line and returns at once.
  void append(TraceRecord record);
  // Queues a retention pass.
  void prune();
  // Queues a copy of every kept part into `to`, a new file: true when something was written,
  // false when there is nothing to export. Fails with a write failure not yet reported, then with
  // any file error.
  std::future<bool> exportTo(std::filesystem::path to);
  // Waits until the work queued so far has run (tests and benchmarks).
  void sync() { queue_.sync(); }

  static Header sessionHeader(std::string session, double time, std::string device,
                              std::optional<std::string> executable);
  // The machine's model name, or "unknown".
  static std::string device();
  // The system's human-readable version.
  static std::string operatingSystem();
  // The running program's build identifier, upper-case hexadecimal, when it has one.
  static std::optional<std::string> executableID();

 private:
  void write(const TraceRecord& record);
  void rotate(double at);
  std::vector<std::filesystem::path> retained(double at, std::int64_t reserving);
  bool writeSnapshot(const std::filesystem::path& to);
  void closeOutput();
  void failed(std::exception_ptr error);

  const std::string session_;
  const std::filesystem::path folder_;
  const std::shared_ptr<const Clock> wall_;
  // Touched only on the queue.
  int output_ = -1;
  std::int64_t day_ = -1;
  std::int64_t size_ = 0;
  std::int64_t part_ = 0;
  std::exception_ptr lastError_;
  // Last, so its thread stops (running what is queued) before the fields above go.
  SerialQueue queue_{"Quorl.performance.files"};
};

void writeJSON(JSONWriter& w, const TraceFiles::Header& value);
void readJSON(const JSONValue& v, TraceFiles::Header& out);

} // namespace quorl
