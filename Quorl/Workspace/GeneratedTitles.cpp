// Two small services of a window: the title task that names a chat after its first send, applied
// only while the user has neither renamed nor trashed the chat; and the model catalogue, looked
// up by model id and refreshed from OpenRouter.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Recall/ChatTitle.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

// ---- Titles

void WorkspaceStore::startTitleTask(const std::shared_ptr<Workspace>& window,
                                    const std::string& chat, std::string prompt,
                                    RequestBody request) {
  if (const auto earlier = titleTasks.find(chat); earlier != titleTasks.end()) {
    earlier->second->cancel.cancel();
  }
  auto task = std::make_shared<TitleTask>();
  titleTasks[chat] = task;

  // The title the chat had when it was asked: a title renamed since then is the user's.
  Workspace::TitleContext context{chat, std::string()};
  for (const Chat& listed : chats.get()) {
    if (listed.id == chat) context.title = listed.title;
  }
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
                  const auto entry = store->titleTasks.find(chat);
                  if (entry != store->titleTasks.end() && entry->second == task) {
                    store->titleTasks.erase(entry);
                  }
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
      std::move(prompt), std::move(request), window->costWaits,
      [target, context = Workspace::TitleContext{chat, titleAsked}](const std::string& title) {
        if (auto shown = target.lock()) shown->applyGeneratedTitle(title, context);
      },
      [weak] {
        if (auto store = weak.lock()) store->costRevision.set(store->costRevision.get() + 1);
      }};
  ChatTitle::generate(std::move(job), *library_, service, scheduler_, std::move(cancel),
                      std::move(ended));
}

void Workspace::applyGeneratedTitle(const std::string& title, const TitleContext& context) {
  WorkspaceStore& store = *store_;
  if (!store.prefs.get().autotitle || title.empty()) return;
  const auto& places = store.places.get();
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
    showNotice(e.what());
  }
}

// ---- Catalogue

std::optional<CatalogModel> Workspace::catalogModel(std::string_view id) const {
  for (const CatalogModel& model : store_->catalog.get()) {
    if (model.id == id) return model;
  }
  if (const auto custom = ModelID::custom(id)) {
    CatalogModel entry;
    entry.id = std::string(id);
    entry.name = custom->model;
    return entry;
  }
  return std::nullopt;
}

namespace {

// Puts OpenRouter's fetched models where its old ones stood (at the start when it had none),
// keeping every custom endpoint's entries in place.
std::vector<CatalogModel> mergedOpenRouter(const std::vector<CatalogModel>& current,
                                           const std::vector<CatalogModel>& fetched) {
  std::vector<CatalogModel> merged;
  merged.reserve(current.size() + fetched.size());
  bool inserted = false;
  for (const CatalogModel& model : current) {
    if (ModelID::custom(model.id)) {
      merged.push_back(model);
    } else if (!inserted) {
      merged.insert(merged.end(), fetched.begin(), fetched.end());
      inserted = true;
    }
  }
  if (!inserted) merged.insert(merged.begin(), fetched.begin(), fetched.end());
  return merged;
}

} // namespace

void Workspace::refreshCatalog(bool quiet) {
  WorkspaceStore& store = *store_;
  if (store.catalogRefresh.get()) return;
  auto refresh = std::make_shared<WorkspaceStore::CatalogRefresh>();
  refresh->quiet = quiet;
  store.catalogRefresh.set(refresh);

  std::weak_ptr<Workspace> weak = weak_from_this();
  Transport& transport = store.transport();
  // Ends the refresh: a failure becomes the notice unless the refresh is quiet, and a cancelled
  // refresh leaves everything to whoever cancelled it.
  const auto end = [weak, shared = store.weak_from_this(), refresh](std::exception_ptr failure) {
    if (refresh->cancel.isCancelled()) return;
    if (auto self = weak.lock(); self && failure && !refresh->quiet) {
      self->showNotice(errorText(failure));
    }
    if (auto owner = shared.lock()) owner->catalogRefresh.set(nullptr);
  };
  const auto load = store.discovery().request(
      CatalogSource::openRouter(), store.library(),
      [&transport](CancellationToken cancel, Transport::Done<std::vector<CatalogModel>> done) {
        transport.catalog(std::move(cancel), std::move(done));
      },
      {},
      [weak](const std::vector<CatalogModel>& models, Date date) {
        auto self = weak.lock();
        if (!self) return;
        WorkspaceStore& shared = *self->store_;
        std::vector<CatalogModel> merged = mergedOpenRouter(shared.catalog.get(), models);
        if (merged != shared.catalog.get()) shared.setCatalog(std::move(merged));
        shared.catalogDate.set(date);
      });
  load->whenFinished([weak, refresh, end, &transport](const Result<void>& fetched) {
    if (refresh->cancel.isCancelled()) return;
    if (!fetched.ok()) return end(fetched.error());
    transport.transcribers(
        refresh->cancel, [weak, refresh, end](Result<std::vector<CatalogModel>> listed) {
          // A service that cannot list them leaves the known ones as they are.
          if (refresh->cancel.isCancelled() || !listed.ok() || listed.value().empty()) {
            return end(nullptr);
          }
          auto self = weak.lock();
          if (!self) return end(nullptr);
          WorkspaceStore& shared = *self->store_;
          try {
            shared.library().set("transcribers", listed.value());
          } catch (...) {
            return end(std::current_exception());
          }
          shared.transcribers.set(listed.value());
          end(nullptr);
        });
  });
}

void Workspace::cancelCatalogRefresh() {
  WorkspaceStore& store = *store_;
  if (const auto& running = store.catalogRefresh.get()) running->cancel.cancel();
  store.catalogRefresh.set(nullptr);
  store.discovery().cancel();
  store.endpointErrors.set({});
}

} // namespace quorl
