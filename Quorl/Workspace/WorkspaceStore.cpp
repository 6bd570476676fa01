/*
 * Holds what the windows on one library share: chats, places, catalogue, model labels, summaries,
 * the run queue and the slow upkeep of the Trash and the database file. Windows register with
 * hooks, and the store reaches them through those hooks and through change signals. Chats being
 * purged stay in purging_ until their step commits, and the setters for places and chats filter
 * them out meanwhile. Timers and background work hold weak pointers and check an id, a generation
 * or an object's identity before they touch state, so late answers are dropped.
 */
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include "Quorl/Workspace/ExternalDrafts.hpp"
#include "Quorl/Workspace/SearchWorker.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Platform/SerialQueue.hpp"
#include "QuorlCore/Runs/ChargeRecovery.hpp"
#include "QuorlCore/Store/AssetCollection.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <utility>

namespace quorl {

std::shared_ptr<WorkspaceStore> WorkspaceStore::create(Services services) {
  // Not make_shared: the constructor is private. A throw releases what was built.
  std::shared_ptr<WorkspaceStore> store(new WorkspaceStore(services));
  // Done after construction because attach needs a shared pointer to the store, which does not
  // exist yet inside the constructor.
  store->watchRuns();
  store->externalDrafts_->attach(store);
  return store;
}

// Moves out of the services it is given, so later lines must read a moved value from its member.
// Outside drafts, pictures and the keychain fall back to defaults when none are supplied; without
// standard defaults, a null pointer is passed on in their place.
WorkspaceStore::WorkspaceStore(Services& services)
    : library_(std::move(services.library)), transport_(*services.transport),
      scheduler_(*services.scheduler), endpointSession_(*services.endpointSession),
      endpointKeyService_(std::move(services.endpointKeyService)) {
  discovery_ = std::make_unique<CatalogDiscovery>(scheduler_);
  std::shared_ptr<UserDefaults> defaults =
      services.standardDefaults ? MCPRegistry::localDefaults(*library_, services.standardDefaults)
                                : nullptr;
  externalDrafts_ = services.externalDrafts
                        ? services.externalDrafts
                        : std::make_shared<ExternalDrafts>(scheduler_, defaults);
  pictures_ = services.pictures ? services.pictures : std::make_shared<const PictureReader>();
  microphones_ = std::move(services.microphones);
  thumbnails_ = std::make_unique<Thumbnails>(*library_, scheduler_);
  imageOptimization_ = std::make_unique<ImageOptimization>(*library_, scheduler_);
  tagIndex_.set(TagStore(*library_).tagIndex());
  keychain_ = services.keychain ? services.keychain : Keychain::desktop();
  standardDefaults_ = services.standardDefaults;
  // The suffix keeps the registry's keychain entries apart from the endpoint keys. The name is
  // read from the member, as the string in services has been moved away by now.
  mcp_ = std::make_shared<MCPRegistry>(
      defaults, endpointKeyService_ + ".mcp", std::move(services.bundledLibrary),
      std::move(services.localTransport), scheduler_, endpointSession_, keychain_);
  mcp_->linkRoutes(*library_);
  runQueue_ = std::make_unique<RunQueue>(*library_, transport_, scheduler_, changes_);
}

// The pending compaction: its next check, and whether the compaction itself is under way.
struct WorkspaceStore::Compaction {
  ScopedCancellable wait;
  bool running = false;
};

WorkspaceStore::~WorkspaceStore() {
  trashSweep_.cancel();
  compaction_.reset();
  // A compaction under way finishes on its own connection; its answer finds no store.
  compactor_.reset();
  titleTasks_.cancelAll();
  // The recoveries hold the store weakly and would not stop just because it goes, so each is
  // cancelled by its token.
  for (auto& [chat, recovery] : chargeRecoveries_) recovery.cancel.cancel();
  // The runs write through the library, and the registry is linked to it: both go first.
  runQueue_.reset();
  mcp_.reset();
  thumbnails_.reset();
  imageOptimization_.reset();
}

// Null for a library without a file, so callers must allow for it. Otherwise the worker is made on
// first use and stays owned by the store.
SearchWorker* WorkspaceStore::searchWorker() {
  if (!library_->path()) return nullptr;
  if (!searchWorker_) searchWorker_ = std::make_unique<SearchWorker>(*library_->path());
  return searchWorker_.get();
}

// The store hears settled runs before any window: it subscribes first.
void WorkspaceStore::watchRuns() {
  runsWatch_ = changes_->runsSettled.connect([this](const std::vector<RunQueue::Ended>& ended) {
    // The revision advances even with no window open; the announcement needs a live one.
    advanceCostRevision();
    if (auto window = frontOrFirst()) hooks_.announce(ended, *window);
  });
}

// ---- Window registry

void WorkspaceStore::addSession(const std::shared_ptr<Workspace>& workspace, SessionHooks hooks) {
  // Entries of closed windows are cleared here too. A window that is already registered keeps its
  // first hooks, and the ones passed now are dropped.
  std::erase_if(sessions_, [](const Session& s) { return s.window.expired(); });
  for (const auto& session : sessions_) {
    if (session.window.lock() == workspace) return;
  }
  sessions_.push_back({workspace, std::move(hooks)});
}

void WorkspaceStore::removeSession(const Workspace& workspace) {
  // Expired entries go as well, which covers a window that calls this from its own destructor,
  // where its weak pointer no longer locks.
  std::erase_if(sessions_, [&](const Session& s) {
    auto live = s.window.lock();
    return !live || live.get() == &workspace;
  });
}

std::vector<std::shared_ptr<Workspace>> WorkspaceStore::liveSessions() const {
  std::vector<std::shared_ptr<Workspace>> live;
  for (auto& [workspace, hooks] : liveHooks()) live.push_back(std::move(workspace));
  return live;
}

// The shared pointers keep the windows alive while the list is held, but the hook pointers lead
// into sessions_ and hold only until a window is added or removed.
std::vector<std::pair<std::shared_ptr<Workspace>, const WorkspaceStore::SessionHooks*>>
WorkspaceStore::liveHooks() const {
  std::vector<std::pair<std::shared_ptr<Workspace>, const SessionHooks*>> live;
  live.reserve(sessions_.size());
  for (const auto& session : sessions_) {
    if (auto workspace = session.window.lock())
      live.emplace_back(std::move(workspace), &session.hooks);
  }
  return live;
}

// Without a live front window this is the earliest registered one still open, or null when there
// is none.
std::shared_ptr<Workspace> WorkspaceStore::frontOrFirst() const {
  if (auto current = front_.lock()) return current;
  auto live = liveSessions();
  return live.empty() ? nullptr : live.front();
}

// ---- Setters with more to do

void WorkspaceStore::mergePlaces(const std::map<std::string, Place>& changed) {
  // Returns before mutating when nothing would be written, which includes an empty map. With
  // places for a and b while a is being purged, only b is stored.
  if (std::ranges::all_of(changed,
                          [&](const auto& entry) { return purging_.contains(entry.first); })) {
    return;
  }
  places_.mutate([&](auto& places) {
    for (const auto& [chat, place] : changed) {
      if (!purging_.contains(chat)) places[chat] = place;
    }
  });
}

void WorkspaceStore::setPlaces(std::map<std::string, Place> places) {
  // A caller's map may still list chats on their way out; they must not reappear while their purge
  // is pending.
  for (const auto& [chat, count] : purging_) places.erase(chat);
  places_.set(std::move(places));
}

void WorkspaceStore::setPlace(const std::string& chat, const Place& place) {
  if (purging_.contains(chat)) return;
  places_.mutate([&](auto& places) { places[chat] = place; });
}

void WorkspaceStore::erasePlaces(const std::set<std::string>& chats) {
  if (chats.empty()) return;
  places_.mutate([&](auto& places) {
    for (const std::string& chat : chats) places.erase(chat);
  });
}

void WorkspaceStore::setChats(ChatList list) {
  // The list is rebuilt only if it names a chat being purged; otherwise it is passed on as it
  // came.
  if (!purging_.empty() &&
      std::ranges::any_of(*list, [&](const Chat& chat) { return purging_.contains(chat.id); })) {
    std::vector<Chat> kept;
    kept.reserve(list->size());
    for (const Chat& chat : *list) {
      if (!purging_.contains(chat.id)) kept.push_back(chat);
    }
    list = ChatList(std::move(kept));
  }
  chats_.set(std::move(list));
  // Cleared before the signal below, so a listener that asks for a title reads its source afresh.
  titleSources_.clear();
  changes_->chatsListed.emit(chats_.get());
}

void WorkspaceStore::setCatalog(std::vector<CatalogModel> models) {
  catalog_.set(std::move(models));
  // The cached names were built from the old catalogue's names, so modelLabels has to build them
  // again.
  compactNames_.clear();
}

void WorkspaceStore::refreshTagIndex() {
  tagIndex_.set(TagStore(*library_).tagIndex());
}

void WorkspaceStore::postPreferences(const Preferences& zoomed) {
  hooks_.applyLook(zoomed);
  preferencesPosted_.emit();
}

// ---- Operations

std::shared_ptr<Workspace> WorkspaceStore::session(std::string_view showing) const {
  // A window without a draft scope wins at once. Among scoped windows the lowest scope wins,
  // whatever order they were registered in.
  std::shared_ptr<Workspace> best;
  const ChatEditor* bestShown = nullptr;
  for (const auto& [window, hooks] : liveHooks()) {
    const ChatEditor& shown = hooks->editor();
    if (shown.chat.id != showing) continue;
    if (!shown.draftScope) return window;
    if (!best || *shown.draftScope < *bestShown->draftScope) {
      best = window;
      bestShown = &shown;
    }
  }
  return best;
}

// Stores nothing: it only tells listeners, and sendPrepared calls it after its exchange has been
// stored.
void WorkspaceStore::appendMessages(const std::vector<Message>& messages, const std::string& chat) {
  changes_->messagesAdded.emit(messages, chat);
}

void WorkspaceStore::updateMessage(const Message& message, const std::string& chat) {
  changes_->messageChanged.emit(message, chat);
}

void WorkspaceStore::adoptChargeRecovery(const std::string& chat, std::vector<Duration> waits) {
  // The earlier recovery ends even if the transport is not ready and no new one starts.
  endChargeRecovery(chat);
  if (!transport_.ready()) return;
  const std::uint64_t id = ++nextRecovery_;
  CancellationToken task;
  // Entered before the call below, so that a recovery ending within that call still finds its
  // entry.
  chargeRecoveries_[chat] = AdoptedRecovery{.id = id, .cancel = task};
  std::weak_ptr<WorkspaceStore> weak = weak_from_this();
  ChargeRecovery(*library_).recoverCharges(
      transport_, scheduler_, std::move(waits),
      [weak, chat] {
        auto self = weak.lock();
        return self ? ChatStore(self->library()).messages(chat) : std::vector<Message>{};
      },
      [weak, chat](const Message& reply) {
        auto self = weak.lock();
        if (!self) return;
        self->updateMessage(reply, chat);
        self->advanceCostRevision();
      },
      task,
      [weak, chat, id, task](Result<void> result) {
        auto self = weak.lock();
        if (!self) return;
        // The id guards a successor: if recovery 1 was replaced by 2, the late end of 1 finds id 2
        // and leaves the entry alone.
        if (const auto kept = self->chargeRecoveries_.find(chat);
            kept != self->chargeRecoveries_.end() && kept->second.id == id) {
          self->chargeRecoveries_.erase(kept);
        }
        if (!result.ok() && !task.isCancelled()) {
          self->changes().runReport.emit(errorText(result.error()));
        }
      });
}

void WorkspaceStore::endChargeRecovery(const std::string& chat) {
  const auto kept = chargeRecoveries_.find(chat);
  if (kept == chargeRecoveries_.end()) return;
  kept->second.cancel.cancel();
  chargeRecoveries_.erase(kept);
}

void WorkspaceStore::saveSessions() {
  for (const auto& [window, hooks] : liveHooks()) hooks->save();
}

// Labels depend on the whole set asked for, so they are worked out together on each call; only the
// compact name of each id is cached. Repeated ids count once.
std::map<std::string, std::string>
WorkspaceStore::modelLabels(const std::vector<std::string>& ids) {
  const std::set<std::string> unique(ids.begin(), ids.end());
  std::map<std::string, CompactModelName> names;
  for (const std::string& id : unique) {
    auto cached = compactNames_.find(id);
    if (cached == compactNames_.end()) {
      std::optional<std::string> catalogName;
      for (const CatalogModel& model : catalog_.get()) {
        if (model.id == id) {
          catalogName = model.name;
          break;
        }
      }
      cached = compactNames_.emplace(id, CompactModelName(id, catalogName)).first;
    }
    names.emplace(id, cached->second);
  }
  const std::map<std::string, std::string> compact = CompactModelName::labels(names);
  std::map<std::string, std::string> labels = compact;
  for (auto& [id, label] : labels) {
    // A label equal to its id was not shortened. For a custom model it becomes the short name with
    // the connection's display name, if that is known.
    if (label != id) continue;
    const auto custom = ModelID::custom(id);
    if (!custom) continue;
    if (auto name = displayName(connections_.get(), custom->connection)) {
      label = ModelID::shortName(id) + " · " + *name;
    }
  }
  // Two connections with the same display name and the same short model name would both get one
  // label: two ids, one distinct label. Then the whole set falls back to the compact labels.
  std::set<std::string> distinct;
  for (const auto& [id, label] : labels) distinct.insert(label);
  return distinct.size() == labels.size() ? labels : compact;
}

std::optional<std::string> WorkspaceStore::transcriptTitle(const Chat& chat) {
  // Looked up once per chat and kept until setChats clears the cache, which also gives a failed
  // read another try.
  auto cached = titleSources_.find(chat.id);
  if (cached == titleSources_.end()) {
    std::optional<TitleSource> source;
    try {
      source = SharedSettings(*library_).titleSource(chat.id);
    } catch (const std::exception&) {
      // A source that cannot be read counts as none, and is remembered as such.
    }
    cached = titleSources_.emplace(chat.id, source).first;
  }
  // Qualified because the member's own name hides the free function here.
  return quorl::transcriptTitle(chat, cached->second);
}

void WorkspaceStore::refreshSummaries() {
  std::map<std::string, Date> dates;
  try {
    dates = ChatStore(*library_).chatsWithModified().modified;
  } catch (const std::exception&) {
    return;
  }
  modified_.set(dates);
  // Chats that no longer have a date lose their summary and their record.
  for (auto it = summarized_.begin(); it != summarized_.end();) {
    if (dates.contains(it->first)) {
      ++it;
      continue;
    }
    auto gone = summaries_.get();
    if (gone.erase(it->first) > 0) summaries_.set(std::move(gone));
    it = summarized_.erase(it);
  }
  std::vector<std::string> stale;
  for (const auto& [id, date] : dates) {
    const auto known = summarized_.find(id);
    // Any difference counts, so a date that moved backwards also makes the summary stale.
    if (known == summarized_.end() || known->second != date) stale.push_back(id);
  }
  if (stale.empty()) return;
  std::optional<std::vector<std::string>> query;
  // An unset query asks for all chats: with 3 stale out of 200 the three ids are passed, with 200
  // out of 200 none are.
  if (stale.size() != dates.size()) query = stale;

  // Without a file there is no second connection to open, so the read happens here. A failure
  // leaves summarized_ alone, and the next refresh finds the same chats stale.
  if (!library_->path()) {
    try {
      applySummaries(ChatStore(*library_).chatSummaries(query), stale, dates);
    } catch (const std::exception&) {
    }
    return;
  }
  // Only the newest read is applied. If refresh 5 starts while 4 is reading, the answer of 4 is
  // dropped; 5 asked for those chats as well, since summarized_ changes only once an answer is
  // applied.
  const std::uint64_t generation = ++summaryGeneration_;
  std::weak_ptr<WorkspaceStore> weak = weak_from_this();
  Scheduler& main = scheduler_;
  scheduler_.background([weak, generation, &main, path = *library_->path(), query,
                         stale = std::move(stale), dates = std::move(dates)] {
    std::map<std::string, ChatSummary> read;
    try {
      read = ChatStore(*Library::openReadOnly(path)).chatSummaries(query);
    } catch (const std::exception&) {
      return;
    }
    main.post([weak, generation, read = std::move(read), stale, dates] {
      auto store = weak.lock();
      if (!store || store->summaryGeneration_ != generation) return;
      store->applySummaries(read, stale, dates);
    });
  });
}

// The dates were taken before the read. A chat changed in between is recorded under its old date,
// so the next refresh reads it again.
void WorkspaceStore::applySummaries(const std::map<std::string, ChatSummary>& read,
                                    const std::vector<std::string>& stale,
                                    const std::map<std::string, Date>& dates) {
  auto next = summaries_.get();
  for (const std::string& id : stale) {
    const auto fresh = read.find(id);
    // A stale chat without a summary loses its old one, yet its date is recorded below, so it is
    // not asked for again until it changes.
    if (fresh == read.end()) {
      next.erase(id);
    } else {
      next[id] = fresh->second;
    }
    if (const auto date = dates.find(id); date != dates.end()) {
      summarized_[id] = date->second;
    } else {
      summarized_.erase(id);
    }
  }
  summaries_.set(std::move(next));
}

// ---- The Trash sweep and compaction

Duration WorkspaceStore::sweepDelay(Date expiry, Date now) {
  // An expiry 10 seconds past gives -10 and is raised to the floor. A distant one is cut to the
  // cap; that sweep finds nothing due and sets the next wait.
  const double wait =
      std::clamp(expiry.since(now), std::chrono::duration<double>(sweepFloor).count(),
                 std::chrono::duration<double>(sweepCap).count());
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(wait));
}

void WorkspaceStore::scheduleTrashSweep() {
  // One sweep is pending at a time, set for the earliest expiry among the places.
  trashSweep_.cancel();
  if (!library_->path()) return;
  std::optional<Date> earliest;
  for (const auto& [chat, place] : places_.get()) {
    const std::optional<Date> expiry = place.expiresAt();
    if (expiry && (!earliest || *expiry < *earliest)) earliest = expiry;
  }
  if (!earliest) return;
  std::weak_ptr<WorkspaceStore> weak = weak_from_this();
  trashSweep_ = scheduler_.after(sweepDelay(*earliest, hooks_.today()), [weak] {
    if (auto store = weak.lock()) store->sweepTrash();
  });
}

void WorkspaceStore::sweepTrash() {
  std::shared_ptr<Workspace> acting = frontOrFirst();
  if (!acting) return;
  // Copied rather than pointed to, as deleting chats may change the window list that the hook
  // pointers lead into.
  SessionHooks hooks;
  for (const auto& [window, windowHooks] : liveHooks()) {
    if (window == acting) hooks = *windowHooks;
  }
  if (!hooks.deleteForever) return;
  const Date now = hooks_.today();
  std::set<std::string> expired;
  for (const auto& [chat, place] : places_.get()) {
    if (place.expired(now)) expired.insert(chat);
  }
  try {
    hooks.deleteForever(expired);
  } catch (const std::exception& e) {
    if (hooks.showNotice) hooks.showNotice(e.what());
    std::weak_ptr<WorkspaceStore> weak = weak_from_this();
    // The retry goes back through the scheduling, so it looks at the places as they are by then.
    trashSweep_ = scheduler_.after(retryAfter, [weak] {
      if (auto store = weak.lock()) store->scheduleTrashSweep();
    });
    return;
  }
  scheduleTrashSweep();
}

void WorkspaceStore::purgeChats(const std::set<std::string>& chats) {
  std::map<std::string, std::int64_t> counts = ChatStore(*library_).messageCounts(chats);
  std::vector<std::string> added;
  for (const std::string& chat : chats) {
    // Only chats newly marked by this call go into added, so a failure below does not unmark those
    // an earlier call is still purging. A chat without a count is entered with 0.
    if (purging_.try_emplace(chat, counts[chat]).second) added.push_back(chat);
  }
  try {
    // The first step runs at once, so its failure reaches the caller; later steps run from a timer
    // and report through a notice.
    purgeStep(false);
  } catch (...) {
    for (const std::string& chat : added) purging_.erase(chat);
    throw;
  }
}

void WorkspaceStore::finishPurges() {
  if (!purging_.empty()) purgeStep(true);
}

void WorkspaceStore::purgeStep(bool all) {
  purgeTask_.cancel();
  if (purging_.empty()) return;
  std::set<std::string> step;
  std::int64_t messages = 0;
  for (const auto& [chat, count] : purging_) {
    // The first chat is taken whatever its size, or one above the limit would block the purge for
    // good. With a limit of 1000 and counts of 600, 300 and 200, this step takes 900 messages and
    // leaves the last chat for the next.
    if (!all && !step.empty() && messages + count > purgeStepMessages) break;
    step.insert(chat);
    messages += count;
  }
  // Assets are collected once, with the step that empties the list, rather than after each step.
  const bool last = step.size() == purging_.size();
  std::set<std::string> kept;
  library_->transaction([&] {
    ChatStore store(*library_);
    store.purgeTrash(step, false);
    // Restored by another process meanwhile: it stays, as that process left it.
    for (const std::string& chat : step) {
      if (store.chat(chat)) kept.insert(chat);
    }
    if (last) AssetCollection(*library_).collectAssets();
  });
  // Must come before the merge and the new list below, since both leave out chats still in
  // purging_. If the transaction throws, this is not reached and the chats stay marked.
  for (const std::string& chat : step) purging_.erase(chat);
  if (!kept.empty()) {
    std::map<std::string, Place> places;
    for (const std::string& chat : kept) places[chat] = ChatStore(*library_).storedPlace(chat);
    mergePlaces(places);
    setChats(ChatStore(*library_).chatList());
  }
  // A zero delay still goes through the scheduler, so other work can run between steps.
  if (!purging_.empty()) armPurgeStep(Duration::zero());
}

void WorkspaceStore::armPurgeStep(Duration delay) {
  std::weak_ptr<WorkspaceStore> weak = weak_from_this();
  purgeTask_ = scheduler_.after(delay, [weak] {
    auto store = weak.lock();
    if (!store) return;
    try {
      store->purgeStep(false);
    } catch (const std::exception& e) {
      const std::shared_ptr<Workspace> acting = store->frontOrFirst();
      for (const auto& [window, hooks] : store->liveHooks()) {
        if (window == acting && hooks->showNotice) hooks->showNotice(e.what());
      }
      // The chats of the failed step are still marked, so the retry picks them up again.
      store->armPurgeStep(retryAfter);
    }
  });
}

bool WorkspaceStore::userIdle() const {
  const std::optional<Duration> since = hooks_.sinceInput();
  // With no time known since the last input, the user counts as idle.
  return !since || *since >= idleAfter;
}

bool WorkspaceStore::compactionRunning() const {
  return compaction_ && compaction_->running;
}

void WorkspaceStore::scheduleCompaction() {
  // An existing object means a compaction is waiting or running, so a second request adds nothing.
  if (compaction_ || !library_->path()) return;
  compaction_ = std::make_shared<Compaction>();
  waitToCompact(compactionStep);
}

void WorkspaceStore::waitToCompact(Duration delay) {
  std::weak_ptr<WorkspaceStore> weak = weak_from_this();
  std::weak_ptr<Compaction> task = compaction_;
  compaction_->wait = scheduler_.after(delay, [weak, task] {
    auto store = weak.lock();
    // The null test matters: once the compaction is dropped, both pointers would be null and
    // compare equal.
    if (store && store->compaction_ && store->compaction_ == task.lock()) store->compactWhenQuiet();
  });
}

void WorkspaceStore::compactWhenQuiet() {
  // Pending purges, runs, titles or recent input each put it off by another step, and all are
  // checked anew next time.
  if (!purging_.empty() || runQueue_->busy() || runQueue_->titling() || !userIdle()) {
    waitToCompact(compactionStep);
    return;
  }
  if (!compactor_) compactor_ = std::make_unique<SerialQueue>("quorl.compaction");
  compaction_->running = true;
  // The worker only carries these weak pointers and does not lock them, so the store cannot be
  // destroyed on its thread. The hook and the path are copied for it.
  std::weak_ptr<WorkspaceStore> weak = weak_from_this();
  std::weak_ptr<Compaction> task = compaction_;
  Scheduler* scheduler = &scheduler_;
  compactor_->post([weak, task, scheduler, compact = hooks_.compact, path = *library_->path()] {
    bool compacted = true;
    try {
      compact(path);
    } catch (const std::exception&) {
      // Not shown: the next quiet moment tries again.
      compacted = false;
    }
    scheduler->post([weak, task, compacted] {
      auto store = weak.lock();
      if (!store || !store->compaction_ || store->compaction_ != task.lock()) return;
      store->compaction_->running = false;
      // Success clears the object, so a new compaction can be scheduled. After a failure it stays,
      // and the same one waits to try again.
      if (compacted) {
        store->compaction_.reset();
      } else {
        store->waitToCompact(retryAfter);
      }
    });
  });
}

} // namespace quorl
