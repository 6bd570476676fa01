#include "QuorlCore/Platform/Process.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// Everything the child writes to stdout until it closes it.
// Up to ten seconds of reading: a read also returns as soon as stderr has bytes to drain, so a
// count of reads would run out while a busy child is still writing there.
std::string readAll(Process& process) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    const auto status = process.read(out, 4096, 50ms);
    if (status == Process::ReadStatus::endOfFile || status == Process::ReadStatus::failed) break;
  }
  return out;
}

std::unique_ptr<Process> shell(const std::string& script,
                               std::map<std::string, std::string> environment = {}) {
  environment.emplace("PATH", "/usr/bin:/bin");
  return Process::spawn({{"sh", "-c", script, "script"}, environment});
}

TEST(Process, RunsTheArgumentsAsGivenWithOnlyTheNamedEnvironment) {
  ::setenv("QUORL_TEST_SECRET", "leaked", 1);
  auto process = Process::spawn({{"printf", "%s|%s|%s", "two words", "$HOME", "; echo injected"},
                                 {{"PATH", "/usr/bin:/bin"}}});
  EXPECT_EQ(readAll(*process), "two words|$HOME|; echo injected");
  auto environment = shell("env", {{"ONLY", "this"}});
  const std::string seen = readAll(*environment);
  EXPECT_NE(seen.find("ONLY=this"), std::string::npos);
  EXPECT_EQ(seen.find("QUORL_TEST_SECRET"), std::string::npos);
  ::unsetenv("QUORL_TEST_SECRET");
  EXPECT_EQ(inheritableEnvironment().count("QUORL_TEST_SECRET"), 0u);
}

TEST(Process, TheChildLeadsItsOwnGroupWithDefaultSignalsAndOnlyThreeDescriptors) {
  // Ignored here, but the child must start with the default action.
  auto previous = std::signal(SIGINT, SIG_IGN);
  auto process =
      shell("ps -o pgid= -p $$ | tr -d ' '; ls /proc/self/fd | tr \"\\\\n\" \" \"; echo; "
            "grep SigIgn /proc/$$/status");
  const std::string out = readAll(*process);
  std::signal(SIGINT, previous);
  EXPECT_TRUE(out.starts_with(std::to_string(process->pid()) + "\n")) << out;
  // stdin, stdout, stderr, and the one ls opens for reading the folder.
  EXPECT_NE(out.find("\n0 1 2 3 \n"), std::string::npos) << out;
  const auto ignored = out.substr(out.find("SigIgn:") + 7);
  const unsigned long mask = std::stoul(ignored, nullptr, 16);
  EXPECT_EQ(mask & (1ul << (SIGINT - 1)), 0u) << out;
  EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u) << out;
}

TEST(Process, EndingSignalsTheWholeGroupAndWritingToAGoneChildIsNoCrash) {
  // The grandchild would outlive its parent without the group signal.
  auto process = shell("sleep 30 & echo $!; trap '' TERM; sleep 30");
  std::string first;
  while (first.find('\n') == std::string::npos) process->read(first, 64, 100ms);
  const pid_t grandchild = std::stoi(first);
  process->end(50ms, 100ms);
  for (int i = 0; i < 100 && (process->running() || ::kill(grandchild, 0) == 0); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(process->running());
  EXPECT_NE(::kill(grandchild, 0), 0);
  EXPECT_FALSE(process->write(std::string(1 << 20, 'x')));
}

TEST(Process, StderrIsDrainedWhileWaitingAndOnlyItsTailKept) {
  // 1 MiB on stderr would block the child forever if nobody read it.
  auto process = shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; echo done");
  EXPECT_EQ(readAll(*process), "done\n");
  EXPECT_EQ(process->stderrTail().size(), Process::kStderrBytes);
}

TEST(Process, FinishingKeepsTheStartOfTheOutputAndTellsTheExitStatus) {
  // 1 MiB of output is read to its end, only the first bytes kept, then the status waited for.
  std::string kept;
  EXPECT_EQ(shell("head -c 1048576 /dev/zero | tr '\\0' o; exit 3")->finish(&kept, 5), 3);
  EXPECT_EQ(kept, "ooooo");
  EXPECT_EQ(shell("sleep 0.2; kill -TERM $$")->finish(), 128 + SIGTERM);
}

TEST(Process, AProgramThatIsMissingIsAFinishedSentence) {
  try {
    Process::spawn({{"quorl-no-such-program"}, {{"PATH", "/usr/bin"}}});
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "Couldn’t start quorl-no-such-program: No such file or directory.");
  }
}

TEST(LineBuffer, CutsLinesAnywhereTheBytesAreSplit) {
  const std::string stream = "one\n\ntwo three\nfour";
  for (std::size_t size = 1; size <= stream.size(); ++size) {
    LineBuffer buffer;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += size) {
      buffer.append(std::string_view(stream).substr(at, size));
      while (auto line = buffer.nextLine()) lines.emplace_back(*line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "two three"})) << size;
    EXPECT_EQ(buffer.pending(), 4u);
  }
}

TEST(Process, ADetachedChildOutlivesItsObjectAndAnEndedOneTellsItsStatus) {
  auto failing = shell("echo gone >&2; exit 3");
  EXPECT_EQ(readAll(*failing), "");
  while (failing->running()) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(failing->exitCode(), 3);
  EXPECT_EQ(failing->stderrTail(), "gone\n");

  char pattern[] = "/tmp/quorl-detach-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const std::string mark = folder + "/mark";
  {
    // Writing more than a pipe holds: the child must not block on output nobody reads.
    auto lived = Process::spawn(
        {{"sh", "-c", "head -c 200000 /dev/zero; sleep 0.3; echo ran > \"$0\"", mark},
         {{"PATH", "/usr/bin:/bin"}}});
    lived->detach();
    EXPECT_FALSE(lived->exitCode());
  }
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(std::filesystem::exists(mark));
  std::filesystem::remove_all(folder);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
