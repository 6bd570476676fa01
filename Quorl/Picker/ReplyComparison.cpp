/*
 * Decides which compared replies remain, how their panes fit and what each header says, keeping
 * nothing between calls. The result of shown is what closes judges, and header collects the
 * siblings through run before it asks for a label.
 */
#include "Quorl/Picker/ReplyComparison.hpp"

#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/Tree.hpp"

#include <algorithm>

namespace quorl {

namespace ReplyComparison {

std::vector<Message> shown(const Tree& tree, const std::string& current, const std::string& other) {
  std::vector<Message> replies;
  for (const std::string* id : {&current, &other}) {
    if (const Message* message = tree.find(*id)) replies.push_back(*message);
  }
  return replies;
}

bool closes(const std::vector<Message>& shown) {
  return shown.size() != 2;
}

bool sideBySide(double width, double averageCharacterWidth) {
  const double pane = (width - 1) * 0.5;
  // At 7 points a character a pane needs 40 × 7 + 32 = 312: a width of 625 just fits, while 624
  // gives 311.5 and stacks.
  return pane >= paneCharacters * averageCharacterWidth + paneMargin;
}

double columnWidth(double paneWidth, std::optional<double> readingWidth) {
  double column = paneWidth - paneMargin;
  if (readingWidth) column = std::min(*readingWidth, column);
  // A 20-point pane would leave 20 − 32 = −12, which becomes 1.
  return std::max(column, 1.0);
}

std::vector<Message> run(const Tree& tree, const Message& reply) {
  const std::string key = reply.runKey();
  std::vector<Message> siblings;
  std::optional<std::string_view> parent;
  // The view borrows the string inside reply; no parent stays nullopt.
  if (reply.parent) parent = *reply.parent;
  for (const Message& sibling : tree.children(parent)) {
    if (sibling.runKey() == key) siblings.push_back(sibling);
  }
  return siblings;
}

PaneHeader header(const Tree& tree, const Message& reply,
                  const std::optional<std::string>& modelName) {
  const std::vector<Message> siblings = run(tree, reply);
  return {replyLabel(reply, siblings, modelName), replyStatus(reply)};
}

} // namespace ReplyComparison

} // namespace quorl
