/*
 * Edits the recipe of the window's draft and derives from it the choices and labels the window
 * shows. Changes of generation options follow one pattern: copy the draft, change the options,
 * drop them if nothing is set, then put the copy in place and save it. Tool choices are worked out
 * in a `ToolSelection`, two sets of ids of the form server/tool, which `editTools` loads from the
 * options and writes back. The const methods only read the draft, connections, registry and
 * reading position.
 */
#include "Quorl/Workspace/DraftRecipe.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <utility>

namespace quorl {

namespace {

// Saves the changed draft at once; a failed save is the notice, the change stays in memory.
void saveDraftRecipe(Workspace& frame, Draft next) {
  // Marks the draft as having a recipe chosen in it, whichever field was changed.
  next.recipeSelected = true;
  frame.setDraft(std::move(next));
  try {
    frame.draftSaving().saveDraft();
  } catch (const std::exception& e) {
    frame.showNotice(e.what());
  }
}

// The service a model goes to: its connection, or "" for the shared service.
std::string draftRecipeService(const std::string& model) {
  const auto custom = ModelID::custom(model);
  return custom ? custom->connection : std::string();
}

} // namespace

// Switches between true and unset; an explicit false counts as off and becomes true.
void DraftRecipe::toggleWebSearch() {
  if (frame_.isInTrash()) return;
  Draft next = frame_.draft().get();
  Generation options = next.recipe.generation.value_or(Generation{});
  if (options.web.value_or(false))
    options.web.reset();
  else
    options.web = true;
  // Options with nothing set are stored as none, so switching search on and off again leaves no
  // empty generation behind.
  next.recipe.generation =
      options.empty() ? std::nullopt : std::optional<Generation>(std::move(options));
  saveDraftRecipe(frame_, std::move(next));
}

namespace {

// Changes one field of the draft's generation and saves; nothing in the Trash.
template <class F> void changeGeneration(Workspace& frame, F&& change) {
  if (frame.isInTrash()) return;
  Draft next = frame.draft().get();
  Generation options = next.recipe.generation.value_or(Generation{});
  change(options);
  next.recipe.generation =
      options.empty() ? std::nullopt : std::optional<Generation>(std::move(options));
  saveDraftRecipe(frame, std::move(next));
}

// The slash must follow the server's id directly: "git" owns "git/log" but not "github/log". The
// length test comes first, so the index is within the string.
bool underServer(const std::string& tool, const std::string& server) {
  return tool.size() > server.size() && tool.starts_with(server) && tool[server.size()] == '/';
}

// The set gives the ids sorted and without duplicates. An empty set becomes unset, which lets the
// whole generation become empty.
std::optional<std::vector<std::string>> sortedOrUnset(const std::set<std::string>& ids) {
  if (ids.empty()) return std::nullopt;
  return std::vector<std::string>(ids.begin(), ids.end());
}

} // namespace

// Switching a server off moves its tools from `enabled` to `remembered`, and switching it on moves
// them back, so the user's choice survives. With `only`, the other servers are switched off the
// same way first. Example: with a/x and b/y enabled, choosing only a leaves a/x enabled and b/y
// remembered; switching b on later restores b/y, not b's initial tools.
void ToolSelection::toggleServer(const std::string& server, const std::vector<std::string>& initial,
                                 bool only, bool on) {
  if (only) {
    for (auto it = enabled.begin(); it != enabled.end();) {
      if (underServer(*it, server)) {
        ++it;
      } else {
        remembered.insert(*it);
        it = enabled.erase(it);
      }
    }
  }
  if (on) {
    // A server with an enabled tool is already on; going further could add tools the user had left
    // out.
    if (std::ranges::any_of(enabled,
                            [&](const std::string& id) { return underServer(id, server); }))
      return;
    std::vector<std::string> restored;
    for (auto it = remembered.begin(); it != remembered.end();) {
      if (underServer(*it, server)) {
        restored.push_back(*it);
        it = remembered.erase(it);
      } else {
        ++it;
      }
    }
    // The initial tools are used only when nothing was remembered for this server.
    if (restored.empty()) restored = initial;
    enabled.insert(restored.begin(), restored.end());
    return;
  }
  for (auto it = enabled.begin(); it != enabled.end();) {
    if (underServer(*it, server)) {
      remembered.insert(*it);
      it = enabled.erase(it);
    } else {
      ++it;
    }
  }
}

// Changes one tool without switching its server on or off. A tool chosen under a switched-off
// server goes to `remembered`, ready for when the server returns. Example: with a/x and a/y
// remembered, choosing only a/z leaves just a/z, still remembered.
void ToolSelection::toggleTool(const std::string& tool, bool only, bool on) {
  // The server is the part before the first slash; an id without one is taken whole.
  const std::string server = tool.substr(0, tool.find('/'));
  // Must be worked out before `clearServer`, which empties the very set it looks at.
  const bool switchedOff = std::ranges::any_of(
      remembered, [&](const std::string& id) { return underServer(id, server); });
  if (only) clearServer(server);
  if (on) {
    (switchedOff ? remembered : enabled).insert(tool);
  } else {
    // Erased from both sets, so it doesn't matter whether the server is on or off.
    enabled.erase(tool);
    remembered.erase(tool);
  }
}

// Forgets the server in both sets. Switching it on afterwards therefore starts from its initial
// tools.
void ToolSelection::clearServer(const std::string& server) {
  std::erase_if(enabled, [&](const std::string& id) { return underServer(id, server); });
  std::erase_if(remembered, [&](const std::string& id) { return underServer(id, server); });
}

void DraftRecipe::setEffort(const std::string& effort) {
  // An empty effort means no choice and is stored as unset, not as an empty string.
  changeGeneration(frame_, [&](Generation& options) {
    options.effort = effort.empty() ? std::nullopt : std::optional<std::string>(effort);
  });
}

void DraftRecipe::setTrim(bool on) {
  changeGeneration(
      frame_, [&](Generation& options) { options.trim = on ? std::optional(true) : std::nullopt; });
}

// Every change of single tools or servers comes through here. Both stored lists pass through the
// registry's `selectedToolIDs` before the edit, and both are written back after it, even if the
// edit touched only one.
void DraftRecipe::editTools(const std::function<void(ToolSelection&)>& edit) {
  MCPRegistry& registry = frame_.store().mcp();
  changeGeneration(frame_, [&](Generation& options) {
    ToolSelection selection{
        .enabled = registry.selectedToolIDs(options.toolIDs.value_or(std::vector<std::string>())),
        .remembered =
            registry.selectedToolIDs(options.disabledToolIDs.value_or(std::vector<std::string>()))};
    edit(selection);
    options.toolIDs = sortedOrUnset(selection.enabled);
    options.disabledToolIDs = sortedOrUnset(selection.remembered);
  });
}

void DraftRecipe::toggleServer(const MCPServer& server, bool only, bool on) {
  const std::vector<std::string> initial = server.initialToolIDs();
  editTools([&](ToolSelection& tools) { tools.toggleServer(server.id, initial, only, on); });
}

void DraftRecipe::toggleTool(const OfferedTool& tool, bool only, bool on) {
  const std::string id = tool.id();
  editTools([&](ToolSelection& tools) { tools.toggleTool(id, only, on); });
}

void DraftRecipe::clearServerTools(const std::string& server) {
  editTools([&](ToolSelection& tools) { tools.clearServer(server); });
}

// Drops both lists, so no server's earlier choice is remembered either.
void DraftRecipe::clearTools() {
  changeGeneration(frame_, [](Generation& options) {
    options.toolIDs.reset();
    options.disabledToolIDs.reset();
  });
}

// Replaces the recipe whole, generation included, so search, effort and tool choices also come
// from `recipe`.
void DraftRecipe::setDraftRecipe(Recipe recipe) {
  Draft next = frame_.draft().get();
  next.recipe = std::move(recipe);
  saveDraftRecipe(frame_, std::move(next));
}

// Servers come in the registry's order, not that of the tool ids, and each once: a/x and a/y both
// give a. Only enabled tools count, so a switched-off server is absent, as is an id whose server
// the registry doesn't list.
std::vector<MCPServer> DraftRecipe::activeServers() const {
  const std::optional<Generation>& options = frame_.draft().get().recipe.generation;
  std::set<std::string> ids;
  if (options && options->toolIDs) {
    for (const std::string& tool : *options->toolIDs) {
      if (tool.empty()) continue;
      ids.insert(tool.substr(0, tool.find('/')));
    }
  }
  std::vector<MCPServer> active;
  if (ids.empty()) return active;
  for (const MCPServer& server : frame_.store().mcp().servers()) {
    if (ids.contains(server.id)) active.push_back(server);
  }
  return active;
}

std::vector<std::string> DraftRecipe::activeServerNames() const {
  std::vector<std::string> names;
  for (const MCPServer& server : activeServers()) names.push_back(server.name);
  return names;
}

// With a cursor on a reply, that reply; with a cursor on another message, the reply to it on the
// path being read, or null if there is none. It doesn't fall back to a later reply then. Without a
// cursor, the last reply on the path.
const Message* DraftRecipe::replyInView() const {
  BranchNavigation& navigation = frame_.navigation();
  const Tree::Path path = navigation.readingNodes();
  if (const Message* cursor = navigation.cursorMessage()) {
    if (cursor->role == Role::assistant) return cursor;
    for (const Message* message : path) {
      if (message->role == Role::assistant && message->parent == cursor->id) return message;
    }
    return nullptr;
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if ((*it)->role == Role::assistant) return *it;
  }
  return nullptr;
}

// Offers ways to go on with one model. The first entry follows the reply in view; the others take
// the draft with one of its models each. With draft models A, B, C and a reply from B, the list is
// B as it ran, then A, then C.
std::vector<Narrowing> DraftRecipe::narrowings() const {
  const Recipe& draft = frame_.draft().get().recipe;
  const std::vector<ChatConnection>& connections = frame_.store().connections().get();
  Recipe base = draft;
  const Message* reply = replyInView();
  if (reply && !reply->model.empty()) {
    // Only models and instructions come from the reply's recipe; the rest, such as the generation
    // options, stays as the draft has it.
    const Recipe ran = frame_.tree().get().recipeForReply(*reply);
    base.models = ran.models;
    base.instructions = ran.instructions;
    base.customInstruction = ran.customInstruction;
  } else {
    // With no reply to follow, the draft's first model and first instruction stand in. The size
    // tests make sure `resize` only ever shortens.
    if (base.models.size() > 1) base.models.resize(1);
    if (base.instructions.size() > 1) base.instructions.resize(1);
  }
  std::vector<Narrowing> list;
  if (base.models.empty()) return list;
  const std::string first = base.models.front();
  std::string title = modelLabel(connections, first);
  const std::vector<Instruction> active = base.activeInstructions();
  // The instruction is named only when it differs from the draft's, since the model's label alone
  // would then hide the change.
  if (active != draft.activeInstructions())
    title += " · " + (active.empty() ? std::string("No instruction") : active.front().name);
  list.push_back({"reply:" + first, std::move(title), std::move(base)});
  if (draft.models.size() > 1) {
    for (const std::string& model : draft.models) {
      // The first entry already covers this model.
      if (model == first) continue;
      Recipe alone = draft;
      alone.models = {model};
      list.push_back({model, modelLabel(connections, model), std::move(alone)});
    }
  }
  return list;
}

std::string DraftRecipe::recipeSummary() const {
  const Recipe& recipe = frame_.draft().get().recipe;
  const std::size_t models = recipe.models.size();
  const std::size_t instructions = recipe.activeInstructions().size();
  std::string summary = models == 1 ? "1 model" : std::to_string(models) + " models";
  if (instructions == 0) return summary + ", no instruction";
  return summary + " · " +
         (instructions == 1 ? "1 instruction" : std::to_string(instructions) + " instructions");
}

std::optional<std::string> DraftRecipe::requestSummary() const {
  return requestSummary(frame_.draft().get().recipe);
}

// Says how many requests one send makes, and nothing for fewer than two. Two models with six
// combinations give "2 × 3 = 6 requests"; three models with three combinations give plain "3
// requests", as does one model with three.
std::optional<std::string> DraftRecipe::requestSummary(const Recipe& recipe) {
  const std::size_t combinations = recipe.combinations().size();
  const std::size_t models = recipe.models.size();
  if (combinations < 2) return std::nullopt;
  // At least two models are required here, which also keeps the division from a zero divisor.
  if (models >= 2 && models < combinations) {
    return std::to_string(models) + " × " + std::to_string(combinations / models) + " = " +
           std::to_string(combinations) + " requests";
  }
  return std::to_string(combinations) + " requests";
}

// Labels matter once there is more than the shared service to tell apart: a connection not
// removed, or a draft model that names a connection, even a removed one.
bool DraftRecipe::showsConnectionLabels() const {
  const std::vector<std::string>& models = frame_.draft().get().recipe.models;
  if (models.empty()) return false;
  const std::vector<ChatConnection>& connections = frame_.store().connections().get();
  if (std::any_of(connections.begin(), connections.end(),
                  [](const ChatConnection& c) { return !c.removed.value_or(false); })) {
    return true;
  }
  return std::any_of(models.begin(), models.end(),
                     [](const std::string& id) { return ModelID::custom(id).has_value(); });
}

std::optional<std::string>
DraftRecipe::connectionLabel(const std::string& model,
                             const std::optional<std::string>& after) const {
  return connectionLabel(model, after, showsConnectionLabels(), frame_.store().connections().get());
}

// Labels a model only where its service differs from that of `after`, so a run of models from one
// service gets a single label at its head. Without `after` the model is labelled whenever labels
// are shown.
std::optional<std::string>
DraftRecipe::connectionLabel(const std::string& model, const std::optional<std::string>& after,
                             bool shown, const std::vector<ChatConnection>& connections) {
  if (!shown) return std::nullopt;
  const std::string service = draftRecipeService(model);
  if (after && draftRecipeService(*after) == service) return std::nullopt;
  if (service.empty()) return "OpenRouter";
  // A connection that yields no display name still gets a label, so its models don't seem to
  // belong to the service above.
  return displayName(connections, service).value_or("Unavailable connection");
}

std::vector<std::string> DraftRecipe::groupedDraftModels() const {
  return grouped(frame_.draft().get().recipe.models);
}

// Brings the models of each service together without sorting: services keep the order of their
// first model, and models their order within the service. With A and C on the shared service and B
// on a connection, A, B, C becomes A, C, B.
std::vector<std::string> DraftRecipe::grouped(const std::vector<std::string>& models) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> groups;
  for (const std::string& model : models) {
    const std::string service = draftRecipeService(model);
    auto [group, added] = groups.try_emplace(service);
    // The map is ordered by key, so the order of first appearance has to be kept separately.
    if (added) order.push_back(service);
    group->second.push_back(model);
  }
  std::vector<std::string> result;
  for (const std::string& service : order) {
    const std::vector<std::string>& group = groups[service];
    result.insert(result.end(), group.begin(), group.end());
  }
  return result;
}

} // namespace quorl
