// Passages of a long reply: its blocks converted into styled passages, laid out at a reading
// width and painted, for the first screen and for the whole reply, beside Qt's own Markdown
// document (QTextDocument::setMarkdown, laid out and painted the same way) on the same text.
// Sizes double from 50 to 200 KB; the memory a laid-out passage holds is reported as a counter.
// Then the message's view itself (MarkdownTextView): one streamed chunk of a live reply of 25 to
// 100 KB (the main thread's share: the view told of the grown source, then the parser's new
// blocks shown, laid out and the bottom screen painted), and a whole finished reply set, laid out
// and painted, beside Qt's document above.
// And the block views at the sizes replies reach and double: a code block of 5,000 and
// 10,000 lines and a table of 1,000 and 2,000 rows (one text, and a grid of cells), each set, laid
// out and its first screen painted, beside a Qt text document holding the same code or table.
// The floor: Qt's own text layout of the same characters, paragraph by paragraph in one font, laid
// out and painted once. Input a reply should never hold (a 1 MB line, 5,000 lines of code) is
// measured at a size and its double, to show its cost stays linear.

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/CodeBlockView.hpp"
#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Passage/Widgets/MarkdownTableView.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "Quorl/Passage/Widgets/PassageFormats.hpp"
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

// The reply's end: a live reply of the given size in a shown window finishes (its last text
// handed over as not live), and the window repaints. It keeps its block views, so only the last
// block is looked at again.
void FinishedReply(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024;
  const std::string text = bench::reply(size);
  ManualScheduler scheduler;
  QScrollArea area;
  area.resize(static_cast<int>(kWidth) + 20, kScreen);
  area.show();
  std::size_t views = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* view = new MarkdownTextView(scheduler);
    view->setSource(text, kWidth, std::nullopt, "m", {}, true);
    scheduler.runUntilIdle();
    view->resize(view->sizeHint());
    area.setWidget(view);
    QCoreApplication::sendPostedEvents();
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    area.viewport()->repaint();
    state.ResumeTiming();
    view->setSource(text, kWidth, std::nullopt, "m", {}, false);
    scheduler.runUntilIdle();
    view->resize(view->sizeHint());
    QCoreApplication::sendPostedEvents();
    area.viewport()->repaint();
    views = view->sections().sectionViews().size();
  }
  state.counters["views"] = static_cast<double>(views);
}

// A finished reply shown whole in a window: set (its parse comes from the document cache after
// the first round, as when a chat is opened again), put in the window in place of the one before,
// laid out and painted screen by screen down to its end.
void WholeReplyView(benchmark::State& state) {
  const Reply& r = replyOf(static_cast<std::size_t>(state.range(0)));
  ManualScheduler scheduler;
  QScrollArea area;
  area.resize(static_cast<int>(kWidth) + 20, kScreen);
  area.show();
  std::size_t views = 0;
  for (auto _ : state) {
    auto* view = new MarkdownTextView(scheduler);
    view->setSource(r.text, kWidth, std::nullopt, "m", {}, false);
    view->resize(view->sizeHint());
    area.setWidget(view);
    QCoreApplication::sendPostedEvents();
    for (int y = 0; y < view->height(); y += kScreen) {
      area.verticalScrollBar()->setValue(y);
      area.viewport()->repaint();
    }
    views = view->sections().sectionViews().size();
  }
  state.counters["views"] = static_cast<double>(views);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.text.size()));
}

// A Swift-like code block of `lines` lines, 30 to 110 characters each.
std::string codeOf(std::int64_t lines) {
  std::string code;
  for (std::int64_t i = 0; i < lines; ++i) {
    code += "    let value" + std::to_string(i) + " = compute(\"item\", " + std::to_string(i * 31) +
            ") // " + std::string(static_cast<std::size_t>(i % 80), 'x') + "\n";
  }
  return code;
}

// A table of `rows` rows under a header, five columns of words and numbers; `aligned` puts the
// numbers right, which makes a grid of cells.
MarkdownDocument::Table tableOf(std::int64_t rows, bool aligned) {
  MarkdownDocument::Table table;
  using Alignment = MarkdownDocument::Alignment;
  table.columns = {Alignment::left, Alignment::left, Alignment::left,
                   aligned ? Alignment::right : Alignment::left, Alignment::left};
  table.firstRowIsHeader = true;
  const char* header[] = {"Name", "Kind", "Owner", "Count", "Notes"};
  for (std::size_t c = 0; c < 5; ++c) table.put(StyledText(header[c]), 0, c);
  for (std::int64_t r = 1; r <= rows; ++r) {
    const auto row = static_cast<std::size_t>(r);
    table.put(StyledText("item" + std::to_string(r)), row, 0);
    table.put(StyledText(r % 3 ? "widget" : "gadget"), row, 1);
    table.put(StyledText("team " + std::to_string(r % 17)), row, 2);
    table.put(StyledText(std::to_string(r * 97)), row, 3);
    table.put(StyledText("a short note on row " + std::to_string(r)), row, 4);
  }
  return table;
}

const PassageHost& benchHost() {
  static const PassageHost host{.group = std::make_shared<PassageSelection>(), .messageID = "M"};
  return host;
}

// Lays the view out in a window of one screen, as the transcript shows its top, and paints that.
template <class View> void renderFirstScreen(QWidget& screen, View& view, QImage& image) {
  view.resize(view.sizeHint());
  screen.render(&image);
  // What the event loop answers before the view goes (the cells' polish and layout requests).
  QCoreApplication::processEvents();
}

void CodeBlockViews(benchmark::State& state) {
  const std::string code = codeOf(state.range(0));
  QImage image(static_cast<int>(kWidth), kScreen, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QWidget screen;
    screen.resize(static_cast<int>(kWidth), kScreen);
    auto* view = new CodeBlockView(&screen);
    view->setBlock(code, std::string("swift"), 1, kWidth, kWidth, benchHost());
    renderFirstScreen(screen, *view, image);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
}

void TableViews(benchmark::State& state, bool aligned) {
  const MarkdownDocument::Table table = tableOf(state.range(0), aligned);
  QImage image(static_cast<int>(kWidth), kScreen, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QWidget screen;
    screen.resize(static_cast<int>(kWidth), kScreen);
    auto* view = new MarkdownTableView(&screen);
    view->setTable(table, 1, kWidth, kWidth, benchHost());
    renderFirstScreen(screen, *view, image);
  }
}

// The peer: a Qt text document with the same code in the code font, or the same table as
// Markdown, laid out at the width and its first screen painted.
void QtDocument(benchmark::State& state, const QString& text, bool markdown, const QFont& font) {
  QImage image(static_cast<int>(kWidth), kScreen, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QTextDocument document;
    document.setDefaultFont(font);
    if (markdown) {
      document.setMarkdown(text);
    } else {
      document.setPlainText(text);
    }
    document.setTextWidth(kWidth);
    benchmark::DoNotOptimize(document.documentLayout()->documentSize());
    QPainter painter(&image);
    document.drawContents(&painter, QRectF(0, 0, kWidth, kScreen));
  }
}

void QtCodeDocument(benchmark::State& state) {
  QtDocument(state, QString::fromStdString(codeOf(state.range(0))), false,
             Appearance::codeFont(Appearance::readingFont(13)));
}

void QtTableDocument(benchmark::State& state) {
  std::string markdown = "| Name | Kind | Owner | Count | Notes |\n|---|---|---|--:|---|\n";
  const MarkdownDocument::Table table = tableOf(state.range(0), false);
  for (std::size_t r = 1; r < table.rows.size(); ++r) {
    markdown += "|";
    for (const StyledText& cell : table.rows[r]) markdown += " " + cell.text() + " |";
    markdown += "\n";
  }
  QtDocument(state, QString::fromStdString(markdown), true, Appearance::readingFont(12));
}

BENCHMARK(CodeBlockViews)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(QtCodeDocument)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TableViews, text, false)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TableViews, grid, true)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(QtTableDocument)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// Shapes each paragraph once with Qt's text layout at the benchmark's width and paints it a screen
// at a time: the work every floor below measures, on paragraphs made before the timing.
void shapeAndPaint(benchmark::State& state,
                   const std::vector<PassageLayout::QtParagraph>& paragraphs, std::size_t bytes) {
  QImage image(static_cast<int>(kWidth), kScreen, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    for (const PassageLayout::QtParagraph& paragraph : paragraphs) {
      auto layout = std::make_unique<QTextLayout>(paragraph.text, paragraph.font);
      layout->setTextOption(paragraph.option);
      layout->setFormats(paragraph.formats);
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
        painter.setPen(paragraph.pen);
        painter.translate(0, -top);
        layout->draw(&painter, QPointF(0, 0), {}, QRectF(0, top, kWidth, kScreen));
      }
      layouts.push_back(std::move(layout));
    }
    benchmark::DoNotOptimize(layouts.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Calls `paragraph(passage, begin, end)` for each paragraph of each converted block of `r`: the
// characters [begin, end) of the block's passage, between its line feeds.
template <class Paragraph>
void forEachParagraph(const Reply& r, const Converter& converter, Paragraph paragraph) {
  for (const MarkdownDocument::Block& block : r.blocks) {
    const StyledPassage passage = converter.convert(block);
    const std::u16string& text = passage.text();
    for (std::size_t begin = 0; begin <= text.size();) {
      const std::size_t end = std::min(text.find(u'\n', begin), text.size());
      paragraph(passage, begin, end);
      begin = end + 1;
    }
  }
}

QString qtText(const StyledPassage& passage, std::size_t begin, std::size_t end) {
  return QString(reinterpret_cast<const QChar*>(passage.text().data() + begin),
                 static_cast<qsizetype>(end - begin));
}

// The floor: every block's converted characters, paragraph by paragraph, in one font and without
// formats, shaped once by Qt's text layout at the same width and painted the same way.
void QtShaping(benchmark::State& state) {
  const Reply& r = replyOf(static_cast<std::size_t>(state.range(0)));
  const QFont font = Appearance::readingFont(13);
  std::vector<PassageLayout::QtParagraph> paragraphs;
  forEachParagraph(
      r, Converter(), [&](const StyledPassage& passage, std::size_t begin, std::size_t end) {
        paragraphs.push_back({qtText(passage, begin, end), font, {}, {}, QColor(Qt::black)});
      });
  shapeAndPaint(state, paragraphs, r.text.size());
}

// The floor of styled text: the same paragraphs with every run of the converted text as a format
// range of its own (its font, colour and decorations, as the passages' formats give them). What Qt
// itself costs for the text as styled, handed over run by run; conversion, our layout's own
// bookkeeping and what it draws beside the text are left out.
void QtStyledShaping(benchmark::State& state) {
  const Reply& r = replyOf(static_cast<std::size_t>(state.range(0)));
  const Palette& palette = Appearance::look().palette().get();
  PassageFormats& formats = PassageFormats::shared();
  std::vector<PassageLayout::QtParagraph> paragraphs;
  forEachParagraph(
      r, Converter(), [&](const StyledPassage& passage, std::size_t begin, std::size_t end) {
        PassageLayout::QtParagraph paragraph{
            qtText(passage, begin, end), QFont(), {}, {}, QColor(Qt::black)};
        if (!passage.text().empty()) {
          paragraph.font =
              formats.face(passage.attributesAt(std::min(begin, passage.text().size() - 1)).font);
        }
        for (const StyledPassage::Run& run : passage.runs()) {
          const std::size_t from = std::max<std::size_t>(run.begin, begin);
          const std::size_t to = std::min<std::size_t>(run.end, end);
          if (from >= to) continue;
          paragraph.formats.append(QTextLayout::FormatRange{
              static_cast<int>(from - begin), static_cast<int>(to - from),
              formats.format(passage.attributes(run), palette, false).full});
        }
        paragraphs.push_back(std::move(paragraph));
      });
  shapeAndPaint(state, paragraphs, r.text.size());
}

// The tightest floor: exactly what our layout hands Qt for every paragraph (text, font, options,
// the format ranges it settles on, the pen of the unformatted characters). The difference to
// `Passages/whole` is our own work: conversion, bookkeeping, what is drawn beside the text.
void QtLayoutShaping(benchmark::State& state) {
  const Reply& r = replyOf(static_cast<std::size_t>(state.range(0)));
  Converter converter;
  std::vector<PassageLayout::QtParagraph> paragraphs;
  for (const MarkdownDocument::Block& block : r.blocks) {
    PassageLayout layout;
    layout.setPassage(converter.convert(block));
    for (PassageLayout::QtParagraph& paragraph : layout.qtParagraphs()) {
      paragraphs.push_back(std::move(paragraph));
    }
  }
  shapeAndPaint(state, paragraphs, r.text.size());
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
BENCHMARK(QtStyledShaping)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(QtLayoutShaping)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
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

BENCHMARK(StreamedChunk)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Iterations(kChunks)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FinishedReply)->Arg(25)->Arg(50)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond);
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
