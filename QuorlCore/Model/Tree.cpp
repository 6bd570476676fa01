/*
 * Holds a chat's messages in one vector and refers to them by position, from the child lists and
 * from two indexes that read their keys back out of the messages. append fills all of these
 * together, and update replaces a message in its slot without touching them. Lookups turn an id
 * into a position, and the paths combine a climb through parents with a descent through child
 * lists. Each change also renews the revision stamps it affects. The recipe functions work only
 * from the stored messages and change nothing.
 */
#include "QuorlCore/Model/Tree.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace quorl {

namespace {

// Children keeps a pointer to its list, so a parent without children needs an empty list that
// outlives the call.
const std::vector<std::uint32_t> noChildren;

// Text is not compared, so an update that only adds text leaves the cost stamp as it was.
bool costFieldsDiffer(const Message& a, const Message& b) {
  return a.state != b.state || a.model != b.model || a.role != b.role ||
         a.info.usage != b.info.usage || a.info.roundUsage != b.info.roundUsage ||
         a.info.remoteID != b.info.remoteID || a.info.toolRounds != b.info.toolRounds;
}

} // namespace

// lists_ starts with one entry because index 0 is the top-level list, which append and path use
// without a check. A tree built without messages keeps these first stamps, as append returns
// early.
Tree::Tree(std::vector<Message> messages)
    : lists_(1), revision_(newID()), nonLeafRevision_(newID()), costRevision_(newID()) {
  append(std::move(messages));
}

void Tree::append(std::vector<Message> messages) {
  if (messages.empty()) return;
  std::size_t first = nodes_.size();
  if (nodes_.empty()) {
    nodes_ = std::move(messages);
  } else {
    nodes_.reserve(first + messages.size());
    std::move(messages.begin(), messages.end(), std::back_inserter(nodes_));
  }
  // The indexes hold only numbers and get the keys through these functions, so all new messages
  // must be in nodes_ before the first is indexed.
  const auto idAt = [this](std::uint32_t at) { return this->idAt(at); };
  const auto parentOfList = [this](std::uint32_t list) { return this->parentOfList(list); };
  positions_.reserve(nodes_.size(), idAt);
  for (std::size_t position = first; position < nodes_.size(); ++position) {
    const Message& message = nodes_[position];
    const auto at = static_cast<std::uint32_t>(position);
    std::uint32_t list = topLevel;
    if (message.parent) {
      // A new list's key is read back from its first child, pushed before any later lookup.
      const auto [kept, inserted] = listOfParent_.insert(
          *message.parent, static_cast<std::uint32_t>(lists_.size()), parentOfList);
      // The new list's number was taken from lists_.size() before this line, so the list must be
      // added right here for the number to fit.
      if (inserted) lists_.emplace_back();
      list = kept;
    }
    lists_[list].push_back(at);
    positions_.insert(message.id, at, idAt);
  }
  // An append can change every view, so all three stamps take the same new value. No single
  // message was updated, so lastUpdatedID_ is cleared.
  revision_ = newID();
  nonLeafRevision_ = revision_;
  costRevision_ = revision_;
  lastUpdatedID_.reset();
}

void Tree::update(const Message& message) {
  auto where = position(message.id);
  if (!where) return;
  Message& stored = nodes_[*where];
  if (stored.parent != message.parent) return;
  // Compared before the assignment, which overwrites the old values.
  bool costChanged = costFieldsDiffer(stored, message);
  // Id and parent are the same as before, so the position, the child lists and both indexes stay
  // valid.
  stored = message;
  revision_ = newID();
  lastUpdatedID_ = message.id;
  // A streaming reply is usually a leaf, and its updates leave nonLeafRevision_ alone; only a
  // message with children renews it.
  if (childPositions(message.id)) nonLeafRevision_ = revision_;
  if (costChanged) costRevision_ = revision_;
}

std::optional<std::size_t> Tree::position(std::string_view id) const {
  return positions_.find(id, [this](std::uint32_t at) { return idAt(at); });
}

const Message* Tree::find(std::string_view id) const {
  auto where = position(id);
  return where ? &nodes_[*where] : nullptr;
}

const std::vector<std::uint32_t>* Tree::childPositions(std::string_view parent) const {
  const auto list =
      listOfParent_.find(parent, [this](std::uint32_t at) { return parentOfList(at); });
  return list ? &lists_[*list] : nullptr;
}

// No parent means the top level, while an id that is unknown or has no children gives an empty
// range.
Tree::Children Tree::children(std::optional<std::string_view> parent) const {
  if (!parent) return Children(this, &lists_[topLevel]);
  const auto* positions = childPositions(*parent);
  return Children(this, positions ? positions : &noChildren);
}

// Collects from the message upwards and then reverses the whole path, so the path must be empty on
// entry. For c under b under a it gathers c, b, a and leaves a, b, c.
void Tree::climb(std::optional<std::size_t> from, std::vector<bool>& seen, Path& path) const {
  // Trees arrive from other devices and backups; a parent cycle must end the walk.
  while (from && !seen[*from]) {
    seen[*from] = true;
    const Message& message = nodes_[*from];
    path.push_back(&message);
    from = message.parent ? position(*message.parent) : std::nullopt;
  }
  std::reverse(path.begin(), path.end());
}

Tree::Path Tree::ancestors(std::optional<std::string_view> id) const {
  Path path;
  auto from = id ? position(*id) : std::nullopt;
  if (!from) return path;
  std::vector<bool> seen(size());
  climb(from, seen, path);
  return path;
}

Tree::Path Tree::path(std::optional<std::string_view> through,
                      const RememberedChoices& remembered) const {
  Path path;
  // Shared by the climb and the descent, so the way down also stops at a message the climb has
  // already visited.
  std::vector<bool> seen(size());
  // An unknown id leaves the path empty, and the descent then starts at the top level.
  if (through) climb(position(*through), seen, path);
  while (true) {
    std::optional<std::string_view> parent;
    if (!path.empty()) parent = path.back()->id;
    const auto* positions = parent ? childPositions(*parent) : &lists_[topLevel];
    if (!positions || positions->empty()) break;
    std::size_t chosen = positions->front();
    auto choice = parent ? remembered.find(*parent) : remembered.find("root");
    // A remembered id may be gone or belong elsewhere, so it counts only if its message has this
    // very parent; otherwise the first child stays chosen. With top-level messages a and b, "root"
    // remembered as b picks b.
    if (choice != remembered.end()) {
      auto candidate = position(choice->second);
      if (candidate && nodes_[*candidate].parent == parent) chosen = *candidate;
    }
    if (seen[chosen]) break; // a parent cycle: the path has come round
    seen[chosen] = true;
    path.push_back(&nodes_[chosen]);
  }
  return path;
}

bool Tree::storableOrder(const std::vector<Message>& messages) {
  // Read in place: a chat of thousands is checked without a copy of any id.
  const auto idAt = [&](std::uint32_t at) -> std::string_view { return messages[at].id; };
  KeyIndex seen;
  seen.reserve(messages.size(), idAt);
  for (std::size_t at = 0; at < messages.size(); ++at) {
    const Message& message = messages[at];
    // The parent is looked up before the message itself is added, so a message that is its own
    // parent fails. The order a, then b under a passes; b first fails at once.
    if (message.parent && !seen.find(*message.parent, idAt)) return false;
    if (!seen.insert(message.id, static_cast<std::uint32_t>(at), idAt).second) return false;
  }
  return true;
}

// Works in two passes: siblings are gathered into runs by runKey(), then runs into groups by the
// model of their first message. Each user run gets a group of its own. Runs of models A, B, A give
// the groups A with two runs and B with one.
std::vector<Tree::SiblingGroup> Tree::siblingGroups(const std::vector<Message>& siblings) {
  // Runs in order of first appearance, each with its messages in input order.
  std::vector<std::vector<Message>> runs;
  // Maps to indexes, since references into runs would not survive its growth.
  std::unordered_map<std::string, std::size_t> runOfKey;
  for (const Message& m : siblings) {
    auto [it, inserted] = runOfKey.try_emplace(m.runKey(), runs.size());
    if (inserted) runs.emplace_back();
    runs[it->second].push_back(m);
  }
  std::vector<SiblingGroup> groups;
  std::unordered_map<std::string, std::size_t> groupOfModel;
  for (auto& run : runs) {
    const Message& first = run.front();
    if (first.role == Role::user) {
      groups.push_back(SiblingGroup{{std::move(run)}});
      continue;
    }
    // The model is read through first, which refers into run, so this must come before run is
    // moved.
    auto [it, inserted] = groupOfModel.try_emplace(first.model, groups.size());
    if (inserted) {
      groups.push_back(SiblingGroup{{std::move(run)}});
    } else {
      groups[it->second].runs.push_back(std::move(run));
    }
  }
  return groups;
}

// The runs come out group by group, not in order of first appearance: models A, B, A give both
// runs of A, then B.
std::vector<std::vector<Message>> Tree::runs(const std::vector<Message>& siblings) {
  std::vector<std::vector<Message>> all;
  for (auto& group : siblingGroups(siblings)) {
    for (auto& run : group.runs) all.push_back(std::move(run));
  }
  return all;
}

std::vector<Message> Tree::replies(const std::optional<std::string>& to,
                                   const Recipe& recipe) const {
  Generation options = recipe.generation.value_or(Generation{});
  std::vector<Message> replies;
  for (auto& [model, instruction] : recipe.combinations()) {
    // A fresh copy for each reply, because it may be trimmed below and is moved into the reply at
    // the end.
    std::optional<Generation> generation = options;
    // Custom models run without the web and trim options, and store no generation at all if
    // nothing else was set.
    if (ModelID::custom(model)) {
      generation->web.reset();
      generation->trim.reset();
      if (generation->empty()) generation.reset();
    }
    Message reply;
    reply.parent = to;
    reply.role = Role::assistant;
    reply.model = model;
    reply.instruction = instruction;
    reply.state = RunState::queued;
    reply.info.created = Date::now();
    reply.info.generation = std::move(generation);
    replies.push_back(std::move(reply));
  }
  return replies;
}

// ---- Recipes rebuilt from what the tree holds: to retry a run or adopt its choices

Recipe Tree::repeatRecipe(const Message& message) const {
  if (message.role == Role::user) return message.info.recipe.value_or(Recipe{});
  Recipe recipe = recipeForReply(message);
  // recipeForReply reduces the options through kept(), so the full ones are put back for an exact
  // repeat.
  recipe.generation = message.info.generation;
  return recipe;
}

Recipe Tree::recipeForReply(const Message& reply) const {
  Recipe recipe;
  recipe.models = {reply.model};
  if (reply.instruction) recipe.instructions = {*reply.instruction};
  recipe.generation = reply.info.generation;
  recipe = recipe.kept();
  // A custom instruction moves to its own field, and the list is refilled from the prompt's stored
  // recipe. If the prompt or its recipe is missing, the list stays empty.
  if (reply.instruction && reply.instruction->isCustom.value_or(false)) {
    recipe.customInstruction = reply.instruction;
    recipe.instructions.clear();
    const Message* prompt = reply.parent ? find(*reply.parent) : nullptr;
    if (prompt && prompt->info.recipe) recipe.instructions = prompt->info.recipe->instructions;
  }
  return recipe;
}

// Absent only when the prompt has neither a stored recipe nor replies. A rebuilt recipe lists each
// model and instruction once, in order of appearance: replies A with x, B with x and A with y give
// models A, B and instructions x, y. It sets no generation.
std::optional<Recipe> Tree::recipeForPrompt(const Message& prompt) const {
  if (prompt.info.recipe) return prompt.info.recipe->kept();
  Children replies = children(prompt.id);
  if (replies.empty()) return std::nullopt;
  Recipe recipe;
  for (const Message& reply : replies) {
    if (std::find(recipe.models.begin(), recipe.models.end(), reply.model) == recipe.models.end()) {
      recipe.models.push_back(reply.model);
    }
    if (reply.instruction && std::find(recipe.instructions.begin(), recipe.instructions.end(),
                                       *reply.instruction) == recipe.instructions.end()) {
      recipe.instructions.push_back(*reply.instruction);
    }
  }
  return recipe;
}

} // namespace quorl
