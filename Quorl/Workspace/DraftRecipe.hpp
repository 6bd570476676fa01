#pragma once

// What the next send will run, as the mode line and the inspector read and change it: web search,
// the whole recipe, the servers whose tools it enables, the "Use only" narrowings, the summary,
// and which service each model goes to. Holds no state of its own: every value is read from the
// frame's draft, tree and the store when asked, so a `DraftRecipe` is made where it is used.
//
// Invariants kept here:
// - A change sets `Draft::recipeSelected` and saves the draft at once; a failed save becomes the
//   notice and the changed draft stays (`change`).
// - Web search is never stored as false: a toggle unsets it or sets it true.
// - Nothing changes while the open chat is in the Trash, except a whole recipe, whose save is
//   skipped there.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Tools/MCPServer.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
struct Message;

// One "Use only" choice: a send of one model.
struct Narrowing {
  std::string id;
  std::string title;
  Recipe recipe;
  friend bool operator==(const Narrowing&, const Narrowing&) = default;
};

class DraftRecipe {
 public:
  explicit DraftRecipe(Workspace& frame) : frame_(frame) {}

  void toggleWebSearch();
  void setDraftRecipe(Recipe recipe);

  // The registry's servers, in its order, that the draft's selected tools belong to.
  std::vector<MCPServer> activeServers() const;
  std::vector<std::string> activeServerNames() const;
  // The reply the cursor is on (or the first reply to the prompt it is on); without a cursor the
  // reading path's last reply.
  const Message* replyInView() const;
  std::vector<Narrowing> narrowings() const;
  // "2 models · 3 instructions", "1 model, no instruction".
  std::string recipeSummary() const;

  // Whether the models carry the name of the service they go to: some custom connection exists,
  // or a model of the draft belongs to one.
  bool showsConnectionLabels() const;
  // The label heading `model` when it goes to another service than `after`.
  std::optional<std::string> connectionLabel(const std::string& model,
                                             const std::optional<std::string>& after) const;
  // The draft's models with those of one service together, services in order of first appearance.
  std::vector<std::string> groupedDraftModels() const;

  // The two above over given models and connections.
  static std::vector<std::string> grouped(const std::vector<std::string>& models);
  static std::optional<std::string> connectionLabel(const std::string& model,
                                                    const std::optional<std::string>& after,
                                                    bool shown,
                                                    const std::vector<ChatConnection>& connections);

 private:
  Workspace& frame_;
};

} // namespace quorl
