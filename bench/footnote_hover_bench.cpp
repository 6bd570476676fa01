// What one pointer move over a passage costs for footnote hovering: the passage view's hover
// tracking (the topmost check, then the label hit test with its slack) at a point near the end of
// a long reply shown as one passage, beside the floor of finding the character there in the same
// layout, and beside Qt's own Markdown document answering the same question (its layout's hit
// test) on the same text. Sizes double from 50 to 200 KB.

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "Quorl/Passage/Widgets/PassageText.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/PromptExcerpt.hpp"
#include "bench/BenchSupport.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace quorl {
namespace {

constexpr int kWidth = 700;
constexpr int kScreen = 900;

// A long reply as one passage, in a scroll area scrolled to its end, its labels live.
struct Shown {
  std::string text;
  std::shared_ptr<PassageSelection> group = std::make_shared<PassageSelection>();
  QScrollArea area;
  PassageTextView* view = new PassageTextView;
  QPointF point; // near the bottom of the passage, in window coordinates

  explicit Shown(std::size_t kilobytes) : text(bench::reply(kilobytes * 1024, true)) {
    const auto blocks = MarkdownDocument::parse(text);
    const auto notes = footnoteDefinitions(blocks);
    group->setDefinitions({notes.begin(), notes.end()});
    QtPassageMetrics metrics;
    const Preferences& preferences = Appearance::look().preferences().get();
    const PassageEnvironment environment{preferences, Appearance::look().palette().get(), false,
                                         metrics, nullptr};
    StyledPassage whole;
    for (const MarkdownDocument::Block& block : blocks) {
      const PassageStyle style(block, preferences.fontSize / 13, environment);
      if (!whole.empty()) whole.append(u"\n", whole.attributesAt(whole.length() - 1));
      whole.append(style.attributedText(block.value(), std::nullopt, environment));
    }
    PassageText{.text = std::move(whole), .group = group, .order = {0}}.update(*view);
    area.setWidget(view);
    area.setWidgetResizable(true);
    area.resize(kWidth, kScreen);
    area.show();
    QApplication::processEvents();
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QApplication::processEvents();
    point = view->mapTo(view->window(), QPointF(100, view->height() - 20));
  }
};

// Kept between runs; dropped before the application goes.
std::vector<std::unique_ptr<Shown>>& made() {
  static std::vector<std::unique_ptr<Shown>> all(512);
  return all;
}

Shown& shown(std::size_t kilobytes) {
  auto& slot = made()[kilobytes];
  if (!slot) slot = std::make_unique<Shown>(kilobytes);
  return *slot;
}

void HoverTracking(benchmark::State& state) {
  Shown& s = shown(static_cast<std::size_t>(state.range(0)));
  if (s.view->footnoteRanges().empty()) state.SkipWithError("no labels");
  for (auto _ : state) s.view->trackFootnoteHover(s.point);
  state.counters["chars"] = static_cast<double>(s.view->passage().length());
}

// The floor: the character under the point, in the same layout.
void CharacterAtPoint(benchmark::State& state) {
  Shown& s = shown(static_cast<std::size_t>(state.range(0)));
  const QPointF local = s.view->mapFrom(s.view->window(), s.point);
  for (auto _ : state) benchmark::DoNotOptimize(s.view->characterIndex(local));
}

// The peer: Qt's Markdown document on the same text, hit-tested at the same depth.
void QtDocumentHitTest(benchmark::State& state) {
  Shown& s = shown(static_cast<std::size_t>(state.range(0)));
  QTextDocument document;
  document.setDefaultFont(Appearance::readingFont(13));
  document.setMarkdown(QString::fromStdString(s.text));
  document.setTextWidth(kWidth);
  QAbstractTextDocumentLayout* layout = document.documentLayout();
  const QPointF point(100, layout->documentSize().height() - 20);
  for (auto _ : state) benchmark::DoNotOptimize(layout->hitTest(point, Qt::FuzzyHit));
}

BENCHMARK(HoverTracking)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(CharacterAtPoint)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(QtDocumentHitTest)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quorl

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quorl::made().clear();
  return 0;
}
