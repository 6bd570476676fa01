// The models drawer on screen over catalogues of 2,000 models and their doubling: a keystroke in
// its search field to the painted rows (the field's text to the query, the rows rebuilt and
// filtered, the list laid out again and its visible rows painted), as p50 and p99 over a user's
// typing and erasing; and opening the drawer, from the key's action to its first painted frame.
// The peer, in the same run: Qt's own QListWidget holding the same models' ids and names, filtered
// on each keystroke by a case-blind substring test (rows hidden, not rebuilt) and repainted: the
// floor of a list drawn by Qt's item views. The catalogue's rows do not depend on the library's
// chats, so the window opens on an empty library.

#include "Quorl/Canvas/Widgets/CanvasView.hpp"
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Picker/Widgets/DrawerListView.hpp"
#include "Quorl/Picker/Widgets/PickerDrawerView.hpp"
#include "Quorl/Picker/Widgets/PickerFieldView.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "bench/BenchWindow.hpp"
#include "bench/Timing.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace {

using bench::millisecondsSince;
using bench::percentile;

using Clock = std::chrono::steady_clock;

const std::vector<std::string> vendors{"anthropic", "openai", "google",   "meta-llama",
                                       "mistralai", "qwen",   "deepseek", "cohere",
                                       "x-ai",      "amazon", "nvidia",   "perplexity"};
const std::vector<std::string> families{"claude", "gpt",      "gemini",  "llama", "mistral",
                                        "qwen",   "deepseek", "command", "grok",  "nova"};
const std::vector<std::string> lines{"sonnet", "opus", "haiku", "mini", "pro", "flash", "large"};

std::vector<CatalogModel> catalogue(std::size_t count) {
  std::vector<CatalogModel> models;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string version = std::to_string(1 + i % 5) + "." + std::to_string(i % 10);
    CatalogModel model;
    const std::string& family = families[(i / 3) % families.size()];
    const std::string& line = lines[(i / 7) % lines.size()];
    model.id = vendors[i % vendors.size()] + "/" + family + "-" + version + "-" + line + "-" +
               std::to_string(i);
    model.name = vendors[i % vendors.size()] + ": " + family + " " + version + " " + line;
    model.context_length = 8192 * static_cast<std::int64_t>(1 + i % 32);
    model.pricing = CatalogModel::Pricing{.prompt = "0.000003", .completion = "0.000015"};
    models.push_back(std::move(model));
  }
  return models;
}

// What a user types, and erases, one key at a time.
const std::string typed = "claude sonnet";

// The folder of this run's library, and the library in it.
std::filesystem::path runFolder() {
  return std::filesystem::temp_directory_path() /
         ("quorl-picker-drawer-bench-" + std::to_string(::getpid()));
}
std::filesystem::path runLibrary() {
  std::filesystem::create_directories(runFolder());
  return runFolder() / "library.sqlite3";
}

class Window : public bench::BenchWindow<> {
 public:
  Window() : BenchWindow(runLibrary()) {
    scheduler.runUntilIdle();
    view = std::make_unique<CanvasView>(workspace);
    view->setDrawerContent([window = workspace](const Drawer& drawer, QWidget* parent) {
      return PickerDrawerView::make(window, drawer, parent);
    });
    view->resize(1000, 700);
    view->show();
    while (!view->windowHandle() || !view->windowHandle()->isExposed())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ~Window() {
    view.reset();
    workspace.reset();
    scheduler.runUntilIdle();
    std::filesystem::remove_all(runFolder());
  }

  void setCatalogue(std::size_t count) {
    workspace->closeDrawer();
    settle();
    workspace->store().setCatalog(catalogue(count));
    // Fresh: the catalogue view fetches nothing.
    workspace->store().setCatalogDate(Date::now());
    workspace->store().setFavorites({});
  }
  void settle() {
    scheduler.runUntilIdle();
    QCoreApplication::processEvents();
    for (LayerMotion* motion : view->findChildren<LayerMotion*>()) motion->finish();
    QCoreApplication::processEvents();
    // Without an event loop running, views closed with deleteLater would stay alive (and
    // subscribed) for the whole run; the application's loop deletes them on its next turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Opens the models drawer on the whole catalogue; answers the time to its painted frame.
  double open() {
    const auto start = Clock::now();
    workspace->drawers().openDrawer(Drawer{.kind = Drawer::Kind::models});
    workspace->picker().setAllModels(true);
    QCoreApplication::sendPostedEvents();
    for (LayerMotion* motion : view->findChildren<LayerMotion*>()) motion->finish();
    view->drawerLayer().repaint();
    return millisecondsSince(start);
  }
  PickerDrawerView& pane() const {
    return *qobject_cast<PickerDrawerView*>(view->drawerLayer().content());
  }

  std::unique_ptr<CanvasView> view;
};

// Made on first use, ended before the application (main).
std::unique_ptr<Window>& sharedWindow() {
  static std::unique_ptr<Window> window;
  return window;
}

Window& shared() {
  if (!sharedWindow()) sharedWindow() = std::make_unique<Window>();
  return *sharedWindow();
}

// One key typed into the field, then the frame it causes, painted.
double typeKey(QWidget& field, QWidget& rows, int key, const QString& text) {
  const auto start = Clock::now();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(&field, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(&field, &release);
  QCoreApplication::sendPostedEvents();
  rows.repaint();
  return millisecondsSince(start);
}

std::vector<double> typeAndErase(QWidget& field, QWidget& rows) {
  std::vector<double> times;
  for (const char letter : typed) {
    const int key = letter == ' ' ? Qt::Key_Space : Qt::Key_A + (letter - 'a');
    times.push_back(typeKey(field, rows, key, QString(QLatin1Char(letter))));
  }
  for (std::size_t i = 0; i < typed.size(); ++i) {
    times.push_back(typeKey(field, rows, Qt::Key_Backspace, QString()));
  }
  return times;
}

void report(benchmark::State& state, const std::vector<double>& times, const char* name) {
  state.counters[std::string(name) + "_ms_p50"] = percentile(times, 0.5);
  state.counters[std::string(name) + "_ms_p99"] = percentile(times, 0.99);
}

void BM_OpenModelsDrawer(benchmark::State& state) {
  Window& window = shared();
  window.setCatalogue(static_cast<std::size_t>(state.range(0)));
  std::vector<double> times;
  for (auto _ : state) {
    times.push_back(window.open());
    window.workspace->closeDrawer();
    window.settle();
  }
  report(state, times, "open");
}
BENCHMARK(BM_OpenModelsDrawer)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_KeystrokeInModelsDrawer(benchmark::State& state) {
  Window& window = shared();
  window.setCatalogue(static_cast<std::size_t>(state.range(0)));
  std::vector<double> times;
  for (auto _ : state) {
    window.open();
    window.settle();
    PickerFieldView& field = *window.pane().field();
    field.setFocus();
    window.settle();
    const std::vector<double> run = typeAndErase(field, *window.pane().list()->viewport());
    times.insert(times.end(), run.begin(), run.end());
    window.workspace->closeDrawer();
    window.settle();
  }
  report(state, times, "key");
}
BENCHMARK(BM_KeystrokeInModelsDrawer)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_KeystrokePeerListWidget(benchmark::State& state) {
  const std::vector<CatalogModel> models = catalogue(static_cast<std::size_t>(state.range(0)));
  std::vector<double> times;
  for (auto _ : state) {
    QWidget page;
    auto* field = new QLineEdit(&page);
    auto* list = new QListWidget(&page);
    field->setGeometry(0, 0, 700, 30);
    list->setGeometry(0, 30, 700, 500);
    for (const CatalogModel& model : models) {
      list->addItem(QString::fromStdString(model.id + "\n" + model.name));
    }
    QObject::connect(field, &QLineEdit::textChanged, list, [list](const QString& text) {
      for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        item->setHidden(!item->text().contains(text, Qt::CaseInsensitive));
      }
    });
    page.resize(700, 530);
    page.show();
    while (!page.windowHandle() || !page.windowHandle()->isExposed())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    field->setFocus();
    QCoreApplication::processEvents();
    const std::vector<double> run = typeAndErase(*field, *list->viewport());
    times.insert(times.end(), run.begin(), run.end());
  }
  report(state, times, "key");
}
BENCHMARK(BM_KeystrokePeerListWidget)
    ->Arg(2000)
    ->Arg(4000)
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
  quorl::sharedWindow().reset();
  return 0;
}
