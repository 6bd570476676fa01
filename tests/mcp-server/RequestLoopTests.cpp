// The program's command line and the loop's framing of standard input into lines.
#include "mcp-server/RequestLoop.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The lines read from `input` with a limit of 8 bytes, "!" standing for a line too long.
std::vector<std::string> framed(const std::string& input) {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // Written in small pieces so lines straddle reads.
  std::thread writer([&] {
    // Pieces of three bytes against a limit of eight, so a line, or a carriage return and its line
    // break, can arrive in different reads. Closing the write end afterwards is what ends the
    // input.
    for (std::size_t at = 0; at < input.size(); at += 3) {
      EXPECT_GT(::write(ends[1], input.data() + at, std::min<std::size_t>(3, input.size() - at)),
                0);
      std::this_thread::yield();
    }
    ::close(ends[1]);
  });
  std::vector<std::string> lines;
  // Returns once the writer has closed its end, so the writer has to run in a thread of its own
  // and is joined afterwards.
  QuorlMCP::readLines(
      ends[0], 8, [&](std::string_view line) { lines.emplace_back(line); },
      [&] { lines.emplace_back("!"); });
  writer.join();
  ::close(ends[0]);
  return lines;
}

TEST(RequestLoopTest, InputIsCutIntoLinesAndOverlongOnesAreReportedOnce) {
  // The limit counts the line without its ending: eight digits followed by \r\n pass, nine are too
  // long. A carriage return is dropped before a line break but kept at the end of the input. A
  // last line without a break still counts, and no input gives no line.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"12345678\r\nx\n", {"12345678", "x"}},
      {"123456789\nx", {"!", "x"}},
      {std::string(100, 'z') + "\n" + std::string(50, 'y') + "\nok\n", {"!", "!", "ok"}},
      {"ok\n" + std::string(100, 'z'), {"ok", "!"}},
      {"last\r", {"last\r"}},
  };
  for (const auto& [input, lines] : cases) EXPECT_EQ(framed(input), lines) << input;
}

TEST(RequestLoopTest, TheCommandLineIsJudgedAsAWhole) {
  using Kind = QuorlMCP::Command::Kind;
  // One stray or repeated option spoils the whole command line, whichever comes first; so does an
  // empty library path.
  const std::pair<std::vector<std::string>, Kind> cases[] = {
      {{}, Kind::serve},
      {{"--list-tools"}, Kind::listTools},
      {{"--library", "/a/b.sqlite3"}, Kind::serve},
      {{"--library"}, Kind::wrong},
      {{"--library", ""}, Kind::wrong},
      {{"--list-tools", "--library", "x"}, Kind::wrong},
      {{"--library", "x", "--list-tools"}, Kind::wrong},
      {{"-h"}, Kind::wrong},
  };
  for (const auto& [arguments, kind] : cases) {
    EXPECT_EQ(QuorlMCP::parse(arguments).kind, kind) << ::testing::PrintToString(arguments);
  }
  EXPECT_EQ(QuorlMCP::parse({"--library", "/a/b.sqlite3"}).library,
            std::filesystem::path("/a/b.sqlite3"));
  // A relative path is made absolute against the working directory at the time of parsing.
  EXPECT_EQ(QuorlMCP::parse({"--library", "rel.sqlite3"}).library,
            std::filesystem::current_path() / "rel.sqlite3");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
