// MCP tool calls over stdio to a minimal C++ echo server (bench/echo): the round trip of one call
// through the connection and through the bare pipes, with the server's own time per message
// reported apart ("server_ns"), and reading a result of 2, 4 and 8 MiB. The official SDK's client
// (node, the pinned peer the tests install) makes the same calls to the same server in the same
// run; without node or the peers its rows say so. A floor for the large results: as many bytes
// from `cat /dev/zero` through the same pipe reads, so what the pipe costs is told apart from what
// the client does with the bytes.
//
// Our rows measure the CPU time of this whole process (the client alone: the server is another
// process) beside the wall time.

#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Tools/MCPConnection.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

namespace quorl {
namespace {

MCPServer echoServer() {
  return MCPServer::make("E", "Echo", MCPServer::Kind::stdio, QUORL_ECHO_SERVER);
}

JSONObject ask(MCPPipes& pipes, const std::string& message, std::int64_t id) {
  return pipes.request(message, id, SteadyClock().now() + std::chrono::seconds(60),
                       CancellationToken());
}

// The server's own nanoseconds per message since the last look.
double serverNanos(MCPPipes& pipes) {
  const JSONObject reply = ask(pipes, R"({"jsonrpc":"2.0","id":999999,"method":"stats"})", 999999);
  const JSONObject& stats = *reply.find("result")->object();
  const double messages = *stats.find("messages")->number()->toDouble();
  return messages > 0 ? *stats.find("nanos")->number()->toDouble() / messages : 0;
}

std::string callMessage(std::int64_t id, std::size_t bytes) {
  if (bytes == 0) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hello"}}})";
  }
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"big","arguments":{"bytes":)" +
         std::to_string(bytes) + "}}}";
}

// The text size that makes the whole reply line `total` bytes long.
std::size_t textFor(std::size_t total) {
  return total -
         std::string(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":""}]}})")
             .size() -
         8;
}

// The result sizes, timed on the wall and by this process's CPU (the server runs apart).
void clientRows(benchmark::internal::Benchmark* rows) {
  rows->Arg(2 << 20)->Arg(4 << 20)->Arg(8 << 20)->MeasureProcessCPUTime()->UseRealTime()->Unit(
      benchmark::kMicrosecond);
}

void BM_ConnectionCallRoundTrip(benchmark::State& state) {
  ManualScheduler queue;
  HTTPClient http;
  std::shared_ptr<MCPPipes> pipes;
  auto connection = MCPConnection::make(
      echoServer(), {},
      [&](const MCPServer& server, const MCPValues& values) {
        pipes = MCPPipes::launch(server, values);
        return pipes;
      },
      queue, http);
  std::optional<MCPListing> listing;
  connection->list([&](Result<MCPListing> r) { listing = std::move(r).value(); });
  queue.runUntilIdle();
  const MCPTool echo = listing->tools[1];
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  const MCPTool tool = bytes ? listing->tools[0] : echo;
  JSONObject arguments = bytes ? JSONObject{{"bytes", static_cast<std::int64_t>(textFor(bytes))}}
                               : JSONObject{{"text", "hello"}};
  auto call = [&] {
    std::optional<Result<MCPResult>> result;
    connection->call(tool, arguments, std::nullopt, nullptr,
                     [&](Result<MCPResult> r) { result.emplace(std::move(r)); });
    queue.runUntilIdle();
    return result && result->ok();
  };
  // The server makes a large result once; that first call is its cost, not the client's.
  if (!call()) state.SkipWithError("the call failed");
  serverNanos(*pipes);
  for (auto _ : state) {
    if (!call()) state.SkipWithError("the call failed");
  }
  state.counters["server_ns"] = serverNanos(*pipes);
  connection->close();
}

BENCHMARK(BM_ConnectionCallRoundTrip)->Arg(0)->Apply(clientRows);

void BM_PipesRoundTrip(benchmark::State& state) {
  auto pipes = MCPPipes::launch(echoServer(), {});
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  std::int64_t id = 1;
  ask(*pipes, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", 1);
  // As above: the server's first large result is made outside the measure.
  ++id;
  ask(*pipes, callMessage(id, bytes ? textFor(bytes) : 0), id);
  serverNanos(*pipes);
  for (auto _ : state) {
    ++id;
    benchmark::DoNotOptimize(ask(*pipes, callMessage(id, bytes ? textFor(bytes) : 0), id));
  }
  state.counters["server_ns"] = serverNanos(*pipes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  pipes->close();
}
BENCHMARK(BM_PipesRoundTrip)->Arg(0)->Apply(clientRows);

// The floor: N bytes from another process through a pipe, read as the pipes read a reply (32 KiB
// at a time, appended to one buffer). `cat /dev/zero` runs for the whole row, so neither starting a
// process nor making the bytes is counted.
void BM_PipeFloor(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  Process::Options options;
  options.arguments = {"cat", "/dev/zero"};
  options.environment = inheritableEnvironment();
  auto cat = Process::spawn(options);
  std::string received;
  for (auto _ : state) {
    received.clear();
    while (received.size() < bytes) {
      const auto status = cat->read(received, std::min<std::size_t>(32768, bytes - received.size()),
                                    std::chrono::milliseconds(100));
      if (status == Process::ReadStatus::endOfFile || status == Process::ReadStatus::failed) {
        state.SkipWithError("the pipe failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  cat->end();
}
BENCHMARK(BM_PipeFloor)->Apply(clientRows);

// The SDK's client under node, timing its own calls; one iteration is one run of the script.
void BM_PeerSDKRoundTrip(benchmark::State& state) {
  const std::filesystem::path peers = QUORL_PEERS_DIR;
  if (!std::filesystem::exists(peers / "node_modules/@modelcontextprotocol/sdk")) {
    state.SkipWithError("the MCP peers are not installed (build the tests first)");
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  const int calls = bytes ? 5 : 2000;
  for (auto _ : state) {
    Process::Options options;
    options.arguments = {"node",
                         QUORL_PEERS_SOURCE "/mcp-client-bench.mjs",
                         peers.string(),
                         QUORL_ECHO_SERVER,
                         std::to_string(calls),
                         std::to_string(bytes ? textFor(bytes) : 0)};
    options.environment = inheritableEnvironment();
    auto node = Process::spawn(options);
    std::string out;
    while (node->read(out, 4096, std::chrono::milliseconds(1000)) !=
           Process::ReadStatus::endOfFile) {
    }
    state.SetIterationTime(std::stod(out) / 1e9);
  }
}
BENCHMARK(BM_PeerSDKRoundTrip)
    ->Arg(0)
    ->Arg(2 << 20)
    ->Arg(4 << 20)
    ->Arg(8 << 20)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quorl
