// The picker's derived values: where a drawer returns to, and which match of a row is current.

#include "Quorl/Workspace/PickerState.hpp"

#include <algorithm>

namespace quorl {

std::set<std::string> PickerState::Origin::chatIDs() const {
  // Ticks win over the highlight: with two chats ticked and a third highlighted, only the two
  // ticked are returned.
  if (!selected.empty()) return selected;
  if (hit_) return {hit_->chat};
  return {};
}

PickerState::Origin PickerState::origin(const Drawer& kind) const {
  const bool answers = resultsAnswerQuery();
  // The hit has to go in through the constructor, as the snapshot offers no setter for it.
  Origin taken(kind, query_.get(), answers ? selectedSearchRow() : std::nullopt);
  if (answers) taken.selected = searchSelections_.get();
  taken.matches = matchIndex_.get();
  return taken;
}

std::pair<std::size_t, SearchHit> PickerState::preview(const SearchRow& row) const {
  if (row.passages.empty()) return {0, row.first};
  const auto& matches = matchIndex_.get();
  const auto entry = matches.find(row.first.chat);
  // A chat without an entry shows its first passage. With three passages, a stored 7 gives index 2
  // and a stored -1 gives 0.
  const int wanted = entry == matches.end() ? 0 : entry->second;
  const int last = static_cast<int>(row.passages.size()) - 1;
  const auto index = static_cast<std::size_t>(std::clamp(wanted, 0, last));
  return {index, row.passages[index]};
}

std::optional<SearchHit> PickerState::selectedSearchRow() const {
  const auto& rows = search_.get().rows;
  const int at = row_.get();
  // With no rows, even the initial row 0 is out of range and gives none.
  if (at < 0 || static_cast<std::size_t>(at) >= rows.size()) return std::nullopt;
  return preview(rows[static_cast<std::size_t>(at)]).second;
}

} // namespace quorl
