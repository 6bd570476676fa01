/*
 * Checks how drafts and editor positions pass between the Draft and ChatEditor types and the
 * library's chat and draft tables. The fixture opens a library of its own for each test, and chat
 * rows go in as plain SQL so that a test can choose any cursor and target text. Each call uses a
 * fresh LocalDrafts, so a later read depends on what the library holds, not on a kept object.
 */
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

class LocalDraftsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  // Title and pin are fixed here, so an expected Chat has to repeat 'Notes' and 7.
  void addChat(const std::string& id, const SQLValue& cursor, const std::string& target) {
    library->query(
        "INSERT INTO chat(id,title,pin,cursor,target,modified) VALUES(?,'Notes',7,?,?,1)",
        {id, cursor, target});
  }
};

TEST_F(LocalDraftsTest, TheSavedEditorReadsCursorAndTargetFromTheChatRow) {
  struct Case {
    const char* chat;
    SQLValue cursor;
    const char* target;
    DraftTarget expected;
  };
  const Case cases[] = {
      {"reply", "M1", "reply:M1", DraftTarget::reply("M1")},
      {"edit", "M2", "edit:P", DraftTarget::edit("P")},
      {"root", std::nullopt, "root", DraftTarget::root()},
      // A target text that does not parse aims at the root and keeps the cursor.
      {"unknown", "M3", "choose:M3", DraftTarget::root()},
      {"empty", "M4", "", DraftTarget::root()},
  };
  for (const Case& c : cases) {
    addChat(c.chat, c.cursor, c.target);
    ChatEditor editor = LocalDrafts(*library).savedEditor(c.chat);
    EXPECT_EQ(editor, (ChatEditor{Chat{c.chat, "Notes", 7}, c.cursor, c.expected, std::nullopt}))
        << c.chat;
  }
  // A missing chat row is an error with its own message, not an empty editor.
  EXPECT_EQ(messageOf([&] { (void)LocalDrafts(*library).savedEditor("gone"); }),
            "That chat is no longer in the library");
}

TEST_F(LocalDraftsTest, DraftRowsAreWrittenWhateverTheyHoldAndDeletedByNoDraft) {
  addChat("chat", std::nullopt, "root");
  Draft full;
  full.text = "Hello";
  full.caret = 5;
  full.images = std::vector<std::string>{"abc"};
  full.editMode = Mode::insert;
  LocalDrafts(*library).storeLocalDraft(full, "chat", "composer");
  // Same chat, other target: the two keys must stay independent, which the later delete of edit:P
  // relies on.
  LocalDrafts(*library).storeLocalDraft(Draft{}, "chat", "edit:P");
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer"), full);
  // An empty draft still has its row.
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "edit:P"), Draft{});
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "reply:view/s/composer"), std::nullopt);

  full.text = "Hello again";
  LocalDrafts(*library).storeLocalDraft(full, "chat", "composer");
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer")->text, "Hello again");

  LocalDrafts(*library).storeLocalDraft(std::nullopt, "chat", "edit:P");
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "edit:P"), std::nullopt);
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer")->text, "Hello again");

  // Writes join the caller's transaction and go with its rollback.
  EXPECT_THROW(library->transaction([&] {
    // The delete succeeds inside the transaction; the throw then undoes it, so the composer draft
    // is back afterwards.
    LocalDrafts(*library).storeLocalDraft(std::nullopt, "chat", "composer");
    throw AppError("stop");
  }),
               AppError);
  EXPECT_TRUE(LocalDrafts(*library).draft("chat", "composer").has_value());

  // The value is well-formed JSON, but text holds a number, so decoding the field has to fail.
  // Plain SQL is needed because storeLocalDraft accepts only a Draft.
  library->query("UPDATE draft SET value='{\"text\":1}' WHERE target='composer'");
  EXPECT_THROW((void)LocalDrafts(*library).draft("chat", "composer"), JSONError);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
