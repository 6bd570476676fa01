// The composer with a long draft, in a window's workspace on the 5,000-chat library: a keystroke
// to its painted frame (the text view's key handling, the draft written through its document, the
// composer's height measured again, and the text view's viewport repainted), as p50 and p99 over
// 300 keys typed in the middle of a 512 KB and a 1 MB draft; and a paste of that much text into
// an empty draft, to its painted frame. The peer: a bare QPlainTextEdit holding the same text and
// taking the same keys and paste, the floor of any editor built on Qt's plain text layout.

#include "Quorl/Composer/Widgets/DraftComposerView.hpp"
#include "Quorl/Composer/Widgets/ModalTextView.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "bench/BenchLibraries.hpp"
#include "bench/BenchWindow.hpp"
#include "bench/Timing.hpp"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace {

using bench::millisecondsSince;
using bench::percentile;

using Clock = std::chrono::steady_clock;

class Window : public bench::BenchWindow<> {
 public:
  Window() : BenchWindow(bench::benchLibrary(5000)) {}
  static Window& shared() {
    static Window window;
    return window;
  }
};

// Prose in paragraphs of about 400 characters, `kilobytes` long.
std::string draftOf(std::size_t kilobytes) {
  bench::Words words;
  std::string text;
  while (text.size() < kilobytes * 1024) text += words.text(400) + "\n\n";
  text.resize(kilobytes * 1024);
  return text;
}

constexpr int kWidth = 700;
constexpr int kHeight = 300;
constexpr int kKeys = 300;

void present(QWidget& view) {
  view.resize(kWidth, kHeight);
  view.show();
  while (!view.windowHandle() || !view.windowHandle()->isExposed())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One key typed, then the frame it causes: the posted events (the composer's layout request among
// them) and the text's viewport painted.
double typeKey(QWidget& target, QWidget& viewport, char letter) {
  const auto start = Clock::now();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier,
                  QString(QLatin1Char(letter)));
  QApplication::sendEvent(&target, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (letter - 'a'), Qt::NoModifier,
                    QString(QLatin1Char(letter)));
  QApplication::sendEvent(&target, &release);
  QCoreApplication::sendPostedEvents();
  viewport.repaint();
  return millisecondsSince(start);
}

void reportKeys(benchmark::State& state, const std::vector<double>& times) {
  state.counters["key_ms_p50"] = percentile(times, 0.5);
  state.counters["key_ms_p99"] = percentile(times, 0.99);
}

void BM_KeystrokeInComposer(benchmark::State& state) {
  Window& window = Window::shared();
  const std::string text = draftOf(static_cast<std::size_t>(state.range(0)));
  std::vector<double> times;
  for (auto _ : state) {
    Draft draft = window.workspace->draft().get();
    draft.text = text;
    draft.caret = static_cast<std::int64_t>(text.size() / 2);
    draft.selectionLength = 0;
    window.workspace->setDraft(std::move(draft));
    DraftComposerView composer(window.workspace);
    present(composer);
    ModalTextView& view = composer.textView();
    view.setFocus();
    QCoreApplication::processEvents();
    for (int i = 0; i < kKeys; ++i) {
      times.push_back(typeKey(view, *view.viewport(), static_cast<char>('a' + i % 26)));
    }
    // The debounced saves the keys asked for run outside the timing.
    window.scheduler.runUntilIdle();
  }
  reportKeys(state, times);
}
BENCHMARK(BM_KeystrokeInComposer)
    ->Arg(512)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_KeystrokePeerPlainTextEdit(benchmark::State& state) {
  const QString text = QString::fromStdString(draftOf(static_cast<std::size_t>(state.range(0))));
  std::vector<double> times;
  for (auto _ : state) {
    QPlainTextEdit view;
    view.setPlainText(text);
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(static_cast<int>(text.size() / 2));
    view.setTextCursor(cursor);
    present(view);
    view.setFocus();
    QCoreApplication::processEvents();
    for (int i = 0; i < kKeys; ++i) {
      times.push_back(typeKey(view, *view.viewport(), static_cast<char>('a' + i % 26)));
    }
  }
  reportKeys(state, times);
}
BENCHMARK(BM_KeystrokePeerPlainTextEdit)
    ->Arg(512)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// `kilobytes` of text on the clipboard pasted into an empty draft, to the painted frame.
void BM_PasteIntoComposer(benchmark::State& state) {
  Window& window = Window::shared();
  const QString text = QString::fromStdString(draftOf(static_cast<std::size_t>(state.range(0))));
  std::vector<double> times;
  for (auto _ : state) {
    window.workspace->setDraft(Draft{});
    DraftComposerView composer(window.workspace);
    present(composer);
    QGuiApplication::clipboard()->setText(text);
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    composer.textView().paste();
    QCoreApplication::sendPostedEvents();
    composer.textView().viewport()->repaint();
    times.push_back(millisecondsSince(start));
    window.scheduler.runUntilIdle();
  }
  state.counters["paste_ms_p50"] = percentile(times, 0.5);
}
BENCHMARK(BM_PasteIntoComposer)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PastePeerPlainTextEdit(benchmark::State& state) {
  const QString text = QString::fromStdString(draftOf(static_cast<std::size_t>(state.range(0))));
  std::vector<double> times;
  for (auto _ : state) {
    QPlainTextEdit view;
    present(view);
    QGuiApplication::clipboard()->setText(text);
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    view.paste();
    QCoreApplication::sendPostedEvents();
    view.viewport()->repaint();
    times.push_back(millisecondsSince(start));
  }
  state.counters["paste_ms_p50"] = percentile(times, 0.5);
}
BENCHMARK(BM_PastePeerPlainTextEdit)
    ->Arg(512)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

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
