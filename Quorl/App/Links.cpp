/*
 * Brings links and dropped text into a workspace. LinkQueue holds links until the caller reports a
 * workspace, openLink shows one link, and startDraft finds a blank chat for the text. Failures to
 * open become a notice in the workspace passed in.
 */
#include "Quorl/App/Links.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Store/ChatDestination.hpp"

#include <utility>

namespace quorl {

std::vector<std::string> LinkQueue::receive(std::vector<std::string> links, bool haveWorkspace) {
  if (!haveWorkspace) {
    pending_.insert(pending_.end(), std::make_move_iterator(links.begin()),
                    std::make_move_iterator(links.end()));
    return {};
  }
  // Passing through leaves earlier links waiting: the caller has to collect those with
  // takePending() once the workspace exists.
  return links;
}

std::vector<std::string> LinkQueue::takePending() {
  return std::exchange(pending_, {});
}

void openLink(std::string_view url, Workspace& workspace) {
  // The panel and the picture close before the link is parsed, so they close for a bad link too.
  workspace.setPanel(std::nullopt);
  if (workspace.lightbox().get()) {
    workspace.setLightbox(std::nullopt);
    workspace.navigation().focusComposer();
  }
  const std::optional<ChatLink> link = ChatLink::parse(url);
  if (!link) {
    workspace.showNotice(std::string(notAChatLink));
    return;
  }
  try {
    workspace.opening().openCitation(*link);
  } catch (const std::exception& e) {
    workspace.showNotice(e.what());
  }
}

std::shared_ptr<Workspace> startDraft(const std::string& text, Workspace& current) {
  if (text.empty()) return nullptr;
  std::shared_ptr<Workspace> target;
  try {
    if (current.isBlankChat()) {
      current.closeDrawer();
      // shared_from_this() needs `current` to be owned by a shared_ptr.
      target = current.shared_from_this();
    } else if (const auto& openTab = current.hooks().openTab) {
      target = openTab(std::nullopt, std::nullopt, {}, true);
    } else {
      current.opening().openChat(
          current.opening().resolve(ChatDestination{ChatDestination::Blank{}}));
      target = current.shared_from_this();
    }
  } catch (const std::exception& e) {
    current.showNotice(e.what());
    return nullptr;
  }
  // A tab opener that returns no workspace ends here without a notice, and the text is placed
  // nowhere.
  if (!target) return nullptr;
  target->draftText().replaceDraftText(text);
  return target;
}

} // namespace quorl
