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
// - A generation with nothing set is no generation; tool lists are stored sorted, unset when
//   empty (`changeGeneration`).
// - Nothing changes while the open chat is in the Trash, except a whole recipe, whose save is
//   skipped there.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Tools/MCPServer.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
struct Message;
struct OfferedTool;

// One "Use only" choice: a send of one model.
struct Narrowing {
  std::string id;
  std::string title;
  Recipe recipe;
  friend bool operator==(const Narrowing&, const Narrowing&) = default;
};

// The draft's tool choice as two sets: the enabled tools ("server/tool") and the remembered
// tools of servers switched off, which switching them on again restores.
struct ToolSelection {
  std::set<std::string> enabled;
  std::set<std::string> remembered;

  // Every other server off with its tools remembered (`only`); then this server on (its
  // remembered tools, else `initial`) or off (its tools remembered).
  void toggleServer(const std::string& server, const std::vector<std::string>& initial, bool only,
                    bool on);
  // The tool alone for its server, its others dropped (`only`); then on (into what a switched-off
  // server restores, else enabled) or off (out of both).
  void toggleTool(const std::string& tool, bool only, bool on);
  // Every tool of the server out of both sets.
  void clearServer(const std::string& server);

  friend bool operator==(const ToolSelection&, const ToolSelection&) = default;
};

class DraftRecipe {
 public:
  explicit DraftRecipe(Workspace& frame) : frame_(frame) {}

  void toggleWebSearch();
  // The reasoning effort; "" unsets it (each model's default).
  void setEffort(const std::string& effort);
  // Middle-out trimming on, or unset.
  void setTrim(bool on);
  // Applies an edit to the draft's tool selection, written back sorted, unset when empty.
  void editTools(const std::function<void(ToolSelection&)>& edit);
  void toggleServer(const MCPServer& server, bool only, bool on);
  void toggleTool(const OfferedTool& tool, bool only, bool on);
  void clearServerTools(const std::string& server);
  void clearTools();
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
  // The requests one send makes: "4 requests", "2 × 3 = 6 requests"; none under two.
  std::optional<std::string> requestSummary() const;
  static std::optional<std::string> requestSummary(const Recipe& recipe);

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
