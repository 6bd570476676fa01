#pragma once

// The instruction library's rows and actions over the store's saved instructions: which rows the
// sheet lists, and what Edit, Duplicate, Archive or Restore, Delete, ↑, Import and Export do.
// The sheet keeps no copy of the list: each action reads the store's list as it is now.
//
// Invariants kept here:
// - Every change is stored into the shared list before it is written, so a failed write keeps the
//   change on screen and shows the library's sentence in the notice line.
// - Archive, Restore and ↑ on an instruction no longer in the list change nothing and write
//   nothing; Duplicate appends the values the row showed all the same.

#include "QuorlCore/Model/Generation.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;

class InstructionLibrary {
 public:
  // The instructions whose archived flag equals `archived`, in list order.
  static std::vector<Instruction> listed(const std::vector<Instruction>& list, bool archived);
  // The list with a copy of `shown` appended: the id given, " copy" after the name, the same body
  // and flags.
  static std::vector<Instruction> duplicated(std::vector<Instruction> list,
                                             const Instruction& shown, std::string id);
  // The first instruction with the id archived (or restored); none when it is not listed.
  static std::optional<std::vector<Instruction>> archived(std::vector<Instruction> list,
                                                          const std::string& id, bool archive);
  // The first instruction with the id swapped with the one before it in the whole list, listed
  // or not; none when it is absent or already first.
  static std::optional<std::vector<Instruction>> movedUp(std::vector<Instruction> list,
                                                         const std::string& id);

  // `close` dismisses the sheet; `newID` makes the identifier of a duplicate (a random UUID).
  InstructionLibrary(Workspace& window, std::function<void()> close,
                     std::function<std::string()> newID = {});

  bool showArchived() const { return showArchived_; }
  void setShowArchived(bool shown) { showArchived_ = shown; }
  // The rows shown now.
  std::vector<Instruction> rows() const;

  // Closes the sheet and opens the instruction in the picker's instruction editor.
  void edit(const Instruction& instruction);
  void duplicate(const Instruction& instruction);
  // Archives an active instruction, or restores an archived one, by the face shown.
  void toggleArchived(const std::string& id);
  // Asks first; deletes only on "Delete".
  void remove(const std::string& id);
  void moveUp(const std::string& id);
  // Adds the new instructions of a chosen file (true), or writes them all to one (false).
  void transfer(bool importing);

 private:
  // Stores the list, then writes it; a failed write becomes the notice.
  void store(std::vector<Instruction> list);

  Workspace& window_;
  std::function<void()> close_;
  std::function<std::string()> newID_;
  bool showArchived_ = false;
};

} // namespace quorl
