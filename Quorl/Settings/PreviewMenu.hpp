#pragma once

// The entries of a pop-up menu that previews the highlighted entry before it is chosen.

#include <string>
#include <vector>

namespace quorl {

struct PreviewMenuItem {
  std::string id;
  std::string title;

  friend bool operator==(const PreviewMenuItem&, const PreviewMenuItem&) = default;
};

// The index of the first item of `selection`'s id; -1 when none has it.
int selectedIndex(const std::vector<PreviewMenuItem>& items, const std::string& selection);

} // namespace quorl
