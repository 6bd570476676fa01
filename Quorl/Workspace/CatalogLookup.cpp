// The model catalogue as a window uses it: looked up by model id, and refreshed from OpenRouter.

#include "Quorl/Workspace/CatalogLookup.hpp"

#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "QuorlCore/Providers/CustomEndpoint.hpp"

#include <algorithm>

#include <utility>

namespace quorl {
// Looks models up in the store's shared list and refreshes that list source by source.
// refreshCatalogIfNeeded chooses the sources, refreshCatalog hands each fetch to the store's
// discovery, and a successful one comes back through mergeCatalog before its date is recorded.
// Failures travel separately, through the load's whenFinished, where they become notices or stay
// silent. The callbacks hold the window and the store weakly and check them on arrival, since
// either may be gone by then.
std::optional<CatalogModel> CatalogLookup::catalogModel(std::string_view id) const {
  for (const CatalogModel& model : store_.catalog().get()) {
    if (model.id == id) return model;
  }
  // An id in the custom form needs no listed entry: its model part becomes the name, so such a
  // model can be shown before its endpoint's list has arrived.
  if (const auto custom = ModelID::custom(id)) {
    CatalogModel entry;
    entry.id = std::string(id);
    entry.name = custom->model;
    return entry;
  }
  return std::nullopt;
}

// With o for OpenRouter and c for one connection, merging c3 into o1, c1, c2, o2 gives o1, c3, o2.
// An empty fetched list removes the source's entries.
std::vector<CatalogModel>
CatalogLookup::mergedCatalog(const std::vector<CatalogModel>& current,
                             const std::vector<CatalogModel>& fetched,
                             const std::optional<std::string>& connection) {
  // Without a connection, the source owns each entry whose id is not custom; with one, only the
  // custom ids naming that connection.
  const auto belongs = [&](const CatalogModel& model) {
    const auto custom = ModelID::custom(model.id);
    return connection ? custom && custom->connection == *connection : !custom;
  };
  std::vector<CatalogModel> merged;
  merged.reserve(current.size() + fetched.size());
  bool inserted = false;
  for (const CatalogModel& model : current) {
    if (!belongs(model)) {
      merged.push_back(model);
    } else if (!inserted) {
      // The whole new list goes in at the first old entry; the source's later old entries are
      // simply not copied.
      merged.insert(merged.end(), fetched.begin(), fetched.end());
      inserted = true;
    }
  }
  if (!inserted) {
    merged.insert(connection ? merged.end() : merged.begin(), fetched.begin(), fetched.end());
  }
  return merged;
}

void CatalogLookup::mergeCatalog(std::vector<CatalogModel> models,
                                 const std::optional<std::string>& connection) {
  std::vector<CatalogModel> merged = mergedCatalog(store_.catalog().get(), models, connection);
  // An unchanged list is not set again, so open drawers are left undisturbed.
  if (merged == store_.catalog().get()) return;
  // The model under each open models drawer's highlight, to find again in the new rows.
  std::vector<std::pair<std::shared_ptr<Workspace>, std::optional<std::string>>> drawers;
  // The ids must be read before setCatalog: afterwards the same row number may stand for another
  // model.
  for (const auto& window : store_.liveSessions()) {
    const auto& open = window->drawer().get();
    if (!open || open->kind != Drawer::Kind::models) continue;
    const std::vector<ChoiceRow> rows = window->drawers().choices();
    const int row = window->picker().row().get();
    std::optional<std::string> id;
    // The row can lie outside the list, for example when it is empty; then there is no id to
    // follow.
    if (row >= 0 && static_cast<std::size_t>(row) < rows.size())
      id = rows[static_cast<std::size_t>(row)].id;
    drawers.emplace_back(window, std::move(id));
  }
  store_.setCatalog(std::move(merged));
  for (const auto& [window, id] : drawers) {
    const std::vector<ChoiceRow> rows = window->drawers().choices();
    const auto found = id ? std::ranges::find(rows, *id, &ChoiceRow::id) : rows.end();
    int next = window->picker().row().get();
    if (found != rows.end()) {
      next = static_cast<int>(found - rows.begin());
    } else {
      // If the model has gone, the row number is kept but held inside the list: row 7 of 3
      // remaining rows becomes 2, and an empty list gives 0.
      next = std::min(next, std::max(0, static_cast<int>(rows.size()) - 1));
    }
    window->picker().setRow(next);
  }
}

// Runs two fetches in turn under one refresh object: the catalogue, then the transcribers. The
// object sits in the store until the end, and its presence turns further calls away.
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
  // The empty optional selects the overload that fetches OpenRouter, not this one, which takes a
  // bool.
  const auto load = refreshCatalog(std::optional<ChatConnection>());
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
          // The library is written first; if that throws, the list in memory stays as it was and
          // the error ends the refresh.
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

namespace catalog_lookup_detail {

// An exception_ptr can only be inspected by rethrowing it. It must hold an exception, so callers
// check that the outcome failed first.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HTTPError& e) {
    return e.isCancellation();
  } catch (...) {
    return false;
  }
}

} // namespace catalog_lookup_detail

std::shared_ptr<CatalogLoad>
CatalogLookup::refreshCatalog(const std::optional<ChatConnection>& connection) {
  WorkspaceStore& store = store_;
  if (!connection) {
    Transport& transport = store.transport();
    std::weak_ptr<Workspace> weak = frame_.weak_from_this();
    // No failure handler is given here; a failure reaches the caller through the returned load.
    return store.discovery().request(
        CatalogSource::openRouter(), store.library(),
        [&transport](CancellationToken cancel, Transport::Done<std::vector<CatalogModel>> done) {
          transport.catalog(std::move(cancel), std::move(done));
        },
        {},
        [weak](const std::vector<CatalogModel>& models, Date date) {
          auto self = weak.lock();
          if (!self) return;
          self->catalog().mergeCatalog(models, std::nullopt);
          self->store_->setCatalogDate(date);
        });
  }
  const auto& known = store.connections().get();
  // The whole definition is compared, not just the id, so a connection edited since the caller
  // copied it is refused too. The throw happens at once, before a load exists.
  if (connection->removed.value_or(false) || std::ranges::find(known, *connection) == known.end()) {
    throw HTTPError(HTTPError::Kind::cancelled,
                    "The connection changed before its model list was fetched.");
  }
  const std::string id = connection->id;
  std::weak_ptr<WorkspaceStore> shared = store.weak_from_this();
  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  return store.discovery().request(
      CatalogSource::connection(id), store.library(),
      [shared, weak, definition = *connection](CancellationToken cancel,
                                               Transport::Done<std::vector<CatalogModel>> done) {
        const auto owner = shared.lock();
        if (!owner) return;
        std::shared_ptr<Transport> endpoint;
        try {
          // Reading the key can fail; that is the fetch's failure.
          endpoint = owner->endpoint(definition);
        } catch (...) {
          done(Result<std::vector<CatalogModel>>::failure(std::current_exception()));
          return;
        }
        // The endpoint lives until its answer has been handed on.
        endpoint->catalog(std::move(cancel), [endpoint, done, weak, name = definition.name](
                                                 Result<std::vector<CatalogModel>> r) {
          // Read before the result is moved into done, after which it can't be relied on.
          const bool fetched = r.ok();
          done(std::move(r));
          const auto* custom = dynamic_cast<const CustomEndpoint*>(endpoint.get());
          // A transport of another type counts as having refused nothing. Three refused entries
          // read as "Name listed 3 models that can’t be read; they are left out."
          const std::size_t refused = custom ? custom->refusedEntries() : 0;
          const auto window = weak.lock();
          if (!fetched || refused == 0 || !window) return;
          // What was left out is said; what could be read is listed.
          const std::string sentence =
              name + " listed " +
              (refused == 1 ? std::string("a model") : std::to_string(refused) + " models") +
              " that can’t be read; " + (refused == 1 ? "it is" : "they are") + " left out.";
          window->showNotice(sentence);
        });
      },
      [shared, id](std::exception_ptr error) {
        const auto owner = shared.lock();
        if (!owner) return;
        // The map is copied, changed and set as a whole; the errors of other connections are
        // carried over.
        std::map<std::string, std::string> errors = owner->endpointErrors().get();
        errors[id] = errorText(error);
        owner->setEndpointErrors(std::move(errors));
      },
      [weak, id](const std::vector<CatalogModel>& models, Date date) {
        auto self = weak.lock();
        if (!self) return;
        self->catalog().mergeCatalog(models, id);
        WorkspaceStore& owner = *self->store_;
        std::map<std::string, Date> dates = owner.endpointDates().get();
        dates[id] = date;
        owner.setEndpointDates(std::move(dates));
        std::map<std::string, std::string> errors = owner.endpointErrors().get();
        // A successful fetch withdraws the connection's earlier error; the map is set again only
        // if there was one.
        if (errors.erase(id) > 0) owner.setEndpointErrors(std::move(errors));
      });
}

// A refusal thrown before the load starts is dropped without a notice, even when announce is set.
void CatalogLookup::startCatalogRefresh(const ChatConnection& connection, bool announce) {
  std::shared_ptr<CatalogLoad> load;
  try {
    load = refreshCatalog(std::optional<ChatConnection>(connection));
  } catch (const std::exception&) {
    return;
  }
  awaitCatalogRefresh(load, announce, connection);
}

void CatalogLookup::awaitCatalogRefresh(const std::shared_ptr<CatalogLoad>& load, bool announce,
                                        const ChatConnection& connection) {
  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  load->whenFinished([weak, announce, connection](const Result<void>& outcome) {
    // The order matters: the error is examined only once the outcome is known to be a failure.
    if (outcome.ok() || !announce || catalog_lookup_detail::isCancellation(outcome.error())) return;
    const auto self = weak.lock();
    if (!self) return;
    // The name is looked up when the load ends, so a rename in the meantime shows; if no name is
    // found, the one given at the start is used.
    const std::string name =
        displayName(self->store_->connections().get(), connection.id).value_or(connection.name);
    self->showNotice(name + ": " + errorText(outcome.error()));
  });
}

void CatalogLookup::refreshCatalogIfNeeded(bool staleOnly) {
  WorkspaceStore& store = store_;
  const Date now = Date::now();
  CatalogDiscovery& discovery = store.discovery();
  const std::vector<ChatConnection> connections = store.connections().get();
  for (const ChatConnection& connection : connections) {
    if (connection.removed.value_or(false)) continue;
    const CatalogSource source = CatalogSource::connection(connection.id);
    // A source already loading is passed over, so no second notice is attached to its load.
    if (discovery.loads().contains(source)) continue;
    if (staleOnly) {
      const auto& dates = store.endpointDates().get();
      const auto last = dates.find(connection.id);
      // A connection with no recorded date is passed as having none, and discovery decides whether
      // it is due.
      if (!discovery.needsRefresh(
              source, last == dates.end() ? std::nullopt : std::optional(last->second), now))
        continue;
    }
    std::shared_ptr<CatalogLoad> load;
    try {
      // A refusal skips this connection only; the rest of the loop and the OpenRouter refresh
      // still run.
      load = refreshCatalog(std::optional<ChatConnection>(connection));
    } catch (const std::exception&) {
      continue;
    }
    awaitCatalogRefresh(load, !staleOnly, connection);
  }
  if (store.catalogRefresh().get()) return;
  if (staleOnly) {
    if (!discovery.needsRefresh(CatalogSource::openRouter(), store.catalogDate().get(), now))
      return;
    const bool hasConnections = std::ranges::any_of(
        connections, [](const ChatConnection& c) { return !c.removed.value_or(false); });
    // On a stale check, a transport that isn't ready is skipped if the reader has a connection in
    // use. With none, the refresh still goes ahead, quietly.
    if (!store.transport().ready() && hasConnections) return;
  }
  refreshCatalog(staleOnly);
}

// Cancelling the token comes first: callbacks that arrive while the loads are being stopped see it
// and return without a notice or touching the slot.
void CatalogLookup::cancelCatalogRefresh() {
  WorkspaceStore& store = store_;
  if (const auto& running = store.catalogRefresh().get()) running->cancel.cancel();
  store.setCatalogRefresh(nullptr);
  store.discovery().cancel();
  store.setEndpointErrors({});
}

} // namespace quorl
