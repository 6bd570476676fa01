#include "QuorlCore/Platform/Boxed.hpp"

#include "QuorlCore/Model/Message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(Boxed, CopiesComparesAndAssignsAsAnOptional) {
  Boxed<std::vector<std::string>> empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty, std::nullopt);
  EXPECT_EQ(empty, Boxed<std::vector<std::string>>(std::nullopt));
  EXPECT_EQ(empty, std::optional<std::vector<std::string>>());
  EXPECT_THROW((void)empty.value(), std::bad_optional_access);
  EXPECT_EQ(empty.value_or(std::vector<std::string>{"x"}), std::vector<std::string>{"x"});

  Boxed<std::vector<std::string>> box = std::vector<std::string>{"a"};
  Boxed<std::vector<std::string>> copy = box;
  copy->push_back("b"); // a copy owns its own value
  EXPECT_EQ(box->size(), 1u);
  EXPECT_NE(box, copy);
  EXPECT_NE(box, empty);
  EXPECT_NE(empty, box);
  copy = box; // assigned over a value
  EXPECT_EQ(copy, box);
  EXPECT_EQ(copy, (std::vector<std::string>{"a"}));
  EXPECT_EQ(copy, (std::optional<std::vector<std::string>>(std::vector<std::string>{"a"})));

  Boxed<std::vector<std::string>> moved = std::move(copy);
  EXPECT_EQ(moved, box);
  EXPECT_FALSE(copy); // NOLINT(bugprone-use-after-move): a moved-from box is empty

  moved = std::optional<std::vector<std::string>>();
  EXPECT_FALSE(moved);
  moved.emplace(2, "z");
  EXPECT_EQ(moved, (std::vector<std::string>{"z", "z"}));
  const std::optional<std::vector<std::string>> unboxed = moved;
  EXPECT_EQ(unboxed, moved);
  moved = std::nullopt;
  EXPECT_EQ(moved, std::nullopt);
}

// A chat's messages are read into memory at once: one without rare details stays small, while a
// copy of one with them is equal and independent.
TEST(Boxed, KeepsACommonMessageSmall) {
  EXPECT_LE(sizeof(Message), 700u);
  Message reply{.role = Role::assistant, .text = "Hi", .model = "vendor/model"};
  reply.info.usage = Usage{.prompt_tokens = 12, .cost = 0.5};
  reply.info.recipe = Recipe{.models = {"vendor/model"}};
  reply.instruction = Instruction{.id = "I", .name = "Terse", .body = "Be brief."};
  Message copy = reply;
  EXPECT_EQ(copy, reply);
  copy.info.usage->cost = 0.75;
  EXPECT_NE(copy, reply);
  EXPECT_EQ(reply.info.usage->cost, 0.5);
  copy.info.usage = reply.info.usage;
  copy.instruction.reset();
  EXPECT_NE(copy, reply);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
