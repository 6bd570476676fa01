#pragma once

// The order and selection of one window's tabs, by tab identifier: what the window's strip shows
// and where inserts, closes, moves and the adjacent-tab keys land. The strip's widget keeps the
// tabs themselves and does what showing one means (canvases, focus); this type only decides.
//
// Invariants kept here:
// - `items` never becomes empty: `close` refuses the only tab.
// - `selected` is a member of `items`, except between a `close` of the selected tab and the
//   `select` of the tab `close` named to show next.
// - Setters announce only real changes (`Observable`).

#include "QuorlCore/Platform/Signal.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class TabStrip {
 public:
  explicit TabStrip(std::string first);

  // The tabs from left to right.
  const Observable<std::vector<std::string>>& items() const { return items_; }
  // The tab whose canvas is shown.
  const Observable<std::string>& selected() const { return selected_; }
  // The tab at whose leading edge a dragged tab would land.
  const Observable<std::optional<std::string>>& dropTarget() const { return dropTarget_; }

  std::size_t count() const { return items_.get().size(); }
  std::optional<std::size_t> indexOf(const std::string& tab) const;
  bool contains(const std::string& tab) const { return indexOf(tab).has_value(); }

  // Where an insert without an index goes: right after the selected tab, or the end when the
  // selected tab is not found.
  std::size_t insertionIndex() const;
  // Inserts at `index` (0…count; none: `insertionIndex()`); selection is the caller's.
  void insert(const std::string& tab, std::optional<std::size_t> index);
  // Removes a tab; none when it is the only tab or not here. When the removed tab was selected,
  // `show` names the tab to select now: its right-hand neighbour, or the new last tab.
  struct Removal {
    std::optional<std::string> show;
  };
  std::optional<Removal> close(const std::string& tab);
  // Moves a tab to `index`, given as a position before the tab's removal: min(index, count − 1)
  // after it. Selection is unchanged.
  void move(const std::string& tab, std::size_t index);
  // The tab `offset` (+1 or −1) from the selected one, wrapping at both ends; none with fewer
  // than two tabs.
  std::optional<std::string> adjacent(int offset) const;

  void select(const std::string& tab) { selected_.set(tab); }
  void setDropTarget(std::optional<std::string> tab) { dropTarget_.set(std::move(tab)); }

 private:
  Observable<std::vector<std::string>> items_;
  Observable<std::string> selected_;
  Observable<std::optional<std::string>> dropTarget_;
};

} // namespace quorl
