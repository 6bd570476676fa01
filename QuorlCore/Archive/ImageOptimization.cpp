/*
 * Walks a list of stored pictures one at a time as a chain of steps. `next` picks a picture and
 * reads its bytes, background work encodes a copy, and the posted continuation swaps the copy in
 * and calls `next` with the following index. The steps share the candidate list and the observable
 * figures, and an ended run leaves through `finish`.
 */
#include "QuorlCore/Archive/ImageOptimization.hpp"

#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

ImageOptimization::ImageOptimization(Library& library, Scheduler& scheduler)
    : library_(library), scheduler_(scheduler), self_(std::make_shared<ImageOptimization*>(this)) {}

ImageOptimization::~ImageOptimization() = default;

void ImageOptimization::run(std::function<void()> finished) {
  if (running.get()) return;
  running.set(true);
  checked.set(0);
  total.set(0);
  replaced.set(0);
  savedBytes.set(0);
  error.set(std::nullopt);
  // Kept before the candidates are queried, so a query that throws still reports the end through
  // `finish`.
  finished_ = std::move(finished);
  try {
    candidates_ = AttachmentStore(library_).optimizableImages();
  } catch (const std::exception& failure) {
    error.set(failure.what());
    return finish();
  }
  total.set(static_cast<int>(candidates_.size()));
  next(0);
}

void ImageOptimization::next(std::size_t index) {
  std::string bytes;
  // Pictures deleted since the run began are passed over here, in a loop: many of them must not
  // deepen the stack.
  for (;; ++index) {
    if (index >= candidates_.size()) return finish();
    try {
      if (!library_.query("SELECT 1 FROM asset WHERE id=?", {candidates_[index].id}).empty()) {
        bytes = AttachmentStore(library_).bytes(candidates_[index].id);
        break;
      }
    } catch (const std::exception& failure) {
      error.set(failure.what());
      return finish();
    }
    // A deleted picture counts as checked too, so `checked` can still reach `total`.
    checked.set(checked.get() + 1);
  }
  const StoredImage candidate = candidates_[index];
  const bool previouslyReplaced = candidate.digest != candidate.id;
  const std::weak_ptr<ImageOptimization*> weak = self_;
  // The scheduler outlives this object; the object may not outlive the encoding.
  scheduler_.background([&scheduler = scheduler_, weak, index, candidate, previouslyReplaced,
                         bytes = std::move(bytes)] {
    auto copy = Picture::optimized(bytes, previouslyReplaced);
    const auto before = static_cast<std::int64_t>(bytes.size());
    scheduler.post([weak, index, candidate, before, copy = std::move(copy)] {
      const auto alive = weak.lock();
      if (!alive) return;
      ImageOptimization& run = **alive;
      try {
        // `before` is the size read for this picture: a copy of 60000 bytes replacing 100000 adds
        // 40000 to `savedBytes`.
        if (copy && AttachmentStore(run.library_).replaceImage(candidate, *copy)) {
          run.replaced.set(run.replaced.get() + 1);
          run.savedBytes.set(run.savedBytes.get() + before -
                             static_cast<std::int64_t>(copy->size()));
        }
      } catch (const std::exception& failure) {
        run.error.set(failure.what());
        return run.finish();
      }
      run.checked.set(run.checked.get() + 1);
      run.next(index + 1);
    });
  });
}

void ImageOptimization::finish() {
  candidates_.clear();
  running.set(false);
  hasRun.set(true);
  // The callback is moved out and `running` is already false when it is called, so it may start
  // another run, which stores its own callback in `finished_`.
  if (auto finished = std::exchange(finished_, {})) finished();
}

} // namespace quorl
