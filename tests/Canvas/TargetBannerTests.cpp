#include "Quorl/Canvas/TargetBanner.hpp"

#include "QuorlCore/Model/Message.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(TargetBanner, TextsOfReplyAndEdit) {
  EXPECT_FALSE(TargetBanner::of(nullptr, false));

  const Message reply{.id = "r",
                      .role = Role::assistant,
                      .text = "**Straw** works well: it keeps the soil moist and cool through "
                              "the summer",
                      .model = "anthropic/claude-sonnet-4"};
  const auto replying = TargetBanner::of(&reply, false);
  ASSERT_TRUE(replying);
  EXPECT_EQ(replying->excerpt, "Straw works well: it keeps the soil moist an…");
  EXPECT_EQ(replying->icon(), "arrowshape.turn.up.left");
  // The excerpt first, then the word alone where it does not fit.
  EXPECT_EQ(replying->labels(), (std::vector<std::string>{replying->excerpt, "Replying"}));
  EXPECT_EQ(replying->accessibilityLabel(), "Replying to " + replying->excerpt);
  EXPECT_EQ(replying->help(), "Replying to an earlier message. Click to jump to it.");
  EXPECT_EQ(replying->dismissHelp(), "Reply at end of chat");

  // A reply without words (a picture, a tool round) is named by its branch label.
  const Message picture{.id = "p", .role = Role::assistant, .model = "openai/gpt-image-1"};
  EXPECT_EQ(TargetBanner::of(&picture, false)->excerpt, "gpt-image-1");

  const Message prompt{.id = "u", .role = Role::user, .text = "Which mulch?"};
  const auto editing = TargetBanner::of(&prompt, true);
  EXPECT_EQ(editing->icon(), "pencil");
  EXPECT_EQ(editing->labels(), std::vector<std::string>{"Editing"});
  EXPECT_EQ(editing->accessibilityLabel(), "Editing");
  EXPECT_EQ(editing->help(), "Sends as a sibling of the original prompt. Click to jump to it.");
  EXPECT_EQ(editing->dismissHelp(), "Leave edit and reply at end (keeps edit draft)");
  // The dismiss button says the same to assistive technology in both cases.
  EXPECT_EQ(TargetBanner::dismissAccessibilityLabel, "Reply at end of chat");

  EXPECT_EQ(TargetBanner::leadingPadding(true), 6);
  EXPECT_EQ(TargetBanner::leadingPadding(false), -6);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
