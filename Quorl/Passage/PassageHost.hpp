#pragma once

// What a message's section stack hands each of its block views: the selection group they join,
// the message and window they belong to, whether the reply still streams, the reading scale and
// the application's formula images and main queue. Comparing two tells a block view whether to
// rebuild.

#include <memory>
#include <string>

namespace quorl {

class FormulaImages;
class PassageSelection;
class Scheduler;
class Workspace;

struct PassageHost {
  std::shared_ptr<PassageSelection> group;
  std::weak_ptr<Workspace> workspace;
  std::string messageID;
  bool live = false;
  // The reading font size over 13.
  double scale = 1;
  // None: formulas show as their source.
  FormulaImages* formulas = nullptr;
  // The main thread's queue, for a view's own waits (a copy's confirmation); none: no waits.
  Scheduler* scheduler = nullptr;

  // The same group, workspace and images (by identity), and equal values otherwise.
  friend bool operator==(const PassageHost& a, const PassageHost& b) {
    return a.group == b.group && !a.workspace.owner_before(b.workspace) &&
           !b.workspace.owner_before(a.workspace) && a.messageID == b.messageID &&
           a.live == b.live && a.scale == b.scale && a.formulas == b.formulas &&
           a.scheduler == b.scheduler;
  }
};

} // namespace quorl
