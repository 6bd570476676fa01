#pragma once

// The tab's drawer: opening, closing and switching it with the picker reset each drawer starts
// from, the return point a chat list leaves when the command grid is opened over it, the
// inspector, and what the chat-listing drawers do with their rows (previews, stepping through a
// row's matches, opening, pinning) and the rename drawer with its text.
//
// Invariants kept here:
// - Every change of drawer, and every close, cancels the running search and preview load before
//   anything else is set.
// - A chat in the Trash opens no drawer that would change it, and is neither renamed nor pinned.
// - A cancelled preview load changes nothing: no preview, no notice.

#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

class WorkspaceStore;

// One row of the open drawer as the key handling counts it.
struct ChoiceRow {
  std::string id;
  bool on = false;
  friend bool operator==(const ChoiceRow&, const ChoiceRow&) = default;
};

class Drawers {
 public:
  Drawers(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}
  ~Drawers() { cancelPreview(); }

  // ---- Opening, closing and switching

  // Opens a drawer; in the Trash the drawers that would change the chat are refused silently.
  void openDrawer(const Drawer& next);
  void closeDrawer();
  // Moves between the chat lists; with none, between the recent chats and the favourites.
  void switchDrawer(const std::optional<Drawer>& to = std::nullopt);
  // Resets the picker for the drawer and installs it.
  void preparePicker(const Drawer& next);
  // Returns to the chat list the command grid or palette was opened from.
  void restorePickerOrigin();
  void toggleAllModels();
  void toggleInspector();
  // A tap beside the open drawer: opens a previewed row, else closes the drawer.
  void dismissDrawer();

  // ---- The rows

  // The open drawer's rows as the key handling counts them: search rows in the drawers that list
  // chats, the saved instructions in the instructions drawer.
  std::vector<ChoiceRow> choices() const;
  // Moves the highlight, kept within the rows, and shows the row's preview.
  void highlightRow(int row);
  // The highlighted row as Return (or, with `alternate`, ⌘Return) applies it.
  void commitChoice(bool alternate);

  // ---- Actions on chats

  // The favourite chats: pinned, not in the Trash, not hidden; by pin, then id.
  std::vector<Chat> listedChats() const;
  // The chats a drawer action applies to: the ticked results, else the highlighted row's chat;
  // outside the drawers that list chats, the open chat.
  std::vector<std::string> selectedDrawerChats() const;
  // Moves to the previous or next match inside the highlighted row, wrapping around.
  void stepMatch(int delta);
  void loadDrawerPreview();
  bool previewLoading() const { return previewLoading_; }
  void cancelPreview();
  void openHighlighted();
  void openHighlightedChat(bool inNewTab);
  // The rename drawer's text, trimmed, as the open chat's title; failures become the notice.
  void commitRename();
  // Throws the library's error; nothing changes then.
  void rename(const std::string& title);
  void togglePinOfHighlighted();
  // Pins a chat at the end of the favourites, or unpins it; throws the library's error.
  void togglePin(const std::string& chat);

 private:
  // The hit's chat still belongs to the open list.
  bool stillListed(const std::string& chat) const;
  void showPreview(const SearchHit& hit, std::shared_ptr<const Tree> tree);

  Workspace& frame_;
  WorkspaceStore& store_;
  CancellationToken previewLoad_;
  bool previewLoading_ = false;
};

} // namespace quorl
