/*
 * Joins a chat's tag names into the button's text and chooses between names and symbol by the room
 * left of the composer.
 */
#include "Quorl/Canvas/TagsButton.hpp"

#include <algorithm>

namespace quorl {

TagsButton TagsButton::of(const std::vector<ChatTag>& tags) {
  TagsButton button;
  for (const ChatTag& tag : tags) {
    if (!button.names.empty()) button.names += ", ";
    button.names += tag.name;
  }
  return button;
}

// A leading edge of 56 allows 52, one of 200 is capped at 150, and one of 3 gives 0 rather than a
// negative width.
double TagsButton::maxWidth(double leading) {
  return std::max(std::min(leading - 4, 150.0), 0.0);
}

TagsButton::Label TagsButton::label(double labelWidth, double leading) {
  return labelWidth <= maxWidth(leading) ? Label::names : Label::symbol;
}

} // namespace quorl
