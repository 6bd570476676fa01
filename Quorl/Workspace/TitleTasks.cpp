// The title task that names a chat after its first send, applied only while the user has neither
// renamed nor trashed the chat: the store's side that runs the tasks, and the window's that
// applies their titles.

#include "Quorl/Workspace/TitleTasks.hpp"

#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Recall/ChatTitle.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <utility>

namespace quorl {

void WorkspaceStore::startTitleTask(const std::shared_ptr<Workspace>& window,
                                    const std::string& chat, std::string prompt,
                                    RequestBody request) {
  auto task = titleTasks_.start(chat);

  // The title the chat had when it was asked: a title renamed since then is the user's.
  TitleTasks::TitleContext context{chat, std::string()};
  if (const Chat* listed = chats_.get().find(chat)) context.title = listed->title;
  try {
    if (const auto row = ChatStore(*library_).chat(chat)) context.title = row->title;
  } catch (const std::exception&) {
    // The listed title stands in; applying reads the row again and reports its failure.
  }

  std::weak_ptr<WorkspaceStore> weak = weak_from_this();
  generateTitle(transport_, window, chat, context.title, std::move(prompt), std::move(request),
                task->cancel, [weak, window, chat, task](Result<void> result) {
                  // Whoever cancelled the task has replaced or removed its entry.
                  if (task->cancel.isCancelled()) return;
                  auto store = weak.lock();
                  if (!store) return;
                  store->titleTasks_.finish(chat, task);
                  if (!result.ok()) window->showNotice(errorText(result.error()));
                });
}

void WorkspaceStore::generateTitle(Transport& service, std::shared_ptr<Workspace> window,
                                   const std::string& chat, const std::string& titleAsked,
                                   std::string prompt, RequestBody request,
                                   CancellationToken cancel,
                                   std::function<void(Result<void>)> ended) {
  if (!window) window = frontOrFirst();
  if (!window) return ended(Result<void>());
  std::weak_ptr<WorkspaceStore> weak = weak_from_this();
  std::weak_ptr<Workspace> target = window;
  ChatTitle::TitleJob job{
      std::move(prompt), std::move(request), window->costWaits(),
      [target, context = TitleTasks::TitleContext{chat, titleAsked}](const std::string& title) {
        if (auto shown = target.lock()) shown->titles().applyGeneratedTitle(title, context);
      },
      [weak] {
        if (auto store = weak.lock()) store->advanceCostRevision();
      }};
  ChatTitle::generate(std::move(job), *library_, service, scheduler_, std::move(cancel),
                      std::move(ended));
}

void TitleTasks::applyGeneratedTitle(const std::string& title, const TitleContext& context) {
  WorkspaceStore& store = store_;
  if (!store.prefs().get().autotitle || title.empty()) return;
  const auto& places = store.places().get();
  if (const auto place = places.find(context.chat);
      place != places.end() && place->second.status == ChatStatus::trash) {
    return;
  }
  try {
    Library& library = store.library();
    const std::optional<Chat> row = ChatStore(library).chat(context.chat);
    if (!row || row->title != context.title) return;
    ChatStore(library).setTitle(title, context.chat, TitleSource::automatic);
    store.setChats(ChatStore(library).chatList());
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

} // namespace quorl
