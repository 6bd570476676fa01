// Event-stream framing: a recorded-like chat-completion stream of 10 MB and of twice that, fed in
// the 16 KiB pieces libcurl hands over, beside eventsource-parser under node on the same bytes in
// the same run (the peers the tests install into the build; without them the peer rows say so).
//
// The project has no process-spawning layer yet, so node is started here with posix_spawnp
// directly, as a measuring tool.

#include "BenchSupport.hpp"

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Providers/ServerSentEvents.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quorl {
namespace {

constexpr std::size_t kChunk = 16 * 1024;

// A chat-completion stream as a router sends it: one JSON chunk per event with a few words of
// text (now and then accented letters, CJK or an emoji), processing comments while the model
// thinks, a usage chunk and the end marker.
std::string chatStream(std::size_t size) {
  static const char* const words[] = {
      " the",  " model", " reads",    " each",   " line", " once",  ",",       " so",
      " cost", " grows", " linearly", ".\\n\\n", " café", " naïve", " 你好",   " 🙂",
      " and",  " then",  " returns",  " JSON",   " —",    " fine",  " `code`", " **bold**"};
  std::string out;
  out.reserve(size + 1024);
  std::uint32_t state = 2463534242u;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int i = 0; i < 3; ++i) out += ": OPENROUTER PROCESSING\n\n";
  for (std::size_t i = 0; out.size() < size; ++i) {
    if (i % 64 == 63) out += ": OPENROUTER PROCESSING\n\n";
    std::string content;
    for (std::uint32_t n = 1 + next() % 4; n > 0; --n) content += words[next() % std::size(words)];
    out += "data: {\"id\":\"gen-1733412345-AbCdEfGhIjKlMnOp\",\"provider\":\"Anthropic\","
           "\"model\":\"anthropic/claude-3.5-sonnet\",\"object\":\"chat.completion.chunk\","
           "\"created\":1733412345,\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\","
           "\"content\":\"" +
           content +
           "\"},\"finish_reason\":null,\"native_finish_reason\":null,\"logprobs\":null}]}\n\n";
  }
  out += "data: {\"id\":\"gen-1733412345-AbCdEfGhIjKlMnOp\",\"choices\":[{\"index\":0,\"delta\":"
         "{\"content\":\"\"},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":12,"
         "\"completion_tokens\":900,\"total_tokens\":912,\"cost\":0.0135}}\n\ndata: [DONE]\n\n";
  return out;
}

const std::string& streamOf(std::size_t megabytes) {
  static std::map<std::size_t, std::string> made;
  auto& stream = made[megabytes];
  if (stream.empty()) stream = chatStream(megabytes * 1000 * 1000);
  return stream;
}

void SSEFraming(benchmark::State& state) {
  const std::string& body = streamOf(static_cast<std::size_t>(state.range(0)));
  const std::string_view all(body);
  std::size_t events = 0;
  for (auto _ : state) {
    ServerSentEvents parser;
    events = 0;
    for (std::size_t at = 0; at < all.size(); at += kChunk) {
      parser.receive(all.substr(at, kChunk), [&](std::string_view data) {
        benchmark::DoNotOptimize(data.data());
        ++events;
        return true;
      });
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(SSEFraming)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

// Runs node with `arguments` and returns what it printed, or nullopt when it could not run.
std::optional<std::string> runNode(const std::vector<std::string>& arguments) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  std::vector<char*> argv;
  std::string program = "node";
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

struct PeerTiming {
  double events = 0;
  double parseSeconds = 0;
  double decodeAndParseSeconds = 0;
};
void readJSON(const JSONValue& v, PeerTiming& out) {
  JSONObjectReader(v)
      .field("events", out.events)
      .field("parseSeconds", out.parseSeconds)
      .field("decodeAndParseSeconds", out.decodeAndParseSeconds);
}

// eventsource-parser on the same bytes, timed inside node (its start-up and file reading left
// out): the median of five passes per iteration. Its text is decoded before the timed passes;
// "decodeAndParse" is the rate with the streaming UTF-8 decoding counted too.
void SSEFramingPeer(benchmark::State& state) {
  const std::filesystem::path peers = QUORL_PEERS_DIR;
  if (!std::filesystem::exists(peers / "node_modules" / "eventsource-parser")) {
    state.SkipWithError("eventsource-parser is not installed: build the tests (npm) first");
    return;
  }
  const std::string& body = streamOf(static_cast<std::size_t>(state.range(0)));
  bench::Scratch scratch;
  const auto file = scratch.file("stream.txt");
  std::ofstream(file, std::ios::binary) << body;
  PeerTiming timing;
  for (auto _ : state) {
    const auto printed = runNode({std::string(QUORL_PEERS_SOURCE) + "/sse-peer-bench.mjs",
                                  peers.string(), file.string(), std::to_string(kChunk), "5"});
    if (!printed) {
      state.SkipWithError("node could not run the peer");
      return;
    }
    timing = decodeJSON<PeerTiming>(*printed);
    state.SetIterationTime(timing.parseSeconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["events"] = timing.events;
  state.counters["decodeAndParseMBps"] =
      static_cast<double>(body.size()) / timing.decodeAndParseSeconds / 1e6;
}
BENCHMARK(SSEFramingPeer)
    ->Arg(10)
    ->Arg(20)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
