// Sealing and opening replicated records with the library key, once per record upload and
// download: 64 KB records (a long turn) and 1 MB ones (an attachment), with the sizes between to
// show how the cost grows when a record doubles. `openssl speed -evp aes-256-gcm`, run in the same
// process for the same block sizes, is the peer: our sealing adds the record context, a fresh
// nonce, a new cipher context and the output buffer per record, and the counters give the ratio.

#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Replica/CloudLibraryKey.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace quorl {
namespace {

CloudRecord record() {
  CloudRecord r("QuorlRecord", {"QuorlLibrary", "asset-" + std::string(64, 'a')});
  r.set("format", std::int64_t{104});
  r.set("stamp", "asset-" + std::string(64, 'a'));
  return r;
}

// Bytes per second `openssl speed` encrypts in blocks of `size` on one core, measured once per
// size; 0 when the tool isn't there or its output doesn't parse.
double opensslSpeed(std::size_t size) {
  static std::map<std::size_t, double> measured;
  if (const auto found = measured.find(size); found != measured.end()) return found->second;
  auto process = Process::spawn(
      {{"openssl", "speed", "-evp", "aes-256-gcm", "-bytes", std::to_string(size), "-seconds", "2"},
       inheritableEnvironment()});
  process->closeInput();
  std::string out;
  // Until the output ends (a wait also ends early for what the program writes to stderr), or a
  // minute passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (Process::ReadStatus status = Process::ReadStatus::data;
       (status == Process::ReadStatus::data || status == Process::ReadStatus::timedOut) &&
       std::chrono::steady_clock::now() < deadline;) {
    status = process->read(out, 1 << 20, std::chrono::seconds(30));
  }
  process->end();
  while (process->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The last line: "AES-256-GCM   <n>k", in thousands of bytes per second.
  double speed = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("AES-256-GCM")) continue;
    const auto k = line.rfind('k');
    const auto space = line.rfind(' ', k);
    if (k != std::string::npos && space != std::string::npos) {
      speed = std::stod(line.substr(space + 1, k - space - 1)) * 1000;
    }
  }
  return measured[size] = speed;
}

void report(benchmark::State& state, std::size_t size, bool withPeer) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  if (!withPeer) return;
  const double peer = opensslSpeed(size);
  if (peer <= 0) return;
  state.counters["openssl_GBps"] = peer / 1e9;
  // Our time per byte over the peer's: 1.0 is the peer's speed, 1.5 the goal's limit.
  state.counters["time_vs_openssl"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(size) / peer,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Seal(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const CloudLibraryKey key = CloudLibraryKey::random();
  const CloudRecord r = record();
  const std::string payload(size, 'q');
  for (auto _ : state) benchmark::DoNotOptimize(key.seal(payload, r, true));
  report(state, size, size == 64 << 10 || size == 1 << 20);
}

void BM_Open(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const CloudLibraryKey key = CloudLibraryKey::random();
  const CloudRecord r = record();
  const std::string sealed = key.seal(std::string(size, 'q'), r, true);
  for (auto _ : state) benchmark::DoNotOptimize(key.open(sealed, r, true));
  report(state, size, size == 64 << 10 || size == 1 << 20);
}

BENCHMARK(BM_Seal)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->UseRealTime();
BENCHMARK(BM_Open)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->UseRealTime();

} // namespace
} // namespace quorl
