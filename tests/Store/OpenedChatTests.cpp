/*
 * Checks what opening a chat returns and what it writes: the draft that fills the editor, the
 * cursor and target, the visible messages, and whether an unused scratch chat is removed. The
 * fixture stores one chat with a prompt and its reply. Tests then shape its state through the
 * stores or plain SQL and call open, which wraps ChatOpening::prepareChat. Steps within a test
 * share one library, so later checks start from what earlier openings stored, and reordering them
 * changes their meaning.
 */
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;
using testing::messageOf;

class OpenedChatTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  const Recipe defaultRecipe{.models = {"vendor/default"}};
  const Recipe typedRecipe{.models = {"vendor/typed"}};
  // Counts runs of the callback that supplies the default recipe, so a test can tell an opening
  // that needed it from one that found a recipe in a draft.
  int defaults = 0;
  Message prompt{.role = Role::user, .text = "Where is the harbour?"};
  // Reads prompt.id in its initializer, so prompt has to stay declared above it; members are
  // initialized in declaration order.
  Message reply{.parent = prompt.id, .role = Role::assistant, .text = "North", .model = "m"};

  // The chat row comes first, then the parent message before its child, because each row refers to
  // the one before.
  OpenedChatTest() {
    ChatStore(*library).save(Chat{.id = "chat", .title = "Harbour"}, false, TitleSource::manual);
    ChatStore(*library).insert(prompt, "chat");
    ChatStore(*library).insert(reply, "chat");
  }
  // Reads the chat anew on each call, so the editor carries the title stored at that moment. The
  // chat must exist, since the result is dereferenced unchecked.
  ChatEditor editor(DraftTarget target, std::optional<std::string> cursor = std::nullopt) {
    return ChatEditor{*ChatStore(*library).chat("chat"), std::move(cursor), std::move(target)};
  }
  // The predicate in resuming is asked about slot names and decides whether a draft waiting in
  // another slot may be taken up. The empty default gives no such consent.
  OpenedChat open(const ChatEditor& from, bool inTrash = false,
                  std::optional<std::string> discarding = std::nullopt,
                  std::function<bool(std::string_view)> resuming = {}) {
    return ChatOpening(*library).prepareChat(from, inTrash, discarding, resuming, [&] {
      ++defaults;
      return defaultRecipe;
    });
  }
  // Uses the typed recipe, which differs from the default one, so a comparison shows where a
  // recipe came from.
  Draft typed(std::string text) { return Draft{.text = std::move(text), .recipe = typedRecipe}; }
  // A draft revision written on another device, now this device's shown head of the slot.
  void received(const Draft& draft, const std::string& slot, const DraftTarget& aim,
                std::string author = "PEER") {
    DraftRevision revision{.id = newID(),
                           .chat = "chat",
                           .slot = slot,
                           .author = author,
                           .lane = author,
                           .clock = {{author, 1}},
                           .content = DraftContent(draft, aim)};
    // Merging adds the revision beside those the slot already has; choosing it then makes it the
    // shown one. Both happen in one transaction.
    library->transaction([&] {
      DraftStore(*library).merge(revision, DraftStore(*library).draftRevisions("chat", slot),
                                 false);
      DraftStore(*library).chooseDraftRevision(revision.id, "chat", slot);
    });
  }
  // Stores under a key that names a target, such as root or reply: plus an id, instead of under
  // composer.
  void legacy(const std::string& key, const Draft& draft) {
    LocalDrafts(*library).storeLocalDraft(draft, "chat", key);
  }
};

// A draft left in a scoped slot on another device comes into an empty composer when it is the
// only one the caller accepts; with two the user chooses.
TEST_F(OpenedChatTest, AnEmptyComposerResumesTheOnlyDraftLeftElsewhere) {
  // The composer slot itself does not match this prefix, only the scoped ones do.
  auto scopedSlots = [](std::string_view slot) { return slot.starts_with("reply:view/"); };
  DraftRevision left{.id = newID(),
                     .chat = "chat",
                     .slot = "reply:view/a/composer",
                     .author = "PEER",
                     .lane = "PEER",
                     .clock = {{"PEER", 1}},
                     .content = DraftContent(typed("left on the laptop"), DraftTarget::root())};
  // The slot has no revisions yet, so the list of known ones is empty.
  library->transaction([&] { DraftStore(*library).merge(left, {}, false); });

  OpenedChat opened = open(editor(DraftTarget::root()), false, std::nullopt, scopedSlots);
  EXPECT_EQ(opened.draft.text, "left on the laptop");
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "reply:view/a/composer"), std::nullopt);

  // Emptied again, and now two drafts wait elsewhere: nothing is picked.
  DraftStore(*library).saveDraft(Draft{.recipe = typedRecipe}, "chat", opened.editor.draftKey(),
                                 DraftTarget::root());
  for (const char* slot : {"reply:view/b/composer", "reply:view/c/composer"}) {
    // The copy keeps text, author and clock; it needs its own id to count as a separate revision,
    // and its own slot to be a second candidate.
    DraftRevision other = left;
    other.id = newID();
    other.slot = slot;
    library->transaction([&] { DraftStore(*library).merge(other, {}, false); });
  }
  // Both slots pass the predicate, so it is their number that leaves the composer empty, not the
  // filter.
  EXPECT_EQ(open(editor(DraftTarget::root()), false, std::nullopt, scopedSlots).draft.text, "");
  // Without the caller's consent nothing moves either.
  EXPECT_EQ(open(editor(DraftTarget::root())).draft.text, "");
}

TEST_F(OpenedChatTest, LegacyDraftsMoveIntoTheComposerWhenItHoldsNoWork) {
  const std::string key = "reply:" + reply.id;
  legacy(key, typed("kept under the old key"));
  // Opened in the Trash, the old draft is shown but stays where it is: no composer row appears.
  // The same opening outside the Trash, further down, does move it.
  auto opened = open(editor(DraftTarget::reply(reply.id), reply.id), true);
  EXPECT_EQ(opened.draft, typed("kept under the old key"));
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer"), std::nullopt);

  opened = open(editor(DraftTarget::reply(reply.id), reply.id));
  EXPECT_EQ(opened.draft, typed("kept under the old key"));
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer"), typed("kept under the old key"));
  EXPECT_EQ(LocalDrafts(*library).draft("chat", key), std::nullopt);
  // The moved draft's revision carries the old key as its aim, so what the draft replies to
  // survives the change of key.
  EXPECT_EQ(DraftStore(*library).selectedDraftRevision("chat", "composer")->content->aim, key);
  // The old draft brought its own recipe, so neither opening asked for the default.
  EXPECT_EQ(defaults, 0);

  // An edit never looks at the old keys.
  legacy("root", typed("at the root"));
  // Clears the composer, so the root draft is the only one left that this opening could wrongly
  // pick up.
  DraftStore(*library).saveDraft(std::nullopt, "chat", "composer", std::nullopt);
  opened = open(editor(DraftTarget::edit(prompt.id), prompt.id));
  EXPECT_EQ(opened.draft, Draft{.recipe = defaultRecipe});
  // The edit has no stored draft and needs the default recipe, which takes the counter from 0 to
  // 1.
  EXPECT_EQ(defaults, 1);
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "root"), typed("at the root"));
}

TEST_F(OpenedChatTest, AnEmptyLegacyDraftIsAdoptedOnlyWithoutAComposerRow) {
  // A caret position alone is not work. The typed recipe makes this draft unequal to emptyComposer
  // below, so each comparison shows which of the two was returned.
  const Draft caretOnly{.caret = 4, .recipe = typedRecipe};
  legacy("root", caretOnly);
  EXPECT_EQ(ChatOpening(*library).replyDraft("chat", DraftTarget::root(), true), caretOnly);
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer"), caretOnly);
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "root"), std::nullopt);

  // An existing composer row, even an empty one, blocks the move, whereas a missing row allowed it
  // above. The old draft therefore stays under root.
  const Draft emptyComposer{.recipe = defaultRecipe};
  LocalDrafts(*library).storeLocalDraft(emptyComposer, "chat", "composer");
  legacy("root", caretOnly);
  EXPECT_EQ(ChatOpening(*library).replyDraft("chat", DraftTarget::root(), true), emptyComposer);
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "root"), caretOnly);
}

TEST_F(OpenedChatTest, WithoutACursorAChatOpensWhereAnotherDeviceLeftOff) {
  // Nothing from another device: the editor stays as it was.
  auto opened = open(editor(DraftTarget::root()));
  EXPECT_EQ(opened.editor, editor(DraftTarget::root()));
  EXPECT_THAT(opened.messages, ElementsAre(prompt, reply));

  // A reply made on another device since.
  Message theirs{.parent = reply.id, .role = Role::user, .text = "And then?"};
  // The chain is now prompt, reply, theirs, answer; an opening without a cursor lands on its end,
  // answer.
  Message answer{.parent = theirs.id, .role = Role::assistant, .text = "East", .model = "m"};
  // The third argument names another device as the author. The fixture's own inserts leave it out
  // and count as made here.
  ChatStore(*library).insert(theirs, "chat", std::string("PEER"));
  ChatStore(*library).insert(answer, "chat", std::string("PEER"));
  EXPECT_EQ(open(editor(DraftTarget::root())).editor,
            editor(DraftTarget::reply(answer.id), answer.id));
  // This device's own draft does not move it from there; a cursor keeps its place.
  DraftStore(*library).saveDraft(typed("mine"), "chat", "composer", DraftTarget::reply(prompt.id));
  // The saved draft aims at prompt, so landing on answer shows that its aim was not used.
  EXPECT_EQ(open(editor(DraftTarget::root())).editor.target, DraftTarget::reply(answer.id));
  EXPECT_EQ(open(editor(DraftTarget::root(), prompt.id)).editor,
            editor(DraftTarget::root(), prompt.id));

  // A draft last written on another device wins.
  received(typed("theirs"), "composer", DraftTarget::reply(prompt.id));
  opened = open(editor(DraftTarget::root()));
  // The received draft's aim sets target and cursor alike: both point to prompt, although the
  // other device's answer lies deeper in the chat.
  EXPECT_EQ(opened.editor, editor(DraftTarget::reply(prompt.id), prompt.id));
  EXPECT_EQ(opened.draft.text, "theirs");
  // In the Trash nothing moves.
  EXPECT_EQ(open(editor(DraftTarget::root()), true).editor, editor(DraftTarget::root()));
}

TEST_F(OpenedChatTest, APositionInsideAHiddenBranchMovesOut) {
  Message follow{.parent = reply.id, .role = Role::user, .text = "Hidden"};
  ChatStore(*library).insert(follow, "chat");
  // Hides the branch that starts at follow, so its parent, reply, is the nearest message still
  // visible.
  PrunedBranches(*library).setPruned(true, follow.id, "chat");
  auto opened = open(editor(DraftTarget::edit(follow.id), follow.id));
  // The edit cannot be kept, because its message is hidden; it turns into a reply to the parent,
  // and the cursor moves there too.
  EXPECT_EQ(opened.editor, editor(DraftTarget::reply(reply.id), reply.id));
  EXPECT_THAT(opened.messages, ElementsAre(prompt, reply));
}

TEST_F(OpenedChatTest, OpeningRemembersTheChatAndDiscardsAScratchChatLeftUnused) {
  ChatStore(*library).save(Chat{.id = "scratch"}, false, TitleSource::manual);
  // A caret at 0 and an empty undo list leave a draft row behind but do not make the chat used.
  LocalDrafts(*library).storeLocalDraft(
      Draft{.caret = 0, .past = std::vector<DraftHistory::Step>{}}, "scratch", "composer");
  auto opened = open(editor(DraftTarget::root()), false, std::string("scratch"));
  EXPECT_FALSE(ChatStore(*library).chat("scratch"));
  EXPECT_EQ(library->setting<std::string>("last", ""), "chat");
  // The returned list matches one read after the opening, so the discarded chat is already missing
  // from it.
  EXPECT_EQ(*opened.chats, ChatStore(*library).chats());
  EXPECT_EQ(opened.draft, Draft{.recipe = defaultRecipe});

  // Scoped editors and the Trash leave "last" alone; the chat being opened is never discarded.
  ChatStore(*library).save(Chat{.id = "other"}, false, TitleSource::manual);
  // The same chat is both opened and named for discarding, and it has to survive.
  open(ChatEditor{*ChatStore(*library).chat("other")}, true, std::string("other"));
  ChatEditor scoped{*ChatStore(*library).chat("other")};
  // This opening is not in the Trash, so the scope alone must keep "last" unchanged.
  scoped.draftScope = "side";
  open(scoped);
  EXPECT_TRUE(ChatStore(*library).chat("other"));
  EXPECT_EQ(library->setting<std::string>("last", ""), "chat");
}

TEST_F(OpenedChatTest, OnlyChatsWithNothingWorthKeepingAreDiscarded) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> setUp;
    // What discardEmpty must do. The scratch field holds what emptyScratchChats must say and takes
    // this value unless a case gives its own, as the activity field does with false, true: listed
    // as scratch, yet not discarded.
    bool discarded;
    // A shared field does not make a chat used, but keeps it from being discarded.
    bool scratch = discarded;
  } cases[] = {
      {"caret and undo steps only",
       [&](const std::string& id) {
         // One default undo step: a non-empty history still does not count as content.
         Draft draft{.caret = 2, .past = std::vector<DraftHistory::Step>{{}}};
         LocalDrafts(*library).storeLocalDraft(draft, id, "composer");
       },
       true},
      {"a chosen recipe",
       [&](const std::string& id) {
         // No text at all; that the user picked a recipe is enough to keep the chat.
         LocalDrafts(*library).storeLocalDraft(Draft{.recipeSelected = true}, id, "composer");
       },
       false},
      {"a picture",
       [&](const std::string& id) {
         LocalDrafts(*library).storeLocalDraft(Draft{.images = std::vector<std::string>{"p"}}, id,
                                               "composer");
       },
       false},
      {"an activity field",
       [&](const std::string& id) { ChatStore(*library).touch(id, Date::now()); }, false, true},
      {"a message",
       [&](const std::string& id) { ChatStore(*library).insert(Message{.text = "hi"}, id); },
       false},
      {"a title",
       [&](const std::string& id) {
         library->query("UPDATE chat SET title='Named' WHERE id=?", {id});
       },
       false},
      {"a fork origin",
       [&](const std::string& id) {
         ChatStore(*library).storePlace(Place{.origin = Origin{"chat", prompt.id, "copy"}}, id);
       },
       false},
      {"a draft revision with content",
       [&](const std::string& id) {
         library->transaction([&] {
           DraftStore(*library).recordDraft(Draft{.text = "x"}, id, "composer",
                                            DraftTarget::root());
         });
       },
       false},
  };
  for (const Case& c : cases) {
    // A fresh id for each case keeps the cases apart, since they share one library.
    const std::string id = newID();
    ChatStore(*library).save(Chat{.id = id}, false, TitleSource::manual);
    c.setUp(id);
    // Asked before discardEmpty, which may delete the chat that the question is about.
    EXPECT_EQ(ChatOpening(*library).emptyScratchChats(id).contains(id), c.scratch) << c.name;
    EXPECT_EQ(ChatOpening(*library).discardEmpty(id), c.discarded) << c.name;
    EXPECT_EQ(ChatStore(*library).chat(id).has_value(), !c.discarded) << c.name;
    if (c.discarded) {
      // A discarded chat must take its draft rows with it.
      EXPECT_EQ(library->query("SELECT 1 FROM draft WHERE chat=?", {id}).size(), 0u);
    }
  }
  // The fixture's chat holds messages, so it is not listed when no chat is named either.
  EXPECT_FALSE(ChatOpening(*library).emptyScratchChats(std::nullopt).contains("chat"));
}

TEST_F(OpenedChatTest, RefreshingRereadsWithoutWriting) {
  // An opening would move this draft into the composer; a refresh has to leave it under its old
  // key.
  legacy("reply:" + reply.id, typed("old key"));
  // Taken before the rename, so its copy of the chat still carries the title Harbour.
  ChatEditor stale = editor(DraftTarget::reply(reply.id), reply.id);
  library->query("UPDATE chat SET title='Renamed' WHERE id='chat'");
  received(typed("from elsewhere"), "composer", DraftTarget::reply(prompt.id));
  // Read after the setup has finished, so any row that the refresh inserts, updates or deletes
  // shows up as a difference.
  const std::int64_t before = library->totalChanges();
  auto refreshed = ChatOpening(*library).refreshedEditor(stale, defaultRecipe);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(library->totalChanges(), before);
  EXPECT_EQ(refreshed->editor.chat.title, "Renamed");
  // Cursor and target part here: the cursor stays on reply as the caller had it, while the target
  // follows the received draft's aim to prompt.
  EXPECT_EQ(refreshed->editor.cursor, reply.id);
  EXPECT_EQ(refreshed->editor.target, DraftTarget::reply(prompt.id));
  EXPECT_EQ(refreshed->draft.text, "from elsewhere");
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "reply:" + reply.id), typed("old key"));

  ChatStore(*library).save(Place{.status = ChatStatus::trash, .trashedAt = Date::now()}, "chat");
  // A chat moved to the Trash and a chat that does not exist both give no editor instead of an
  // error.
  EXPECT_EQ(ChatOpening(*library).refreshedEditor(stale, defaultRecipe), std::nullopt);
  EXPECT_EQ(ChatOpening(*library).refreshedEditor(ChatEditor{Chat{.id = "gone"}}, defaultRecipe),
            std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
