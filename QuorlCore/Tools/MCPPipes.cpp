#include "QuorlCore/Tools/MCPPipes.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorl {

namespace {

constexpr auto kSlice = std::chrono::milliseconds(100);
constexpr std::size_t kReadChunk = 32768;

std::chrono::milliseconds untilDeadline(Instant deadline) {
  const auto left = deadline - SteadyClock().now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(Instant::zero(), std::min<Instant>(left, kSlice)));
}

[[noreturn]] void timedOut() {
  throw AppError("The MCP server timed out or closed its pipe.");
}

} // namespace

std::shared_ptr<MCPPipes> MCPPipes::launch(const MCPServer& server, const MCPValues& values) {
  Process::Options options;
  options.arguments.push_back(server.address);
  options.arguments.insert(options.arguments.end(), server.arguments.begin(),
                           server.arguments.end());
  options.environment = inheritableEnvironment();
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
    if (SteadyClock().now() >= deadline) timedOut();
  }
  std::lock_guard hold(io_, std::adopt_lock);
  if (closed_ || cancel.isCancelled()) throw mcpCancellation();
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  if (!process_->write(line)) throw AppError("The MCP server closed stdin.");
  if (!id) return JSONObject();
  return receive(*id, deadline, cancel);
}

JSONObject MCPPipes::receive(std::int64_t id, Instant deadline, const CancellationToken& cancel) {
  for (;;) {
    while (auto line = lines_.nextLine()) {
      if (line->empty()) continue;
      // A chunk may bring both the bytes past the limit and the line's end.
      if (line->size() > MCPConnection::byteLimit) throw AppError("MCP response exceeded 8 MiB.");
      JSONObject message = MCPConnection::decode(*line);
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
          w.number(std::int64_t{-32601});
          w.key("message");
          w.string("Unsupported client method");
          w.endObject();
        }
        w.endObject();
        std::string answer = w.take();
        answer.push_back('\n');
        if (!process_->write(answer)) throw AppError("The MCP server closed stdin.");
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
    if (SteadyClock().now() >= deadline) timedOut();
    switch (process_->read(lines_, kReadChunk, untilDeadline(deadline))) {
    case Process::ReadStatus::data:
      break;
    case Process::ReadStatus::endOfFile:
      throw AppError("The MCP server closed stdout.");
    case Process::ReadStatus::failed:
      timedOut();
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
