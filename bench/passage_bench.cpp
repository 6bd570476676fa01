// Passages of a long reply: its blocks converted into styled passages, laid out at a reading
// width and painted, for the first screen and for the whole reply, beside Qt's own Markdown
// document (QTextDocument::setMarkdown, laid out and painted the same way) on the same text.
// Sizes double from 50 to 200 KB; the memory a laid-out passage holds is reported as a counter.
// The floor: Qt's own text layout of the same characters, paragraph by paragraph in one font, laid
// out and painted once. Input a reply should never hold (a 1 MB line, 5,000 lines of code) is
// measured at a size and its double, to show its cost stays linear.

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "Quorl/Passage/Widgets/PassageLayout.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "bench/BenchSupport.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>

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

// The floor: every block's converted characters, paragraph by paragraph, in one font and without
// formats, shaped once by Qt's text layout at the same width and painted the same way.
void QtShaping(benchmark::State& state) {
  const Reply& r = replyOf(static_cast<std::size_t>(state.range(0)));
  Converter converter;
  std::vector<QString> paragraphs;
  for (const MarkdownDocument::Block& block : r.blocks) {
    const StyledPassage passage = converter.convert(block);
    const QString text(reinterpret_cast<const QChar*>(passage.text().data()),
                       static_cast<qsizetype>(passage.length()));
    for (const QString& paragraph : text.split(u'\n')) paragraphs.push_back(paragraph);
  }
  const QFont font = Appearance::readingFont(13);
  QImage image(static_cast<int>(kWidth), kScreen, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    for (const QString& paragraph : paragraphs) {
      auto layout = std::make_unique<QTextLayout>(paragraph, font);
      layout->setCacheEnabled(true);
      double y = 0;
      layout->beginLayout();
      for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(kWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
      }
      layout->endLayout();
      for (double top = 0; top < y; top += kScreen) {
        QPainter painter(&image);
        painter.translate(0, -top);
        layout->draw(&painter, QPointF(0, 0), {}, QRectF(0, top, kWidth, kScreen));
      }
      layouts.push_back(std::move(layout));
    }
    benchmark::DoNotOptimize(layouts.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.text.size()));
}

// Input no reply should hold, as one block: a single line of `state.range(0)` KB of words, or a
// code block of `state.range(0)` lines. Converted, laid out and painted whole.
void Unusual(benchmark::State& state, bool code) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string text;
  if (code) {
    text = "```c\n";
    for (std::size_t i = 0; i < n; ++i) {
      text += "  int value" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
    }
    text += "```\n";
  } else {
    while (text.size() < n * 1024) text += "word, another *word* and `code` ";
  }
  const std::vector<MarkdownDocument::Block> blocks = MarkdownDocument::parse(text);
  Converter converter;
  QImage image(static_cast<int>(kWidth), kScreen, QImage::Format_ARGB32_Premultiplied);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<PassageLayout>> layouts;
    for (const MarkdownDocument::Block& block : blocks) {
      auto layout = std::make_unique<PassageLayout>();
      layout->setPassage(converter.convert(block));
      const double height = layout->layout(kWidth).height();
      paint(*layout, image, 0, height);
      layouts.push_back(std::move(layout));
    }
    bytes = mallinfo2().uordblks - before;
    benchmark::DoNotOptimize(layouts.data());
  }
  state.counters["heldKB"] = static_cast<double>(bytes) / 1024;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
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
BENCHMARK(QtShaping)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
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
BENCHMARK_CAPTURE(Unusual, singleLineKB, false)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Unusual, codeLines, true)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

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
