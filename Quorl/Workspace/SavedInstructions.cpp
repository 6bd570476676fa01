// Saving, deleting and starring: the shared lists first, then one library transaction.

#include "Quorl/Workspace/SavedInstructions.hpp"

#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <exception>

namespace quorl {

namespace instructions_detail {

bool blank(std::string_view text) {
  // A name or body made of nothing but spaces and line breaks counts as blank too.
  return collapsedWhiteSpace(text).empty();
}

bool drawerIs(const Workspace& frame, Drawer::Kind kind) {
  // With no drawer open the answer is false for every kind.
  const auto& drawer = frame.drawer().get();
  return drawer && drawer->kind == kind;
}

} // namespace instructions_detail

using instructions_detail::drawerIs;

void SavedInstructions::setEditingInstruction(std::optional<Instruction> instruction) {
  if (editingInstruction_.get() == instruction) return;
  editingInstruction_.set(std::move(instruction));
}

// Callers put the new list and draft in memory first, since this writes what the store and window
// hold at that moment. Errors come back as text rather than thrown, which lets each caller choose:
// saveEditingInstruction keeps its change, deleteInstruction takes it back.
std::optional<std::string> SavedInstructions::writeInstructions(const Recipe& before) {
  Library& library = store_.library();
  try {
    library.transaction([&] {
      SharedSettings(library).saveInstructions(store_.savedInstructions().get());
      // A recipe that differs from `before` is marked as chosen before the draft is saved, so the
      // mark is stored with it. An unchanged recipe leaves the mark as it was.
      if (frame_.draft_.get().recipe != before) {
        Draft chosen = frame_.draft_.get();
        chosen.recipeSelected = true;
        frame_.draft_.set(std::move(chosen));
      }
      frame_.draftSaving().saveDraft();
    });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

void SavedInstructions::saveEditingInstruction(const Instruction& instruction) {
  if (instructions_detail::blank(instruction.name) ||
      instructions_detail::blank(instruction.body)) {
    frame_.showNotice("Give the instruction a name and text");
    return;
  }
  // Must be a copy made before the draft is replaced below; compared with a reference into the
  // live draft, the recipe would never look changed.
  const Recipe before = frame_.draft_.get().recipe;
  // True only with one of the two instruction drawers open and the picker reporting ticked rows; a
  // missing hook counts as not ticking.
  const bool adding = (drawerIs(frame_, Drawer::Kind::instructions) ||
                       drawerIs(frame_, Drawer::Kind::instructionEditor)) &&
                      picker_.ticking && picker_.ticking();

  std::vector<Instruction> list = store_.savedInstructions().get();
  Draft next = frame_.draft_.get();
  // Edits both local copies, the list and the draft's recipe, which are then published one after
  // the other.
  instruction.save(list, next.recipe, adding);
  frame_.draft_.set(std::move(next));
  store_.setSavedInstructions(std::move(list));
  if (const auto error = writeInstructions(before)) frame_.showNotice(*error);

  // The order matters: the drawer must show the instructions before a row can be highlighted, and
  // focusList clears the query, which could otherwise keep the saved instruction out of the rows.
  frame_.setDrawer(Drawer{.kind = Drawer::Kind::instructions});
  if (picker_.focusList) picker_.focusList();
  if (picker_.highlight) picker_.highlight(instruction.id);
}

void SavedInstructions::deleteInstruction(const std::optional<std::string>& given) {
  std::optional<std::string> id = given;
  if (!id) {
    // An open editor with nothing in it leaves the id empty; it does not fall through to the
    // highlighted row.
    if (drawerIs(frame_, Drawer::Kind::instructionEditor)) {
      if (editingInstruction_.get()) id = editingInstruction_.get()->id;
    } else if (picker_.highlighted) {
      id = picker_.highlighted();
    }
  }
  if (!id) return;
  // Returns a copy, so the name can still be used in the last notice, after the list has lost the
  // instruction.
  const auto find = [&]() -> std::optional<Instruction> {
    const auto& list = store_.savedInstructions().get();
    const auto found = std::ranges::find(list, *id, &Instruction::id);
    if (found == list.end()) return std::nullopt;
    return *found;
  };
  const std::optional<Instruction> asked = find();
  if (!asked) return;
  const std::shared_ptr<Alerts>& alerts = frame_.hooks_.alerts;
  if (!alerts) return;
  const Alerts::Answer answer = alerts->ask(
      Alert{.message = "Delete \u201c" + asked->name + "\u201d?",
            .informative = "Existing replies keep their snapshot. This can't be undone.",
            .buttons = {{.title = "Delete", .destructive = true}, {.title = "Cancel"}},
            .returnButton = 0});
  if (answer.button != 0) return;
  // Looked up again because the shared list may have changed while the question was open. If the
  // instruction is gone by now, there is nothing left to delete or announce.
  const std::optional<Instruction> doomed = find();
  if (!doomed) return;

  // Copies of the whole draft and list, kept for the way back; `before` refers into this copy and
  // so stays as it was. With A and B chosen, deleting A leaves a recipe of B, which differs from
  // `before`. A draft that never used A compares equal.
  const Draft draftBefore = frame_.draft_.get();
  const Recipe& before = draftBefore.recipe;
  const std::vector<Instruction> listBefore = store_.savedInstructions().get();
  std::vector<Instruction> rest = listBefore;
  std::erase_if(rest, [&](const Instruction& kept) { return kept.id == *id; });
  store_.setSavedInstructions(std::move(rest));
  Draft next = frame_.draft_.get();
  std::erase_if(next.recipe.instructions,
                [&](const Instruction& chosen) { return chosen.id == *id; });
  frame_.draft_.set(std::move(next));

  if (const auto error = writeInstructions(before)) {
    // The library still holds the instruction: so does the window, and the user can try again.
    store_.setSavedInstructions(listBefore);
    // Putting back the whole draft also takes back the recipeSelected mark that writeInstructions
    // may have set before it failed.
    frame_.draft_.set(draftBefore);
    frame_.showNotice(*error);
    return;
  }
  // Leaving the editor makes the instructions drawer the open one, so the check after this block
  // holds as well and the highlight is clamped to the shorter list.
  if (drawerIs(frame_, Drawer::Kind::instructionEditor)) {
    setEditingInstruction(std::nullopt);
    frame_.setDrawer(Drawer{.kind = Drawer::Kind::instructions});
  }
  if (drawerIs(frame_, Drawer::Kind::instructions) && picker_.rehighlight) picker_.rehighlight();
  frame_.showNotice("Deleted \u201c" + doomed->name + "\u201d");
}

void SavedInstructions::toggleFavoriteModel(const std::string& model) {
  std::vector<std::string> favorites = store_.favorites().get();
  if (std::ranges::find(favorites, model) != favorites.end()) {
    std::erase(favorites, model);
  } else {
    favorites.push_back(model);
  }
  // Passed without moving, because the same list is written to the library next.
  store_.setFavorites(favorites);
  try {
    SharedSettings(store_.library()).saveFavorites(favorites);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
  if (drawerIs(frame_, Drawer::Kind::models) && picker_.rehighlight) picker_.rehighlight();
}

} // namespace quorl
