// The real `quorl` program under an X server of its own, on the benchmark libraries: start to the
// first window painted (the library's last chat open), resident memory once started, a key press
// to its delivery to the window and to the end of its command, and processor time while the window
// sits idle. The program runs on a session bus of the benchmark's own, as on a desktop.
//
// The program reports its own moments when QUORL_REPORT_TIMING is set ("quorl: first-paint S",
// "quorl: key S", S on CLOCK_MONOTONIC, the clock this benchmark reads too), so a figure is one
// clock's difference and no polling interval is in it.

#include "QuorlCore/Platform/Process.hpp"
#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"
#include "bench/Timing.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorl::bench {
namespace {

using namespace std::chrono_literals;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One X server for the whole run, on a display it picks itself. Like a desktop's, it does not reset
// when the last program leaves: a reset would drop a start that connects at that moment.
class XServer {
 public:
  static XServer& shared() {
    static XServer server;
    return server;
  }
  const std::string& display() const { return display_; }

  ~XServer() {
    server_->end(std::chrono::milliseconds(0));
    while (server_->running()) std::this_thread::sleep_for(5ms);
  }

 private:
  XServer() {
    server_ = Process::spawn({.arguments = {"Xvfb", "-displayfd", "1", "-screen", "0",
                                            "1280x900x24", "-nolisten", "tcp", "-noreset"},
                              .environment = {{"PATH", "/usr/bin:/bin"}}});
    LineBuffer lines;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      server_->read(lines, 64, 100ms);
      if (auto line = lines.nextLine()) {
        display_ = ":" + std::string(*line);
        return;
      }
    }
    throw std::runtime_error("Xvfb did not start: " + server_->stderrTail());
  }

  std::unique_ptr<Process> server_;
  std::string display_;
};

// One session bus for the whole run, as a desktop session has: without one, every start would
// also pay for Qt's attempt to launch a bus.
class SessionBus {
 public:
  static SessionBus& shared() {
    static SessionBus bus;
    return bus;
  }
  const std::string& address() const { return address_; }

  ~SessionBus() {
    daemon_->end(std::chrono::milliseconds(0));
    while (daemon_->running()) std::this_thread::sleep_for(5ms);
  }

 private:
  SessionBus() {
    daemon_ =
        Process::spawn({.arguments = {"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                        .environment = {{"PATH", "/usr/bin:/bin"}}});
    LineBuffer lines;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      daemon_->read(lines, 256, 100ms);
      if (auto line = lines.nextLine()) {
        address_ = std::string(*line);
        return;
      }
    }
    throw std::runtime_error("dbus-daemon did not start: " + daemon_->stderrTail());
  }

  std::unique_ptr<Process> daemon_;
  std::string address_;
};

// The libraries' long chat is the one last open, as after a session spent in it.
std::filesystem::path libraryWithLastChat(int chats) {
  const std::filesystem::path path = benchLibrary(chats);
  const std::string chat = longChatOf(path);
  auto library = Library::open(path);
  if (library->setting<std::string>("last", "") != chat) {
    library->transaction([&] { library->set("last", chat); });
  }
  return path;
}

// One run of the program.
class App {
 public:
  // `arguments`: the program and its arguments.
  explicit App(std::vector<std::string> arguments, bool reportTimers = false) {
    const std::string home = scratch_.file("home").string();
    std::filesystem::create_directories(scratch_.file("home"));
    std::filesystem::create_directories(scratch_.file("runtime"));
    std::filesystem::permissions(scratch_.file("runtime"), std::filesystem::perms::owner_all);
    std::map<std::string, std::string> environment{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/config"},
        {"XDG_DATA_HOME", home + "/data"},
        {"XDG_RUNTIME_DIR", scratch_.file("runtime").string()},
        {"DISPLAY", XServer::shared().display()},
        {"DBUS_SESSION_BUS_ADDRESS", SessionBus::shared().address()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_SCALE_FACTOR", "1"},
        {"QT_STYLE_OVERRIDE", "Fusion"},
        {"LANG", "C.UTF-8"},
        {"QUORL_REPORT_TIMING", "1"}};
    if (reportTimers) environment["QUORL_REPORT_TIMERS"] = "1";
    spawnedAt_ = monotonicSeconds();
    process_ = Process::spawn({.arguments = std::move(arguments), .environment = environment});
  }
  // Waits for the program to be gone: the next run opens the same library as its only writer.
  ~App() {
    process_->end(std::chrono::milliseconds(0));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (process_->running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  pid_t pid() const { return process_->pid(); }
  double spawnedAt() const { return spawnedAt_; }

  // The moment of the `count`th line "quorl: <what> S", waiting up to `wait` for it.
  double moment(const std::string& what, int count = 1, std::chrono::seconds wait = 120s) {
    const std::string prefix = "quorl: " + what + " ";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      std::istringstream lines(process_->stderrTail());
      int seen = 0;
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0 && ++seen == count) {
          return std::stod(line.substr(prefix.size()));
        }
      }
      if (!process_->running()) break;
      std::this_thread::sleep_for(1ms);
    }
    throw std::runtime_error("quorl reported no " + what + ": " + process_->stderrTail());
  }
  // Lines of standard error that begin with `prefix`.
  std::map<std::string, int> linesStartingWith(const std::string& prefix) const {
    std::map<std::string, int> found;
    std::istringstream lines(process_->stderrTail());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix, 0) == 0) ++found[line];
    }
    return found;
  }

 private:
  Scratch scratch_;
  double spawnedAt_ = 0;
  std::unique_ptr<Process> process_;
};

std::vector<std::string> quorlOn(const std::filesystem::path& library) {
  return {QUORL_APP_PROGRAM, "--library", library.string()};
}

// The peer's mean start, once measured in this run.
std::optional<double> bareStart;

// A field of /proc/PID/status, in kB.
double statusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  }
  throw std::runtime_error("no " + field + " in /proc");
}

// The program's top-level window: the one whose _NET_WM_PID is its process.
Window windowOf(Display* display, pid_t pid) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (pidAtom != None && XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable &&
          XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) == Success &&
          data && items == 1 &&
          *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid)) {
        found = children[i];
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  return found;
}

// The same start for a bare Qt window: what any Qt program pays on this machine and server.
void BareQtWindowStartRun(benchmark::State& state) {
  double total = 0;
  double rss = 0;
  for (auto _ : state) {
    App app({QUORL_BARE_WINDOW});
    const double painted = app.moment("first-paint");
    state.SetIterationTime(painted - app.spawnedAt());
    total += painted - app.spawnedAt();
    std::this_thread::sleep_for(1s);
    rss = statusKilobytes(app.pid(), "VmRSS");
  }
  bareStart = total / static_cast<double>(state.iterations());
  state.counters["rss_MB"] = rss / 1024;
}

void StartToFirstPaintRun(benchmark::State& state) {
  const auto library = libraryWithLastChat(static_cast<int>(state.range(0)));
  double rss = 0;
  double total = 0;
  for (auto _ : state) {
    App app(quorlOn(library));
    const double painted = app.moment("first-paint");
    state.SetIterationTime(painted - app.spawnedAt());
    total += painted - app.spawnedAt();
    // Resident memory once the start has settled: the first paint and a second of quiet.
    std::this_thread::sleep_for(1s);
    rss = statusKilobytes(app.pid(), "VmRSS");
  }
  state.counters["rss_MB"] = rss / 1024;
  if (bareStart)
    state.counters["x_bare_qt"] = total / static_cast<double>(state.iterations()) / *bareStart;
}
// Children are ended by unwinding; an escaped exception would leave them running.
void BareQtWindowStart(benchmark::State& state) {
  try {
    BareQtWindowStartRun(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BareQtWindowStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void StartToFirstPaint(benchmark::State& state) {
  try {
    StartToFirstPaintRun(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(StartToFirstPaint)
    ->ArgName("chats")
    ->Arg(500)
    ->Arg(5000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The program on the 5,000-chat library, settled after its first paint, and its window on the
// benchmark's X display, to send keys to.
class OpenWindow {
 public:
  OpenWindow() : app_(quorlOn(libraryWithLastChat(5000))) {
    app_.moment("first-paint");
    std::this_thread::sleep_for(1s);
    display_ = XOpenDisplay(XServer::shared().display().c_str());
    if (!display_) throw std::runtime_error("cannot open the X display");
    window_ = windowOf(display_, app_.pid());
    if (!window_) {
      XCloseDisplay(display_);
      throw std::runtime_error("no window of quorl");
    }
  }
  ~OpenWindow() { XCloseDisplay(display_); }
  OpenWindow(const OpenWindow&) = delete;
  OpenWindow& operator=(const OpenWindow&) = delete;

  App& app() { return app_; }

  // Sends a press and a release of `key` with the `state` modifiers held; the moment it was sent.
  double press(KeySym key, unsigned state = 0) {
    XKeyEvent event{};
    event.type = KeyPress;
    event.display = display_;
    event.window = window_;
    event.root = DefaultRootWindow(display_);
    // Distinct times: the program tells one key from the next by its time.
    event.time = ++time_;
    event.same_screen = True;
    event.state = state;
    event.keycode = XKeysymToKeycode(display_, key);
    auto* sent = reinterpret_cast<XEvent*>(&event);
    const double at = monotonicSeconds();
    XSendEvent(display_, window_, True, KeyPressMask, sent);
    event.type = KeyRelease;
    XSendEvent(display_, window_, True, KeyReleaseMask, sent);
    XFlush(display_);
    return at;
  }

 private:
  App app_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Time time_ = 0;
};

// A key press sent to the window and its delivery to the focused widget: what every key pays before
// its routing starts.
void KeyToDeliveryRun(benchmark::State& state) {
  OpenWindow open;
  int sent = 0;
  for (auto _ : state) {
    const double at = open.press(XK_Shift_L);
    state.SetIterationTime(open.app().moment("key", ++sent, 10s) - at);
    std::this_thread::sleep_for(20ms);
  }
}
void KeyToDelivery(benchmark::State& state) {
  try {
    KeyToDeliveryRun(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(KeyToDelivery)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

// A key press to the end of the command it runs, through the application's key routing: the
// models drawer opened and closed (Ctrl+O, a command that only changes the window's state), and
// the text made larger and smaller (Ctrl+= and Ctrl+-, which restyles every window).
void KeyToCommandRun(benchmark::State& state, const std::vector<KeySym>& keys) {
  OpenWindow open;
  int sent = 0;
  for (auto _ : state) {
    const double at = open.press(keys[static_cast<std::size_t>(sent) % keys.size()], ControlMask);
    state.SetIterationTime(open.app().moment("command", ++sent, 10s) - at);
    std::this_thread::sleep_for(20ms);
  }
}
void KeyToCommand(benchmark::State& state) {
  try {
    if (state.range(0) == 0) {
      KeyToCommandRun(state, {XK_o});
    } else {
      KeyToCommandRun(state, {XK_equal, XK_minus});
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(KeyToCommand)
    ->ArgName("zoom")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

// Processor time over 5 s with the window open and nothing happening; timer events in that time
// are counted by the object they woke.
void IdleProcessorTimeRun(benchmark::State& state) {
  App app(quorlOn(libraryWithLastChat(5000)), true);
  app.moment("first-paint");
  std::this_thread::sleep_for(2s);
  double used = 0;
  std::map<std::string, int> timers;
  for (auto _ : state) {
    const auto before = app.linesStartingWith("quorl: timer");
    const double start = bench::processorSeconds(app.pid());
    std::this_thread::sleep_for(5s);
    used = bench::processorSeconds(app.pid()) - start;
    timers = app.linesStartingWith("quorl: timer");
    for (const auto& [line, count] : before) timers[line] -= count;
  }
  int fired = 0;
  for (const auto& [line, count] : timers) {
    if (count > 0) std::fprintf(stderr, "idle: %d × %s\n", count, line.c_str());
    fired += count;
  }
  state.counters["cpu_ms_per_5s"] = used * 1000;
  state.counters["timer_events"] = fired;
}
void IdleProcessorTime(benchmark::State& state) {
  try {
    IdleProcessorTimeRun(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(IdleProcessorTime)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace quorl::bench
