#pragma once

// The timer that starts an upload once the schedule's next due time has come.

#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Store/UploadSchedule.hpp"

#include <functional>
#include <optional>

namespace quorl {

// Runs `action` on the main queue once the schedule's next due time (read now) has come on
// `clock`, the schedule's own; none when nothing is scheduled. The caller cancels the old timer
// and asks for a new one whenever the schedule changes.
[[nodiscard]] std::optional<Cancellable> uploadTimer(const UploadSchedule& schedule,
                                                     Scheduler& scheduler, const Clock& clock,
                                                     std::function<void()> action);

} // namespace quorl
