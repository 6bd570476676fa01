#pragma once

// A window's side of the lists every window shares: saving the instruction open in the
// instruction editor, deleting a saved instruction after asking, and starring a model. Each change
// reaches the store's list first, so that every window sees it at once, and is then written in one
// library transaction with the draft it touched.
//
// Invariants kept here:
// - A failed save or star is shown in the notice line; the lists, the draft and the drawer in
//   memory keep the change, and nothing retries it.
// - A deletion loses nothing when its write fails: the instruction goes back into the shared list
//   and the draft's choice, the editor stays open, and the error is the notice. "Deleted “…”" is
//   shown only once the library holds the shorter list.

#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quorl {

class Workspace;
class WorkspaceStore;
struct Recipe;

class SavedInstructions {
 public:
  // What the picker tells these operations and does for them; each may be left empty.
  struct PickerHooks {
    // The user ticked rows with the current query.
    std::function<bool()> ticking;
    // The instruction of the open drawer's highlighted row; none outside the rows.
    std::function<std::optional<std::string>()> highlighted;
    // Gives the list the keyboard focus (unless it has it) and clears the query.
    std::function<void()> focusList;
    // Highlights the instruction's row among the instructions drawer's rows, row 0 when it is not
    // listed.
    std::function<void(const std::string& instruction)> highlight;
    // Sets the highlight again to its current row, clamped to the list as it is now.
    std::function<void()> rehighlight;
  };

  SavedInstructions(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  void setPickerHooks(PickerHooks hooks) { picker_ = std::move(hooks); }

  // The instruction open in the instruction editor; none while nothing is edited. Announced only
  // when it changes, or around `modifyEditingInstruction`.
  const Published<std::optional<Instruction>>& editingInstruction() const {
    return editingInstruction_;
  }
  void setEditingInstruction(std::optional<Instruction> instruction);
  template <class F> void modifyEditingInstruction(F&& change) {
    editingInstruction_.mutate(std::forward<F>(change));
  }

  // Saves the instruction into the shared list and the draft's choice, then shows the list with
  // it highlighted; "Give the instruction a name and text" for a blank name or text.
  void saveEditingInstruction(const Instruction& instruction);
  // Asks, then removes the instruction from the shared list and the draft's choice. Without an
  // id: the edited instruction in the editor, else the highlighted row. An unknown id does
  // nothing, not even ask.
  void deleteInstruction(const std::optional<std::string>& id = std::nullopt);
  // Stars a model that isn't a favourite, and unstars every occurrence of one that is.
  void toggleFavoriteModel(const std::string& model);

 private:
  // Writes the shared list and, when the recipe changed from `before`, the draft chosen as it is;
  // the error's sentence, or none.
  std::optional<std::string> writeInstructions(const Recipe& before);

  Workspace& frame_;
  WorkspaceStore& store_;
  PickerHooks picker_;
  Published<std::optional<Instruction>> editingInstruction_;
};

} // namespace quorl
