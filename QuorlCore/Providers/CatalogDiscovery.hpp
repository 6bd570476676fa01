#pragma once

// The model catalogues of the chat services: which service a catalogue belongs to, the loads that
// fetch fresh ones and store them in the library, and the stored ones as the library holds them.
//
// Invariants kept here (CatalogDiscovery.cpp):
// - A source has at most one load; asking again while it runs returns the running load and drops
//   the new callbacks.
// - A source is fetched again only once its interval (900 s for OpenRouter, 30 s for an endpoint)
//   has passed since its last success or failure, whichever is later, and never while it loads.
// - A fetched catalogue is stored (catalogue, date, and for OpenRouter "catalogDraws") in one
//   transaction before anyone is handed it; a load cancelled before its fetch returns writes
//   nothing and calls no callback.
// - Only `cancel` takes a load out of `loads` early; a load ending any other way removes only its
//   own entry.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Providers/Transport.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <compare>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// The service a catalogue belongs to: OpenRouter, or the custom connection of an identifier.
struct CatalogSource {
  std::optional<std::string> endpoint;

  static CatalogSource openRouter() { return {}; }
  static CatalogSource connection(std::string id) { return {std::move(id)}; }

  // Appended to the settings keys: "" for OpenRouter, "." + identifier for a connection.
  std::string suffix() const { return endpoint ? "." + *endpoint : std::string(); }
  // How long, in seconds, a catalogue (or a failure) counts as fresh.
  double interval() const { return endpoint ? 30 : 900; }

  friend bool operator==(const CatalogSource&, const CatalogSource&) = default;
  friend auto operator<=>(const CatalogSource&, const CatalogSource&) = default;
};

// One running or finished load of a source's catalogue.
class CatalogLoad {
 public:
  // Cancels the fetch and ends the load as cancelled. The source stays busy: only
  // `CatalogDiscovery::cancel` frees it.
  void cancel();
  bool isCancelled() const { return token_.isCancelled(); }
  bool isFinished() const { return finished_.has_value(); }
  // The outcome once finished: a success, or the failure (a cancelled load fails as cancelled).
  const std::optional<Result<void>>& outcome() const { return finished_; }
  // Runs `then` once the load has ended, on the main queue (at once when it already has).
  void whenFinished(std::function<void(const Result<void>&)> then);

 private:
  friend class CatalogDiscovery;
  void finish(Result<void> outcome);

  CancellationToken token_;
  std::optional<Result<void>> finished_;
  std::vector<std::function<void(const Result<void>&)>> waiting_;
};

// The tracker of catalogue loads. Lives on the main queue.
class CatalogDiscovery {
 public:
  using Catalog = std::vector<CatalogModel>;
  // Fetches the catalogue, as `Transport::catalog` does.
  using Fetch = std::function<void(CancellationToken, Transport::Done<Catalog>)>;
  using Failed = std::function<void(std::exception_ptr)>;
  // Handed the stored catalogue and its date; may throw, which ends the load with that failure.
  using Received = std::function<void(const Catalog&, Date)>;

  // `clock` gives the dates stored and remembered.
  explicit CatalogDiscovery(Scheduler& scheduler, std::function<Date()> clock = &Date::now);
  ~CatalogDiscovery();
  CatalogDiscovery(const CatalogDiscovery&) = delete;
  CatalogDiscovery& operator=(const CatalogDiscovery&) = delete;

  const std::map<CatalogSource, std::shared_ptr<CatalogLoad>>& loads() const { return loads_; }

  // Whether the source is due for a fetch, given when its stored catalogue was fetched.
  [[nodiscard]] bool needsRefresh(const CatalogSource& source, std::optional<Date> lastSuccess,
                                  Date now) const;
  // Starts a load of the source (or returns the one running). The fetch starts from the main
  // queue; `library` must outlive the load.
  std::shared_ptr<CatalogLoad> request(const CatalogSource& source, Library& library, Fetch fetch,
                                       Failed failed, Received received);
  // Stops the source's load and forgets its last failure.
  void cancel(const CatalogSource& source);
  // Stops every load and forgets every failure.
  void cancel();

  // Fires on every change of `loads` or of the remembered failures.
  Signal<> changed;

 private:
  void run(const CatalogSource& source, std::shared_ptr<CatalogLoad> load, Library& library,
           Fetch fetch, Failed failed, Received received);
  void ended(const CatalogSource& source, const std::shared_ptr<CatalogLoad>& load,
             Result<void> outcome);

  Scheduler& scheduler_;
  std::function<Date()> clock_;
  std::map<CatalogSource, std::shared_ptr<CatalogLoad>> loads_;
  std::map<CatalogSource, Date> failures_;
  // Lets work posted to the main queue find out that the tracker is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The catalogues and their dates as the library holds them.
struct StoredCatalog {
  // The library's connections (`ConnectionSettings::modelConnections`), removed ones too.
  std::vector<ChatConnection> connections;
  // The OpenRouter catalogue, then each live connection's own models, in connection order.
  std::vector<CatalogModel> models;
  // When each connection's catalogue was stored; none for a connection never fetched.
  std::map<std::string, Date> endpointDates;

  // Throws the first failing read, a stored value that no longer decodes included.
  static StoredCatalog read(Library& library);

  friend bool operator==(const StoredCatalog&, const StoredCatalog&) = default;
};

} // namespace quorl
