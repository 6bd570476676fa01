#pragma once

// What a host hands one passage view on every update: the styled text and the passage's place in
// its group. `update` joins the view to the group, sets the passage's settings and pushes the text
// in the cheapest way that keeps selection and layout (the view appends a streaming tail,
// restyles the same characters, or replaces; it measures once per text and width).

#include "Quorl/Passage/StyledPassage.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class PassageSelection;
class PassageTextView;
class Workspace;

struct PassageText {
  StyledPassage text;
  std::shared_ptr<PassageSelection> group;
  std::vector<int> order;
  std::weak_ptr<Workspace> workspace;
  std::string messageID;
  bool wraps = true;
  std::string separator = "\n\n";
  bool live = false;
  bool isCodeBlock = false;
  std::optional<double> tablePadding;
  bool reasoning = false;

  // Brings `view` up to these fields; `shown` stands in for `text` (a highlighted copy).
  void update(PassageTextView& view, const StyledPassage* shown = nullptr) const;
};

} // namespace quorl
