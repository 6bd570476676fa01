#include "QuorlCore/Tools/MCPPipes.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Tools/JSONRPCErrors.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace quorl {

namespace {

constexpr auto kSlice = std::chrono::milliseconds(100);
constexpr std::size_t kReadChunk = 32768;

std::chrono::milliseconds untilDeadline(Instant deadline) {
  const auto left = deadline - SteadyClock().now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(Instant::zero(), std::min<Instant>(left, kSlice)));
}

constexpr std::string_view kTimedOut = "The MCP server timed out or closed its pipe.";
constexpr std::string_view kClosedStdin = "The MCP server closed stdin.";
constexpr std::string_view kClosedStdout = "The MCP server closed stdout.";
constexpr std::size_t kLineCharacters = 200;
constexpr std::size_t kErrorCharacters = 800;

// A line of stdout as a message, or none when it is plainly not one (not JSON, not an object, no
// "jsonrpc"). An object naming another "jsonrpc" is a message gone wrong and fails.
std::optional<JSONObject> protocolMessage(std::string_view line) {
  JSONValue value;
  try {
    value = parseJSON(line);
  } catch (const AppError&) {
    return std::nullopt;
  }
  if (!value.object() || !value.object()->contains("jsonrpc")) return std::nullopt;
  return MCPConnection::decodeParsed(std::move(value));
}

// The last non-blank lines of `text` that fit in `most` characters, joined with " / ".
std::string lastLines(std::string_view text, std::size_t count, std::size_t most) {
  std::deque<std::string> lines;
  std::size_t characters = 0;
  while (!text.empty() && lines.size() < count) {
    const std::size_t feed = text.rfind('\n');
    const std::string_view line = feed == std::string_view::npos ? text : text.substr(feed + 1);
    text = feed == std::string_view::npos ? std::string_view() : text.substr(0, feed);
    std::string plain = mcpDetail(line, kLineCharacters);
    if (plain.empty()) continue;
    characters += graphemeCount(plain) + 3;
    if (!lines.empty() && characters > most) break;
    lines.push_front(std::move(plain));
  }
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += " / ";
    joined += line;
  }
  return joined;
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

} // namespace

std::string MCPPipes::fallbackSearchPath() {
  return homeFolder() +
         "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
}

std::string MCPPipes::resolveCommand(const std::string& command, std::string_view searchPath) {
  std::string expanded = command;
  // Only the user's own home: "~name" names another user's, which is not looked up.
  if (expanded == "~" || expanded.starts_with("~/")) expanded = homeFolder() + expanded.substr(1);
  // An absolute path is the user's exact choice; starting it reports what is wrong with it.
  if (expanded.starts_with('/')) return expanded;
  std::size_t begin = 0;
  while (begin < searchPath.size()) {
    std::size_t end = searchPath.find(':', begin);
    if (end == std::string_view::npos) end = searchPath.size();
    const std::string_view folder = searchPath.substr(begin, end - begin);
    begin = end + 1;
    if (folder.empty()) continue;
    std::string candidate = std::string(folder) + "/" + expanded;
    if (Process::isExecutable(candidate)) return candidate;
  }
  throw AppError("Cannot find " + expanded +
                 ". Enter an absolute executable path or configure PATH.");
}

void MCPPipes::fail(std::string sentence) const {
  std::string stray;
  for (const auto& line : stray_) stray += line + "\n";
  const std::string other = lastLines(stray, kStrayLines, kErrorCharacters);
  const std::string errors = lastLines(process_->stderrTail(), kErrorLines, kErrorCharacters);
  if (!other.empty()) sentence = withDetail(sentence + " Other output: ", other);
  if (!errors.empty()) sentence = withDetail(sentence + " Standard error: ", errors);
  throw AppError(std::move(sentence));
}

void MCPPipes::noteStray(std::string_view line) {
  // Only the start of a long line is kept: the sentence shows no more of it.
  stray_.emplace_back(line.substr(0, kLineCharacters * 4));
  if (stray_.size() > kStrayLines) stray_.pop_front();
}

std::shared_ptr<MCPPipes> MCPPipes::launch(const MCPServer& server, const MCPValues& values) {
  // The server's own PATH, else a fixed one: a desktop session's PATH rarely holds the folders
  // where such commands are installed.
  const auto path = values.find("PATH");
  const std::string searchPath = path != values.end() ? path->second : fallbackSearchPath();
  Process::Options options;
  options.arguments.push_back(resolveCommand(server.address, searchPath));
  options.arguments.insert(options.arguments.end(), server.arguments.begin(),
                           server.arguments.end());
  options.environment = inheritableEnvironment();
  options.environment["PATH"] = searchPath;
  for (const auto& [name, value] : values) options.environment[name] = value;
  return std::shared_ptr<MCPPipes>(new MCPPipes(Process::spawn(options)));
}

MCPLocalTransportFactory MCPPipes::factory() {
  return
      [](const MCPServer& server, const MCPValues& values) -> std::shared_ptr<MCPLocalTransport> {
        return launch(server, values);
      };
}

JSONObject MCPPipes::request(std::string_view message, std::optional<std::int64_t> id,
                             Instant deadline, const CancellationToken& cancel) {
  if (closed_) throw mcpCancellation();
  // Waiting for a busy server is waiting all the same: the caller's deadline and cancellation
  // hold here too.
  while (!io_.try_lock_for(kSlice)) {
    if (closed_ || cancel.isCancelled()) throw mcpCancellation();
    // Another request holds the pipes and reports what the server printed.
    if (SteadyClock().now() >= deadline) throw AppError(std::string(kTimedOut));
  }
  std::lock_guard hold(io_, std::adopt_lock);
  if (closed_ || cancel.isCancelled()) throw mcpCancellation();
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  if (!process_->write(line)) fail(std::string(kClosedStdin));
  if (!id) return JSONObject();
  return receive(*id, deadline, cancel);
}

JSONObject MCPPipes::receive(std::int64_t id, Instant deadline, const CancellationToken& cancel) {
  for (;;) {
    while (auto line = lines_.nextLine()) {
      if (line->empty()) continue;
      // A chunk may bring both the bytes past the limit and the line's end.
      if (line->size() > MCPConnection::byteLimit) throw AppError("MCP response exceeded 8 MiB.");
      std::optional<JSONObject> decoded = protocolMessage(*line);
      if (!decoded) {
        noteStray(*line);
        continue;
      }
      JSONObject& message = *decoded;
      const JSONValue* method = message.find("method");
      if (method && method->string()) {
        const JSONValue* requestID = message.find("id");
        if (!requestID) continue; // a notification from the server
        JSONWriter w;
        w.beginObject();
        w.key("jsonrpc");
        w.string("2.0");
        w.key("id");
        writeJSON(w, *requestID);
        if (*method->string() == "ping") {
          w.key("result");
          w.beginObject();
          w.endObject();
        } else {
          w.key("error");
          w.beginObject();
          w.key("code");
          w.number(jsonrpc::methodNotFound);
          w.key("message");
          w.string("Unsupported client method");
          w.endObject();
        }
        w.endObject();
        std::string answer = w.take();
        answer.push_back('\n');
        if (!process_->write(answer)) fail(std::string(kClosedStdin));
        continue;
      }
      const JSONValue* replyID = message.find("id");
      if (!replyID || !replyID->number() || replyID->number()->int64() != id) {
        throw AppError("Unexpected MCP response ID.");
      }
      return message;
    }
    if (lines_.pending() > MCPConnection::byteLimit) {
      throw AppError("MCP response exceeded 8 MiB.");
    }
    if (closed_ || cancel.isCancelled()) throw mcpCancellation();
    if (SteadyClock().now() >= deadline) fail(std::string(kTimedOut));
    switch (process_->read(lines_, kReadChunk, untilDeadline(deadline))) {
    case Process::ReadStatus::data:
      break;
    case Process::ReadStatus::endOfFile:
      fail(std::string(kClosedStdout));
    case Process::ReadStatus::failed:
      fail(std::string(kTimedOut));
    case Process::ReadStatus::timedOut:
      break;
    }
  }
}

void MCPPipes::close() {
  if (closed_.exchange(true)) return;
  // A request holding the pipes may be writing; it notices `closed_` within a slice, and the
  // signals end the server either way.
  if (io_.try_lock()) {
    process_->closeInput();
    io_.unlock();
  }
  process_->end(std::chrono::milliseconds(200), std::chrono::milliseconds(1000));
}

MCPServer bundledLibraryServer(const std::string& folder, const std::string& library) {
  const std::filesystem::path base(folder);
  const auto executable = base / "quorl-mcp";
  const auto tools = base / "QuorlLibraryTools.json";
  std::error_code error;
  if (!std::filesystem::is_regular_file(executable, error) ||
      !std::filesystem::is_regular_file(tools, error)) {
    throw AppError("The bundled Quorl library tools are missing.");
  }
  std::ifstream file(tools, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  if (!file) throw AppError("The bundled Quorl library tools are missing.");
  return MCPServer::make("quorl-library", "Quorl", MCPServer::Kind::stdio, executable.string(),
                         {"--library", library}, {}, true,
                         decodeJSON<std::vector<MCPTool>>(contents.str()), true);
}

} // namespace quorl
