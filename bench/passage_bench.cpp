// Passages of a long reply: its blocks converted into styled passages, laid out at a reading
// width and painted, for the first screen and for the whole reply, beside Qt's own Markdown
// document (QTextDocument::setMarkdown, laid out and painted the same way) on the same text.
// Sizes double from 50 to 200 KB; the memory a laid-out passage holds is reported as a counter.
// Then the message's view itself (MarkdownTextView): one streamed chunk of a live reply of 25 to
// 100 KB (the main thread's share: the view told of the grown source, then the parser's new
// blocks shown, laid out and the bottom screen painted), and a whole finished reply set, laid out
// and painted, beside Qt's document above.

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "Quorl/Passage/Widgets/PassageLayout.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "bench/BenchSupport.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace {

constexpr double kWidth = 700;
constexpr int kScreen = 900;

struct Reply {
  std::string text;
  std::vector<MarkdownDocument::Block> blocks;
};

const Reply& replyOf(std::size_t kilobytes) {
  static std::vector<std::unique_ptr<Reply>> made(512);
  auto& slot = made[kilobytes];
  if (!slot) {
    slot = std::make_unique<Reply>();
    slot->text = bench::reply(kilobytes * 1024);
    slot->blocks = MarkdownDocument::parse(slot->text);
  }
  return *slot;
}

struct Converter {
  QtPassageMetrics metrics;
  const Preferences& preferences = Appearance::look().preferences().get();
  PassageEnvironment environment{preferences, Appearance::look().palette().get(), false, metrics,
                                 nullptr};

  StyledPassage convert(const MarkdownDocument::Block& block) const {
    const PassageStyle style(block, preferences.fontSize / 13, environment);
    return style.attributedText(block.value(), std::nullopt, environment);
  }
};

// Paints `layout` from `top` down, one screen at a time, into a screen-sized image.
void paint(const PassageLayout& layout, QImage& image, double top, double bottom) {
  for (double y = top; y < bottom; y += kScreen) {
    QPainter painter(&image);
    painter.translate(0, -y);
    layout.draw(painter, QRectF(0, y, kWidth, kScreen), {});
  }
}

// Convert, lay out and paint the reply's passages: with `firstScreen`, only until the first
// screen is full, as a transcript opening at the reply's top does.
void Passages(benchmark::State& state, bool firstScreen) {
  const Reply& r = replyOf(static_cast<std::size_t>(state.range(0)));
  Converter converter;
  QImage image(static_cast<int>(kWidth), kScreen, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    std::vector<std::unique_ptr<PassageLayout>> layouts;
    double y = 0;
    for (const MarkdownDocument::Block& block : r.blocks) {
      auto layout = std::make_unique<PassageLayout>();
      layout->setPassage(converter.convert(block));
      const double height = layout->layout(kWidth).height();
      paint(*layout, image, 0, height);
      layouts.push_back(std::move(layout));
      y += height + 12;
      if (firstScreen && y > kScreen) break;
    }
    benchmark::DoNotOptimize(layouts.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.text.size()));
}

// The whole reply as one passage: every block's text, joined by blank lines.
StyledPassage onePassage(const Reply& r, const Converter& converter) {
  StyledPassage whole;
  for (const MarkdownDocument::Block& block : r.blocks) {
    if (!whole.empty()) whole.append(u"\n", whole.attributesAt(whole.length() - 1));
    whole.append(converter.convert(block));
  }
  return whole;
}

void OnePassage(benchmark::State& state) {
  const Reply& r = replyOf(static_cast<std::size_t>(state.range(0)));
  Converter converter;
  QImage image(static_cast<int>(kWidth), kScreen, QImage::Format_ARGB32_Premultiplied);
  std::size_t bytes = 0;
  std::size_t text = 0;
  std::size_t split = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    StyledPassage passage = onePassage(r, converter);
    text = mallinfo2().uordblks - before;
    state.counters["table"] = static_cast<double>(passage.attributeTable().size());
    state.counters["runs"] = static_cast<double>(passage.runs().size());
    state.counters["chars"] = static_cast<double>(passage.length());
    PassageLayout layout;
    layout.setPassage(std::move(passage));
    split = mallinfo2().uordblks - before;
    const double height = layout.layout(kWidth).height();
    bytes = mallinfo2().uordblks - before;
    paint(layout, image, 0, height);
  }
  state.counters["heldKB"] = static_cast<double>(bytes) / 1024;
  state.counters["textKB"] = static_cast<double>(text) / 1024;
  state.counters["splitKB"] = static_cast<double>(split) / 1024;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.text.size()));
}

// The peer: Qt's Markdown document on the same text, laid out at the same width and painted.
void QtMarkdown(benchmark::State& state, bool firstScreen) {
  const Reply& r = replyOf(static_cast<std::size_t>(state.range(0)));
  const QString text = QString::fromStdString(r.text);
  QImage image(static_cast<int>(kWidth), kScreen, QImage::Format_ARGB32_Premultiplied);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    QTextDocument document;
    document.setDefaultFont(Appearance::readingFont(13));
    document.setMarkdown(text);
    document.setTextWidth(kWidth);
    const double height = document.documentLayout()->documentSize().height();
    bytes = mallinfo2().uordblks - before;
    for (double y = 0; y < (firstScreen ? kScreen : height); y += kScreen) {
      QPainter painter(&image);
      painter.translate(0, -y);
      document.drawContents(&painter, QRectF(0, y, kWidth, kScreen));
    }
  }
  state.counters["heldKB"] = static_cast<double>(bytes) / 1024;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.text.size()));
}

// Paints the view's rows between `top` and `bottom`, a screen at a time, as the window does.
void paintView(QWidget& view, QImage& image, int top, int bottom) {
  for (int y = top; y < bottom; y += kScreen) {
    view.render(&image, QPoint(), QRegion(0, y, static_cast<int>(kWidth), kScreen));
  }
}

// One chunk of a live reply, in a shown window scrolled to the reply's end: its source grown by
// `kChunk` bytes handed to the view, the parser's next blocks published to it (the parse itself,
// which runs off the main thread, is not timed), the layout requests handled and the screen
// repainted. The reply grows by kChunk × iterations over the run.
constexpr std::size_t kChunk = 64;
constexpr int kChunks = 150;

void StreamedChunk(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024;
  const std::string text = bench::reply(size + kChunk * (kChunks + 8));
  ManualScheduler scheduler;
  QScrollArea area;
  auto* view = new MarkdownTextView(scheduler);
  area.setWidget(view);
  area.resize(static_cast<int>(kWidth) + 20, kScreen);
  std::size_t end = size;
  const auto show = [&] {
    view->resize(view->sizeHint());
    QCoreApplication::sendPostedEvents();
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    area.viewport()->repaint();
  };
  view->setSource(text.substr(0, end), kWidth, std::nullopt, "m", {}, true);
  scheduler.runUntilIdle();
  area.show();
  show();
  for (auto _ : state) {
    end += kChunk;
    view->setSource(text.substr(0, end), kWidth, std::nullopt, "m", {}, true);
    state.PauseTiming();
    scheduler.runBackground();
    state.ResumeTiming();
    scheduler.runUntilIdle();
    show();
  }
  state.counters["views"] = static_cast<double>(view->sections().sectionViews().size());
  state.counters["blocks"] = static_cast<double>(view->sections().blocks().size());
}

// A finished reply shown whole: set (its parse comes from the document cache after the first
// round, as when a chat is opened again), laid out and painted screen by screen.
void WholeReplyView(benchmark::State& state) {
  const Reply& r = replyOf(static_cast<std::size_t>(state.range(0)));
  ManualScheduler scheduler;
  QImage image(static_cast<int>(kWidth), kScreen, QImage::Format_ARGB32_Premultiplied);
  std::size_t views = 0;
  for (auto _ : state) {
    MarkdownTextView view(scheduler);
    view.setSource(r.text, kWidth, std::nullopt, "m", {}, false);
    const int height = view.sizeHint().height();
    paintView(view, image, 0, height);
    views = view.sections().sectionViews().size();
  }
  state.counters["views"] = static_cast<double>(views);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.text.size()));
}

BENCHMARK_CAPTURE(Passages, firstScreen, true)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Passages, whole, false)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OnePassage)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QtMarkdown, firstScreen, true)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QtMarkdown, whole, false)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(StreamedChunk)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Iterations(kChunks)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WholeReplyView)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
