/*
 * Turns captured attachments into request parts, running each capture's producer at most once. The
 * first caller stores the part or the error under a mutex in storage shared with the background
 * work, and later callers get a copy of it.
 */
#include "QuorlCore/Runs/RunAttachments.hpp"

namespace quorl {

RunAttachment::RunAttachment(RequestAttachment::Producer producer)
    : storage_(std::make_shared<Storage>()) {
  storage_->producer = std::move(producer);
}

RunAttachment::Outcome RunAttachment::Storage::made() {
  // Held while the producer runs, so a second caller blocks here and then finds the outcome set.
  std::lock_guard lock(mutex);
  if (!outcome) {
    try {
      outcome.emplace(producer());
    } catch (...) {
      outcome.emplace(Outcome::failure(std::current_exception()));
    }
    // The captured bytes are no longer needed once the part exists.
    producer = nullptr;
  }
  return *outcome;
}

void RunAttachment::resolve(Scheduler& main, std::function<void(Outcome)> done) {
  // `main` is kept by reference, so the scheduler must outlive this work.
  main.background([storage = storage_, &main, done = std::move(done)]() mutable {
    main.post([outcome = storage->made(), done = std::move(done)]() mutable {
      done(std::move(outcome));
    });
  });
}

WirePart RunAttachment::part() {
  return storage_->made().value();
}

std::shared_ptr<RunAttachment> RunAttachments::capture(const RequestAttachment& attachment,
                                                       Library& library) {
  if (auto found = parts_.find(attachment); found != parts_.end()) return found->second;
  auto captured = std::make_shared<RunAttachment>(attachment.capture(library));
  // Reached only when the capture succeeded.
  parts_.emplace(attachment, captured);
  return captured;
}

PendingPart pendingPart(std::shared_ptr<RunAttachment> attachment, Scheduler& main) {
  return [attachment = std::move(attachment), &main](std::function<void(Result<WirePart>)> done) {
    attachment->resolve(main, std::move(done));
  };
}

} // namespace quorl
