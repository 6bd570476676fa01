#pragma once

// One reply while it runs: it resolves the request's attachments, asks its service, folds every
// streamed chunk into the growing message and turns the outcome into the reply's final state.
//
// Invariants kept here:
// - The screen sees the reply at most once per 90 ms and the library at most once per 450 ms
//   while it streams, each with one trailing delivery after a burst (`StreamUpdates`); a delivery
//   reads the reply as it is when it runs, and none runs once the stream has ended.
// - Nothing the service or an attachment hands over after the run was cancelled, or after the
//   reply was interrupted, changes the reply (`receive`, `generate`).
// - An interrupted reply stays interrupted: `finish` writes it as it is (`finish`).
// - Every write failure is the run queue's to handle (it holds the reply in memory); the reply
//   goes on and is shown regardless (`generate`, `finish`).

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Runs/QueuedRun.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class PerformanceTrace;

// A leading and trailing throttle of one kind of delivery on the main queue: the first offer runs
// at once, later ones at most once per interval, and offers that arrive while one waits merge
// into it.
class StreamUpdates {
 public:
  StreamUpdates(Scheduler& scheduler, Duration interval, std::function<void()> delivery);

  void offer();
  // Drops the delivery that waits, if any.
  void cancel() { pending_.cancel(); }

 private:
  void deliver();

  Scheduler& scheduler_;
  Duration interval_;
  std::function<void()> delivery_;
  Instant next_;
  ScopedCancellable pending_;
};

class LiveReply : public std::enable_shared_from_this<LiveReply> {
 public:
  // A tool call waiting for the user: the run to resume, and "round/call id".
  struct Approval {
    QueuedRun run;
    std::string ticket;
  };

  using Display = std::function<void(const Message&)>;
  // Writes the reply; throws what the write failed with.
  using Store = std::function<void(const Message&)>;
  // A stored picture as the URL a request carries.
  using ImageURL = std::function<std::string(const std::string& picture)>;
  // Stores picture bytes; returns the attachment identifier.
  using StoreImage = std::function<std::string(const std::string& bytes)>;
  // Turns a drawn picture into the bytes to keep; runs off the main queue.
  using KeepPicture = std::function<std::string(std::string bytes)>;
  using ToolCallSink = std::function<void(const std::vector<StreamChunk::Choice::Delta::Call>&)>;
  // Runs the tool rounds of a reply that offers tools or holds rounds already; reports the ticket
  // of a call that waits for the user, or none once the reply is finished.
  using ToolRounds = std::function<void(LiveReply& live, Transport& service,
                                        const ImageURL& imageURL, const StoreImage& storeImage,
                                        Transport::Done<std::optional<std::string>> done)>;

  struct Services {
    Scheduler* scheduler = nullptr;
    std::function<Date()> clock = [] { return Date::now(); };
    KeepPicture keepPicture;
    ToolRounds toolRounds;
    // The recorder of the reply's timings; the shared one when none.
    PerformanceTrace* trace = nullptr;

    PerformanceTrace& recorder() const;
  };

  LiveReply(QueuedRun run, Display display, Store store, Services services);
  LiveReply(const LiveReply&) = delete;
  LiveReply& operator=(const LiveReply&) = delete;

  const QueuedRun& run() const { return run_; }
  const Message& answer() const { return answer_; }
  // For the tool rounds, which record their steps in the reply.
  Message& answer() { return answer_; }

  // Produces the reply through `fallback` unless the run brings its own service. `done` runs once
  // on the main queue, unless `cancel` is cancelled first: the caller then ends the run itself.
  void generate(Transport& fallback, ImageURL imageURL, StoreImage storeImage,
                CancellationToken cancel, Transport::Done<std::optional<Approval>> done);
  // The reply's final state from the outcome of `generate` (a null failure for a success),
  // written and shown.
  const Message& finish(std::exception_ptr failure);
  // Marks the reply interrupted without writing it.
  const Message& interrupt();

  // Streams one request into the reply; `toolCalls` receives the call pieces of every chunk
  // that carries some. Also the tool rounds' way to stream a round.
  void stream(RequestBody body, Transport& service, ToolCallSink toolCalls,
              Transport::Done<void> done);
  // Where the throttled writes of a stream go, when not to the reply's own write.
  void streamWritesTo(Store store) { streamStore_ = std::move(store); }
  bool cancelled() const { return cancel_.isCancelled(); }
  const CancellationToken& cancellation() const { return cancel_; }
  void save();
  void show();
  // Writes the reply and shows it, shown also when the write failed; throws what the write failed
  // with. The tool rounds' write: a round must not go on past a change the library lacks.
  void commit();

 private:
  // How a stream's chunks arrive, gathered while the trace records and written out at least
  // every 2 seconds; times are trace seconds.
  struct ChunkWindow {
    std::optional<double> start;
    std::optional<double> last;
    double maxGapMs = 0;
    std::int64_t chunks = 0;
    std::int64_t bytes = 0;
  };
  struct Streaming {
    StreamUpdates display;
    StreamUpdates write;
    ChunkWindow window;
  };

  void addAttachments(std::vector<std::pair<std::size_t, PendingPart>> parts, std::size_t next,
                      RequestBody body);
  void proceed();
  // Writes the reply through `store`; a failure is the queue's to handle.
  void write(const Store& store);
  void draw();
  void keep(std::vector<std::string> pictures, std::optional<Usage> usage);
  void receive(const StreamChunk& chunk);
  void count(const StreamChunk& chunk);
  void recordWindow();
  // Drops what waited to be shown or written and records the chunks not yet recorded.
  void endStream();
  void complete(Result<std::optional<Approval>> result);

  QueuedRun run_;
  Message answer_;
  Display display_;
  Store store_;
  Store streamStore_;
  Services services_;
  Transport* service_ = nullptr;
  ImageURL imageURL_;
  StoreImage storeImage_;
  CancellationToken cancel_;
  Transport::Done<std::optional<Approval>> done_;
  std::unique_ptr<Streaming> streaming_;
};

} // namespace quorl
