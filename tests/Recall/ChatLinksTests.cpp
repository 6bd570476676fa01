/*
 * Checks how the text of a chat link becomes a chat, a message and a quoted passage, and how a
 * link is built from stored ids. Each test starts from one chat holding a prompt and its reply,
 * and most feed tables of link texts through a helper that flattens a resolved link or a refusal
 * into one string, so both outcomes compare alike. Short links go through the handles in chat_ref
 * until the local value "initialized" is set, and through legacy_alias afterwards. Tests that
 * cover both states therefore run their chat_ref cases first.
 */
#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include "tests/Recall/TagTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

class ChatLinksTest : public testing::TagLibrary {
 protected:
  void SetUp() override {
    addChat("C");
    // The cases expect P as turn 1 and R as turn 2, so a message added ahead of them would change
    // what the numbered links mean.
    ChatStore(*library).insert(Message{.id = "P", .text = "prompt"}, "C");
    ChatStore(*library).insert(Message{.id = "R", .parent = "P", .role = Role::assistant}, "C");
    handle = row("SELECT handle FROM chat_ref WHERE chat='C'");
  }
  // The resolved link as chat/message#offset.quote, or the refusal.
  std::string resolved(const std::string& text, bool agent = false) {
    // Only AppError becomes text; another exception leaves the helper and fails the test. The
    // tables match refusals word for word.
    try {
      ChatLink link =
          agent ? ChatLinks(*library).readableAddress(text) : ChatLinks(*library).address(text);
      // A link without a message shows "-". Chat C, message R and the quote "abc" at offset 3 give
      // "C/R#3.abc".
      std::string shown = link.chat + "/" + link.message.value_or("-");
      if (link.passage)
        shown += "#" + std::to_string(link.passage->offset) + "." + link.passage->quote;
      // No table expects the "short " prefix, so an outcome such as "C/P" also proves that a
      // resolved link no longer has isShort set.
      return link.isShort ? "short " + shown : shown;
    } catch (const AppError& e) {
      return e.message();
    }
  }
  std::string handle;
};

TEST_F(ChatLinksTest, LocalLinksResolveThroughHandlesAndTurnNumbers) {
  const std::pair<std::string, std::string> cases[] = {
      {"C", "C/-"},
      {handle, "C/-"},
      {"quorl://c/" + handle, "C/-"},
      {"QUORL://c/" + handle + "/2#p=3.abc", "C/R#3.abc"},
      {"quorl://c/" + handle + "/1", "C/P"},
      {"quorl://c/" + handle + "/9", "That message is no longer in this chat"},
      {"quorl://c/UPPER" + handle, "That chat is no longer in the library"},
      {"gone-chat", "That chat is no longer in the library"},
      // A long link is taken as written; opening it reports a missing chat.
      {"quorl://chat/gone/message/X#p=0.q", "gone/X#0.q"},
      {"quorl:nonsense", "Invalid Quorl chat link"},
      {"quorl://chat/C/", "Invalid Quorl chat link"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(resolved(text), outcome) << text;
}

TEST_F(ChatLinksTest, LinksIntoAPrunedBranchWaitForItsRestoration) {
  auto prune = [&](bool pruned, std::int64_t revision) {
    library->transaction([&] {
      // The mark is put on R and names C as its chat. The restoring call repeats the same field
      // with pruned false and a higher revision.
      FieldStore(*library).storeField(SharedField{.subject = "R",
                                                  .value = SharedValue::Branch{"C", pruned},
                                                  .revision = revision,
                                                  .author = library->replicaID()},
                                      false);
    });
  };
  prune(true, 1);
  EXPECT_EQ(resolved("quorl://chat/C/message/R"), "Restore this branch to open it");
  EXPECT_EQ(resolved("quorl://c/" + handle + "/2"), "Restore this branch to open it");
  // P is the parent of the pruned reply and lies outside the branch, so it still opens.
  EXPECT_EQ(resolved("quorl://chat/C/message/P"), "C/P");
  prune(false, 2);
  EXPECT_EQ(resolved("quorl://chat/C/message/R"), "C/R");
}

TEST_F(ChatLinksTest, ReplicatedLibrariesResolveShortLinksThroughLegacyAliases) {
  library->setLocal("initialized", "1");
  // Confirms the switch took effect, so the cases below really go through the aliases.
  EXPECT_TRUE(ChatLinks(*library).usesReplicaLinks());
  // The number in an old link is looked up in the alias row, not counted in the chat: old-name/4
  // leads to P, which is turn 1 locally. The name "twice" points at two chats and is refused as
  // ambiguous.
  library->query("INSERT INTO legacy_alias(handle,number,chat,turn,dirty) VALUES"
                 "('old-name','','C','',0),('old-name','4','C','P',0),"
                 "('twice','','A','',0),('twice','','B','',0)");
  const std::pair<std::string, std::string> cases[] = {
      {"old-name", "C/-"},
      {"quorl://c/old-name/4#p=1.q", "C/P#1.q"},
      {"quorl://c/" + handle, "Unknown short link"},
      {"twice", "This link names more than one imported conversation or message"},
      {"C", "C/-"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(resolved(text), outcome) << text;
}

TEST_F(ChatLinksTest, AgentsCannotTellAChatTheyMayNotReadFromOneThatNeverExisted) {
  addChat("T");
  ChatStore(*library).insert(Message{.id = "TP", .text = "trashed"}, "T");
  ChatStore(*library).save(Place{.status = ChatStatus::trash, .trashedAt = Date::now()}, "T");
  addChat("H");
  ChatStore(*library).insert(Message{.id = "HP", .text = "hidden"}, "H");
  // H is hidden only through its tag: the tag row carries the hidden flag and chat_tag ties the
  // chat to it.
  library->query("INSERT INTO tag(id,name,folded,hidden,key) VALUES('V','Vault','vault',1,'k')");
  library->query("INSERT INTO chat_tag(chat,tag) VALUES('H','V')");
  const std::string trashed = row("SELECT handle FROM chat_ref WHERE chat='T'");
  const std::string hidden = row("SELECT handle FROM chat_ref WHERE chat='H'");
  // Trashed, hidden and nonexistent chats must all give this same sentence, since a different
  // wording would reveal which chats exist.
  const std::string gone = "That chat is no longer in the library";
  const std::pair<std::string, std::string> cases[] = {
      {"C", "C/-"},
      {"quorl://c/" + handle + "/1", "C/P"},
      {"T", gone},
      {"H", gone},
      {trashed, gone},
      {hidden, gone},
      // A number the chat never had would say the chat exists; the chat is refused first.
      {"quorl://c/" + trashed + "/9", gone},
      {"quorl://c/" + hidden + "/1", gone},
      {"quorl://chat/H/message/HP", gone},
      {"quorl://chat/T", gone},
      {"no-such-handle", gone},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(resolved(text, true), outcome) << text;
  }
  // The application itself still opens them.
  EXPECT_EQ(resolved(hidden), "H/-");
  EXPECT_EQ(resolved("quorl://c/" + trashed + "/1"), "T/TP");

  // Once replicated, an alias of an unreadable chat is as unknown as a missing one.
  library->setLocal("initialized", "1");
  // Unreadable chats drop out before ambiguity is judged. "both" names H and C, so an agent gets
  // C, while the application sees two candidates and is refused.
  library->query("INSERT INTO legacy_alias(handle,number,chat,turn,dirty) VALUES"
                 "('old-h','','H','',0),('both','','H','',0),('both','','C','',0)");
  EXPECT_EQ(resolved("old-h", true), "Unknown short link");
  EXPECT_EQ(resolved("missing", true), "Unknown short link");
  EXPECT_EQ(resolved("both", true), "C/-");
  EXPECT_EQ(resolved("both"), "This link names more than one imported conversation or message");
}

TEST_F(ChatLinksTest, PublicLinksAreShortUntilTheLibraryIsReplicated) {
  const ChatLink chat = ChatLinks(*library).publicLink("C");
  EXPECT_EQ(chat, (ChatLink{.chat = handle, .isShort = true}));
  // In a short link the message field holds the turn number as text, here "2" for R, not the
  // message id.
  EXPECT_EQ(ChatLinks(*library).publicLink("C", std::string("R")),
            (ChatLink{.chat = handle, .message = "2", .isShort = true}));
  // No reference row for the message, or no chat: the long form.
  EXPECT_EQ(ChatLinks(*library).publicLink("C", std::string("X")),
            (ChatLink{.chat = "C", .message = "X"}));
  EXPECT_EQ(ChatLinks(*library).publicLink("nope"), (ChatLink{.chat = "nope"}));
  EXPECT_TRUE(ChatLinks(*library).hasReferences());
  library->setLocal("initialized", "1");
  // The same request that gave the handle and "2" above now gives the stored ids C and R.
  EXPECT_EQ(ChatLinks(*library).publicLink("C", std::string("R")),
            (ChatLink{.chat = "C", .message = "R"}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
