// Formula images through the typesetter: N distinct formulas asked for at once, the time until
// every image is ready, and how long the main thread was busy for them (inside the lookups and
// the deliveries). The peer is MathJax alone in one node process typesetting the same formulas, so
// the ratio is what the worker, its pipes, the cache and the SVG pictures add. Also: the worker's
// start, and one lookup of a cached formula.

#include "Quorl/Passage/FormulaImageCache.hpp"
#include "Quorl/Passage/Widgets/FormulaArt.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/Formula.hpp"
#include "bench/Timing.hpp"

#include "bench/BenchSupport.hpp"
#include "tests/Platform/ThreadedScheduler.hpp"

#include <benchmark/benchmark.h>

#include <fstream>

namespace quorl {
namespace {

using bench::millisecondsSince;

using testing::ThreadedScheduler;
using testing::threadMilliseconds;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 3;

// Formulas of the kinds replies hold, `count` of them, all distinct, the odd ones display.
std::vector<Formula> formulas(int count, int salt) {
  static const char* const shapes[] = {
      "x_{%} + y^{%}",
      "\\frac{a_{%}}{b + %}",
      "\\sum_{k=1}^{%} k^2 = \\frac{n(n+1)(2n+1)}{6}",
      "\\int_0^{%} e^{-x^2}\\,dx",
      "\\sqrt{%^2 + \\alpha_{%}}",
      "\\begin{pmatrix} % & 1 \\\\ 0 & % \\end{pmatrix}",
      "\\lim_{n\\to\\infty} \\left(1 + \\frac{%}{n}\\right)^n",
      "P(A_{%} \\mid B) = \\frac{P(B \\mid A) P(A)}{P(B)}",
      "\\nabla \\cdot \\mathbf{E}_{%} = \\frac{\\rho}{\\varepsilon_0}",
      "f(x) = \\begin{cases} % & x < 0 \\\\ x^{%} & x \\ge 0 \\end{cases}",
  };
  std::vector<Formula> result;
  for (int i = 0; i < count; ++i) {
    std::string latex = shapes[i % std::size(shapes)];
    const std::string number = std::to_string(salt * 100000 + i);
    for (std::size_t at; (at = latex.find('%')) != std::string::npos;) latex.replace(at, 1, number);
    const bool display = i % 2 == 1;
    result.push_back({(display ? "$$" : "$") + latex + (display ? "$$" : "$"), latex, display});
  }
  return result;
}

// MathJax alone over the same lists of formulas, in one process as our worker is: the
// milliseconds of its loops, added up.
double peerMilliseconds(const std::vector<std::vector<Formula>>& lists,
                        const bench::Scratch& scratch) {
  const auto file = scratch.file("formulas.json");
  {
    JSONWriter w;
    w.beginArray();
    for (const auto& list : lists) {
      w.beginArray();
      for (const auto& formula : list) {
        w.beginObject();
        w.key("latex");
        w.string(Math::translate(formula.latex, formula.display).latex);
        w.key("display");
        w.boolean(formula.display);
        w.endObject();
      }
      w.endArray();
    }
    w.endArray();
    std::ofstream(file) << w.output();
  }
  auto process =
      Process::spawn({{"node", QUORL_SOURCE "/bench/formulas/mathjax-peer.mjs", file.string()},
                      inheritableEnvironment()});
  std::string out;
  while (process->read(out, 4096, 200ms) != Process::ReadStatus::endOfFile) {
  }
  return std::stod(out);
}

struct Bench {
  ThreadedScheduler main;
  std::shared_ptr<FormulaTypesetter> typesetter =
      std::make_shared<FormulaTypesetter>(main, typesetterProgram(QUORL_TYPESETTER_DIR));
  double mainBusy = 0;

  // Runs the main queue until `done`; only the time spent running work counts as busy.
  template <class Done> void runUntil(Done done) {
    while (!done()) mainBusy += main.runDue(5ms);
  }

  // Asks for every formula, then waits for all of them; the milliseconds until all are ready.
  double typesetAll(FormulaImageCache& cache, const std::vector<Formula>& list) {
    const RGB ink = RGB::fromHex(0x202124);
    const auto start = Clock::now();
    auto ask = [&] {
      const auto asking = Clock::now();
      const double cpu = threadMilliseconds();
      std::size_t ready = 0;
      for (const auto& formula : list) {
        ready += cache.image(formula, ink, 14).state != FormulaState::pending;
      }
      mainBusy += millisecondsSince(asking);
      main.mainCPU += threadMilliseconds() - cpu;

      return ready == list.size();
    };
    if (!ask()) {
      bool all = false;
      ScopedConnection arrived = cache.typeset.connect([&] { all = cache.pending() == 0; });
      runUntil([&] { return all; });
      if (!ask()) throw std::runtime_error("a formula was not ready");
    }
    return millisecondsSince(start);
  }
};

void BM_TypesetFormulas(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  bench::Scratch scratch;
  Bench bench;
  {
    FormulaImageCache warm(bench.main, bench.typesetter, &FormulaArt::make);
    bench.typesetAll(warm, {{"$x$", "x", false}});
  }
  std::vector<std::vector<Formula>> lists;
  for (int salt = 1; salt <= kRuns; ++salt) lists.push_back(formulas(count, salt));
  double ours = 0;
  double busy = 0;
  double busyCPU = 0;
  std::size_t run = 0;
  for (auto _ : state) {
    const auto& list = lists.at(run++);
    FormulaImageCache cache(bench.main, bench.typesetter, &FormulaArt::make);
    bench.mainBusy = 0;
    bench.main.mainCPU = 0;
    const double elapsed = bench.typesetAll(cache, list);
    state.SetIterationTime(elapsed / 1000);
    ours += elapsed;
    busy += bench.mainBusy;
    busyCPU += bench.main.mainCPU;
  }
  const double peer = peerMilliseconds(lists, scratch);
  const double runs = static_cast<double>(state.iterations());
  state.counters["ready_ms"] = ours / runs;
  state.counters["main_busy_ms"] = busy / runs;
  state.counters["main_cpu_ms"] = busyCPU / runs;
  state.counters["peer_ms"] = peer / runs;
  state.counters["ratio"] = ours / peer;
  state.counters["per_formula_ms"] = ours / runs / count;
}
BENCHMARK(BM_TypesetFormulas)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Iterations(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From nothing to the first formula: node starts, loads MathJax and its font, and answers.
void BM_WorkerStart(benchmark::State& state) {
  for (auto _ : state) {
    Bench bench;
    FormulaImageCache cache(bench.main, bench.typesetter, &FormulaArt::make);
    state.SetIterationTime(bench.typesetAll(cache, {{"$x$", "x", false}}) / 1000);
  }
}
BENCHMARK(BM_WorkerStart)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// What a passage's every rebuild pays for a formula already typeset.
void BM_CachedLookup(benchmark::State& state) {
  Bench bench;
  FormulaImageCache cache(bench.main, bench.typesetter, &FormulaArt::make);
  const auto list = formulas(100, 0);
  bench.typesetAll(cache, list);
  const RGB ink = RGB::fromHex(0x202124);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.image(list[i++ % list.size()], ink, 14));
  }
}
BENCHMARK(BM_CachedLookup);

} // namespace
} // namespace quorl
