#pragma once

// Following one stored attachment from the main queue: a view whose content depends on an
// attachment's bytes rereads on every call, so bytes that arrive or change later show by
// themselves.
//
// Invariants kept here:
// - `changed` runs only on the main queue: once soon after the watch starts, then after each
//   committed change of the attachment; signals that arrive while one waits merge into it.
// - Nothing runs after the watch is destroyed: a signal posted before then finds no one.

#include <functional>
#include <memory>
#include <string>

namespace quorl {

class Library;
class Scheduler;

class AttachmentWatch {
 public:
  AttachmentWatch(Library& library, Scheduler& scheduler, std::string id,
                  std::function<void()> changed);
  ~AttachmentWatch();
  AttachmentWatch(const AttachmentWatch&) = delete;
  AttachmentWatch& operator=(const AttachmentWatch&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace quorl
