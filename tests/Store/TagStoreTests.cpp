/*
 * Exercises tag storage on a real library: tags and memberships are written, then read back as
 * lists, as an index and as sets of chats that a search or an agent may see. One rule runs through
 * the tests: a chat is hidden if any of its tags is hidden or has no tag row. Writes go either
 * through storeTag and storeMembership, which store single rows, or through setTag, which checks
 * the chats and counts changes. Other tests check when a change renews the trash revision or makes
 * an upload due.
 */
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include "tests/Recall/TagTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::messageOf;
using testing::TagLibrary;

using ChatSet = std::set<std::string>;

// Adds nothing to TagLibrary; it gives these tests a suite name of their own.
class TagStorage : public TagLibrary {};

TEST_F(TagStorage, AFreshLibraryHasNoTagsAndHidesNothing) {
  addChat("c");
  EXPECT_THAT(TagStore(*library).tags(), IsEmpty());
  EXPECT_EQ(TagStore(*library).tagIndex(), ChatTagIndex{});
  EXPECT_FALSE(TagStore(*library).defaultHiddenWasDeleted());
  // An empty list of names means no filter, not a filter that matches nothing.
  EXPECT_EQ(TagStore(*library).discoverableChats({}), ChatSet{"c"});
  EXPECT_EQ(readable(), ChatSet{"c"});
}

TEST_F(TagStorage, TagsReadBackInFoldedNameOrderWithTheirMemberships) {
  // The tags are stored out of order so that insertion order cannot pass for sorting. Chat d joins
  // a tag that has no row, and storeMembership accepts this without complaint.
  library->transaction([&] {
    TagStore(*library).storeTag(ChatTag{.id = "b2", .name = "beta", .key = "k"});
    TagStore(*library).storeTag(ChatTag{.id = "a", .name = "Alpha", .hidden = true});
    TagStore(*library).storeTag(ChatTag{.id = "b1", .name = "Beta"});
    TagStore(*library).storeMembership(true, "c", "a");
    TagStore(*library).storeMembership(true, "c", "b1");
    TagStore(*library).storeMembership(true, "d", "gone");
  });
  std::vector<ChatTag> tags = TagStore(*library).tags();
  // "Beta" and "beta" fold to the same text, so the id breaks the tie and b1 comes before b2.
  EXPECT_EQ(tags,
            (std::vector<ChatTag>{
                {"a", "Alpha", true, ""}, {"b1", "Beta", false, ""}, {"b2", "beta", false, "k"}}));
  EXPECT_EQ(row("SELECT folded FROM tag WHERE id='a'"), "alpha");

  ChatTagIndex index = TagStore(*library).tagIndex();
  EXPECT_EQ(index.tags, tags);
  // The index keeps the id "gone" although no tag matches it. Dropping it would make chat d look
  // untagged and therefore visible.
  EXPECT_EQ(index.memberships,
            (std::map<std::string, ChatSet, std::less<>>{{"c", {"a", "b1"}}, {"d", {"gone"}}}));
  EXPECT_EQ(TagStore(*library).tagIDs("c"), (ChatSet{"a", "b1"}));
  // c is hidden through tag a even though b1 is visible, d through its missing tag, and e has no
  // memberships at all.
  EXPECT_TRUE(TagStore(*library).isHidden("c"));
  EXPECT_TRUE(TagStore(*library).isHidden("d"));
  EXPECT_FALSE(TagStore(*library).isHidden("e"));
}

// The stored view and the index apply one rule.
TEST_F(TagStorage, HiddenChatsAreTheSameInTheViewAndTheIndex) {
  for (const char* chat : {"plain", "secret", "orphan", "mixed", "none"}) addChat(chat);
  library->transaction([&] {
    TagStore(*library).storeTag(ChatTag{.id = "v", .name = "visible"});
    TagStore(*library).storeTag(ChatTag{.id = "h", .name = "private", .hidden = true});
    TagStore(*library).storeMembership(true, "plain", "v");
    TagStore(*library).storeMembership(true, "secret", "h");
    TagStore(*library).storeMembership(true, "orphan", "missing");
    TagStore(*library).storeMembership(true, "mixed", "v");
    TagStore(*library).storeMembership(true, "mixed", "h");
  });
  // "mixed" belongs here because a visible tag does not outweigh a hidden one.
  const ChatSet hidden{"secret", "orphan", "mixed"};
  ChatTagIndex index = TagStore(*library).tagIndex();
  // The store is asked afresh for each chat, while the index answers from the copy loaded above.
  // Both are compared with the same set, so a change to one rule alone fails here.
  for (const char* chat : {"plain", "secret", "orphan", "mixed", "none"}) {
    EXPECT_EQ(TagStore(*library).isHidden(chat), hidden.contains(chat)) << chat;
    EXPECT_EQ(index.isHidden(chat), hidden.contains(chat)) << chat;
  }
}

// Changes that can only reveal a chat leave the revision alone, as do those involving visible
// tags. A membership without a tag row counts as hiding.
TEST_F(TagStorage, OnlyChangesThatMayHideChatsRenewTheTrashRevision) {
  addChat("c");
  struct Case {
    const char* name;
    std::function<void()> change;
    bool renews;
  };
  // The order is part of the test, because each change is committed and the next builds on it.
  // Joining "h" hides only because "h" was stored as hidden before, and the last case turns that
  // same tag visible.
  const Case cases[] = {
      {"storing a visible tag", [&] { TagStore(*library).storeTag({.id = "v", .name = "v"}); },
       false},
      {"storing a hidden tag",
       [&] { TagStore(*library).storeTag({.id = "h", .name = "h", .hidden = true}); }, true},
      {"joining a visible tag", [&] { TagStore(*library).storeMembership(true, "c", "v"); }, false},
      {"joining a hidden tag", [&] { TagStore(*library).storeMembership(true, "c", "h"); }, true},
      {"joining a tag without a row", [&] { TagStore(*library).storeMembership(true, "c", "x"); },
       true},
      {"leaving a hidden tag", [&] { TagStore(*library).storeMembership(false, "c", "h"); }, false},
      {"leaving a tag without a row", [&] { TagStore(*library).storeMembership(false, "c", "x"); },
       false},
      {"showing a hidden tag", [&] { TagStore(*library).storeTag({.id = "h", .name = "h"}); },
       false},
  };
  for (const Case& c : cases) {
    const std::string before = trashRevision();
    // Each change gets its own transaction, so a renewed revision can be attributed to that one
    // case.
    library->transaction(c.change);
    EXPECT_EQ(trashRevision() != before, c.renews) << c.name;
  }
  // The revision is read as raw JSON, so the quotation marks belong to the value, around 32
  // uppercase hexadecimal digits.
  EXPECT_THAT(trashRevision(), ::testing::MatchesRegex("\"[0-9A-F]{32}\""));
}

TEST_F(TagStorage, SettingATagCountsEachChangedChatOnce) {
  addChat("a");
  addChat("b");
  // Chat a appears twice but changes once, which gives 2. Tag "t" has no row, and setTag does not
  // require one.
  EXPECT_EQ(TagStore(*library).setTag("t", {"a", "b", "a"}, true), 2);
  EXPECT_EQ(fieldValue("membership", "a:t"), SharedValue(SharedValue::Membership{"a", "t", true}));
  // The membership is already set, so the count is 0 and the two recorded fields stay as they
  // were.
  EXPECT_EQ(TagStore(*library).setTag("t", {"a"}, true), 0);
  EXPECT_EQ(tagFields().size(), 2u);

  // Nothing changed, so nothing is recorded and no upload is due at once.
  bool due = true;
  // The flag starts as true so that the check below fails if it is never assigned. It is read
  // inside the transaction whose uploads it describes.
  library->transaction([&] {
    TagStore(*library).setTag("t", {"a", "b"}, true);
    due = library->transactionUploads().turn;
  });
  EXPECT_FALSE(due);
  // Removing an existing membership is a real change and makes the upload due.
  library->transaction([&] {
    TagStore(*library).setTag("t", {"a"}, false);
    due = library->transactionUploads().turn;
  });
  EXPECT_TRUE(due);
  EXPECT_EQ(TagStore(*library).tagIDs("a"), ChatSet{});
}

// The missing chat stands between two valid ones, so a version that stopped halfway would leave a
// membership for "a".
TEST_F(TagStorage, AChatThatIsGoneFailsTheWholeCallEvenInsideAnOpenTransaction) {
  addChat("a");
  addChat("c");
  EXPECT_EQ(messageOf([&] {
              TagStore(*library).setTag("t", {"a", "b-gone", "c"}, true);
            }),
            "This chat is no longer available.");
  // Inside a caller's transaction the call still leaves nothing behind.
  library->transaction([&] {
    EXPECT_EQ(messageOf([&] {
                TagStore(*library).setTag("t", {"a", "b-gone", "c"}, true);
              }),
              "This chat is no longer available.");
  });
  EXPECT_EQ(TagStore(*library).tagIDs("a"), ChatSet{});
  EXPECT_EQ(TagStore(*library).tagIDs("c"), ChatSet{});
  // The recorded fields must be undone too, or a change that never happened could be uploaded.
  EXPECT_THAT(tagFields(), IsEmpty());
}

TEST_F(TagStorage, ScopesLetThroughOnlyWhatTheFilterRevealsAndNeverAnOrphan) {
  // Tags: work (visible), hidden (the default), private (hidden).
  library->transaction([&] {
    TagStore(*library).storeTag(ChatTag::make("work", false, ""));
    TagStore(*library).storeTag(ChatTag::hiddenTag());
    TagStore(*library).storeTag(ChatTag::make("private", true, ""));
  });
  // Making the tag again yields the id stored above, so the id has to depend on the arguments
  // alone.
  const std::string work = ChatTag::make("work", false, "").id;
  const std::string hidden = ChatTag::hiddenTag().id;
  const std::string secret = ChatTag::make("private", true, "").id;
  const std::map<std::string, std::vector<std::string>> chats = {
      {"plain", {}},
      {"work", {work}},
      {"hidden", {hidden}},
      {"hiddenWork", {hidden, work}},
      {"twice", {hidden, secret}},
      {"orphan", {work, "missing"}},
      {"orphanHidden", {hidden, "missing"}},
  };
  for (const auto& [chat, tags] : chats) {
    addChat(chat);
    for (const std::string& tag : tags) TagStore(*library).setTag(tag, {chat}, true);
  }
  // Names match regardless of case, a chat must carry every named tag, and each hidden tag it
  // carries must be named. For {"hidden"}, "hiddenWork" passes, but "twice" fails because its
  // private tag is not named, and "orphanHidden" fails because no name can reveal a tag without a
  // row.
  const std::pair<std::vector<std::string>, ChatSet> cases[] = {
      {{}, {"plain", "work"}},
      {{"Work"}, {"work"}},
      {{"hidden"}, {"hidden", "hiddenWork"}},
      {{"HIDDEN", "work"}, {"hiddenWork"}},
      {{"hidden", "private"}, {"twice"}},
      {{"missing"}, {}},
      {{"nothing"}, {}},
  };
  for (const auto& [names, found] : cases) {
    EXPECT_EQ(TagStore(*library).discoverableChats(names), found)
        << ::testing::PrintToString(names);
  }
  // Names are folded beyond ASCII, and the whole list is bound twice in sequence. The arguments
  // must keep this order to match the placeholders of the condition.
  TagStore::SQLCondition scope = TagStore::tagScope({"Été", "b"});
  EXPECT_EQ(scope.arguments, (SQLArguments{"été", "b", "été", "b"}));
}

TEST_F(TagStorage, AgentsReadChatsThatAreNeitherHiddenTrashedNorUnreadable) {
  for (const char* chat : {"placeless", "active", "trashed", "broken", "numbered", "hidden"}) {
    addChat(chat);
  }
  SharedSettings(*library).file("active", ChatStatus::active, Date{});
  SharedSettings(*library).file("trashed", ChatStatus::trash, Date{});
  // These rows are written directly to get values that are not a proper place: one is no JSON, the
  // other has a number as its status. Neither chat may be read, whereas "placeless" may.
  library->query("INSERT OR REPLACE INTO place(chat,value) VALUES('broken','not json')");
  library->query("INSERT OR REPLACE INTO place(chat,value) VALUES('numbered','{\"status\":1}')");
  TagEditor(*library).hideChats({"hidden"});
  EXPECT_EQ(readable(), (ChatSet{"placeless", "active"}));
}

// Trash limits what agents read, not what a search finds, so the two sets differ for the same
// chat.
TEST_F(TagStorage, DiscoverableChatsIncludeTheTrash) {
  addChat("t");
  SharedSettings(*library).file("t", ChatStatus::trash, Date{});
  EXPECT_EQ(TagStore(*library).discoverableChats({}), ChatSet{"t"});
  EXPECT_EQ(readable(), ChatSet{});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
