/*
 * Builds a tab's workspace and plugs into it the command rows, command runner and page builder it
 * cannot supply itself. Both factories end in the one private constructor, so a first and a
 * further tab are wired alike. ChatTab later sets a page builder of its own on the same exports.
 */
#include "Quorl/Shell/TabModel.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Commands/LeaderKeys.hpp"
#include "Quorl/Sharing/TranscriptPages.hpp"
#include "Quorl/Workspace/ChatExports.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <utility>

namespace quorl {

TabModel::TabModel(std::shared_ptr<Workspace> workspace) : workspace_(std::move(workspace)) {
  // The command vocabulary lives above the workspace: its drawers' rows come from here.
  Workspace* window = workspace_.get();
  // The callbacks capture a plain pointer, since a shared one stored within the workspace could
  // keep it alive through itself.
  window->drawers().setCommandRows([window](Drawer::Kind kind) {
    std::vector<ChoiceRow> rows;
    if (kind == Drawer::Kind::commands) {
      // These rows carry no detail text and return without passing through the query filter below.
      for (CommandChoice& choice : commandChoices(*window, nullptr))
        rows.push_back({.id = std::move(choice.id), .title = std::move(choice.title)});
      return rows;
    }
    for (const Command command : Command::allCases()) {
      rows.push_back({.id = std::string(command.rawValue()),
                      .title = command.title(*window),
                      .detail = command.shortcutText(*window)});
    }
    return DrawerRows::filtered(std::move(rows), window->picker().query().get());
  });
  // Exported pages come from the transcript page writer, which lives above the workspace too.
  window->exports().setPageBuilder(TranscriptPages::builder());
  window->drawers().setRunCommand([window](const std::string& id) {
    // An id that names no command does nothing.
    if (const auto command = Command::named(id)) command->perform(*window);
  });
}

std::unique_ptr<TabModel> TabModel::first(WorkspaceServices services) {
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<TabModel>(new TabModel(Workspace::first(std::move(services))));
}

std::unique_ptr<TabModel> TabModel::further(const TabModel& source, std::optional<std::string> chat,
                                            FurtherOptions options) {
  return std::unique_ptr<TabModel>(
      new TabModel(Workspace::further(source.workspace(), std::move(chat), std::move(options))));
}

} // namespace quorl
