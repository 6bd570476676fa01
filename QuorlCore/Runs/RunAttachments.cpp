#include "QuorlCore/Runs/RunAttachments.hpp"

#include <future>

namespace quorl {

RunAttachment::RunAttachment(RequestAttachment::Producer producer)
    : storage_(std::make_shared<Storage>(Storage{std::move(producer), std::nullopt})) {}

// The queue's destructor runs the work still queued, then joins its thread.
RunAttachment::~RunAttachment() = default;

SerialQueue& RunAttachment::queue() {
  std::call_once(queueMade_, [&] { queue_ = std::make_unique<SerialQueue>("Quorl.attach"); });
  return *queue_;
}

const RunAttachment::Outcome& RunAttachment::Storage::made() {
  if (!outcome) {
    try {
      outcome.emplace(producer());
    } catch (...) {
      outcome.emplace(std::current_exception());
    }
    // The captured bytes are no longer needed once the part exists.
    producer = nullptr;
  }
  return *outcome;
}

void RunAttachment::resolve(Scheduler& main, std::function<void(Outcome)> done) {
  queue().post([storage = storage_, &main, done = std::move(done)]() mutable {
    main.post([outcome = storage->made(), done = std::move(done)]() mutable {
      done(std::move(outcome));
    });
  });
}

WirePart RunAttachment::part() {
  std::promise<Outcome> promise;
  std::future<Outcome> future = promise.get_future();
  queue().post([storage = storage_, &promise] { promise.set_value(storage->made()); });
  return take(future.get());
}

WirePart RunAttachment::take(Outcome outcome) {
  if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
  return std::get<WirePart>(std::move(outcome));
}

std::shared_ptr<RunAttachment> RunAttachments::capture(const RequestAttachment& attachment,
                                                       Library& library) {
  if (auto found = parts_.find(attachment); found != parts_.end()) return found->second;
  auto captured = std::make_shared<RunAttachment>(attachment.capture(library));
  parts_.emplace(attachment, captured);
  return captured;
}

PendingPart pendingPart(std::shared_ptr<RunAttachment> attachment, Scheduler& main) {
  return [attachment = std::move(attachment), &main](std::function<void(Result<WirePart>)> done) {
    attachment->resolve(main, [done = std::move(done)](RunAttachment::Outcome outcome) {
      if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        done(Result<WirePart>::failure(*error));
      } else {
        done(std::move(std::get<WirePart>(outcome)));
      }
    });
  };
}

} // namespace quorl
