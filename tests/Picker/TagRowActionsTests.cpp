/*
 * Checks the wording shown before a tag is deleted, and renaming a tag in a library opened without
 * a path. A rename is given the tag as it was last read, so the test keeps an old copy and a fresh
 * one to tell a stale request from a name that is taken. After each refusal the whole tag list is
 * compared with the earlier one.
 */
#include "Quorl/Picker/TagRowActions.hpp"

#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(TagDeletionTextTest, TheMessageCountsTheChatsAndWarnsForAHiddenTag) {
  ChatTag work{.id = "t1", .name = "work", .hidden = false, .key = ""};
  // The copy differs in the hidden flag alone, so any change in wording comes from that flag.
  ChatTag secret = work;
  secret.hidden = true;
  EXPECT_EQ(tagDeletionTitle(work), "Delete “work”?");
  struct Case {
    const ChatTag* tag;
    std::size_t members;
    const char* message;
  };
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

TEST(TagRenameTest, ARenameStoresTheTypedNameOnlyWhileTheTagIsAsTheUserSawIt) {
  auto library = Library::open(std::nullopt);
  TagEditor editor(*library);
  editor.saveTag(ChatTag::make("work", false, ""));
  editor.saveTag(ChatTag::make("home", false, ""));
  // "work" was saved first yet is listed last, so the assert confirms which tag this is before its
  // id is used.
  const ChatTag work = TagStore(*library).tags().back();
  ASSERT_EQ(work.name, "work");
  EXPECT_FALSE(canRenameTag(ChatTag::hiddenTag()));
  EXPECT_TRUE(canRenameTag(work));

  renameTag(*library, work, "  ##office ");
  const std::vector<ChatTag> after = TagStore(*library).tags();
  const auto renamed =
      std::find_if(after.begin(), after.end(), [&](const ChatTag& t) { return t.id == work.id; });
  ASSERT_NE(renamed, after.end());
  EXPECT_EQ(renamed->name, "office") << "surrounding spaces and number signs go";

  // The same tag as seen before the rename has changed since.
  try {
    // The copy still carries the name "work" while the library holds "office", and that mismatch
    // is what gets it refused.
    renameTag(*library, work, "desk");
    ADD_FAILURE() << "a changed tag is refused";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "This tag changed. Reopen it to rename it.");
  }
  EXPECT_EQ(TagStore(*library).tags(), after) << "nothing is written";
  // This copy matches what is stored, so the only ground for refusal left is that "home" exists.
  EXPECT_THROW(renameTag(*library, *renamed, "home"), std::exception) << "a taken name";
  EXPECT_EQ(TagStore(*library).tags(), after);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
