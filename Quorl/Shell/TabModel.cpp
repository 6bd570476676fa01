#include "Quorl/Shell/TabModel.hpp"

#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <utility>

namespace quorl {

TabModel::TabModel(std::shared_ptr<Workspace> workspace) : workspace_(std::move(workspace)) {}

std::unique_ptr<TabModel> TabModel::first(WorkspaceServices services) {
  return std::unique_ptr<TabModel>(new TabModel(Workspace::first(std::move(services))));
}

std::unique_ptr<TabModel> TabModel::further(const TabModel& source, std::optional<std::string> chat,
                                            FurtherOptions options) {
  return std::unique_ptr<TabModel>(
      new TabModel(Workspace::further(source.workspace(), std::move(chat), std::move(options))));
}

} // namespace quorl
