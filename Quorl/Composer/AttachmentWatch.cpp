#include "Quorl/Composer/AttachmentWatch.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"

#include <atomic>

namespace quorl {

struct AttachmentWatch::State {
  std::unique_ptr<AttachmentUpdates> updates;
  std::function<void()> changed;
  // A read is already posted: later signals wait for it, merged.
  std::atomic<bool> posted = false;

  void read() {
    posted.store(false);
    if (updates->poll()) changed();
  }
};

AttachmentWatch::AttachmentWatch(Library& library, Scheduler& scheduler, std::string id,
                                 std::function<void()> changed)
    : state_(std::make_shared<State>()) {
  state_->changed = std::move(changed);
  state_->updates = AttachmentStore(library).attachmentUpdates(id);
  std::weak_ptr<State> weak = state_;
  // Called on the committing thread, under the library's notice lock: it only posts.
  auto wake = [weak, &scheduler] {
    auto state = weak.lock();
    if (!state || state->posted.exchange(true)) return;
    state.reset();
    scheduler.post([weak] {
      if (auto alive = weak.lock()) alive->read();
    });
  };
  state_->updates->onSignal(wake);
  // The stream starts with a signal waiting: the first read.
  wake();
}

AttachmentWatch::~AttachmentWatch() {
  // Stop the stream first, so that no signal reaches a state being taken apart.
  state_->updates.reset();
}

} // namespace quorl
