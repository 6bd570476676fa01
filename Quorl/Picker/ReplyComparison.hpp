#pragma once

// The reply comparison's decisions: which of the two compared replies still exist, whether the
// comparison must close, whether the panes stand side by side, how wide a pane's text column is,
// and what a pane's header says. The views lay out and paint what these say.

#include "QuorlCore/Model/Message.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorl {

class Tree;

namespace ReplyComparison {

// A pane's text column never comes closer than this to the pane's edges together.
inline constexpr double paneMargin = 32;
// Side by side, each pane holds at least this many average characters besides its margin.
inline constexpr double paneCharacters = 40;

// Of `current`, then `other`, those the tree holds, in that order.
std::vector<Message> shown(const Tree& tree, const std::string& current, const std::string& other);
// Anything but exactly two replies shown ends the comparison.
bool closes(const std::vector<Message>& shown);
// The panes stand side by side when one pane beside the 1-point divider, (W − 1) / 2, holds 40
// average characters of the reading font at 13 points plus the margin; else one above the other.
bool sideBySide(double width, double averageCharacterWidth);
// max(min(R, P − 32), 1), R the reading width when it is limited.
double columnWidth(double paneWidth, std::optional<double> readingWidth);
// The reply's siblings of its run (same model and instruction), in tree order.
std::vector<Message> run(const Tree& tree, const Message& reply);

struct PaneHeader {
  std::string label;
  std::optional<std::string> status;
  friend bool operator==(const PaneHeader&, const PaneHeader&) = default;
};
PaneHeader header(const Tree& tree, const Message& reply,
                  const std::optional<std::string>& modelName);

} // namespace ReplyComparison

} // namespace quorl
