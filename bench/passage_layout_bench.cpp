// The layout decisions of a message's passages: the section plan of a long reply (beside the parse
// that produces its blocks, the work a view repeats only when the text changes), and the column
// widths of tables far wider and longer than any reply should hold. Each at a size and its double.

#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/MarkdownSections.hpp"
#include "Quorl/Passage/MarkdownTable.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace quorl {
namespace {

// Every other formula is typeset, at a width that fits.
class HalfTypeset final : public FormulaImages {
 public:
  FormulaLookup image(const Formula& formula, const RGB&, double) override {
    if (formula.latex.size() % 2 == 0) return {};
    return {.state = FormulaState::ready, .image = image_};
  }

 private:
  std::shared_ptr<const FormulaImage> image_ =
      std::make_shared<FormulaImage>(FormulaImage{.width = 120});
};

void sectionPlan(benchmark::State& state) {
  const auto blocks =
      MarkdownDocument::parse(bench::everyBlockReply(static_cast<std::size_t>(state.range(0))));
  HalfTypeset images;
  MarkdownSections::Layout layout;
  layout.width = 620;
  layout.maxBlockWidth = 900;
  layout.scale = 14.0 / 13;
  layout.grouped = state.range(1) != 0;
  layout.formulas.images = &images;
  layout.markerWidth = [](const MarkdownDocument::Block& block) {
    return 14.0 * (block.prefix.size() + 1);
  };
  for (auto _ : state) benchmark::DoNotOptimize(MarkdownSections::plan(blocks, layout));
  state.counters["blocks"] = static_cast<double>(blocks.size());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sectionPlan)
    ->ArgNames({"bytes", "grouped"})
    ->ArgsProduct({{100'000, 200'000, 400'000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The peer of the plan: the parse that makes the blocks it lays out.
void parseReply(benchmark::State& state) {
  const std::string text = bench::everyBlockReply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(MarkdownDocument::parse(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(parseReply)->Arg(100'000)->Arg(200'000)->Arg(400'000)->Unit(benchmark::kMicrosecond);

// Every byte 7 points, a cell's images none: the cost measured is the sizing and the line-break
// segmentation, not a font's.
class FixedWidths final : public TableMeasuring {
 public:
  double lineWidth(const TableCell& cell) override { return 7.0 * cell.text->size(); }
  double segmentWidth(const TableCell&, std::size_t begin, std::size_t end) override {
    return 7.0 * (end - begin);
  }
  std::vector<double> attachmentWidths(const TableCell&) override { return {}; }
};

MarkdownDocument::Table table(std::size_t rows, std::size_t columns) {
  MarkdownDocument::Table made;
  made.columns.assign(columns, MarkdownDocument::Alignment::left);
  made.firstRowIsHeader = true;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      made.put(StyledText("cell " + std::to_string(r * columns + c) + " with a few words " +
                          std::string(c % 7 * 5, 'x')),
               r, c);
    }
  }
  return made;
}

void tableWidths(benchmark::State& state) {
  const auto made =
      table(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  FixedWidths measuring;
  for (auto _ : state) {
    benchmark::DoNotOptimize(MarkdownTable::measure(made, measuring, 900, 14.0 / 13));
  }
  state.counters["cells"] = static_cast<double>(state.range(0) * state.range(1));
}
BENCHMARK(tableWidths)
    ->ArgNames({"rows", "columns"})
    ->Args({3, 10'000})
    ->Args({3, 20'000})
    ->Args({5'000, 4})
    ->Args({10'000, 4})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
