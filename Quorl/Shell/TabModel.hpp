#pragma once

// One tab's composition root: it builds the tab's workspace and owns it, and will own the model
// of every area the tab shows. What the window holds per tab, and what headless tests drive.

#include "Quorl/Workspace/Workspace.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quorl {

class TabModel {
 public:
  // The first tab, which builds the store from `services` (`Workspace::first`).
  static std::unique_ptr<TabModel> first(WorkspaceServices services);
  // A further tab or window on the source's store (`Workspace::further`).
  static std::unique_ptr<TabModel> further(const TabModel& source, std::optional<std::string> chat,
                                           FurtherOptions options = {});

  TabModel(const TabModel&) = delete;
  TabModel& operator=(const TabModel&) = delete;

  Workspace& workspace() const { return *workspace_; }
  // Shared with the store's registry of windows and with the workspace's own scheduled tasks.
  const std::shared_ptr<Workspace>& sharedWorkspace() const { return workspace_; }

 private:
  explicit TabModel(std::shared_ptr<Workspace> workspace);

  std::shared_ptr<Workspace> workspace_;
};

} // namespace quorl
