#pragma once

// The line of key hints at the foot of a drawer: which hints a drawer kind shows, their words,
// which are disabled, and the short text some kinds end with. A hint's button does what its key
// does: the view calls `perform` with the hint's action, except for `deleteNow` (which needs the
// window's confirmation, `Trash::confirmDeleteForever`) and `assignKey` (the command area's
// leader-key question), which the view handles itself.
//
// Invariants kept here:
// - The line is computed from the window's state each time; it keeps nothing.
// - A disabled hint keeps its place and does nothing.

#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;

struct DrawerHint {
  enum class Action {
    commit,          // Return
    tick,            // list focus, then tick the highlighted row
    defaultEffort,   // the models' default effort, then close
    deleteTag,       // ask to delete the highlighted tag
    newTab,          // the highlighted chat in a new tab
    newWindow,       // the highlighted chat in a new window
    favorite,        // pin the highlighted chat, or star the highlighted model
    moveToTrash,     // the acted-on chats into the Trash
    restore,         // the acted-on chats out of the Trash
    deleteNow,       // confirm deleting the acted-on chats for good (the view asks)
    switchChatList,  // recent and favourite chats
    save,            // the rename drawer's text
    clear,           // untick everything the drawer edits
    toggleAllModels, // favourites and the whole catalogue
    moveUp,          // the highlighted favourite model one place up
    toggleListFocus, // the list or the field
    editInstruction, // the highlighted saved instruction in the editor
    deleteInstruction,
    chooseTools, // the highlighted server's tool list
    servers,     // back to the servers
    runOnce,     // the highlighted tool run by hand
    assignKey,   // a ⌘K key for the highlighted command (the view asks)
  };
  // Key symbols ("↩", "⌘⌫"); empty for a hint without a key cap.
  std::string keys;
  std::string label;
  Action action = Action::commit;
  bool enabled = true;

  // "↩ Open": the key text, a blank and the label.
  std::string accessibilityLabel() const { return keys.empty() ? label : keys + " " + label; }
  friend bool operator==(const DrawerHint&, const DrawerHint&) = default;
};

struct DrawerHintLine {
  std::vector<DrawerHint> hints;
  // Drawn after the hints in the tertiary colour ("2 × 2 = 4 requests", "3 chats"); none for
  // nothing.
  std::optional<std::string> trailing;
  friend bool operator==(const DrawerHintLine&, const DrawerHintLine&) = default;
};

class DrawerHints {
 public:
  explicit DrawerHints(Workspace& frame) : frame_(frame) {}

  // The open drawer's line; empty for no drawer, the instruction editor and the command grid.
  DrawerHintLine line() const;
  // Does what the hint's key does in the open drawer.
  void perform(DrawerHint::Action action);

  // The counter of the requests the next send makes; none while answering a sent prompt.
  std::optional<std::string> requestCounter() const;
  // Whether Return in the tags drawer reads "Done" (it only closes) rather than "Apply".
  bool tagsCommitIsDone() const;

 private:
  Workspace& frame_;
};

} // namespace quorl
