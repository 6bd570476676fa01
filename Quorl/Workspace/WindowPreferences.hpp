#pragma once

// The preferences as a window saves and shows them.

#include "Quorl/Workspace/Preferences.hpp"

namespace quorl {

class Workspace;
class WorkspaceStore;

class WindowPreferences {
 public:
  WindowPreferences(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // The preferences as shown: the reading size moved by the store's zoom, kept within 9…30.
  Preferences zoomedPreferences() const;
  // Writes the store's preferences in one transaction, then applies the look and tells the
  // application, also when the write failed (its text becomes the notice).
  void savePreferences();

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
