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

void DraftRecipe::toggleWebSearch() {
  if (frame_.isInTrash()) return;
  Draft next = frame_.draft().get();
  Generation options = next.recipe.generation.value_or(Generation{});
  if (options.web.value_or(false))
    options.web.reset();
  else
    options.web = true;
  next.recipe.generation =
      options.empty() ? std::nullopt : std::optional<Generation>(std::move(options));
  saveDraftRecipe(frame_, std::move(next));
}

void DraftRecipe::setDraftRecipe(Recipe recipe) {
  Draft next = frame_.draft().get();
  next.recipe = std::move(recipe);
  saveDraftRecipe(frame_, std::move(next));
}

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

std::vector<Narrowing> DraftRecipe::narrowings() const {
  const Recipe& draft = frame_.draft().get().recipe;
  const std::vector<ChatConnection>& connections = frame_.store().connections().get();
  Recipe base = draft;
  const Message* reply = replyInView();
  if (reply && !reply->model.empty()) {
    const Recipe ran = frame_.tree().get().recipeForReply(*reply);
    base.models = ran.models;
    base.instructions = ran.instructions;
    base.customInstruction = ran.customInstruction;
  } else {
    if (base.models.size() > 1) base.models.resize(1);
    if (base.instructions.size() > 1) base.instructions.resize(1);
  }
  std::vector<Narrowing> list;
  if (base.models.empty()) return list;
  const std::string first = base.models.front();
  std::string title = modelLabel(connections, first);
  const std::vector<Instruction> active = base.activeInstructions();
  if (active != draft.activeInstructions())
    title += " · " + (active.empty() ? std::string("No instruction") : active.front().name);
  list.push_back({"reply:" + first, std::move(title), std::move(base)});
  if (draft.models.size() > 1) {
    for (const std::string& model : draft.models) {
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

std::optional<std::string>
DraftRecipe::connectionLabel(const std::string& model, const std::optional<std::string>& after,
                             bool shown, const std::vector<ChatConnection>& connections) {
  if (!shown) return std::nullopt;
  const std::string service = draftRecipeService(model);
  if (after && draftRecipeService(*after) == service) return std::nullopt;
  if (service.empty()) return "OpenRouter";
  return displayName(connections, service).value_or("Unavailable connection");
}

std::vector<std::string> DraftRecipe::groupedDraftModels() const {
  return grouped(frame_.draft().get().recipe.models);
}

std::vector<std::string> DraftRecipe::grouped(const std::vector<std::string>& models) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> groups;
  for (const std::string& model : models) {
    const std::string service = draftRecipeService(model);
    auto [group, added] = groups.try_emplace(service);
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
