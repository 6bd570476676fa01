#pragma once

#include "QuorlCore/Platform/Process.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A model's reply of `size` bytes: headings, paragraphs with inline styling and links, lists with
// task boxes, quotes, a table and code. With `dollars`, each step also has inline formulas, prices
// that are no formula, and a display formula of its own.
inline std::string reply(std::size_t size, bool notes = false, bool dollars = false) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    const std::string n = std::to_string(i);
    text += "## Step " + n +
            ": what changes\n\n"
            "The **parser** reads each line once, so the cost grows *linearly* with the text; "
            "see [the notes](https://example.com/notes/" +
            n + ") and `parse()` for details" + (notes ? " [^" + n + "]" : "") +
            ".\n"
            "A second line of the same paragraph carries on the thought.\n\n" +
            (dollars ? "It costs $5 and $10 a month, so with $r = \\frac{a}{b}$ and $n$ users "
                       "the total is $T = n \\cdot r$.\n\n$$\n\\sum_{i=1}^{n} x_i^2\n$$\n\n"
                     : "") +
            "- first point with `code`\n- [x] a finished task\n- [ ] an open task\n"
            "  1. nested detail\n  2. another\n\n"
            "> A quoted remark that spans\n> two lines.\n\n"
            "| name | value | note |\n|:-----|------:|:----:|\n| alpha | 1 | *yes* |\n"
            "| beta | 22 | no |\n\n"
            "```cpp\nint step" +
            n + "(int x) {\n  return x * 2;\n}\n```\n\n";
  }
  text.resize(size);
  if (notes) {
    for (int i = 0; i < 20; ++i) text += "\n\n[^" + std::to_string(i) + "]: A note.";
  }
  return text;
}

// The peak resident memory since the last resetPeakRSS(), so that an operation's peak leaves out
// what the same process did before it (writing the document it restores).
inline void resetPeakRSS() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
inline double peakSinceResetMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A reply of `size` bytes with every kind of block (headings, lists with continued items, nested
// quotes, display formulas, tables, code) and a note reference on every step, most of them never
// defined.
inline std::string everyBlockReply(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    const std::string n = std::to_string(i);
    text += "## Step " + n + "\n\nThe **parser** reads each line once[^" + n +
            "], so the cost grows *linearly* with the text.\n\n**Points:**\n\n- first point\n\n"
            "  more about it\n- second point\n  1. nested\n\n> A quoted remark\n>\n> > nested\n\n"
            "$$\n\\sum_{i=1}^{n} x_" +
            n + "\n$$\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```c\nint x = " + n + ";\n```\n\n";
  }
  text.resize(size);
  for (int i = 0; i < 200; ++i) text += "\n\n[^" + std::to_string(i) + "]: A note.";
  return text;
}

} // namespace quorl::bench
