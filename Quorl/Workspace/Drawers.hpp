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

#include "Quorl/Workspace/ChoiceRow.hpp"
#include "Quorl/Workspace/DrawerRows.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class WorkspaceStore;

struct ChatTag;
struct Instruction;

// What Return does in a ticking drawer, and the word its hint shows.
struct ReturnHint {
  enum class Action { none, exclusive, plain };
  Action action = Action::none;
  std::string label;
  friend bool operator==(const ReturnHint&, const ReturnHint&) = default;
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

  // The open drawer's rows in display order (`DrawerRows`); the models list is remembered while
  // its inputs stay equal.
  std::vector<ChoiceRow> choices() const;
  // The last models list built with its inputs.
  const ModelRows& modelChoices() const { return modelChoices_; }
  // The rows of the commands drawer and the palette, installed by the command area.
  using CommandRows = std::function<std::vector<ChoiceRow>(Drawer::Kind)>;
  void setCommandRows(CommandRows rows) { commandRows_ = std::move(rows); }
  std::vector<ChoiceRow> commandRows(Drawer::Kind kind) const {
    return commandRows_ ? commandRows_(kind) : std::vector<ChoiceRow>();
  }
  // What the palette's Return runs: the highlighted row's command id; installed with the rows.
  void setRunCommand(std::function<void(const std::string&)> run) { runCommand_ = std::move(run); }

  // The models the models drawer edits: those asked for a sent prompt while "Add models" answers
  // one, else the draft's. The setter neither marks nor saves the draft.
  std::vector<std::string> pickedModels() const;
  void setPickedModels(std::vector<std::string> models);

  // Moves the highlight, kept within the rows, and shows the row's preview.
  void highlightRow(int row);
  // Ticks or unticks the highlighted row (Space, Shift-click), or with `commit` ticks it alone.
  void toggleChoice(bool commit);
  // What Return would do in the models, instructions, MCP and server-tools drawers.
  ReturnHint returnHint() const;
  // In the tags drawer: Return only closes.
  bool returnCloses() const;
  // The highlighted row as Return (or, with `alternate`, ⌘Return) applies it.
  void commitChoice(bool alternate);
  // Leaves a ticking drawer after a commit: back to the servers from a tool list, else closes and
  // runs the models asked for a sent prompt.
  void finishDrawer();
  // A plain click on a row of a ticking drawer: that row alone, then finish.
  void clickChoice();
  // Unticks everything the open drawer edits.
  void clearChoices();
  // Ticks or unticks the highlighted chat of a chat list.
  void toggleSearchSelection();
  void openMCP(const std::string& server);
  void openHighlightedServerTools();
  // "Add models": the models drawer choosing models that answer the sent prompt again.
  void addModels(const std::string& prompt);
  void openManualTool();
  // The tag under the highlight in the tags drawer; none on the Create row.
  std::optional<ChatTag> highlightedTag() const;
  // Moves the highlighted favourite model above the nearest favourite with the same tick.
  void moveFavoriteUp();
  // Stars or unstars the highlighted model.
  void toggleFavoriteOfHighlighted();

  // ---- The instruction editor

  // A new instruction named after the query, or (false) the highlighted saved one.
  void editInstruction(bool isNew);
  void editCustomInstruction();
  void openInstructionEditor(Instruction instruction);
  // The draft's custom instruction, else the last one used on the reading path.
  std::optional<Instruction> currentCustomInstruction() const;
  // Makes the edited text the draft's custom instruction and closes; throws the save's error.
  void saveCustomInstruction(const Instruction& edited);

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

  // The common end of a tick in the models, instructions, MCP and server-tools drawers.
  void afterTick(bool commit, const std::string& id, bool saves);
  // Marks the recipe chosen and saves the draft now; a failure is the notice.
  void saveChosenRecipe();

  Workspace& frame_;
  WorkspaceStore& store_;
  mutable ModelRows modelChoices_;
  CommandRows commandRows_;
  std::function<void(const std::string&)> runCommand_;
  CancellationToken previewLoad_;
  bool previewLoading_ = false;
};

} // namespace quorl
