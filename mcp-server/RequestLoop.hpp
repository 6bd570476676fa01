#pragma once

// The program: its command line, and the loop that reads one JSON-RPC message per line from
// standard input and writes each response as one line to standard output.

#include "mcp-server/Server.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

namespace QuorlMCP {
inline constexpr std::string_view usage = "usage: quorl-mcp [--library PATH | --list-tools]\n";
// A request never needs more: prompts travel as text and files as paths.
inline constexpr std::size_t lineLimit = std::size_t{16} << 20;

// The arguments after the program's name, judged as a whole.
struct Command {
  enum class Kind { serve, listTools, wrong };
  Kind kind = Kind::serve;
  std::optional<std::filesystem::path> library;
};
Command parse(const std::vector<std::string>& arguments);

// Reads lines from `input` until it ends, handing each whole line to `line` and reporting a line
// longer than `limit` to `oversized` without keeping it. A carriage return before the newline is
// dropped; a last line without a newline still counts. Throws AppError when reading fails.
void readLines(int input, std::size_t limit, const std::function<void(std::string_view)>& line,
               const std::function<void()>& oversized);
// Writes all of `bytes` in one write where the pipe allows it, retrying partial writes. Throws
// AppError with the system's reason.
void writeAll(int output, std::string_view bytes);

// Serves until `input` ends; 0, or 1 after reporting a failed write to `errors`.
int serve(Server& server, int input, int output, int errors);
// The whole program, as main calls it, with what runs its tools.
int main(int argc, const char* const* argv, ToolRunner tools);
} // namespace QuorlMCP

} // namespace quorl
