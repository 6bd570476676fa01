/*
 * Finds a menu entry's position by id, scanning from the front until the first match.
 */
#include "Quorl/Settings/PreviewMenu.hpp"

namespace quorl {

int selectedIndex(const std::vector<PreviewMenuItem>& items, const std::string& selection) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].id == selection) return static_cast<int>(i);
  }
  return -1;
}

} // namespace quorl
