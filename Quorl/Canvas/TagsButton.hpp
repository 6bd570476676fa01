#pragma once

// The open chat's tags in the margin left of the composer: nothing without tags, else a button
// that names them, or shows the tag symbol alone when the names do not fit the margin.

#include "QuorlCore/Model/ChatTag.hpp"

#include <string>
#include <vector>

namespace quorl {

struct TagsButton {
  enum class Label { names, symbol };

  // The tag names joined with ", "; empty without tags.
  std::string names;

  static TagsButton of(const std::vector<ChatTag>& tags);

  bool visible() const { return !names.empty(); }
  std::string help() const { return names; }
  std::string accessibleName() const { return "Tags: " + names; }

  // At most min(leading − 4, 150) wide, never less than nothing.
  static double maxWidth(double leading);
  // The names while the symbol with the names, `labelWidth` wide at its natural size, fits the
  // button's width; else the symbol alone.
  static Label label(double labelWidth, double leading);
};

} // namespace quorl
