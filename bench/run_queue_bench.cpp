// The run engine's cost on the main queue: four replies streaming at once through the queue into
// a library on disk, per chunk, as the replies grow; and the library writes of a growing reply
// beside three others. The peer of the first is the bare fold of a chunk into a reply (decode,
// fold, append) without the queue; the peer of the second is a plain UPDATE of the same text.

#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace quorl {
namespace {

using namespace std::chrono_literals;

// The text of one streamed event of about 48 content bytes, as a provider sends it.
const std::string& eventData() {
  static const std::string data =
      R"({"id":"gen-1","model":"vendor/model","choices":[{"index":0,"delta":{"content":)"
      R"("The quick brown fox jumps over the lazy dog, again"}}]})";
  return data;
}
constexpr std::size_t contentBytes = 50;

// Hands decoded events to the streams the benchmark drives.
class DrivenTransport final : public Transport {
 public:
  using Transport::Transport;
  struct Stream {
    Receive receive;
    Done<void> done;
    CancellationToken cancel;
  };
  bool ready() const override { return true; }
  void catalog(CancellationToken, Done<std::vector<CatalogModel>>) override {}
  void events(RequestBody, Receive receive, CancellationToken cancel, Done<void> done) override {
    streams.push_back({std::move(receive), std::move(done), std::move(cancel)});
  }
  void end(Stream& stream) { finish(stream.cancel, stream.done, Result<void>()); }
  std::vector<Stream> streams;
};

struct Fixture {
  bench::Scratch scratch;
  std::unique_ptr<Library> library = Library::open(scratch.file("library.sqlite"));
  ManualScheduler queue;
  DrivenTransport transport{queue};
  RunQueue runs{*library, transport, queue};
  std::vector<QueuedRun> added;

  explicit Fixture(int replies, const std::string& model = "vendor/model") {
    Message prompt;
    prompt.text = "Write at length.";
    library->transaction([&] {
      ChatStore(*library).save(Chat{"chat", "Bench", std::nullopt}, true, TitleSource::provisional);
      ChatStore(*library).insert(prompt, "chat");
    });
    for (int i = 0; i < replies; ++i) {
      Message reply;
      reply.parent = prompt.id;
      reply.role = Role::assistant;
      reply.state = RunState::queued;
      reply.model = model;
      ChatStore(*library).insert(reply, "chat");
      QueuedRun run;
      run.reply = reply;
      run.chat = "chat";
      added.push_back(run);
    }
  }
};

// Four replies of range(0) KB each, a chunk of each every 10 ms of virtual time: main-queue CPU
// per chunk, display included; writes on the writer thread when range(1) is 1, on the main queue
// when 0.
void BM_FourStreamsPerChunk(benchmark::State& state) {
  const std::size_t bytes = std::size_t(state.range(0)) * 1024;
  const bool background = state.range(1) == 1;
  const std::size_t chunks = bytes / contentBytes;
  ThreadCPUClock cpu;
  double perChunk = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture fixture(4);
    fixture.runs.writeInBackground(background);
    fixture.runs.add(fixture.added);
    fixture.queue.runUntilIdle();
    state.ResumeTiming();
    const Instant start = cpu.now();
    for (std::size_t i = 0; i < chunks; ++i) {
      for (auto& stream : fixture.transport.streams) {
        stream.receive(StreamChunk::decode(eventData()));
      }
      fixture.queue.advance(10ms);
    }
    for (auto& stream : fixture.transport.streams) fixture.transport.end(stream);
    fixture.queue.runUntilIdle();
    perChunk =
        std::chrono::duration<double, std::micro>(cpu.now() - start).count() / double(chunks * 4);
    state.PauseTiming();
    if (fixture.runs.busy()) state.SkipWithError("replies did not end");
    state.ResumeTiming();
  }
  state.counters["cpu_us_per_chunk"] = perChunk;
}
BENCHMARK(BM_FourStreamsPerChunk)
    ->ArgsProduct({{50, 100, 200}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The peer: the same events decoded and folded into four replies, with nothing else.
void BM_FoldOnlyPerChunk(benchmark::State& state) {
  const std::size_t chunks = std::size_t(state.range(0)) * 1024 / contentBytes;
  ThreadCPUClock cpu;
  double perChunk = 0;
  for (auto _ : state) {
    Message replies[4];
    const Instant start = cpu.now();
    for (std::size_t i = 0; i < chunks; ++i) {
      for (auto& reply : replies) {
        const StreamChunk chunk = StreamChunk::decode(eventData());
        receive(reply.info, chunk);
        reply.text += *chunk.choices->front().delta->content;
      }
    }
    benchmark::DoNotOptimize(replies);
    perChunk =
        std::chrono::duration<double, std::micro>(cpu.now() - start).count() / double(chunks * 4);
  }
  state.counters["cpu_us_per_chunk"] = perChunk;
}
BENCHMARK(BM_FoldOnlyPerChunk)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// Writes of four replies growing to range(0) KB, each written once per 450 ms of a stream of
// 50 bytes per 10 ms, as the queue writes them; range(1) 1 writes as the queue does, 0 as the
// peer (a plain UPDATE of the text). Reports the writes' median, p99 and maximum.
void BM_GrowingReplyWrites(benchmark::State& state) {
  const std::size_t bytes = std::size_t(state.range(0)) * 1024;
  const bool full = state.range(1) == 1;
  const std::size_t step = contentBytes * 45;
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture fixture(4);
    std::vector<Message> replies;
    for (auto& run : fixture.added) {
      replies.push_back(run.reply);
      replies.back().state = RunState::streaming;
    }
    times.clear();
    state.ResumeTiming();
    for (std::size_t size = step; size <= bytes; size += step) {
      for (auto& reply : replies) {
        reply.text.append(step, 'x');
        const auto start = std::chrono::steady_clock::now();
        if (full) {
          ChatStore(*fixture.library).update(reply);
        } else {
          fixture.library->query("UPDATE message SET body=? WHERE id=?", {reply.text, reply.id});
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
      }
    }
  }
  std::sort(times.begin(), times.end());
  state.counters["p50_ms"] = times[times.size() / 2];
  state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  state.counters["max_ms"] = times.back();
}
BENCHMARK(BM_GrowingReplyWrites)
    ->Args({100, 1})
    ->Args({200, 1})
    ->Args({200, 0})
    ->Unit(benchmark::kMillisecond);

// Admission with range(0) replies queued behind one custom endpoint, which serves one at a time:
// one more add of a reply already queued, so that only the queue's own checks run (which replies
// it knows, and the drain's look for a reply that may start).
void BM_AddWithManyWaiting(benchmark::State& state) {
  const auto waiting = std::size_t(state.range(0));
  Fixture fixture(int(waiting), "@0F8FAD5B-D9CB-469F-A165-70867728950E/local");
  auto endpoint = std::make_shared<DrivenTransport>(fixture.queue);
  for (auto& run : fixture.added) run.connection = endpoint;
  fixture.runs.add(fixture.added);
  fixture.queue.runUntilIdle();
  if (fixture.runs.running() != 1 || fixture.runs.waiting().size() != waiting - 1) {
    state.SkipWithError("the endpoint's replies were not queued behind one");
    return;
  }
  const std::vector<QueuedRun> again{fixture.added.back()};
  for (auto _ : state) fixture.runs.add(again);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AddWithManyWaiting)
    ->RangeMultiplier(2)
    ->Range(250, 2000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

} // namespace
} // namespace quorl
