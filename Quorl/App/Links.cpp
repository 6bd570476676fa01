#include "Quorl/App/Links.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"
#include "QuorlCore/Store/ChatDestination.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <utility>

namespace quorl {

std::vector<std::string> LinkQueue::receive(std::vector<std::string> links, bool haveWorkspace) {
  if (!haveWorkspace) {
    pending_.insert(pending_.end(), std::make_move_iterator(links.begin()),
                    std::make_move_iterator(links.end()));
    return {};
  }
  return links;
}

std::vector<std::string> LinkQueue::takePending() {
  return std::exchange(pending_, {});
}

void openCitation(const ChatLink& link, Workspace& workspace) {
  Library& library = workspace.store().library();
  const ChatLink resolved = ChatLinks(library).resolve(link);
  const std::optional<Chat> chat = ChatStore(library).chat(resolved.chat);
  if (!chat) throw AppError("That chat is no longer in the library");
  workspace.opening().openChat(
      workspace.opening().resolve(ChatDestination{ChatDestination::Stored{*chat}}));
  if (!resolved.message) return;
  const Message* message = workspace.tree().get().find(*resolved.message);
  if (!message) throw AppError("That message is no longer in this chat");
  std::optional<RenderedPassage> passage;
  if (resolved.passage) passage = RenderedPassage::make(*resolved.passage, message->text);
  // A copy: revealing the message may replace the tree the pointer lies in.
  const Message shown = *message;
  workspace.navigation().reveal(shown, {}, passage);
}

void openLink(std::string_view url, Workspace& workspace) {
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
    openCitation(*link, workspace);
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
  if (!target) return nullptr;
  target->draftText().replaceDraftText(text);
  return target;
}

} // namespace quorl
