#include "QuorlCore/Store/UploadTimer.hpp"

#include <algorithm>

namespace quorl {

std::optional<Cancellable> uploadTimer(const UploadSchedule& schedule, Scheduler& scheduler,
                                       const Clock& clock, std::function<void()> action) {
  const std::optional<Instant> due = schedule.next();
  if (!due) return std::nullopt;
  // Measured on the schedule's clock, which counts through sleep: a due time that passed while
  // the machine slept runs at once.
  const Duration wait = std::max(Duration::zero(), *due - clock.now());
  return scheduler.after(wait, std::move(action));
}

} // namespace quorl
