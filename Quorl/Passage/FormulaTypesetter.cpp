#include "Quorl/Passage/FormulaTypesetter.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace quorl {

namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 16;
// How often the reader looks up from a quiet pipe to see whether it should stop.
constexpr auto kReadSlice = std::chrono::milliseconds(50);

// The last line the worker wrote to stderr, or what happened when it wrote none.
std::string lastErrorLine(std::string_view tail) {
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == ' ')) tail.remove_suffix(1);
  const std::size_t feed = tail.rfind('\n');
  if (feed != std::string_view::npos) tail.remove_prefix(feed + 1);
  return tail.empty() ? "it ended" : std::string(tail);
}

std::optional<double> member(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  if (!value || !value->number()) return std::nullopt;
  return value->number()->toDouble();
}

// The request an answer line is for and what it says; none for a line that is no answer
// (something the worker's libraries printed).
std::optional<std::pair<std::int64_t, TypesetAnswer>> readAnswer(std::string_view line) {
  JSONValue value;
  try {
    value = parseJSON(line);
  } catch (const AppError&) {
    return std::nullopt;
  }
  const JSONObject* object = value.object();
  if (!object) return std::nullopt;
  const JSONValue* id = object->find("id");
  if (!id || !id->number() || !id->number()->int64()) return std::nullopt;

  TypesetAnswer answer{.outcome = TypesetOutcome::rejected};
  const auto svg = stringMember(*object, "svg");
  const auto width = member(*object, "width");
  const auto height = member(*object, "height");
  const auto depth = member(*object, "depth");
  // An answer without its picture or its lengths is no layout: the formula stays as source.
  if (svg && width && height && depth && *width > 0 && *height > 0) {
    answer = {.outcome = TypesetOutcome::typeset,
              .formula = TypesetFormula{*svg, *width, *height, *depth}};
  }
  return std::pair{*id->number()->int64(), std::move(answer)};
}

} // namespace

// One run of the worker process with its two threads: `io_` starts the process and writes the
// queued lines (a full pipe blocks only it), the reader hands each line of stdout on. Both report
// through the callbacks, from their own threads.
class FormulaTypesetter::Worker {
 public:
  using LineHandler = std::function<void(std::string)>;

  Worker(TypesetterProgram program, LineHandler line, LineHandler exited)
      : line_(std::move(line)), exited_(std::move(exited)) {
    io_ = std::thread([this, program = std::move(program)] { run(program); });
  }

  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    io_.join();
  }

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void send(std::string line) {
    {
      std::lock_guard lock(mutex_);
      outgoing_.push_back(std::move(line));
    }
    wake_.notify_all();
  }

 private:
  void run(const TypesetterProgram& program) {
    std::unique_ptr<Process> process;
    try {
      process =
          Process::spawn({.arguments = program.arguments, .environment = program.environment});
    } catch (const AppError& error) {
      exited_(error.what());
      return;
    }
    std::thread reader([this, &process] { read(*process); });
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return closing_ || !outgoing_.empty(); });
      if (closing_) break;
      std::deque<std::string> lines;
      lines.swap(outgoing_);
      lock.unlock();
      // A worker that closed its input has ended or is ending: the reader reports it.
      for (const auto& line : lines) {
        if (!process->write(line)) break;
      }
      lock.lock();
    }
    lock.unlock();
    stopping_ = true;
    process->end();
    reader.join();
  }

  void read(Process& process) {
    LineBuffer lines;
    while (!stopping_) {
      switch (process.read(lines, kReadChunk, kReadSlice)) {
      case Process::ReadStatus::data:
        while (auto line = lines.nextLine()) line_(std::string(*line));
        break;
      case Process::ReadStatus::timedOut:
        break;
      case Process::ReadStatus::endOfFile:
      case Process::ReadStatus::failed:
        if (!stopping_) exited_(lastErrorLine(process.stderrTail()));
        return;
      }
    }
  }

  LineHandler line_;
  LineHandler exited_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> outgoing_;
  bool closing_ = false;
  std::atomic<bool> stopping_ = false;
  std::thread io_;
};

TypesetterProgram typesetterProgram(const std::filesystem::path& folder) {
  return {.arguments = {"node", (folder / "typeset.mjs").string()},
          .environment = inheritableEnvironment()};
}

std::filesystem::path typesetterFolder(const std::filesystem::path& programFolder) {
  return programFolder / "typesetter";
}

FormulaTypesetter::FormulaTypesetter(Scheduler& main, TypesetterProgram program,
                                     PerformanceTrace* trace)
    : main_(main), program_(std::move(program)), trace_(trace) {}

// The worker's threads are joined before the callbacks they may still post are dropped unrun.
FormulaTypesetter::~FormulaTypesetter() {
  worker_.reset();
}

void FormulaTypesetter::start() {
  const int generation = ++generation_;
  ++starts_;
  std::weak_ptr<bool> alive = alive_;
  // An answer is read on the worker's reader thread, so the main queue only matches it up.
  auto answered = [this, alive, generation](std::string line) {
    auto answer = readAnswer(line);
    if (!answer) return;
    main_.post([this, alive, generation, answer = std::move(*answer)]() mutable {
      if (alive.lock()) received(generation, answer.first, std::move(answer.second));
    });
  };
  auto ended = [this, alive, generation](std::string reason) {
    main_.post([this, alive, generation, reason = std::move(reason)] {
      if (alive.lock()) exited(generation, reason);
    });
  };
  worker_ = std::make_unique<Worker>(program_, std::move(answered), std::move(ended));
}

void FormulaTypesetter::typeset(std::string latex, bool display,
                                std::function<void(TypesetAnswer)> done) {
  if (stopped_) {
    main_.post([done = std::move(done)] { done({.outcome = TypesetOutcome::unavailable}); });
    return;
  }
  if (!worker_) start();
  const std::int64_t id = nextID_++;
  auto& request = owed_[id] = {std::move(latex), display, std::move(done)};
  send(id, request);
}

void FormulaTypesetter::send(std::int64_t id, const Request& request) {
  JSONWriter w;
  w.beginObject();
  w.key("id");
  w.number(id);
  w.key("latex");
  w.string(request.latex);
  w.key("display");
  w.boolean(request.display);
  w.endObject();
  std::string line = w.take();
  line.push_back('\n');
  worker_->send(std::move(line));
}

void FormulaTypesetter::received(int generation, std::int64_t id, TypesetAnswer answer) {
  if (generation != generation_) return;
  const auto found = owed_.find(id);
  if (found == owed_.end()) return;
  Request request = std::move(found->second);
  owed_.erase(found);
  request.done(std::move(answer));
}

void FormulaTypesetter::exited(int generation, const std::string& reason) {
  if (generation != generation_ || stopped_) return;
  PerformanceTrace& trace = trace_ ? *trace_ : PerformanceTrace::shared();
  const double exits = starts_;
  if (starts_ < 2) {
    trace.event("formula.worker", {.values =
                                       [&] {
                                         return PerformanceTrace::Values{{"exits", exits}};
                                       },
                                   .phase = "restarted"});
    start();
    for (const auto& [id, request] : owed_) send(id, request);
    return;
  }
  stopped_ = true;
  trace.event("formula.worker", {.values =
                                     [&] {
                                       return PerformanceTrace::Values{{"exits", exits}};
                                     },
                                 .phase = "stopped"});
  std::cerr << "Formulas are shown as their source: the typesetter stopped (" << reason << ").\n";
  // Nothing of the dead worker can post any more once it is gone.
  worker_.reset();
  auto owed = std::move(owed_);
  owed_.clear();
  for (auto& [id, request] : owed) request.done({.outcome = TypesetOutcome::unavailable});
}

} // namespace quorl
