#pragma once

// The rows of every drawer kind, built from the draft, the picker and the shared store each time
// they are asked for; only the models list is remembered between calls (`ModelRows`), since it is
// the one built from the whole catalogue. `Drawers::choices` is the entry every view and action
// uses; a view draws the rows in the order given and reads nothing else from here.
//
// Invariants kept here:
// - No drawer, the instruction editor and the rename drawer have no rows.
// - The models list is rebuilt only when one of its seven inputs changed.

#include "Quorl/Workspace/ChoiceRow.hpp"
#include "Quorl/Workspace/ModelChoices.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;
struct SearchRow;

// The last models list built: its inputs and its rows.
using ModelRows = std::optional<std::pair<ModelChoices, std::vector<ChoiceRow>>>;

class DrawerRows {
 public:
  DrawerRows(Workspace& frame, WorkspaceStore& store, ModelRows& models)
      : frame_(frame), store_(store), models_(models) {}

  // The open drawer's rows in display order.
  std::vector<ChoiceRow> rows() const;

  // The drawer's text filter: the row's title and detail contain the query ignoring case, or the
  // query's characters occur in order in the title. Order is kept; an empty query keeps all.
  static std::vector<ChoiceRow> filtered(std::vector<ChoiceRow> rows, const std::string& query);
  // Rows whose id is in `lead` first, each group in its order.
  static std::vector<ChoiceRow> leadFirst(std::vector<ChoiceRow> rows,
                                          const std::vector<std::string>& lead);

  std::vector<ChoiceRow> modelRows() const;
  std::vector<ChoiceRow> instructionRows() const;
  std::vector<ChoiceRow> effortRows() const;
  std::vector<ChoiceRow> serverRows() const;
  std::vector<ChoiceRow> toolRows(const std::string& server) const;
  std::vector<ChoiceRow> tagRows(const std::vector<std::string>& chats) const;
  std::vector<ChoiceRow> chatRows() const;

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
  ModelRows& models_;
};

} // namespace quorl
