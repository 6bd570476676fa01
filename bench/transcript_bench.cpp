// A long chat in the transcript, in a window's workspace on the 5,000-chat library: opening a
// chat of 2,000 and 4,000 messages to its first painted frame, scrolling through all of it (the
// frame times' p50 and p99), the same open and scroll with the transcript inside the chat pane
// (its bottom bar and layers around it), four replies streaming at 100 tokens a second each (the
// main thread's time per update, p99), and the resident memory with the chat open. The peer: the
// same chat as one Qt Markdown document (QTextDocument::setMarkdown, laid out and its first screen
// painted; scrolled through in the same steps), which is what a view that lays out the whole chat
// at once costs.

#include "Quorl/Canvas/Widgets/CanvasView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "bench/BenchLibraries.hpp"
#include "bench/BenchWindow.hpp"
#include "bench/Timing.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace {

using bench::millisecondsSince;
using bench::percentile;

using Clock = std::chrono::steady_clock;

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// A window's workspace on the 5,000-chat library.
class Window : public bench::BenchWindow<> {
 public:
  Window() : BenchWindow(bench::benchLibrary(5000)) {}
  static Window& shared() {
    static Window window;
    return window;
  }
};

// A chat of `messages` messages: prompts of a line or two, replies of a few paragraphs (about
// 1.5 KB, one in six with a code block), as the benchmark libraries write them.
const std::vector<Message>& chatOf(std::size_t messages) {
  static std::map<std::size_t, std::vector<Message>> made;
  auto& chat = made[messages];
  if (!chat.empty()) return chat;
  bench::Words words;
  std::optional<std::string> parent;
  for (std::size_t i = 0; i < messages; i += 2) {
    Message prompt{.parent = parent, .role = Role::user, .text = words.text(120) + "?"};
    std::string reply;
    for (int p = 0; p < 4; ++p) reply += words.reply(360) + "\n\n";
    Message answer{.parent = prompt.id, .role = Role::assistant, .text = std::move(reply)};
    parent = answer.id;
    chat.push_back(std::move(prompt));
    chat.push_back(std::move(answer));
  }
  return chat;
}

std::string asMarkdown(const std::vector<Message>& chat) {
  std::string out;
  for (const Message& m : chat) out += (m.role == Role::user ? "**You:** " : "") + m.text + "\n\n";
  return out;
}

constexpr int kWidth = 900;
constexpr int kHeight = 800;

// The rest of a frame: the events the change posted (layout requests, views let go of), then the
// widget and what lies in it painted into the window's backing store.
void paint(QWidget& widget, QImage&) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  widget.repaint();
}

// A frame in which only some views changed: the posted events, among them the window's update
// request, which paints what was marked changed and nothing else.
void paintChanged() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Shows the view and waits until its window can be painted.
void present(QWidget& view) {
  view.resize(kWidth, kHeight);
  view.show();
  while (!view.windowHandle() || !view.windowHandle()->isExposed())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The transcript alone, or inside a tab's chat pane.
class Hosted {
 public:
  Hosted(Window& window, bool pane) {
    if (pane) {
      canvas_ = std::make_unique<CanvasView>(window.workspace);
      view = &canvas_->transcript();
      top = canvas_.get();
    } else {
      bare_ = std::make_unique<TranscriptView>(window.workspace, window.scheduler);
      view = bare_.get();
      top = bare_.get();
    }
  }
  TranscriptView* view;
  QWidget* top;

 private:
  std::unique_ptr<CanvasView> canvas_;
  std::unique_ptr<TranscriptView> bare_;
};

void openChat(benchmark::State& state, bool pane) {
  Window& window = Window::shared();
  const auto& chat = chatOf(static_cast<std::size_t>(state.range(0)));
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> times;
  for (auto _ : state) {
    // The window's pane is on screen with another chat; then this one opens in it.
    window.workspace->setTree(Tree{});
    Hosted hosted(window, pane);
    present(*hosted.top);
    // The tree as the opener reads it from the library; only showing it is timed.
    Tree tree(chat);
    const auto start = Clock::now();
    window.workspace->setTree(std::move(tree));
    // The window asks for the end, as for a chat with no remembered place.
    window.workspace->navigation().scrollToEdge(true);
    window.scheduler.runUntilIdle();
    paint(*hosted.top, frame);
    times.push_back(millisecondsSince(start));
  }
  state.counters["first_frame_ms_p50"] = percentile(times, 0.5);
}

void BM_OpenChat(benchmark::State& state) {
  openChat(state, false);
}
// The same inside the chat pane: what the pane around the transcript adds to the first frame.
void BM_OpenChatInPane(benchmark::State& state) {
  openChat(state, true);
}
BENCHMARK(BM_OpenChatInPane)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenChat)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Input a chat should rarely hold: one reply of `range(0)` KB (prose with code now and then, or,
// with `range(1)`, one line without a break) to a short prompt. `run` opens its text with a word of
// its own, so that no two runs find each other's parse in the document cache.
std::vector<Message> longReply(const benchmark::State& state, std::size_t run = 0) {
  bench::Words words;
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  Message prompt{.role = Role::user, .text = "Tell me everything."};
  std::string text = "Take " + std::to_string(run) + ". ";
  if (state.range(1) == 0) {
    while (text.size() < bytes) text += words.reply(2000) + "\n\n";
  } else {
    text += words.text(bytes);
  }
  Message reply{.parent = prompt.id, .role = Role::assistant, .text = std::move(text)};
  return {std::move(prompt), std::move(reply)};
}

// The window's scheduler for a view, but with work for other threads held until `release`: what
// the main thread does before its first frame, with the workers' share left to them as the
// application's scheduler leaves it.
class HeldBackground final : public Scheduler {
 public:
  explicit HeldBackground(ManualScheduler& main) : main_(main) {}
  void post(std::function<void()> work) override { main_.post(std::move(work)); }
  Cancellable after(Duration delay, std::function<void()> work) override {
    return main_.after(delay, std::move(work));
  }
  void background(std::function<void()> work) override { held_.push_back(std::move(work)); }
  Instant now() const override { return main_.now(); }
  // Runs the held work, and what it posted, until nothing is left. Returns the longest stretch of
  // main-queue work that the workers' results set off: what the window stalls for when they come.
  double release() {
    main_.runUntilIdle();
    double longest = 0;
    while (!held_.empty()) {
      std::vector<std::function<void()>> held = std::move(held_);
      held_.clear();
      for (auto& work : held) work();
      const auto start = Clock::now();
      main_.runUntilIdle();
      longest = std::max(longest, millisecondsSince(start));
    }
    return longest;
  }

 private:
  ManualScheduler& main_;
  std::vector<std::function<void()>> held_;
};

// The long reply opened at its end, a fresh reply each run: the main thread's time from the tree
// to the first painted frame (`first_frame_ms`, p50 and max over the runs), and then until its
// text stands parsed and painted (`text_ms`, the worker's parse included). `arrival_ms` is the
// main thread's own share of that: the parse's result taken in and the frame painted. The reply's
// Markdown parse alone is timed apart as `parse_ms`.
void BM_OpenOneLongReply(benchmark::State& state) {
  Window& window = Window::shared();
  {
    const std::vector<Message> messages = longReply(state);
    const auto parsing = Clock::now();
    benchmark::DoNotOptimize(MarkdownDocument::parse(messages.back().text));
    state.counters["parse_ms"] = millisecondsSince(parsing);
  }
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> first;
  std::vector<double> whole;
  std::vector<double> arrivals;
  std::size_t run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<Message> messages = longReply(state, ++run);
    window.workspace->setTree(Tree{});
    HeldBackground scheduler(window.scheduler);
    TranscriptView view(window.workspace, scheduler);
    present(view);
    state.ResumeTiming();
    const auto start = Clock::now();
    window.workspace->setTree(Tree(messages));
    window.workspace->navigation().scrollToEdge(true);
    // The main queue's work, then the frame; work handed to the view's workers waits.
    window.scheduler.runUntilIdle();
    paint(view, frame);
    first.push_back(millisecondsSince(start));
    const double arrival = scheduler.release();
    const auto painting = Clock::now();
    paint(view, frame);
    arrivals.push_back(arrival + millisecondsSince(painting));
    whole.push_back(millisecondsSince(start));
  }
  state.counters["first_frame_ms_p50"] = percentile(first, 0.5);
  state.counters["first_frame_ms_max"] = percentile(first, 1.0);
  state.counters["text_ms_p50"] = percentile(whole, 0.5);
  state.counters["arrival_ms_max"] = percentile(arrivals, 1.0);
}

// The peer: the reply as one Qt Markdown document, laid out and its first screen painted.
void BM_OpenOneLongReplyPeerTextDocument(benchmark::State& state) {
  const std::string markdown = longReply(state).back().text;
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    QTextDocument document;
    document.setTextWidth(700);
    document.setMarkdown(QString::fromStdString(markdown));
    QPainter painter(&frame);
    const double end = document.size().height();
    painter.translate(0, -(end - kHeight));
    document.drawContents(&painter, QRectF(0, end - kHeight, kWidth, kHeight));
    times.push_back(millisecondsSince(start));
  }
  state.counters["first_frame_ms_p50"] = percentile(times, 0.5);
}

// Scrolls from the end to the top in steps of 120 points (a wheel notch of three lines, twice),
// painting the viewport after each: every frame builds what comes into view. With `paced`, frames
// come at 60 a second and the window is idle for the rest of each 16.7 ms, as a real scroll leaves
// it; without, frames follow each other at once, the worst case in which nothing is built ahead.
void scrollThrough(benchmark::State& state, std::vector<Message> chat, bool paced,
                   bool pane = false) {
  Window& window = Window::shared();
  window.workspace->setTree(Tree(std::move(chat)));
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> times;
  std::size_t frames = 0;
  for (auto _ : state) {
    Hosted hosted(window, pane);
    TranscriptView& view = *hosted.view;
    present(*hosted.top);
    window.workspace->navigation().scrollToEdge(true);
    window.scheduler.runUntilIdle();
    // What the workers' results asked for (a long reply's rows grown by its whole parse).
    paint(*hosted.top, frame);
    // A reply with no place to cut it showed nothing until its parse came back, and the reader
    // stayed above it: the scroll starts from its end all the same.
    window.workspace->navigation().scrollToEdge(true);
    window.scheduler.runUntilIdle();
    paint(*hosted.top, frame);
    while (view.offset() > 0) {
      const auto start = Clock::now();
      view.scrollToOffset(view.offset() - 120);
      paint(*view.viewport(), frame);
      times.push_back(millisecondsSince(start));
      ++frames;
      while (paced && Clock::now() - start < std::chrono::microseconds(16667))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
  }
  state.counters["frame_ms_p50"] = percentile(times, 0.5);
  state.counters["frame_ms_p99"] = percentile(times, 0.99);
  state.counters["frame_ms_max"] = percentile(times, 1.0);
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

// The long reply scrolled from its end to the top; its document is parsed before the view opens.
void BM_ScrollOneLongReply(benchmark::State& state) {
  scrollThrough(state, longReply(state), false);
}

// A prompt with 200 replies of as many models: one row with 200 branch tabs, opened at its end.
void BM_OpenTwoHundredBranches(benchmark::State& state) {
  Window& window = Window::shared();
  std::vector<Message> messages = chatOf(100);
  const std::string prompt = messages[messages.size() - 2].id;
  messages.pop_back();
  for (int i = 0; i < 200; ++i)
    messages.push_back(
        Message{.parent = prompt,
                .role = Role::assistant,
                .text = "Reply " + std::to_string(i) + " of many.",
                .model = "provider-" + std::to_string(i % 7) + "/model-" + std::to_string(i)});
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    window.workspace->setTree(Tree{});
    TranscriptView view(window.workspace, window.scheduler);
    present(view);
    Tree tree(messages);
    const auto start = Clock::now();
    window.workspace->setTree(std::move(tree));
    window.workspace->navigation().scrollToEdge(true);
    window.scheduler.runUntilIdle();
    paint(view, frame);
    state.counters["first_frame_ms"] = millisecondsSince(start);
  }
}
BENCHMARK(BM_OpenTwoHundredBranches)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_OpenOneLongReply)
    ->Args({1024, 0})
    ->Args({2048, 0})
    ->Args({4096, 0})
    ->Args({5120, 0})
    ->Args({1024, 1})
    ->Args({2048, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_OpenOneLongReplyPeerTextDocument)
    ->Args({1024, 0})
    ->Args({2048, 0})
    ->Args({4096, 0})
    ->Args({5120, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ScrollOneLongReply)
    ->Args({1024, 0})
    ->Args({2048, 0})
    ->Args({5120, 0})
    ->Args({1024, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_OpenChatPeerTextDocument(benchmark::State& state) {
  const std::string markdown = asMarkdown(chatOf(static_cast<std::size_t>(state.range(0))));
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QTextDocument document;
    document.setTextWidth(700);
    document.setMarkdown(QString::fromStdString(markdown));
    QPainter painter(&frame);
    document.drawContents(&painter, QRectF(0, 0, kWidth, kHeight));
    benchmark::DoNotOptimize(document.size());
  }
}
BENCHMARK(BM_OpenChatPeerTextDocument)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_ScrollThrough(benchmark::State& state) {
  scrollThrough(state, chatOf(static_cast<std::size_t>(state.range(0))), false);
}
void BM_ScrollThroughAt60Hz(benchmark::State& state) {
  scrollThrough(state, chatOf(static_cast<std::size_t>(state.range(0))), true);
}
BENCHMARK(BM_ScrollThroughAt60Hz)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ScrollThrough)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);
// The same inside the chat pane.
void BM_ScrollThroughInPane(benchmark::State& state) {
  scrollThrough(state, chatOf(static_cast<std::size_t>(state.range(0))), false, true);
}
BENCHMARK(BM_ScrollThroughInPane)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_ScrollThroughPeerTextDocument(benchmark::State& state) {
  const std::string markdown = asMarkdown(chatOf(static_cast<std::size_t>(state.range(0))));
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> times;
  for (auto _ : state) {
    QTextDocument document;
    document.setTextWidth(700);
    document.setMarkdown(QString::fromStdString(markdown));
    for (double y = document.size().height() - kHeight; y > 0; y -= 120) {
      const auto start = Clock::now();
      QPainter painter(&frame);
      painter.translate(0, -y);
      document.drawContents(&painter, QRectF(0, y, kWidth, kHeight));
      times.push_back(millisecondsSince(start));
    }
  }
  state.counters["frame_ms_p50"] = percentile(times, 0.5);
  state.counters["frame_ms_p99"] = percentile(times, 0.99);
}
BENCHMARK(BM_ScrollThroughPeerTextDocument)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Four replies to the last prompt stream at 100 tokens (about 400 characters) a second each; the
// run queue writes each into the tree at most every 90 ms. One update: the tree changed, the view
// brought up to date and its viewport painted. The reader follows the shown reply at the end.
void BM_FourRepliesStreaming(benchmark::State& state) {
  Window& window = Window::shared();
  std::vector<Message> chat = chatOf(static_cast<std::size_t>(state.range(0)));
  const std::string prompt = chat[chat.size() - 2].id;
  chat.pop_back();
  std::vector<std::string> replies;
  for (int i = 0; i < 4; ++i) {
    Message reply{.parent = prompt,
                  .role = Role::assistant,
                  .model = "model-" + std::to_string(i),
                  .state = RunState::streaming};
    replies.push_back(reply.id);
    chat.push_back(std::move(reply));
  }
  bench::Words words;
  const std::string stream = words.reply(6000) + "\n\n" + words.reply(6000);
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> times;
  WorkspaceStore& store = window.workspace->store();
  const std::string shown = window.workspace->editor().get().chat.id;
  for (auto _ : state) {
    window.workspace->setTree(Tree(chat));
    TranscriptView view(window.workspace, window.scheduler);
    present(view);
    // The reader follows the shown reply from the end.
    window.workspace->navigation().scrollToEdge(true);
    window.scheduler.runUntilIdle();
    // 10 s of streaming: 36 characters per reply per 90 ms, each announced as the run queue
    // announces a reply's throttled write. The incremental parser's work is included although
    // the application runs it off the main thread (this scheduler runs it in place).
    for (std::size_t tick = 1; tick <= 110; ++tick) {
      for (std::size_t r = 0; r < replies.size(); ++r) {
        Message reply = *window.workspace->tree().get().find(replies[r]);
        reply.text = stream.substr(0, std::min(stream.size(), tick * 36 + r * 7));
        const auto start = Clock::now();
        store.updateMessage(reply, shown);
        // A quarter of the 90 ms between a reply's writes: the reveal's ticks due meanwhile.
        window.scheduler.advance(std::chrono::microseconds(22500));
        paintChanged();
        times.push_back(millisecondsSince(start));
      }
    }
  }
  state.counters["update_ms_p50"] = percentile(times, 0.5);
  state.counters["update_ms_p99"] = percentile(times, 0.99);
}
BENCHMARK(BM_FourRepliesStreaming)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Stepping the highlight down the chats drawer of the 5,000-chat library, one chat at a time, with
// the pane on screen: from the step to the painted frame that shows the highlighted chat behind
// the drawer (its messages read from the library, its rows in sight built and laid out).
void BM_StepThroughChatsDrawer(benchmark::State& state) {
  Window& window = Window::shared();
  Workspace& w = *window.workspace;
  w.setTree(Tree{});
  CanvasView canvas(window.workspace);
  present(canvas);
  w.drawers().openDrawer(Drawer{.kind = Drawer::Kind::chats});
  w.search().runSearch({});
  window.scheduler.runUntilIdle();
  const int rows = static_cast<int>(w.picker().search().get().rows.size());
  if (rows < 2) {
    state.SkipWithError("the chats drawer lists fewer than two chats");
    return;
  }
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> times;
  int row = 0;
  for (auto _ : state) {
    row = (row + 1) % rows;
    const auto start = Clock::now();
    w.drawers().highlightRow(row);
    window.scheduler.runUntilIdle();
    paint(canvas, frame);
    times.push_back(millisecondsSince(start));
    if (!w.picker().preview().get()) state.SkipWithError("the highlighted chat was not previewed");
  }
  state.counters["step_ms_p50"] = percentile(times, 0.5);
  state.counters["step_ms_p99"] = percentile(times, 0.99);
  state.counters["step_ms_max"] = *std::max_element(times.begin(), times.end());
  w.closeDrawer();
  window.scheduler.runUntilIdle();
}
BENCHMARK(BM_StepThroughChatsDrawer)->Unit(benchmark::kMillisecond)->Iterations(200);

// The process's resident memory with the 5,000-chat library's store and the chat open and shown.
void BM_ResidentWithChatOpen(benchmark::State& state) {
  Window& window = Window::shared();
  QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  double resident = 0;
  for (auto _ : state) {
    window.workspace->setTree(Tree(chatOf(static_cast<std::size_t>(state.range(0)))));
    TranscriptView view(window.workspace, window.scheduler);
    present(view);
    paint(view, frame);
    view.scrollToOffset(view.offset() / 2);
    paint(view, frame);
    resident = residentMegabytes();
  }
  state.counters["resident_MB"] = resident;
}
BENCHMARK(BM_ResidentWithChatOpen)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
