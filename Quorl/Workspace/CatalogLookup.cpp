// The model catalogue as a window uses it: looked up by model id, and refreshed from OpenRouter.

#include "Quorl/Workspace/CatalogLookup.hpp"

#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"

#include <utility>

namespace quorl {
std::optional<CatalogModel> CatalogLookup::catalogModel(std::string_view id) const {
  for (const CatalogModel& model : store_.catalog().get()) {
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

void CatalogLookup::refreshCatalog(bool quiet) {
  WorkspaceStore& store = store_;
  if (store.catalogRefresh().get()) return;
  auto refresh = std::make_shared<WorkspaceStore::CatalogRefresh>();
  refresh->quiet = quiet;
  store.setCatalogRefresh(refresh);

  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  Transport& transport = store.transport();
  // Ends the refresh: a failure becomes the notice unless the refresh is quiet, and a cancelled
  // refresh leaves everything to whoever cancelled it.
  const auto end = [weak, shared = store.weak_from_this(), refresh](std::exception_ptr failure) {
    if (refresh->cancel.isCancelled()) return;
    if (auto self = weak.lock(); self && failure && !refresh->quiet) {
      self->showNotice(errorText(failure));
    }
    if (auto owner = shared.lock()) owner->setCatalogRefresh(nullptr);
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
        std::vector<CatalogModel> merged = mergedOpenRouter(shared.catalog().get(), models);
        if (merged != shared.catalog().get()) shared.setCatalog(std::move(merged));
        shared.setCatalogDate(date);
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
          shared.setTranscribers(listed.value());
          end(nullptr);
        });
  });
}

void CatalogLookup::cancelCatalogRefresh() {
  WorkspaceStore& store = store_;
  if (const auto& running = store.catalogRefresh().get()) running->cancel.cancel();
  store.setCatalogRefresh(nullptr);
  store.discovery().cancel();
  store.setEndpointErrors({});
}

} // namespace quorl
