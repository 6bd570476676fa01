#include "QuorlCore/Model/BranchMemory.hpp"

namespace quorl {

void BranchMemory::visit(const std::optional<std::string>& id, const Tree& tree) {
  for (const Message& m : tree.ancestors(id)) {
    children[m.parent ? *m.parent : std::string("root")] = m.id;
    std::string key = m.runKey();
    for (const Message& sibling : tree.children(m.parent)) {
      if (sibling.id != m.id && sibling.runKey() == key) {
        runs[m.runSlot()] = m.id;
        break;
      }
    }
  }
}

const Message* BranchMemory::shown(const std::vector<Message>& run) const {
  if (run.empty()) return nullptr;
  for (const Message& m : run) {
    auto it = runs.find(m.runSlot());
    if (it != runs.end() && it->second == m.id) return &m;
  }
  return &run.back();
}

std::optional<Date> Place::expiresAt() const {
  if (status != ChatStatus::trash || !trashedAt) return std::nullopt;
  return trashedAt->adding(trashLifetime);
}

bool Place::expired(Date at) const {
  auto expiry = expiresAt();
  return expiry && *expiry <= at;
}

BranchMemory Place::branches() const {
  return BranchMemory{remembered, runs.value_or(std::map<std::string, std::string>{})};
}

void Place::setBranches(const BranchMemory& memory) {
  remembered = memory.children;
  if (memory.runs.empty()) {
    runs.reset();
  } else {
    runs = memory.runs;
  }
}

void writeJSON(JSONWriter& w, const Place& place) {
  JSONObjectWriter(w)
      .field("origin", place.origin)
      .field("marks", std::vector<std::string>{})
      .field("remembered", place.remembered)
      .field("runs", place.runs)
      .field("mode", place.mode)
      .field("status", place.status)
      .field("trashedAt", place.trashedAt);
}

void readJSON(const JSONValue& v, Place& place) {
  Place read;
  JSONObjectReader(v)
      .field("origin", read.origin)
      .field("remembered", read.remembered)
      .field("runs", read.runs)
      .field("mode", read.mode)
      .field("status", read.status)
      .field("trashedAt", read.trashedAt);
  place = std::move(read);
}

const std::vector<Message>& ReadingPath::nodes(const Tree& tree,
                                               const std::optional<std::string>& through,
                                               const RememberedChoices& remembered) {
  if (last_ && last_->revision == tree.revision() && last_->cursor == through &&
      last_->children == remembered) {
    return last_->nodes;
  }
  last_ = Last{tree.revision(), through, remembered, tree.path(through, remembered)};
  return last_->nodes;
}

} // namespace quorl
