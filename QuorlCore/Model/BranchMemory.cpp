/*
 * Remembers which branches of a chat were last shown and turns those choices back into a path
 * through the message tree. Visiting a message records a choice at each step up to the root; a
 * place converts the choices to and from its stored form, next to its Trash expiry and JSON. The
 * reading path takes such choices with a cursor, walks the tree once, and rebuilds later answers
 * from stored positions while revision, cursor and choices stay equal.
 */
#include "QuorlCore/Model/BranchMemory.hpp"

namespace quorl {

void BranchMemory::visit(const std::optional<std::string>& id, const Tree& tree) {
  for (const Message* visited : tree.ancestors(id)) {
    const Message& m = *visited;
    children[m.parent ? *m.parent : std::string("root")] = m.id;
    std::string key = m.runKey();
    for (const Message& sibling : tree.children(m.parent)) {
      // One other message with the same run key is enough. A message alone in its run adds no
      // entry to `runs`.
      if (sibling.id != m.id && sibling.runKey() == key) {
        runs[m.runSlot()] = m.id;
        break;
      }
    }
  }
}

const Message* BranchMemory::shown(const std::vector<Message>& run) const {
  if (run.empty()) return nullptr;
  // A remembered id that is no longer in the run matches nothing, so the last message is shown.
  // The result points into the caller's vector and is valid only while that lives.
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
  // The instant of expiry already counts as expired; a place without an expiry never does.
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
  // Filled apart from `place`, so a read that throws leaves the old value whole.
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

Tree::Path ReadingPath::nodes(const Tree& tree, const std::optional<std::string>& through,
                              const RememberedChoices& remembered) {
  // The walk reads ids, parents and sibling order alone. An update keeps them (it never moves a
  // message), and every append changes the non-leaf revision: a streaming reply's updates reuse
  // the walk instead of repeating it over the whole chat.
  if (!last_ || last_->revision != tree.nonLeafRevision() || last_->cursor != through ||
      last_->children != remembered) {
    walked_ = true;
    Tree::Path path = tree.path(through, remembered);
    std::vector<std::uint32_t> positions;
    positions.reserve(path.size());
    // An index, not the pointer, is kept: a pointer would belong to this one tree object, while an
    // index can be applied to whichever copy the next call passes.
    for (const Message* m : path) positions.push_back(static_cast<std::uint32_t>(m - &tree[0]));
    last_ = Last{tree.nonLeafRevision(), through, remembered, std::move(positions)};
    return path;
  }
  // Positions never change, so the remembered walk holds for any copy of this revision.
  walked_ = false;
  Tree::Path path;
  path.reserve(last_->positions.size());
  for (std::uint32_t position : last_->positions) path.push_back(&tree[position]);
  return path;
}

} // namespace quorl
