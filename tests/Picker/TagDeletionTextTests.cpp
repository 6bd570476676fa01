/*
 * Checks the title and message that ask before a tag is deleted, for a visible tag and a hidden
 * copy of it.
 */
#include "Quorl/Picker/TagDeletionText.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(TagDeletionTextTest, TheMessageCountsTheChatsAndWarnsForAHiddenTag) {
  ChatTag work{.id = "t1", .name = "work", .hidden = false, .key = ""};
  ChatTag secret = work;
  secret.hidden = true;
  EXPECT_EQ(tagDeletionTitle(work), "Delete “work”?");
  struct Case {
    const ChatTag* tag;
    std::size_t members;
    const char* message;
  };
  // With no member chats the hidden tag gets the same short message as the visible one. The
  // warning needs both a hidden tag and at least one chat; a count of 1 takes the singular "chat".
  for (const Case& c : std::vector<Case>{
           {&work, 0, "No chats use this tag."},
           {&secret, 0, "No chats use this tag."},
           {&work, 1, "This removes the tag from 1 chat. All chats are kept."},
           {&work, 3, "This removes the tag from 3 chats. All chats are kept."},
           {&secret, 2,
            "This removes the tag from 2 chats. All chats are kept. Chats without another hidden "
            "tag will appear in history and MCP."}}) {
    EXPECT_EQ(tagDeletionMessage(*c.tag, c.members), c.message) << c.members;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
