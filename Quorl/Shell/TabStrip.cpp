/*
 * Holds a strip's order, selection and drop target as observable values. An edit changes a copy of
 * the list and sets it once, so observers never see a tab missing halfway through a move. Closing
 * does not touch the selection: the caller must select the tab it is given.
 */
#include "Quorl/Shell/TabStrip.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

// `items_` is declared first and so copies `first` before `selected_` moves from it.
TabStrip::TabStrip(std::string first) : items_({first}), selected_(std::move(first)) {}

std::optional<std::size_t> TabStrip::indexOf(const std::string& tab) const {
  const auto& tabs = items_.get();
  const auto found = std::find(tabs.begin(), tabs.end(), tab);
  if (found == tabs.end()) return std::nullopt;
  return static_cast<std::size_t>(found - tabs.begin());
}

std::size_t TabStrip::insertionIndex() const {
  const auto at = indexOf(selected_.get());
  return at ? *at + 1 : count();
}

void TabStrip::insert(const std::string& tab, std::optional<std::size_t> index) {
  std::vector<std::string> tabs = items_.get();
  const std::size_t at = std::min(index.value_or(insertionIndex()), tabs.size());
  tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), tab);
  items_.set(std::move(tabs));
}

std::optional<TabStrip::Removal> TabStrip::close(const std::string& tab) {
  if (count() <= 1) return std::nullopt;
  const auto at = indexOf(tab);
  if (!at) return std::nullopt;
  std::vector<std::string> tabs = items_.get();
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*at));
  Removal removal;
  // Looked up after the erase: closing b in a, b, c finds c at index 1, and closing c takes min(2,
  // 1) and finds b.
  if (selected_.get() == tab) removal.show = tabs[std::min(*at, tabs.size() - 1)];
  if (dropTarget_.get() == tab) dropTarget_.set(std::nullopt);
  items_.set(std::move(tabs));
  return removal;
}

void TabStrip::move(const std::string& tab, std::size_t index) {
  const auto at = indexOf(tab);
  if (!at || *at == index) return;
  std::vector<std::string> tabs = items_.get();
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*at));
  // Clamped to the shortened list: moving a to 3 in a, b, c gives min(3, 2) = 2, hence b, c, a.
  const std::size_t to = std::min(index, tabs.size());
  tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(to), tab);
  items_.set(std::move(tabs));
}

std::optional<std::string> TabStrip::adjacent(int offset) const {
  const std::size_t n = count();
  if (n < 2) return std::nullopt;
  const auto at = indexOf(selected_.get());
  if (!at) return std::nullopt;
  const auto count = static_cast<long>(n);
  // C++ remainders keep the sign, so count is added before the second one: from tab 0 of 3, offset
  // −1 gives −1, then 2.
  const long next = ((static_cast<long>(*at) + offset) % count + count) % count;
  return items_.get()[static_cast<std::size_t>(next)];
}

} // namespace quorl
