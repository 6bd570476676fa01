/*
 * Turns the command line into one of three outcomes: serving requests, printing the tool listing,
 * or a usage message. While serving, bytes from the input descriptor are gathered into lines, each
 * line goes to the server, and a response, if there is one, is written back before the next line
 * is handled. Failures travel as exceptions up to the serving loop, which reports them and turns
 * them into the exit status.
 */
#include "mcp-server/RequestLoop.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Tools/JSONRPCErrors.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace quorl {

QuorlMCP::Command QuorlMCP::parse(const std::vector<std::string>& arguments) {
  // No arguments means serving with no library named, the defaults of Command.
  if (arguments.empty()) return {};
  if (arguments.size() == 1 && arguments[0] == "--list-tools") return {Command::Kind::listTools};
  if (arguments.size() == 2 && arguments[0] == "--library" && !arguments[1].empty()) {
    std::error_code unknown;
    std::filesystem::path path = std::filesystem::absolute(arguments[1], unknown);
    // When the path can't be made absolute, the argument is kept as typed.
    if (unknown) path = arguments[1];
    return {Command::Kind::serve, std::move(path)};
  }
  return {Command::Kind::wrong};
}

void QuorlMCP::readLines(int input, std::size_t limit,
                         const std::function<void(std::string_view)>& line,
                         const std::function<void()>& oversized) {
  LineBuffer lines;
  bool skipping = false; // inside a line already reported as too long
  auto deliver = [&](std::string_view text) {
    // Lines ending in CR LF have lost their carriage return by now, so it doesn't count towards
    // the limit.
    if (text.size() > limit) {
      oversized();
    } else {
      line(text);
    }
  };
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(input, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw AppError(std::string("Couldn’t read the request: ") + std::strerror(errno));
    }
    if (count == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(count));
    if (skipping) {
      // The long line was reported when skipping began, so its remaining bytes go silently;
      // whatever follows its newline starts the next line.
      const std::size_t newline = chunk.find('\n');
      if (newline == std::string_view::npos) continue;
      chunk.remove_prefix(newline + 1);
      skipping = false;
    }
    lines.append(chunk);
    while (auto text = lines.nextLine()) {
      if (!text->empty() && text->back() == '\r') text->remove_suffix(1);
      deliver(*text);
    }
    // What is left is the start of one line; past the limit (and a carriage return) it is dropped
    // rather than kept.
    if (lines.pending() > limit + 1) {
      // With a limit of 10, 11 pending bytes may still be ten characters and a carriage return,
      // but 12 can't fit.
      oversized();
      lines = LineBuffer();
      skipping = true;
    }
  }
  if (!skipping && lines.pending() > 0) {
    // A last line without its newline still counts, carriage return and all.
    lines.append("\n");
    deliver(*lines.nextLine());
  }
}

void QuorlMCP::writeAll(int output, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(output, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // With SIGPIPE ignored by main, a reader that has gone away arrives here as EPIPE.
      throw AppError(std::string("Couldn’t write the response: ") + std::strerror(errno));
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

namespace {

// Standard error is the last place to report to: a failure to write there has nowhere to go.
void report(int errors, std::string_view text) {
  try {
    QuorlMCP::writeAll(errors, text);
  } catch (const AppError&) {
  }
}

} // namespace

int QuorlMCP::serve(Server& server, int input, int output, int errors) {
  auto answer = [&](const std::optional<std::string>& response) {
    if (!response) return;
    // The newline joins a copy of the response so that both go out in one writeAll call.
    std::string line = *response;
    line.push_back('\n');
    writeAll(output, line);
  };
  try {
    readLines(
        input, lineLimit, [&](std::string_view line) { answer(server.respond(line)); },
        [&] {
          // The id is null because the oversized line is dropped unparsed, so its own id is
          // unknown.
          answer(encodeJSON(JSONObject{
              {"jsonrpc", "2.0"},
              {"id", nullptr},
              {"error", JSONObject{{"code", jsonrpc::invalidRequest},
                                   {"message", "Request too large"},
                                   {"data", JSONObject{{"limit", static_cast<std::int64_t>(
                                                                     lineLimit)}}}}}}));
        });
  } catch (const std::exception& failure) {
    report(errors, std::string(failure.what()) + "\n");
    return 1;
  }
  return 0;
}

int QuorlMCP::main(int argc, const char* const* argv, ToolRunner tools) {
  ProcessArguments::set(argc, argv);
  // A reader that went away must end the loop with a message, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // An argc of 0 gives an empty range instead of stepping past the end of argv.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Command command = parse(arguments);
  if (command.kind == Command::Kind::wrong) {
    // Status 2 marks a wrong command line, apart from 1 for a failure while running.
    report(STDERR_FILENO, usage);
    return 2;
  }
  if (command.kind == Command::Kind::listTools) {
    try {
      writeAll(STDOUT_FILENO, ReaderTools::listing());
    } catch (const std::exception& failure) {
      report(STDERR_FILENO, std::string(failure.what()) + "\n");
      return 1;
    }
    return 0;
  }
  Server server(command.library, std::move(tools), argc > 0 ? argv[0] : "quorl-mcp");
  return serve(server, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}

} // namespace quorl
