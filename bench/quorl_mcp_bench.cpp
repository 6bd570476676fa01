// quorl-mcp: from the start of its process to its answer of "initialize", beside the floor of
// starting any program through the same pipes ("head -n 1") and node starting the official SDK's
// own minimal stdio server, in the same run; its start and first listing over libraries of 2,500
// and 5,000 chats; and read_chat's outline of one long chat at 2,500 and 5,000 messages.

#include "QuorlCore/Platform/Process.hpp"
#include "mcp-server/ReadChat.hpp"
#include "mcp-server/Server.hpp"

#include "bench/BenchLibraries.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <thread>

namespace quorl {
namespace {

constexpr std::string_view initializeLine =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

const std::string firstCallLine =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_models",)"
    R"("arguments":{}}})"
    "\n";

// Writes `line` and reads up to the end of the first response line.
std::string answerTo(Process& process, std::string_view line) {
  if (!process.write(line)) throw std::runtime_error("the server did not read");
  std::string out;
  while (out.find('\n') == std::string::npos) {
    if (process.read(out, 1 << 16, std::chrono::milliseconds(5000)) != Process::ReadStatus::data) {
      throw std::runtime_error("no answer: " + process.stderrTail());
    }
  }
  return out;
}

void finish(Process& process) {
  process.closeInput();
  while (process.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// One start: spawn, send "initialize", read up to the end of the first response line; with
// `call`, then one tool call too. The seconds to the last answer.
double startToAnswer(const std::vector<std::string>& arguments, bool call = false) {
  Process::Options options;
  options.arguments = arguments;
  options.environment = inheritableEnvironment();
  const auto start = std::chrono::steady_clock::now();
  auto process = Process::spawn(options);
  std::string out = answerTo(*process, initializeLine);
  if (out.find(R"("protocolVersion")") == std::string::npos)
    throw std::runtime_error("not an initialize result: " + out);
  if (call) {
    out = answerTo(*process, firstCallLine);
    if (out.find(R"("isError":false)") == std::string::npos)
      throw std::runtime_error("the call failed: " + out);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  finish(*process);
  return seconds;
}

// The program measured: this build's, or with QUORL_MCP_BASELINE set, also another build's (an
// earlier commit's, say) in the same run, so that a change is judged on one machine state.
std::optional<std::string> program(bool baseline) {
  if (!baseline) return QUORL_MCP_PROGRAM;
  const char* other = std::getenv("QUORL_MCP_BASELINE");
  if (!other || !*other) return std::nullopt;
  return other;
}

// Start to "initialize" over the kept library of `chats` chats; with `call`, to the answer of the
// cheapest call that opens the library (the stored model list) too: the tools module and the
// libraries opened on first use included. The library is opened for each tool call, never at start,
// so the start must not grow with it.
void startOver(benchmark::State& state, bool baseline, bool call) {
  const auto measured = program(baseline);
  if (!measured) {
    state.SkipWithError("set QUORL_MCP_BASELINE to another build of quorl-mcp to compare");
    return;
  }
  const std::string library = bench::benchLibrary(static_cast<int>(state.range(0))).string();
  for (auto _ : state) {
    state.SetIterationTime(startToAnswer({*measured, "--library", library}, call));
  }
}

void BM_QuorlMCPStartToInitialize(benchmark::State& state) {
  startOver(state, false, false);
}
void BM_BaselineStartToInitialize(benchmark::State& state) {
  startOver(state, true, false);
}
void BM_QuorlMCPStartToFirstCall(benchmark::State& state) {
  startOver(state, false, true);
}
void BM_BaselineStartToFirstCall(benchmark::State& state) {
  startOver(state, true, true);
}
BENCHMARK(BM_QuorlMCPStartToInitialize)
    ->ArgName("chats")
    ->Arg(2500)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineStartToInitialize)
    ->ArgName("chats")
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuorlMCPStartToFirstCall)
    ->ArgName("chats")
    ->Arg(2500)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineStartToFirstCall)
    ->ArgName("chats")
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor on this machine: starting a program that only echoes the line back ("head -n 1"
// prints the request itself, which names the protocol version), through the same pipes.
void BM_EchoProgramStartToFirstLine(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(startToAnswer({"head", "-n", "1"}));
}
BENCHMARK(BM_EchoProgramStartToFirstLine)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PeerSDKServerStartToInitialize(benchmark::State& state) {
  const std::filesystem::path peers = QUORL_PEERS_DIR;
  if (!std::filesystem::exists(peers / "node_modules/@modelcontextprotocol/sdk")) {
    state.SkipWithError("the MCP peers are not installed (build the tests first)");
    return;
  }
  for (auto _ : state) {
    state.SetIterationTime(
        startToAnswer({"node", QUORL_PEERS_SOURCE "/mcp-minimal-server.mjs", peers.string()}));
  }
}
BENCHMARK(BM_PeerSDKServerStartToInitialize)->UseManualTime()->Unit(benchmark::kMillisecond);

// A library holding one chat of `messages` messages: prompts of about 200 bytes, each answered by
// one reply of about 1,200, the next prompt following the reply. Built once and kept (the second
// version holds where each message's details lie).
std::filesystem::path longChatLibrary(int messages) {
  const std::filesystem::path folder = QUORL_BENCH_LIBRARIES;
  const std::filesystem::path path =
      folder / ("quorl-mcp-chat-" + std::to_string(messages) + "-v2.sqlite3");
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(folder);
  const std::filesystem::path building = folder / (path.filename().string() + ".building");
  bench::removeLibraryFiles(building);
  {
    auto library = Library::open(building);
    bench::Words words;
    ChatStore store(*library);
    library->transaction([&] {
      store.save(Chat{.id = "LONG", .title = "The long chat"}, true, TitleSource::manual);
      std::optional<std::string> parent;
      for (int i = 0; i < messages / 2; ++i) {
        Message prompt{.parent = parent, .role = Role::user, .text = words.text(200)};
        store.insert(prompt, "LONG");
        Message reply{.parent = prompt.id,
                      .role = Role::assistant,
                      .text = words.reply(1200),
                      .model = "vendor/model-a"};
        reply.info.usage = Usage{.prompt_tokens = 1200, .completion_tokens = 400};
        store.insert(reply, "LONG");
        parent = reply.id;
      }
    });
  }
  std::filesystem::rename(building, path);
  std::filesystem::remove(building.string() + ".lock");
  return path;
}

// The reading alone, on a library opened read-only once: messages read, tree built, outline drawn.
void BM_ReadChatOutline(benchmark::State& state) {
  const auto path = longChatLibrary(static_cast<int>(state.range(0)));
  auto library = Library::openReadOnly(path);
  const JSONObject arguments{{"chat", "LONG"}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pages = library->transaction([&] { return ReadChat::pages(*library, arguments); });
    if (pages.empty() || pages[0].find("**Outline**") == std::string::npos)
      state.SkipWithError("not an outline");
    bytes = 0;
    for (const auto& page : pages) bytes += page.size();
    benchmark::DoNotOptimize(pages);
  }
  state.counters["outline_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadChatOutline)
    ->ArgName("messages")
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

// The whole call as an agent makes it: the line in, the library opened for the call, the first
// page out.
void BM_ReadChatCall(benchmark::State& state) {
  const auto path = longChatLibrary(static_cast<int>(state.range(0)));
  Server server(path);
  const std::string initialize(initializeLine.substr(0, initializeLine.size() - 1));
  server.respond(initialize);
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{)"
                           R"("name":"read_chat","arguments":{"chat":"LONG"}}})";
  for (auto _ : state) benchmark::DoNotOptimize(server.respond(call));
}
BENCHMARK(BM_ReadChatCall)
    ->ArgName("messages")
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
