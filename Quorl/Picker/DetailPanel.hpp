#pragma once

// What the window's detail panel shows for the panel it holds: the reply checklist of the prompt
// a reply answers, or the instruction library. A panel that names a message no longer in the chat,
// or a kind this build has no view for, shows nothing, and the sheet that would hold it closes.

#include "QuorlCore/Model/Message.hpp"

#include <string>
#include <variant>
#include <vector>

namespace quorl {

class Tree;

namespace DetailPanel {

struct Checklist {
  // The replies among the message's siblings, grouped by run, and the message it starts from.
  std::vector<std::vector<Message>> groups;
  Message current;
};
struct Library {};
struct Nothing {};
using Content = std::variant<Nothing, Checklist, Library>;

// From the panel's identifier ("collect-" and a message id, "instructionLibrary", ...).
Content content(const std::string& panel, const Tree& tree);

} // namespace DetailPanel

} // namespace quorl
