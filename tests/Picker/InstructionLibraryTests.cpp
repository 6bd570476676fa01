/*
 * Checks the list operations behind the saved instructions: filtering by archived state,
 * duplicating, moving up and archiving. Each takes a list and returns a new one, so every test can
 * start from the same constant library. Moving and archiving return an empty optional when there
 * is nothing to change.
 */
#include "Quorl/Picker/InstructionLibrary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// An instruction that is not archived leaves the flag unset instead of storing false.
Instruction named(std::string id, bool archived = false) {
  return Instruction{.id = id,
                     .name = "Name " + id,
                     .body = "Body " + id,
                     .archived = archived ? std::optional(true) : std::nullopt};
}

// Keeps list order, so comparing ids checks the order as well as the contents.
std::vector<std::string> ids(const std::vector<Instruction>& list) {
  std::vector<std::string> out;
  for (const Instruction& instruction : list) out.push_back(instruction.id);
  return out;
}

// a, B (archived), c, D (archived)
const std::vector<Instruction> library = {named("a"), named("B", true), named("c"),
                                          named("D", true)};

TEST(InstructionLibraryTest, EachFaceListsOnlyItsOwnInstructionsInListOrder) {
  EXPECT_EQ(ids(InstructionLibrary::listed(library, false)), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids(InstructionLibrary::listed(library, true)), (std::vector<std::string>{"B", "D"}));
  EXPECT_TRUE(InstructionLibrary::listed({}, false).empty());
}

TEST(InstructionLibraryTest, ADuplicateGoesAtTheEndWithAFreshIdAndTheSameFlags) {
  Instruction brief = named("B", true);
  brief.name = "Brief";
  brief.isCustom = false;
  // The row passed in was renamed, and the copy's name comes from it, not from the entry "B" in
  // the list.
  const auto list = InstructionLibrary::duplicated(library, brief, "NEW");
  ASSERT_EQ(list.size(), 5U);
  const Instruction& copy = list.back();
  EXPECT_EQ(copy.id, "NEW");
  EXPECT_EQ(copy.name, "Brief copy");
  EXPECT_EQ(copy.body, brief.body);
  EXPECT_EQ(copy.archived, std::optional(true));
  EXPECT_EQ(copy.isCustom, std::optional(false));
  // Duplicating a row the list no longer holds still appends what the row showed.
  EXPECT_EQ(InstructionLibrary::duplicated({}, brief, "X").size(), 1U);
}

TEST(InstructionLibraryTest, ArchiveRestoreAndMoveUpChangeOnlyWhatTheyFind) {
  struct Case {
    std::string name;
    std::optional<std::vector<Instruction>> result;
    std::optional<std::vector<std::string>> order;
  };
  // "c" at index 2 trades places with "B" at index 1. Each move starts from the untouched library,
  // so the cases do not build on one another.
  const std::vector<Case> moves = {
      {"the first does not move", InstructionLibrary::movedUp(library, "a"), std::nullopt},
      {"an unknown id does not move", InstructionLibrary::movedUp(library, "zz"), std::nullopt},
      // c's predecessor is archived and hidden: they swap all the same.
      {"past a hidden neighbour", InstructionLibrary::movedUp(library, "c"),
       std::vector<std::string>{"a", "c", "B", "D"}},
      {"the last", InstructionLibrary::movedUp(library, "D"),
       std::vector<std::string>{"a", "B", "D", "c"}},
  };
  for (const Case& c : moves) {
    SCOPED_TRACE(c.name);
    // Must stop the test on a mismatch, because the comparison below dereferences both optionals.
    ASSERT_EQ(c.result.has_value(), c.order.has_value());
    if (c.result) {
      EXPECT_EQ(ids(*c.result), *c.order);
    }
  }

  const auto archived = InstructionLibrary::archived(library, "a", true);
  ASSERT_TRUE(archived);
  EXPECT_EQ(ids(InstructionLibrary::listed(*archived, false)), std::vector<std::string>{"c"});
  // Starts from the library again, not from the list made above, so "a" is still present and "D"
  // joins at its old place.
  const auto restored = InstructionLibrary::archived(library, "D", false);
  ASSERT_TRUE(restored);
  EXPECT_EQ(ids(InstructionLibrary::listed(*restored, false)),
            (std::vector<std::string>{"a", "c", "D"}));
  EXPECT_FALSE(InstructionLibrary::archived(library, "gone", true));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
