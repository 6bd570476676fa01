#pragma once

// The commands of one message: the "more" button's menu and the tail of the card's context menu.
// The items are recomputed every time the menu opens, so they follow the message's state.

#include "Quorl/Transcript/MessageRow.hpp"

#include <functional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;

namespace MessageMenu {

enum class Item {
  copy,
  replyHere,
  retry,
  stopReply,
  editPrompt,
  collapse,
  info,
  openInNewWindow,
  copyLink,
  fork,
  deleteBranch,
  // The context menu's lead for a reply: "Add Models…".
  addModels,
};

struct Entry {
  Item item;
  std::string title;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The menu's items in order. `canCollapse`: the prompt is shown expanded.
std::vector<Entry> items(const Message& node, const MessageRowWindow& window, bool canCollapse);
// The card's context menu: "Add Models…" for a reply outside the Trash, then the menu's items;
// nothing in a preview.
std::vector<Entry> contextItems(const Message& node, const MessageRowWindow& window,
                                bool canCollapse, bool preview);

// Runs an item for the node. `collapse` folds the expanded prompt again; `deleteBranch` is the
// window's confirmation and deletion of the branch (nothing when absent).
void perform(Workspace& window, const Message& node, Item item,
             const std::function<void()>& collapse = {});

} // namespace MessageMenu

} // namespace quorl
