#pragma once

// The "Compare With" items of a reply's compare control: every other sibling reply, titled by its
// label within its run and, in runs of several replies, by the start of its text.

#include "QuorlCore/Model/Message.hpp"

#include <map>
#include <string>
#include <vector>

namespace quorl {

struct CompareMenuItem {
  std::string title;
  Message reply;
};

// `labels` are the short labels of the replies' models.
std::vector<CompareMenuItem> compareMenuItems(const Message& node,
                                              const std::vector<Message>& siblings,
                                              const std::map<std::string, std::string>& labels);

// Whether the row's reply has another sibling reply to compare with or collect.
bool compareControlShows(const Message& node, const std::vector<Message>& siblings, bool preview);

} // namespace quorl
