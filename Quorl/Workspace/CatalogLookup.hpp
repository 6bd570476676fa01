#pragma once

// The model catalogue as a window uses it: looked up by model id, and refreshed from OpenRouter.

#include "QuorlCore/Providers/CatalogModel.hpp"

#include <optional>
#include <string_view>

namespace quorl {

class Workspace;
class WorkspaceStore;

class CatalogLookup {
 public:
  CatalogLookup(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // The catalogue entry of a model; a custom endpoint's model gets one named after it.
  std::optional<CatalogModel> catalogModel(std::string_view id) const;
  // Starts the OpenRouter catalogue refresh unless one runs; `quiet` keeps failures silent.
  void refreshCatalog(bool quiet);
  // Stops the catalogue refresh and every load, and forgets the endpoint errors.
  void cancelCatalogRefresh();

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
