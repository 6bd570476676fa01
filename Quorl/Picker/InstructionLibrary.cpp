/*
 * Builds a changed copy of the saved-instruction list for each action and hands it to one private
 * step that stores and saves it. The static functions take the list by value and return the
 * result, so the member actions read the store's current list, pass it through one of them and
 * store what comes back. An empty optional means there is nothing to change, and the action ends
 * without storing. Editing and deleting leave this path and go through the window's drawers and
 * its own instruction actions.
 */
#include "Quorl/Picker/InstructionLibrary.hpp"

#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/LibraryTransfer.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Platform/Crypto.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

namespace {

bool isArchived(const Instruction& instruction) {
  // An instruction without the flag counts as active, so it is listed on the active face.
  return instruction.archived.value_or(false);
}

} // namespace

std::vector<Instruction> InstructionLibrary::listed(const std::vector<Instruction>& list,
                                                    bool archived) {
  std::vector<Instruction> rows;
  for (const Instruction& instruction : list) {
    if (isArchived(instruction) == archived) rows.push_back(instruction);
  }
  return rows;
}

std::vector<Instruction> InstructionLibrary::duplicated(std::vector<Instruction> list,
                                                        const Instruction& shown, std::string id) {
  Instruction copy = shown;
  // The copy needs its own id, because archived and movedUp stop at the first entry whose id
  // matches.
  copy.id = std::move(id);
  copy.name = shown.name + " copy";
  list.push_back(std::move(copy));
  return list;
}

std::optional<std::vector<Instruction>>
InstructionLibrary::archived(std::vector<Instruction> list, const std::string& id, bool archive) {
  const auto found = std::ranges::find(list, id, &Instruction::id);
  if (found == list.end()) return std::nullopt;
  found->archived = archive;
  return list;
}

std::optional<std::vector<Instruction>> InstructionLibrary::movedUp(std::vector<Instruction> list,
                                                                    const std::string& id) {
  const auto found = std::ranges::find(list, id, &Instruction::id);
  if (found == list.end() || found == list.begin()) return std::nullopt;
  // The check above guarantees a predecessor. Moving C in A, B, C gives A, C, B.
  std::iter_swap(found, std::prev(found));
  return list;
}

InstructionLibrary::InstructionLibrary(Workspace& window, std::function<void()> close,
                                       std::function<std::string()> newID)
    : window_(window), close_(std::move(close)), newID_(std::move(newID)) {
  // Calling an empty std::function throws, so the default generator is put in before duplicate can
  // run.
  if (!newID_) newID_ = [] { return quorl::newID(); };
}

std::vector<Instruction> InstructionLibrary::rows() const {
  return listed(window_.store().savedInstructions().get(), showArchived_);
}

void InstructionLibrary::edit(const Instruction& instruction) {
  // The sheet goes first: the editor opens in the drawer over the transcript, not under a sheet.
  if (close_) close_();
  window_.drawers().openDrawer(Drawer{.kind = Drawer::Kind::instructions});
  window_.drawers().openInstructionEditor(instruction);
}

void InstructionLibrary::duplicate(const Instruction& instruction) {
  store(duplicated(window_.store().savedInstructions().get(), instruction, newID_()));
}

void InstructionLibrary::toggleArchived(const std::string& id) {
  // The flag written is the opposite of the face shown: on the active face showArchived_ is false,
  // so the instruction is stored with archived set to true.
  if (auto next = archived(window_.store().savedInstructions().get(), id, !showArchived_)) {
    store(std::move(*next));
  }
}

void InstructionLibrary::remove(const std::string& id) {
  window_.instructions().deleteInstruction(id);
}

void InstructionLibrary::moveUp(const std::string& id) {
  if (auto next = movedUp(window_.store().savedInstructions().get(), id)) store(std::move(*next));
}

void InstructionLibrary::transfer(bool importing) {
  try {
    window_.transfer().transferInstructions(importing);
  } catch (const std::exception& error) {
    window_.showNotice(error.what());
  }
}

void InstructionLibrary::store(std::vector<Instruction> list) {
  WorkspaceStore& store = window_.store();
  // The list is not moved into the store, because saveInstructions below still needs it.
  store.setSavedInstructions(list);
  try {
    SharedSettings(store.library()).saveInstructions(list);
  } catch (const std::exception& error) {
    window_.showNotice(error.what());
  }
}

} // namespace quorl
