#pragma once

// The context menu of one branch tab: the runs of a reply to switch between, stopping or running
// it again, and opening or linking it. Built afresh each time it opens, so titles, checks and
// enabled states are those of that moment.

#include "QuorlCore/Model/Message.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;

class BranchTabMenu {
 public:
  enum class Action { chooseRun, stopReply, runAgain, openTab, openWindow, copyLink };
  struct Item {
    // None for a separator.
    std::optional<Action> action;
    std::string title;
    // The message id the item acts on.
    std::string message;
    bool checked = false;
    bool enabled = true;
    bool separator() const { return !action.has_value(); }
    friend bool operator==(const Item&, const Item&) = default;
  };

  BranchTabMenu(Workspace& workspace, Message item, std::vector<Message> runs,
                std::optional<std::string> current, std::function<void(const Message&)> selectRun)
      : workspace_(&workspace), item_(std::move(item)), runs_(std::move(runs)),
        current_(std::move(current)), selectRun_(std::move(selectRun)) {}

  std::vector<Item> items() const;
  // Carries out an item's action on the message `id` names; an id no longer in the tree does
  // nothing. Copying the link is the view's (it owns the clipboard): `copyLink` returns the
  // message to link, none otherwise.
  std::optional<Message> perform(Action action, const std::string& id) const;

  const Message& item() const { return item_; }
  Workspace& workspace() const { return *workspace_; }

 private:
  Workspace* workspace_;
  Message item_;
  std::vector<Message> runs_;
  std::optional<std::string> current_;
  std::function<void(const Message&)> selectRun_;
};

} // namespace quorl
