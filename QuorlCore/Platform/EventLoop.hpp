#pragma once

#include "QuorlCore/Platform/Signal.hpp"

namespace quorl {

// What the main event loop reports of its own rhythm. The application's loop calls `report` at
// its edges (on Qt, the event dispatcher's awake and about-to-block signals): waking before it
// handles anything, going to sleep after it has handled everything. Tests call it by hand.
class EventLoopActivity {
 public:
  enum class Activity { awake, aboutToHandle, aboutToBlock, leaving };

  void report(Activity activity) const {
    if (activity == Activity::aboutToHandle || activity == Activity::awake) {
      opening.emit(activity);
    } else {
      closing.emit(activity);
    }
  }

  // The loop woke up or is about to handle sources: a busy span may begin.
  Signal<Activity> opening;
  // The loop is about to sleep or leaves: the busy span ends.
  Signal<Activity> closing;
};

} // namespace quorl
