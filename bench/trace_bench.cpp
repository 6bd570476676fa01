// The performance trace's recording call: what every traced span costs the main thread while
// recording is off (the common case) and while it is on. Allocations are counted per call.

#include "QuorlCore/Trace/PerformanceTrace.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> allocations{0};
} // namespace

// Kept out of line, so the compiler never pairs a call site's new with the free inside delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace quorl {
namespace {

using Place = PerformanceTrace::Place;

// Inlined as a call site in the application would be.
[[gnu::always_inline]] inline void record(PerformanceTrace& trace, std::optional<double> since) {
  trace.event("chat.open", {.place = [] { return std::optional<Place>(Place{.chat = "C1"}); },
                            .since = since,
                            .values =
                                [] {
                                  return PerformanceTrace::Values{{"rows", 120}};
                                }});
}

void EventOff(benchmark::State& state) {
  bench::Scratch scratch;
  PerformanceTrace trace(scratch.file("Performance"));
  const auto before = allocations.load();
  for (auto _ : state) {
    record(trace, 12.5);
    benchmark::ClobberMemory();
  }
  state.counters["allocs/event"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(EventOff);

void EventOn(benchmark::State& state) {
  bench::Scratch scratch;
  PerformanceTrace trace(scratch.file("Performance"));
  trace.configure(true);
  const auto before = allocations.load();
  for (auto _ : state) record(trace, trace.start());
  state.counters["allocs/event"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
  trace.files().sync(); // the writer's work happens off the caller's thread, after timing
}
BENCHMARK(EventOn);

// The writer's side: encoding and appending one line, rotations and retention included.
void EventWritten(benchmark::State& state) {
  bench::Scratch scratch;
  PerformanceTrace trace(scratch.file("Performance"));
  trace.configure(true);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) record(trace, trace.start());
    trace.files().sync();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(EventWritten)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
