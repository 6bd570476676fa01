#pragma once

// The model catalogue as a window uses it: looked up by model id, and kept current from every
// source (OpenRouter and each custom connection) into the store's one shared list.
//
// Invariants kept here:
// - At most one OpenRouter refresh runs (`WorkspaceStore::catalogRefresh`) and at most one load
//   per source (`CatalogDiscovery`); asking again joins the running one.
// - A fetched list replaces exactly its own source's entries, in place (`mergedCatalog`); a
//   failed or cancelled fetch leaves the catalogue in memory and in the library as it was.
// - A refresh of a connection that was edited, removed or deleted meanwhile is refused with a
//   cancellation before anything is fetched; cancellations are never shown.
// - An open models drawer keeps its highlight on the same model across a merge.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;
class CatalogLoad;

class CatalogLookup {
 public:
  CatalogLookup(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // The catalogue entry of a model; a custom endpoint's model gets one named after it.
  std::optional<CatalogModel> catalogModel(std::string_view id) const;

  // Fetches the sources again: with `staleOnly`, only those due (the models drawer opening or
  // switching to the whole catalogue) and quietly; without, every source, failures announced.
  void refreshCatalogIfNeeded(bool staleOnly);
  // Starts the OpenRouter catalogue refresh unless one runs; `quiet` keeps failures silent.
  void refreshCatalog(bool quiet);
  // Starts (or joins) the fetch of one source: a connection, or OpenRouter for none. Throws a
  // cancellation when the connection is removed or no longer among the store's as given.
  std::shared_ptr<CatalogLoad> refreshCatalog(const std::optional<ChatConnection>& connection);
  // Fetches a connection's list and reports its failure (the connection settings after a save).
  void startCatalogRefresh(const ChatConnection& connection, bool announce);
  // Waits for the load and shows its failure: announced ones as "Name: error"; never a
  // cancellation.
  void awaitCatalogRefresh(const std::shared_ptr<CatalogLoad>& load, bool announce,
                           const ChatConnection& connection);
  // Stops the catalogue refresh and every load, and forgets the endpoint errors.
  void cancelCatalogRefresh();
  // Puts a source's fetched models into the shared catalogue (none: OpenRouter), keeping every
  // open models drawer's highlight on its model.
  void mergeCatalog(std::vector<CatalogModel> models, const std::optional<std::string>& connection);

  // The catalogue with the source's entries replaced by `fetched`, in place: where its first old
  // entry stood, else at the end for a connection and the start for OpenRouter.
  static std::vector<CatalogModel> mergedCatalog(const std::vector<CatalogModel>& current,
                                                 const std::vector<CatalogModel>& fetched,
                                                 const std::optional<std::string>& connection);

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
