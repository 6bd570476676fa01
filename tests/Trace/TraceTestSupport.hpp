#pragma once

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Trace/TraceFiles.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quorl::testing {

// The trace part files of a folder (links left out), by name.
inline std::vector<std::filesystem::path> traceParts(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> parts;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".jsonl" && !entry.is_symlink()) parts.push_back(entry.path());
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

// Every line of a JSON-lines text, each of which must end with a line feed and parse alone.
inline std::vector<JSONValue> jsonLines(const std::string& text) {
  std::vector<JSONValue> lines;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line ends with a line feed";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(parseJSON(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

inline std::string textOf(const JSONValue& line, std::string_view key) {
  const JSONValue* value = line.object() ? line.object()->find(key) : nullptr;
  return value && value->string() ? *value->string() : "<none>";
}

inline std::vector<std::string> keysOf(const JSONValue& line) {
  std::vector<std::string> keys;
  if (line.object()) {
    for (const auto& member : *line.object()) keys.push_back(member.key);
  }
  return keys;
}

// What jq, an independent reader, says of the file: true when every line is JSON to it. The set-up
// script installs jq, so a missing one fails rather than passing unread.
inline bool jqReads(const std::filesystem::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = file.string();
  char jq[] = "/usr/bin/jq";
  char compact[] = "-c";
  char filter[] = ".";
  char* argv[] = {jq, compact, filter, path.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, jq, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The records of a trace folder in order, session headers left out; only the events that start
// with `prefix` when one is given.
inline std::vector<TraceRecord> traceRecords(const std::filesystem::path& folder,
                                             std::string_view prefix = "") {
  std::vector<TraceRecord> records;
  for (const auto& part : traceParts(folder)) {
    for (const auto& line : jsonLines(readFile(part))) {
      const std::string event = textOf(line, "event");
      if (event == "session" || !event.starts_with(prefix)) continue;
      records.push_back(decodeJSON<TraceRecord>(encodeJSON(line)));
    }
  }
  return records;
}
inline std::vector<std::string> eventNames(const std::vector<TraceRecord>& records) {
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.event);
  return names;
}
// The last record of `event`; none when there is none.
inline std::optional<TraceRecord> lastRecord(std::vector<TraceRecord> records,
                                             const std::string& event) {
  std::optional<TraceRecord> found;
  for (auto& record : records) {
    if (record.event == event) found = std::move(record);
  }
  return found;
}

} // namespace quorl::testing
