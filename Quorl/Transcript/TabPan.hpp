#pragma once

// Where a row's branch strip stands, and the tab click that carries it over to the next row.

#include <optional>
#include <string>

namespace quorl {

// The strip's horizontal scroll offset and its largest possible offset.
struct TabPan {
  double x = 0;
  double limit = 0;
  friend bool operator==(const TabPan&, const TabPan&) = default;
};

// The tab that switched branch: the row that shows `id` next puts its strip where the clicked
// strip stood.
struct ClickedTab {
  std::string id;
  TabPan pan;
  friend bool operator==(const ClickedTab&, const ClickedTab&) = default;
};

} // namespace quorl
