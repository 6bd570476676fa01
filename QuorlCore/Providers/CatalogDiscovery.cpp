/*
 * Runs catalogue loads and reads the stored results back. A request enters its load in loads_,
 * posts the start to the scheduler, and run hands the fetch a completion that stores the
 * catalogue, calls the callbacks and passes the outcome to ended. The load's waiters run when it
 * finishes, either there or earlier through a cancel. The alive flag and the load's token are
 * checked again after each wait, since the tracker or the load may have ended meanwhile.
 * StoredCatalog::read uses the same setting keys that run writes.
 */
#include "QuorlCore/Providers/CatalogDiscovery.hpp"

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

// ---- One load ----------------------------------------------------------------------------------

namespace {

Result<void> cancelled() {
  return Result<void>::failure(std::make_exception_ptr(
      HTTPError(HTTPError::Kind::cancelled, "The model list was no longer wanted.")));
}

} // namespace

// A cancelled fetch never reports back, so the load ends here.
void CatalogLoad::cancel() {
  token_.cancel();
  finish(cancelled());
}

void CatalogLoad::whenFinished(std::function<void(const Result<void>&)> then) {
  if (finished_) {
    then(*finished_);
    return;
  }
  waiting_.push_back(std::move(then));
}

void CatalogLoad::finish(Result<void> outcome) {
  // The first outcome stands: a completion arriving after a cancel changes nothing and calls no
  // waiter twice.
  if (finished_) return;
  finished_ = std::move(outcome);
  // The list is emptied before the calls, so a waiter that registers another doesn't alter the
  // vector being walked; the new one runs at once, as finished_ is already set.
  for (auto& then : std::exchange(waiting_, {})) then(*finished_);
}

// ---- The tracker -------------------------------------------------------------------------------

CatalogDiscovery::CatalogDiscovery(Scheduler& scheduler, std::function<Date()> clock)
    : scheduler_(scheduler), clock_(std::move(clock)) {}

CatalogDiscovery::~CatalogDiscovery() {
  *alive_ = false;
  for (auto& [source, load] : loads_) load->cancel();
}

// With a 30 s interval, a success at 100 and a failure at 120, the source is not due at 140 (20 s
// since the failure) but is due at 150.
bool CatalogDiscovery::needsRefresh(const CatalogSource& source, std::optional<Date> lastSuccess,
                                    Date now) const {
  if (loads_.contains(source)) return false;
  const auto failure = failures_.find(source);
  std::optional<Date> latest = lastSuccess;
  if (failure != failures_.end() && (!latest || failure->second > *latest)) {
    latest = failure->second;
  }
  return !latest || now.since(*latest) >= source.interval();
}

std::shared_ptr<CatalogLoad> CatalogDiscovery::request(const CatalogSource& source,
                                                       Library& library, Fetch fetch, Failed failed,
                                                       Received received) {
  if (const auto running = loads_.find(source); running != loads_.end()) return running->second;
  auto load = std::make_shared<CatalogLoad>();
  // Entered before the work is posted, so a second request made before the fetch starts already
  // finds this load.
  loads_[source] = load;
  changed.emit();
  // The flag is captured by value as a shared pointer, so it can still be read after the tracker
  // is destroyed.
  scheduler_.post([this, alive = alive_, source, load, &library, fetch = std::move(fetch),
                   failed = std::move(failed), received = std::move(received)]() mutable {
    if (!*alive || load->isCancelled()) {
      load->finish(cancelled());
      return;
    }
    run(source, load, library, std::move(fetch), std::move(failed), std::move(received));
  });
  return load;
}

void CatalogDiscovery::run(const CatalogSource& source, std::shared_ptr<CatalogLoad> load,
                           Library& library, Fetch fetch, Failed failed, Received received) {
  auto done = [this, alive = alive_, source, load, &library, failed = std::move(failed),
               received = std::move(received)](Result<Catalog> fetched) {
    if (!*alive || load->isCancelled()) {
      load->finish(cancelled());
      return;
    }
    if (!fetched.ok()) {
      failures_[source] = clock_();
      changed.emit();
      // The load is still in loads_ during this call; ended frees the source afterwards.
      if (failed) failed(fetched.error());
      ended(source, load, Result<void>::failure(fetched.error()));
      return;
    }
    // Taken once, so the date in the library and the one handed to the callback are the same.
    const Date stored = clock_();
    try {
      library.transaction([&] {
        // For connection "x" the keys are "catalog.x" and "catalogDate.x"; for OpenRouter they
        // have no suffix.
        library.set("catalog" + source.suffix(), fetched.value());
        library.set("catalogDate" + source.suffix(), stored);
        if (!source.endpoint) library.set("catalogDraws", true);
      });
    } catch (...) {
      ended(source, load, Result<void>::failure(std::current_exception()));
      return;
    }
    if (failures_.erase(source) > 0) changed.emit();
    Result<void> outcome;
    // The transaction is already over, so a throwing callback fails the load but leaves the new
    // catalogue stored.
    try {
      if (received) received(fetched.value(), stored);
    } catch (...) {
      outcome = Result<void>::failure(std::current_exception());
    }
    ended(source, load, std::move(outcome));
  };
  fetch(load->token_, std::move(done));
}

void CatalogDiscovery::ended(const CatalogSource& source, const std::shared_ptr<CatalogLoad>& load,
                             Result<void> outcome) {
  const auto entry = loads_.find(source);
  // Compares the load as well as the source: if the received callback cancels this source and
  // requests it again, the entry now belongs to the newer load and must stay.
  if (entry != loads_.end() && entry->second == load) {
    loads_.erase(entry);
    changed.emit();
  }
  // Finished after the entry is gone, so a waiter can request the same source again and get a new
  // load.
  load->finish(std::move(outcome));
}

void CatalogDiscovery::cancel(const CatalogSource& source) {
  bool changedMaps = false;
  if (const auto entry = loads_.find(source); entry != loads_.end()) {
    // Keeps the load alive once its map entry is erased.
    const auto load = entry->second;
    loads_.erase(entry);
    load->cancel();
    changedMaps = true;
  }
  // The erase stands first because || would skip it when a load had already been cancelled.
  changedMaps = failures_.erase(source) > 0 || changedMaps;
  if (changedMaps) changed.emit();
}

void CatalogDiscovery::cancel() {
  // Worked out before the maps are cleared, when there is still something to see.
  const bool changedMaps = !loads_.empty() || !failures_.empty();
  for (auto& [source, load] : loads_) load->cancel();
  loads_.clear();
  failures_.clear();
  if (changedMaps) changed.emit();
}

// ---- Stored catalogues -------------------------------------------------------------------------

StoredCatalog StoredCatalog::read(Library& library) {
  StoredCatalog catalog;
  catalog.connections = ConnectionSettings(library).modelConnections();
  catalog.models = library.setting("catalog", std::vector<CatalogModel>{});
  for (const ChatConnection& connection : catalog.connections) {
    if (connection.removed.value_or(false)) continue;
    const auto date = library.settingText("catalogDate." + connection.id);
    // The text "null" counts as no date, so the connection gets no entry.
    if (date && *date != "null") {
      catalog.endpointDates[connection.id] = library.decode<Date>(*date);
    }
    auto models = library.setting("catalog." + connection.id, std::vector<CatalogModel>{});
    for (CatalogModel& model : models) {
      const auto custom = ModelID::custom(model.id);
      // A model listed under one connection but whose identifier names another, or none, is left
      // out.
      if (custom && custom->connection == connection.id) {
        catalog.models.push_back(std::move(model));
      }
    }
  }
  return catalog;
}

} // namespace quorl
