/*
 * Carries one queued run from its start to its last state, while the growing reply is shown and
 * written along the way. `generate` resolves the attachments one by one, then the run draws
 * pictures, streams plain text or goes through tool rounds. All three report through `complete`,
 * which hands the outcome over at most once but leaves the reply's state alone; `finish` settles
 * that state and writes it. Service callbacks hold the reply weakly, so one that is let go midway
 * reports nothing. Cancelling also silences `complete`, and the owner then has to call `finish`
 * itself.
 */
#include "QuorlCore/Runs/LiveReply.hpp"

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Providers/ChatHTTP.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <algorithm>
#include <chrono>

namespace quorl {

namespace {

using namespace std::chrono_literals;

// A steady stream is shown about five times for each write: at most some eleven shows and two
// writes a second, however many chunks arrive.
constexpr Duration displayInterval = 90ms;
constexpr Duration writeInterval = 450ms;
// The longest a stream's chunk statistics wait before they are recorded.
constexpr double chunkWindow = 2;

} // namespace

std::optional<std::string> QueuedRun::endpoint() const {
  if (auto custom = ModelID::custom(reply.model)) return custom->connection;
  return std::nullopt;
}

// The next delivery is due from the start, so the first offer goes out without waiting.
StreamUpdates::StreamUpdates(Scheduler& scheduler, Duration interval,
                             std::function<void()> delivery)
    : scheduler_(scheduler), interval_(interval), delivery_(std::move(delivery)),
      next_(scheduler.now()) {}

// With an interval of 90 ms and offers at 0, 30, 60 and 200 ms: the first is delivered at once,
// the second sets a timer for the remaining 60 ms, the third finds it waiting, the timer delivers
// at 90, and the last goes out at once because 180 has passed.
void StreamUpdates::offer() {
  const Instant now = scheduler_.now();
  if (now >= next_) {
    // A timer that is due but hasn't run yet would otherwise deliver the same state a second time.
    pending_.cancel();
    delivery_();
    // The clock is read again, so the interval counts from the end of the delivery and a slow one
    // can't follow itself without a pause.
    next_ = scheduler_.now() + interval_;
    return;
  }
  // A waiting delivery reads the reply when it runs, so it carries this change too.
  if (pending_.isPending()) return;
  // The timer holds a bare `this`, so the object must not move or go away while a delivery waits.
  pending_ = scheduler_.after(next_ - now, [this] { deliver(); });
}

void StreamUpdates::deliver() {
  delivery_();
  next_ = scheduler_.now() + interval_;
}

LiveReply::LiveReply(QueuedRun run, Display display, Store store, Services services)
    : run_(std::move(run)), answer_(run_.reply), display_(std::move(display)),
      store_(std::move(store)), services_(std::move(services)) {}

void LiveReply::save() {
  write(store_);
}

void LiveReply::write(const Store& store) {
  try {
    store(answer_);
  } catch (...) {
    // The queue's write keeps the reply in memory and says so.
  }
}

void LiveReply::show() {
  if (display_) display_(answer_);
}

// Unlike `save`, this passes a storage error on to the caller, but only after the reply has been
// shown.
void LiveReply::commit() {
  std::exception_ptr failure;
  try {
    store_(answer_);
  } catch (...) {
    failure = std::current_exception();
  }
  show();
  if (failure) std::rethrow_exception(failure);
}

void LiveReply::generate(Transport& fallback, ImageURL imageURL, StoreImage storeImage,
                         CancellationToken cancel, Transport::Done<std::optional<Approval>> done) {
  cancel_ = std::move(cancel);
  done_ = std::move(done);
  imageURL_ = std::move(imageURL);
  storeImage_ = std::move(storeImage);
  // A run cancelled before it starts keeps its state and is neither written nor shown.
  if (cancel_.isCancelled()) return;
  answer_.state = RunState::streaming;
  // A reply that comes back with a start time, as after an approval, keeps the earlier one.
  if (!answer_.info.started) answer_.info.started = services_.clock();
  save();
  show();
  // Saving and showing run the owner's callbacks, which may have cancelled the run.
  if (cancel_.isCancelled()) return;
  // A custom model never falls back to the general service: without its own connection the run
  // fails here.
  if (ModelID::custom(answer_.model) && !run_.connection) {
    complete(Result<std::optional<Approval>>::failure(
        std::make_exception_ptr(AppError("This model’s connection is unavailable."))));
    return;
  }
  // Only a pointer is kept. `run_` keeps its own connection alive, but the fallback has to outlive
  // the run.
  service_ = run_.connection ? run_.connection.get() : &fallback;
  std::vector<std::pair<std::size_t, PendingPart>> parts;
  for (auto& [index, list] : run_.pendingAttachments) {
    for (auto& part : list) parts.emplace_back(index, part);
  }
  if (parts.empty()) {
    proceed();
    return;
  }
  addAttachments(std::move(parts), 0, run_.body);
}

// Each call resolves one part and passes the body on to the next. The extended body reaches `run_`
// only when the last part is in, so a failure or cancellation halfway leaves the original body and
// its pending attachments together.
void LiveReply::addAttachments(std::vector<std::pair<std::size_t, PendingPart>> parts,
                               std::size_t next, RequestBody body) {
  if (cancel_.isCancelled()) return;
  if (next == parts.size()) {
    run_.body = std::move(body);
    run_.pendingAttachments.clear();
    proceed();
    return;
  }
  const std::size_t index = parts[next].first;
  // Copied out, because the list it comes from is moved into the callback of this very call.
  PendingPart resolve = parts[next].second;
  std::weak_ptr<LiveReply> weak = weak_from_this();
  resolve([weak, parts = std::move(parts), next, body = std::move(body),
           index](Result<WirePart> part) mutable {
    auto self = weak.lock();
    if (!self || self->cancel_.isCancelled()) return;
    if (!part.ok()) {
      self->complete(Result<std::optional<Approval>>::failure(part.error()));
      return;
    }
    if (index >= body.messages.size()) {
      self->complete(Result<std::optional<Approval>>::failure(std::make_exception_ptr(
          AppError("An attachment of this reply has no message to go with."))));
      return;
    }
    std::move(part.value()).append(body.messages[index]);
    self->addAttachments(std::move(parts), next + 1, std::move(body));
  });
}

void LiveReply::proceed() {
  if (run_.body.draws) {
    draw();
    return;
  }
  // A reply that already has tool rounds takes the tool path even when the body offers no tools
  // now.
  if (run_.body.tools.empty() && !answer_.info.toolRounds) {
    // The bare `this` holds here because `stream` calls back only while it has locked the reply.
    stream(run_.body, *service_, {}, [this](Result<void> result) {
      if (!result.ok()) {
        complete(Result<std::optional<Approval>>::failure(result.error()));
      } else {
        complete(std::optional<Approval>());
      }
    });
    return;
  }
  if (!run_.registry || !services_.toolRounds) {
    complete(Result<std::optional<Approval>>::failure(
        std::make_exception_ptr(AppError("MCP tools are unavailable."))));
    return;
  }
  std::weak_ptr<LiveReply> weak = weak_from_this();
  services_.toolRounds(*this, *service_, imageURL_, storeImage_,
                       [weak](Result<std::optional<std::string>> ticket) {
                         auto self = weak.lock();
                         if (!self) return;
                         if (!ticket.ok()) {
                           self->complete(Result<std::optional<Approval>>::failure(ticket.error()));
                           return;
                         }
                         std::optional<Approval> approval;
                         if (auto& text = ticket.value()) {
                           // A ticket means the rounds stopped for an approval. The parked run
                           // takes the reply as it stands now, and the approval it came with is
                           // cleared so that it can't count for the new ticket.
                           QueuedRun parked = self->run_;
                           parked.reply = self->answer_;
                           parked.approved.reset();
                           approval = Approval{std::move(parked), *text};
                         }
                         self->complete(std::move(approval));
                       });
}

void LiveReply::draw() {
  std::weak_ptr<LiveReply> weak = weak_from_this();
  service_->draw(run_.body, cancel_, [weak](Result<Drawn> drawn) {
    auto self = weak.lock();
    if (!self || self->cancel_.isCancelled()) return;
    if (!drawn.ok()) {
      self->complete(Result<std::optional<Approval>>::failure(drawn.error()));
      return;
    }
    Drawn pictures = std::move(drawn.value());
    // Taken by reference because the background work holds the reply only weakly and still needs a
    // way back to the main queue.
    Scheduler& scheduler = *self->services_.scheduler;
    // Recoding pictures is slow; the main queue only stores the results.
    scheduler.background([weak, &scheduler, keepPicture = self->services_.keepPicture,
                          pictures = std::move(pictures.pictures),
                          usage = pictures.usage]() mutable {
      if (keepPicture) {
        for (auto& picture : pictures) picture = keepPicture(std::move(picture));
      }
      scheduler.post([weak, pictures = std::move(pictures), usage]() mutable {
        if (auto live = weak.lock()) live->keep(std::move(pictures), usage);
      });
    });
  });
}

void LiveReply::keep(std::vector<std::string> pictures, std::optional<Usage> usage) {
  if (cancel_.isCancelled()) return;
  // Collected aside first, so a picture that can't be stored leaves the reply's images as they
  // were.
  std::vector<std::string> identifiers;
  try {
    for (const auto& picture : pictures) identifiers.push_back(storeImage_(picture));
  } catch (...) {
    complete(Result<std::optional<Approval>>::failure(std::current_exception()));
    return;
  }
  answer_.info.images = std::move(identifiers);
  answer_.info.usage = std::move(usage);
  // Drawing has no stream, so the moment the pictures are stored counts as the first output.
  answer_.info.firstOutput = services_.clock();
  complete(std::optional<Approval>());
}

void LiveReply::stream(RequestBody body, Transport& service, ToolCallSink toolCalls,
                       Transport::Done<void> done) {
  // Fresh throttles per stream, so the first chunk of every stream shows and lands at once.
  Scheduler& scheduler = *services_.scheduler;
  // Both deliveries check the state when they run, so one that fires after the reply was
  // interrupted does nothing.
  streaming_ = std::make_unique<Streaming>(
      Streaming{StreamUpdates(scheduler, displayInterval,
                              [this] {
                                if (answer_.state == RunState::streaming) show();
                              }),
                StreamUpdates(scheduler, writeInterval, [this] {
                  // The stream's own store, when set, serves only these interim writes; `save` and
                  // `commit` use the regular one.
                  if (answer_.state == RunState::streaming)
                    write(streamStore_ ? streamStore_ : store_);
                })});
  std::weak_ptr<LiveReply> weak = weak_from_this();
  service.events(
      std::move(body),
      [weak, toolCalls = std::move(toolCalls)](const StreamChunk& chunk) {
        auto self = weak.lock();
        if (!self || self->cancel_.isCancelled() || self->answer_.state != RunState::streaming)
          return;
        self->receive(chunk);
        self->count(chunk);
        if (toolCalls && chunk.choices && !chunk.choices->empty()) {
          const auto& delta = chunk.choices->front().delta;
          if (delta && delta->tool_calls) toolCalls(*delta->tool_calls);
        }
        if (self->display_) self->streaming_->display.offer();
        // Offered last, so that a delivery made on the spot already contains this chunk.
        self->streaming_->write.offer();
      },
      cancel_,
      [weak, done = std::move(done)](Result<void> result) {
        auto self = weak.lock();
        if (!self) return;
        // What waited is dropped: the end of the reply shows and writes its last state.
        self->endStream();
        // Comes after `endStream`, because the callback may start the next stream, whose fresh
        // throttles would otherwise be thrown away.
        done(std::move(result));
      });
}

void LiveReply::receive(const StreamChunk& chunk) {
  quorl::receive(answer_.info, chunk);
  if (!chunk.choices || chunk.choices->empty() || !chunk.choices->front().delta) return;
  const auto& delta = *chunk.choices->front().delta;
  // Thinking that first arrives after text has begun gets no time, and empty pieces count neither
  // as thought nor as output.
  if (!answer_.info.firstThought && !answer_.info.firstOutput) {
    const auto& thought = delta.thought();
    if ((thought && !thought->empty()) ||
        (delta.reasoning_details && !delta.reasoning_details->empty())) {
      answer_.info.firstThought = services_.clock();
    }
  }
  if (delta.content && !delta.content->empty()) {
    answer_.text += *delta.content;
    // The time is set once for the whole reply, so a later stream of the same reply doesn't report
    // a first text again.
    if (!answer_.info.firstOutput) {
      answer_.info.firstOutput = services_.clock();
      std::optional<std::string_view> prompt;
      if (answer_.parent) prompt = *answer_.parent;
      services_.recorder().firstText(run_.chat, answer_.id, prompt);
    }
  }
}

PerformanceTrace& LiveReply::Services::recorder() const {
  return trace ? *trace : PerformanceTrace::shared();
}

// With chunks at 10.0, 10.5 and 12.1 seconds, the third closes the window: 2.1 seconds have
// passed, three chunks are recorded and the largest gap is 1600 ms. The next window starts with
// its own first chunk, but measures that chunk's gap from 12.1.
void LiveReply::count(const StreamChunk& chunk) {
  ChunkWindow& window = streaming_->window;
  const std::optional<double> t = services_.recorder().start();
  if (!t) {
    // A window may not span a pause of the recording.
    window = {};
    return;
  }
  if (!window.start) window.start = t;
  if (window.last) window.maxGapMs = std::max(window.maxGapMs, (*t - *window.last) * 1000);
  window.last = t;
  ++window.chunks;
  if (chunk.choices && !chunk.choices->empty()) {
    const auto& delta = chunk.choices->front().delta;
    if (delta && delta->content) window.bytes += std::int64_t(delta->content->size());
  }
  if (*t - *window.start >= chunkWindow) {
    recordWindow();
    // The last chunk's time stays, so the next window measures the gap that opens it.
    window = ChunkWindow{.last = window.last};
  }
}

void LiveReply::recordWindow() {
  const ChunkWindow& window = streaming_->window;
  PerformanceTrace& trace = services_.recorder();
  // A stream that ends just after a window was closed has nothing left to record, and the
  // recording may have been switched off since the last chunk.
  if (!window.start || window.chunks < 1 || !trace.enabled()) return;
  const PerformanceTrace::Place place{.chat = run_.chat, .message = answer_.id};
  trace.event("reply.chunks",
              {.place = [&] { return std::optional(place); },
               .since = window.start,
               .values =
                   [&] {
                     return PerformanceTrace::Values{{"chunks", double(window.chunks)},
                                                     {"deltaBytes", double(window.bytes)},
                                                     {"textBytes", double(answer_.text.size())},
                                                     {"maxGapMs", window.maxGapMs}};
                   }});
}

// Runs both when the stream ends and from `finish`; the second call finds nothing to do. The
// timers are cancelled and the last, shorter window is recorded before the state they use is
// freed.
void LiveReply::endStream() {
  if (!streaming_) return;
  streaming_->display.cancel();
  streaming_->write.cancel();
  recordWindow();
  streaming_.reset();
}

void LiveReply::complete(Result<std::optional<Approval>> result) {
  if (cancel_.isCancelled() || !done_) return;
  // Moved out before the call, so a second outcome finds no callback, even one that arrives while
  // the first is being handled.
  auto done = std::move(done_);
  done_ = nullptr;
  done(std::move(result));
}

const Message& LiveReply::finish(std::exception_ptr failure) {
  // A stopped stream says nothing more, so it ends here.
  endStream();
  // An interrupted reply is written as it stands: it gets no end time, and a failure passed in
  // leaves no error text.
  if (answer_.state == RunState::interrupted) {
    save();
    show();
    return answer_;
  }
  if (failure) {
    // A failure after a cancellation counts as a stop by the user's side, so the reply carries no
    // error text; a retry time given by the service is kept in either case.
    const bool stopped = cancel_.isCancelled();
    answer_.state = stopped ? RunState::stopped : RunState::failed;
    answer_.info.retryAfter.reset();
    answer_.error.clear();
    try {
      std::rethrow_exception(failure);
    } catch (const RouterFailure& e) {
      if (!stopped) answer_.error = e.message();
      answer_.info.retryAfter = e.retryAfter();
    } catch (const AppError& e) {
      if (!stopped) answer_.error = e.message();
    } catch (const std::exception& e) {
      if (!stopped) answer_.error = e.what();
    } catch (...) {
      if (!stopped) answer_.error = "The reply failed for an unknown reason.";
    }
  } else {
    // Only the finish reason "length" marks the reply as cut off; every other reason, or none,
    // counts as complete.
    answer_.state = answer_.info.finish == "length" ? RunState::truncated : RunState::complete;
  }
  answer_.info.ended = services_.clock();
  save();
  show();
  return answer_;
}

// Sets only the state, which is enough to make further chunks and waiting deliveries do nothing.
// The reply is written and shown when `finish` follows.
const Message& LiveReply::interrupt() {
  answer_.state = RunState::interrupted;
  return answer_;
}

} // namespace quorl
