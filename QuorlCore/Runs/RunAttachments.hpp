#pragma once

// The attachments of one send or retry, shared by all its replies: each is read from the library
// once, while the send is prepared, and turned into its request part once, when the first reply
// that needs it starts.
//
// Invariants kept here:
// - A capture's producer runs at most once, off the main queue; every resolution after it gets the
//   same part, or the same error (`RunAttachment::Storage::made`).
// - The library is read only while capturing, on the main thread; a producer never touches it
//   (`RunAttachments::capture`).

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Providers/ReplyRequest.hpp"
#include "QuorlCore/Runs/QueuedRun.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quorl {

// One captured attachment: its bytes as read, and, once made, its request part or the error that
// making it gave.
class RunAttachment {
 public:
  // The part, or the error that making it threw.
  using Outcome = Result<WirePart>;

  explicit RunAttachment(RequestAttachment::Producer producer);
  RunAttachment(const RunAttachment&) = delete;
  RunAttachment& operator=(const RunAttachment&) = delete;

  // Makes the part as `main`'s background work, unless it was made before, and hands the outcome
  // to `done` on `main`. Two replies that ask at once wait for one making. Any thread may call.
  void resolve(Scheduler& main, std::function<void(Outcome)> done);
  // The same, making the part on the calling thread; rethrows the making's error. Never call it
  // on the main queue: making a part may take long.
  WirePart part();

 private:
  // What the background work touches; shared with that work, so work still queued when the
  // capture is released finds it alive.
  struct Storage {
    std::mutex mutex;
    RequestAttachment::Producer producer; // until it has run
    std::optional<Outcome> outcome;       // once it has run
    // The outcome, made by the first caller; later ones wait for it.
    Outcome made();
  };

  std::shared_ptr<Storage> storage_;
};

// A capture as a run's pending part: made in the background, answered on `main`.
PendingPart pendingPart(std::shared_ptr<RunAttachment> attachment, Scheduler& main);

// The captures of one send or retry. Lives while the send is prepared; the captures it hands out
// outlive it in the runs that hold them.
class RunAttachments {
 public:
  RunAttachments() = default;
  RunAttachments(const RunAttachments&) = delete;
  RunAttachments& operator=(const RunAttachments&) = delete;

  // The capture of `attachment`, read from `library` the first time it is asked for; the same
  // capture after that. Throws what reading it throws, and keeps nothing then.
  std::shared_ptr<RunAttachment> capture(const RequestAttachment& attachment, Library& library);

  std::size_t size() const { return parts_.size(); }

 private:
  std::unordered_map<RequestAttachment, std::shared_ptr<RunAttachment>> parts_;
};

} // namespace quorl
