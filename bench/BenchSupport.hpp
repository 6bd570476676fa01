#pragma once

#include "QuorlCore/Platform/Process.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorl::bench {

// A private folder for a benchmark's files, removed at exit.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorl-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command to its end, its output thrown away; `arguments` are its $1, $2, ….
// Returns the end of what it wrote to stderr, for a benchmark to report when its result is wrong.
inline std::string run(const std::string& command, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"sh", "-c", command, "sh"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto process = Process::spawn({argv, {{"PATH", "/usr/bin:/bin"}}});
  std::string ignored;
  while (process->read(ignored, 4096, std::chrono::milliseconds(200)) !=
         Process::ReadStatus::endOfFile)
    ignored.clear();
  while (process->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return process->stderrTail();
}

} // namespace quorl::bench
