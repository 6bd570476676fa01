#include "QuorlCore/Model/Tree.hpp"

#include <algorithm>

namespace quorl {

namespace {

const std::vector<Message> noMessages;

bool costFieldsDiffer(const Message& a, const Message& b) {
  return a.state != b.state || a.model != b.model || a.role != b.role ||
         a.info.usage != b.info.usage || a.info.roundUsage != b.info.roundUsage ||
         a.info.remoteID != b.info.remoteID || a.info.toolRounds != b.info.toolRounds;
}

} // namespace

Tree::Tree(std::vector<Message> messages)
    : lists_(1), revision_(newID()), nonLeafRevision_(newID()), costRevision_(newID()) {
  order_.reserve(messages.size());
  positions_.reserve(messages.size());
  append(std::move(messages));
}

std::optional<std::uint32_t> Tree::listOf(std::string_view parent) const {
  auto it = listOfParent_.find(parent);
  if (it == listOfParent_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> Tree::position(std::string_view id) const {
  auto it = positions_.find(id);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

void Tree::append(std::vector<Message> messages) {
  if (messages.empty()) return;
  for (Message& message : messages) {
    std::uint32_t list = topLevel;
    if (message.parent) {
      auto [it, inserted] =
          listOfParent_.try_emplace(*message.parent, static_cast<std::uint32_t>(lists_.size()));
      if (inserted) lists_.emplace_back();
      list = it->second;
    }
    auto sibling = static_cast<std::uint32_t>(lists_[list].size());
    positions_.emplace(message.id, order_.size());
    order_.push_back(Entry{list, sibling});
    lists_[list].push_back(std::move(message));
  }
  revision_ = newID();
  nonLeafRevision_ = revision_;
  costRevision_ = revision_;
  lastUpdatedID_.reset();
}

void Tree::update(const Message& message) {
  auto where = position(message.id);
  if (!where) return;
  Message& stored = at(*where);
  if (stored.parent != message.parent) return;
  bool costChanged = costFieldsDiffer(stored, message);
  stored = message;
  revision_ = newID();
  lastUpdatedID_ = message.id;
  if (listOf(message.id)) nonLeafRevision_ = revision_;
  if (costChanged) costRevision_ = revision_;
}

const Message* Tree::find(std::string_view id) const {
  auto where = position(id);
  return where ? &(*this)[*where] : nullptr;
}

const std::vector<Message>& Tree::children(std::optional<std::string_view> parent) const {
  if (!parent) return lists_[topLevel];
  auto list = listOf(*parent);
  return list ? lists_[*list] : noMessages;
}

std::vector<Message> Tree::ancestors(const std::optional<std::string>& id) const {
  std::vector<Message> path;
  // Trees can arrive from other devices and backups; a parent cycle must end the walk.
  std::vector<bool> seen;
  std::optional<std::string_view> next;
  if (id) next = *id;
  while (next) {
    auto where = position(*next);
    if (!where) break;
    if (seen.empty()) seen.resize(size());
    if (seen[*where]) break;
    seen[*where] = true;
    const Message& message = (*this)[*where];
    path.push_back(message);
    next.reset();
    if (message.parent) next = *message.parent;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<Message> Tree::path(const std::optional<std::string>& through,
                                const RememberedChoices& remembered) const {
  std::vector<Message> path = ancestors(through);
  std::vector<bool> seen(size());
  for (const Message& m : path) seen[*position(m.id)] = true;
  while (true) {
    const std::vector<Message>& children =
        path.empty() ? lists_[topLevel] : this->children(std::string_view(path.back().id));
    if (children.empty()) break;
    const Message* chosen = &children.front();
    auto key = remembered.find(path.empty() ? std::string("root") : path.back().id);
    if (key != remembered.end()) {
      const Message* candidate = find(key->second);
      std::optional<std::string> parent;
      if (!path.empty()) parent = path.back().id;
      if (candidate && candidate->parent == parent) chosen = candidate;
    }
    std::size_t where = *position(chosen->id);
    if (seen[where]) break; // a parent cycle: the path has come round
    seen[where] = true;
    path.push_back(*chosen);
  }
  return path;
}

std::vector<Tree::SiblingGroup> Tree::siblingGroups(const std::vector<Message>& siblings) {
  // Runs in order of first appearance, each with its messages in input order.
  std::vector<std::vector<Message>> runs;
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
    auto [it, inserted] = groupOfModel.try_emplace(first.model, groups.size());
    if (inserted) {
      groups.push_back(SiblingGroup{{std::move(run)}});
    } else {
      groups[it->second].runs.push_back(std::move(run));
    }
  }
  return groups;
}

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
    std::optional<Generation> generation = options;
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

} // namespace quorl
