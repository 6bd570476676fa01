/*
 * Exercises the edits TagEditor makes to tags and to their memberships in chats, against an
 * in-memory library. A test typically seeds chats, runs an edit, then reads the outcome back
 * through TagStore, the shared fields or plain SQL. Those views must agree: the tag and chat_tag
 * rows hold the present state, while the shared fields also keep deletions and removals as values.
 * Refused edits are checked by comparing snapshots of the tables before and after. Much of the
 * detail concerns the default hidden tag, which is offered before any row stores it and can be
 * deleted and brought back.
 */
#include "QuorlCore/Store/Library.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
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

using ChatSet = std::set<std::string>;

// deleteTag gives this one refusal whether the tag's data, its set of chats or its very existence
// differs from what the caller passed.
const std::string changedMessage = "This tag changed. Reopen it and review the affected chats.";
// Agents get the same text for a hidden tag as for a new name whose id already has memberships or
// a hidden flag, so the refusal does not tell them which it was.
const std::string notVisible = "Choose a tag available for visible chats.";

class TagEditing : public testing::TagLibrary {
 protected:
  const ChatTag& builtIn = ChatTag::hiddenTag();

  // Looks only at stored tags, so the default hidden tag gives nullopt until an edit has written
  // it, even though the tag index already offers it.
  std::optional<ChatTag> stored(const std::string& id) {
    for (const ChatTag& tag : TagStore(*library).tags()) {
      if (tag.id == id) return tag;
    }
    return std::nullopt;
  }
  // Compares names exactly, case included: a tag renamed from "Work" to "WORK" is no longer found
  // as "Work".
  std::optional<ChatTag> storedNamed(const std::string& name) {
    for (const ChatTag& tag : TagStore(*library).tags()) {
      if (tag.name == name) return tag;
    }
    return std::nullopt;
  }
  // Everything a refused edit must leave as it was.
  std::string snapshot() {
    // Sorting each query makes the text depend on content and not on the order of writing. The
    // shared fields are read without their revision, so a rewrite with an equal value would not
    // show here.
    std::string text;
    for (const char* sql : {"SELECT id,name,folded,hidden,key FROM tag ORDER BY id",
                            "SELECT * FROM chat_tag ORDER BY 1,2",
                            "SELECT kind,subject,value FROM shared_field ORDER BY 1,2",
                            "SELECT * FROM setting ORDER BY 1"}) {
      for (const SQLRow& r : library->query(sql)) {
        for (const SQLValue& v : r) text += v.value_or("NULL") + "|";
        text += "\n";
      }
    }
    return text;
  }
};

TEST_F(TagEditing, HidingAChatInAFreshLibraryStoresTheDefaultHiddenTag) {
  addChat("c");
  const std::string before = trashRevision();
  TagEditor(*library).hideChats({"c"});
  EXPECT_EQ(TagStore(*library).tags(), std::vector<ChatTag>{builtIn});
  EXPECT_EQ(TagStore(*library).tagIDs("c"), ChatSet{builtIn.id});
  // The fields are listed in the order they were first written: visibility, then the tag, then the
  // membership that refers to it.
  EXPECT_THAT(tagFields(), ElementsAre("tagVisibility " + builtIn.id, "tag " + builtIn.id,
                                       "membership c:" + builtIn.id));
  EXPECT_EQ(fieldValue("tagVisibility", builtIn.id), SharedValue(SharedValue::TagVisibility{true}));
  EXPECT_NE(trashRevision(), before);
  EXPECT_TRUE(TagStore(*library).isHidden("c"));
  EXPECT_THAT(readable(), IsEmpty());

  // Once the user made it visible, hiding asks for a hidden tag instead.
  TagEditor(*library).updateHiddenTags("", {"hidden"});
  // An empty text against a starting list of "hidden" counts as removing that name, so the tag is
  // now stored with its hidden flag off. Hiding a chat does not turn the flag back on by itself.
  addChat("d");
  EXPECT_EQ(messageOf([&] { TagEditor(*library).hideChats({"d"}); }),
            "Choose a hidden tag in the tag picker, or add hidden to Hidden tags in Settings.");
}

TEST_F(TagEditing, SavingEnforcesTheNameRules) {
  TagEditor(*library).saveTag(ChatTag::make("Job", false, ""));
  ChatTag job = *storedNamed("Job");
  // The rename leaves a tag called "Work" whose id is still the hash of "job". The name check
  // therefore can't rely on ids alone: "work" derives an id that no tag has, yet must be refused.
  job.name = "Work";
  TagEditor(*library).saveTag(job);

  struct Case {
    const char* name;
    ChatTag tag;
    std::string outcome;
  };
  // Only the case of one letter differs, which is allowed for an ordinary tag (Work to WORK below)
  // but not for the default hidden one.
  ChatTag renamedDefault = builtIn;
  renamedDefault.name = "Hidden";
  ChatTag upper = job;
  upper.name = "WORK";
  const Case cases[] = {
      {"another tag named Hidden", ChatTag::make("Hidden", true, ""),
       "The hidden tag is used by Hide chat."},
      {"another tag named hidden", ChatTag{.id = "X", .name = "hidden"},
       "The hidden tag is used by Hide chat."},
      {"the default hidden tag renamed", renamedDefault, "The hidden tag is used by Hide chat."},
      // Its derived id differs from Job's, whose name it now is.
      {"a new tag named like a renamed one", ChatTag::make("work", false, ""),
       "A tag already has that name."},
      {"an invalid name", ChatTag::make("a\"b", false, ""),
       "Enter a tag name without quotes or control characters."},
      {"a change of letter case", upper, "(no error)"},
  };
  for (const Case& c : cases) {
    const std::string before = snapshot();
    const std::string outcome = messageOf([&] { TagEditor(*library).saveTag(c.tag); });
    EXPECT_EQ(outcome, c.outcome) << c.name;
    if (outcome != "(no error)") {
      EXPECT_EQ(snapshot(), before) << c.name;
    }
  }
  EXPECT_EQ(stored(job.id)->name, "WORK");
  // The id comes from the lower-case form of the first name and survives both renames.
  EXPECT_EQ(job.id, sha256Hex("job"));
}

TEST_F(TagEditing, SavingRecordsVisibilityOnlyWhenTheFlagChanges) {
  ChatTag work = ChatTag::make("work", false, "");
  TagEditor(*library).saveTag(work);
  // A new tag records its visibility even when the flag is false.
  EXPECT_THAT(tagFields(), ElementsAre("tagVisibility " + work.id, "tag " + work.id));

  work.hidden = true;
  const std::string before = trashRevision();
  TagEditor(*library).saveTag(work);
  EXPECT_EQ(fieldValue("tagVisibility", work.id), SharedValue(SharedValue::TagVisibility{true}));
  EXPECT_EQ(fieldValue("tag", work.id), SharedValue(SharedValue::Tag{work}));
  EXPECT_NE(trashRevision(), before);

  // An equal tag records nothing, yet its row is written again and an upload is due.
  library->query("UPDATE tag SET folded='stale' WHERE id=?", {work.id});
  // The upload flag belongs to the running transaction, so it is read inside the lambda, after the
  // save and before the transaction ends.
  bool due = false;
  library->transaction([&] {
    TagEditor(*library).saveTag(work);
    due = library->transactionUploads().turn;
  });
  EXPECT_TRUE(due);
  EXPECT_EQ(row("SELECT folded FROM tag WHERE id=?", {work.id}), "work");
  // The first save made revision 1 and the hidden flag made it 2; the save of an equal tag must
  // not make it 3.
  EXPECT_EQ(FieldStore(*library).field("tag", work.id)->revision, 2);
}

TEST_F(TagEditing, RenamingKeepsTheIDAndTheOldNameThenMakesAFreshTag) {
  addChat("c");
  TagEditor(*library).applyTag("Job", {"c"});
  ChatTag job = *storedNamed("Job");
  job.name = "Work";
  TagEditor(*library).saveTag(job);
  EXPECT_EQ(TagStore(*library).tagIDs("c"), ChatSet{sha256Hex("job")});

  // The id that "job" derives to is still held by the tag now called "Work", so the new tag gets a
  // random UUID instead. Reusing the derived id would merge the two tags.
  TagEditor(*library).applyTag("job", {"c"});
  std::optional<ChatTag> fresh = storedNamed("job");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(isUUID(fresh->id));
  EXPECT_EQ(TagStore(*library).tagIDs("c"), (ChatSet{sha256Hex("job"), fresh->id}));
  // Applying a name a tag has reuses that tag, whatever its case.
  TagEditor(*library).applyTag("WORK", {"c"});
  EXPECT_EQ(TagStore(*library).tags().size(), 2u);
}

TEST_F(TagEditing, DeletingNeedsTheTagAndItsChatsAsTheUserSawThem) {
  for (const char* chat : {"a", "b", "c"}) addChat(chat);
  TagEditor(*library).applyTag("work", {"a", "b"});
  const ChatTag work = *storedNamed("work");

  ChatTag renamed = work;
  renamed.name = "play";
  // The chats passed must equal the stored set {a, b} exactly: both the smaller {a} and the larger
  // {a, b, c} are refused, so a user never deletes a tag from chats they were not shown.
  const std::pair<const char*, std::function<void()>> refusals[] = {
      {"a chat lost", [&] { TagEditor(*library).deleteTag(work, {"a"}); }},
      {"a chat gained",
       [&] {
         TagEditor(*library).deleteTag(work, {"a", "b", "c"});
       }},
      {"the tag changed",
       [&] {
         TagEditor(*library).deleteTag(renamed, {"a", "b"});
       }},
      {"a tag never stored",
       [&] { TagEditor(*library).deleteTag(ChatTag::make("x", false, ""), {}); }},
  };
  // One snapshot serves the whole loop, because no refusal may change anything for the next one to
  // start from.
  const std::string before = snapshot();
  for (const auto& [name, action] : refusals) {
    EXPECT_EQ(messageOf(action), changedMessage) << name;
    EXPECT_EQ(snapshot(), before) << name;
  }

  const std::string revision = trashRevision();
  TagEditor(*library).deleteTag(work, {"a", "b"});
  EXPECT_THAT(TagStore(*library).tags(), IsEmpty());
  EXPECT_EQ(TagStore(*library).tagIndex().memberships.size(), 0u);
  // The membership rows are gone, but their shared fields stay with the present flag off. In the
  // same way an empty Tag value stands for the deleted tag.
  EXPECT_EQ(fieldValue("membership", "a:" + work.id),
            SharedValue(SharedValue::Membership{"a", work.id, false}));
  EXPECT_EQ(fieldValue("membership", "b:" + work.id),
            SharedValue(SharedValue::Membership{"b", work.id, false}));
  EXPECT_EQ(fieldValue("tag", work.id), SharedValue(SharedValue::Tag{}));
  EXPECT_NE(trashRevision(), revision);
  // Ticking a deleted tag from a stale list must not bring it back.
  EXPECT_EQ(messageOf([&] { TagEditor(*library).setTag(work, {"a"}, true); }),
            "This tag no longer exists.");
}

// A membership can arrive from another device before its chat; it must not pin the tag.
TEST_F(TagEditing, AMembershipOfAChatWithoutARowDoesNotBlockDeletingItsTag) {
  addChat("a");
  TagEditor(*library).applyTag("work", {"a"});
  const ChatTag work = *storedNamed("work");
  // Writes the membership directly through the store, since no chat row exists for "early".
  library->transaction([&] { TagStore(*library).storeMembership(true, "early", work.id); });

  // The members come from the tag index, which also lists chats without a row. Passing only {"a"}
  // to deleteTag would not match the stored set and would be refused.
  const std::set<std::string> members = [&] {
    ChatTagIndex index = TagStore(*library).tagIndex();
    std::set<std::string> chats;
    for (const auto& [chat, tags] : index.memberships) {
      if (tags.contains(work.id)) chats.insert(chat);
    }
    return chats;
  }();
  EXPECT_EQ(members, (ChatSet{"a", "early"}));
  TagEditor(*library).deleteTag(work, members);
  EXPECT_THAT(TagStore(*library).tags(), IsEmpty());
  EXPECT_EQ(row("SELECT count(*) FROM chat_tag"), "0");
  // The removal travels, so the other device drops the membership too.
  EXPECT_EQ(fieldValue("membership", "early:" + work.id),
            SharedValue(SharedValue::Membership{"early", work.id, false}));
}

TEST_F(TagEditing, TheDefaultHiddenTagCanBeDeletedBeforeItWasStoredAndComesBackByHiding) {
  addChat("c");
  // No chat carries the tag yet, so the empty set is the right view of its chats.
  TagEditor(*library).deleteTag(builtIn, {});
  EXPECT_THAT(tagFields(), ElementsAre("tag " + builtIn.id));
  EXPECT_TRUE(TagStore(*library).defaultHiddenWasDeleted());
  EXPECT_TRUE(TagStore(*library).tagIndex().available().empty());
  // After the deletion only hideChats restores the tag as hidden; ticking it is refused like any
  // other deleted tag, and so is deleting it again.
  EXPECT_EQ(messageOf([&] { TagEditor(*library).setTag(builtIn, {"c"}, true); }),
            "This tag no longer exists.");
  EXPECT_EQ(messageOf([&] { TagEditor(*library).deleteTag(builtIn, {}); }), changedMessage);

  TagEditor(*library).hideChats({"c"});
  EXPECT_FALSE(TagStore(*library).defaultHiddenWasDeleted());
  EXPECT_EQ(stored(builtIn.id), builtIn);
  EXPECT_TRUE(TagStore(*library).isHidden("c"));

  // Deleting it once stored records the deletion too.
  TagEditor(*library).deleteTag(builtIn, {"c"});
  EXPECT_TRUE(TagStore(*library).defaultHiddenWasDeleted());
  EXPECT_FALSE(TagStore(*library).isHidden("c"));
}

TEST_F(TagEditing, TickingTheImplicitDefaultHiddenTagStoresIt) {
  addChat("c");
  // Unlike the deleted case above, a default tag that was merely never stored may be ticked, and
  // doing so writes its row first.
  TagEditor(*library).setTag(builtIn, {"c"}, true);
  EXPECT_EQ(stored(builtIn.id), builtIn);
  EXPECT_TRUE(TagStore(*library).isHidden("c"));
  // Unticking removes the membership only, so the tag stays stored and the next delete passes an
  // empty set of chats.
  TagEditor(*library).setTag(builtIn, {"c"}, false);
  EXPECT_FALSE(TagStore(*library).isHidden("c"));
  // Hiding a chat that is gone undoes the storing too.
  TagEditor(*library).deleteTag(builtIn, {});
  EXPECT_EQ(messageOf([&] {
              TagEditor(*library).hideChats({"c", "gone"});
            }),
            "This chat is no longer available.");
  EXPECT_TRUE(TagStore(*library).defaultHiddenWasDeleted());
}

TEST_F(TagEditing, ApplyingHiddenFollowsTheStateOfTheDefaultHiddenTag) {
  addChat("a");
  addChat("b");
  TagEditor(*library).applyTag("Hidden", {"a"});
  EXPECT_EQ(TagStore(*library).tagIDs("a"), ChatSet{builtIn.id});
  EXPECT_TRUE(TagStore(*library).isHidden("a"));

  TagEditor(*library).deleteTag(builtIn, {"a"});
  // Once the default tag is deleted, applying its name makes an ordinary visible tag under the
  // same id. Only hiding a chat brings back the hidden flag, so "b" stays visible here.
  TagEditor(*library).applyTag("hidden", {"b"});
  EXPECT_EQ(stored(builtIn.id), (ChatTag{builtIn.id, "hidden", false, ""}));
  EXPECT_FALSE(TagStore(*library).isHidden("b"));
  EXPECT_THAT(TagStore(*library).tagIndex().hiddenNames(), IsEmpty());
}

TEST_F(TagEditing, AgentsEditOnlyVisibleTagsOnChatsTheyMayRead) {
  for (const char* chat : {"a", "b", "trashed", "secret", "other"}) addChat(chat);
  SharedSettings(*library).file("trashed", ChatStatus::trash, Date{});
  TagEditor(*library).hideChats({"secret"});
  TagEditor(*library).saveTag(ChatTag::make("private", true, ""));
  TagEditor(*library).applyTag("work", {"a"});
  // Another device left a membership under the id the name "claimed" derives to.
  library->transaction([&] {
    // The membership names a tag that has no row. Creating "claimed" for an agent would take over
    // that id and, with it, a chat the agent did not name.
    TagStore(*library).storeMembership(true, "other", ChatTag::make("claimed", false, "").id);
  });
  // And a hidden flag under the id of "flagged", without the tag itself.
  library->transaction([&] {
    FieldStore(*library).storeField(SharedField{.subject = ChatTag::make("flagged", false, "").id,
                                                .value = SharedValue::TagVisibility{true},
                                                .revision = 1,
                                                .author = "peer"},
                                    false);
  });
  const std::string handle = row("SELECT handle FROM chat_ref WHERE chat='b'");

  struct Case {
    const char* name;
    std::string tag;
    std::vector<std::string> chats;
    bool present;
    std::string outcome; // the count, or the refusal
  };
  // The rows run in order on one library. "#Fresh" counts 2 because the link and the plain id both
  // mean "a" and the handle means "b". Turning " WORK " off for both then counts 1, as only "a"
  // carried it. Names are trimmed and matched without regard to case, and a chat that already has
  // the wanted state adds nothing to the count.
  const Case cases[] = {
      {"no chats", "work", {}, true, "Choose at least one chat."},
      {"a chat in the Trash",
       "work",
       {"a", "trashed"},
       true,
       "That chat is no longer in the library"},
      {"a hidden chat", "work", {"secret"}, true, "That chat is no longer in the library"},
      {"an unknown handle",
       "work",
       {"no-such-handle"},
       true,
       "That chat is no longer in the library"},
      {"a hidden tag", "Private", {"a"}, true, notVisible},
      {"the default hidden tag", " hidden ", {"a"}, true, notVisible},
      {"a new tag with memberships", "claimed", {"a"}, true, notVisible},
      {"a new tag hidden elsewhere", "flagged", {"a"}, true, notVisible},
      {"an invalid name",
       "a\tb",
       {"a"},
       true,
       "Enter a tag name without quotes or control characters."},
      {"removing a tag that does not exist", "nothing", {"a"}, false, "0"},
      {"a tag the chats carry", "work", {"a"}, true, "0"},
      {"a new tag by link and handle", "#Fresh", {"quorl://chat/a", handle, "a"}, true, "2"},
      {"an existing tag off", " WORK ", {"a", "b"}, false, "1"},
  };
  for (const Case& c : cases) {
    const std::string before = snapshot();
    std::string outcome;
    // Only a refusal throws, so the snapshot is compared in the handler; a call that returns a
    // count may have changed the tables.
    try {
      outcome = std::to_string(TagEditor(*library).editVisibleChatTag(c.tag, c.chats, c.present));
    } catch (const AppError& e) {
      outcome = e.message();
      EXPECT_EQ(snapshot(), before) << c.name;
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
  // The leading "#" is dropped, the letter case is kept and the id is the one derived from the
  // name.
  EXPECT_EQ(storedNamed("Fresh"), ChatTag::make("Fresh", false, ""));
  EXPECT_EQ(TagStore(*library).tagIDs("b"), ChatSet{storedNamed("Fresh")->id});
  EXPECT_FALSE(storedNamed("nothing"));
}

TEST_F(TagEditing, TheHiddenTagsSettingHidesAddedNamesAndShowsRemovedOnes) {
  addChat("c");
  TagEditor(*library).applyTag("work", {"c"});
  // The list a user would see on opening the setting. It holds "hidden" although no tag is stored
  // yet, and later calls pass it back so that the edit is judged against what was shown.
  const std::vector<std::string> start = TagStore(*library).tagIndex().hiddenNames();
  ASSERT_THAT(start, ElementsAre("hidden"));

  const std::string unchanged = snapshot();
  TagEditor(*library).updateHiddenTags("Hidden", start);
  EXPECT_EQ(snapshot(), unchanged);
  // The whole text is checked before anything is written: "medical" is a valid new name in the
  // second text, yet the bad name after it keeps it from being stored.
  EXPECT_EQ(messageOf([&] { TagEditor(*library).updateHiddenTags("hidden, \"medical", start); }),
            "Close the quoted tag name.");
  EXPECT_EQ(
      messageOf([&] { TagEditor(*library).updateHiddenTags("hidden, medical, a\u200Db", start); }),
      "Enter a tag name without quotes or control characters.");
  EXPECT_EQ(snapshot(), unchanged);

  // Against the starting list only "medical" and "work" are new. The first is created as a hidden
  // tag, and the second finds the existing tag despite its "#" and capital letter and hides it.
  TagEditor(*library).updateHiddenTags("hidden, medical, #Work", start);
  EXPECT_THAT(TagStore(*library).tagIndex().hiddenNames(),
              ElementsAre("hidden", "medical", "work"));
  EXPECT_TRUE(TagStore(*library).isHidden("c"));
  // "hidden" was only offered, so its tag was left as it was.
  EXPECT_FALSE(stored(builtIn.id));

  // "hidden" and "work" are missing from the text, so both become visible. For "hidden" this means
  // storing the default tag for the first time, with its flag off, since without a row it would
  // still be offered as hidden.
  TagEditor(*library).updateHiddenTags("medical, nonesuch",
                                       TagStore(*library).tagIndex().hiddenNames());
  EXPECT_FALSE(TagStore(*library).isHidden("c"));
  EXPECT_EQ(stored(builtIn.id), (ChatTag{builtIn.id, "hidden", false, ""}));
  EXPECT_THAT(TagStore(*library).tagIndex().hiddenNames(), ElementsAre("medical", "nonesuch"));

  // A removed name without a tag creates nothing.
  TagEditor(*library).updateHiddenTags("medical, nonesuch", {"medical", "nonesuch", "ghost"});
  EXPECT_FALSE(storedNamed("ghost"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
