/*
 * Tests moving the chat editor to another message, first as a plan and then as a stored change.
 * The plan derives the new target from the intent, the old target, the current draft and a flag
 * for keeping the aim, and it needs no library. Saving either stays with the current draft, when
 * the plan keeps the editor, or brings up the draft of the slot it lands in. The first two tests
 * look at plans alone; the others save in a transaction and compare the returned state with the
 * stored position and drafts.
 */
#include "QuorlCore/Store/DraftMove.hpp"

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class DraftMoveTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  // Members are initialised in the order they are declared, and reply and other each read the id
  // of the message before them, so this order has to stay.
  Message prompt{.role = Role::user,
                 .text = "Describe the picture",
                 .info = MessageInfo{.images = std::vector<std::string>{"picture"}}};
  Message reply{.parent = prompt.id, .role = Role::assistant, .text = "A harbour", .model = "m"};
  Message other{.parent = reply.id, .role = Role::user, .text = "Another question"};
  // Recipes that differ only in their model reveal where a draft's recipe came from: the fallback
  // callback, the retry intent or a draft.
  const Recipe fallbackRecipe{.models = {"vendor/fallback"}};
  const Recipe retryRecipe{.models = {"vendor/retry"}};
  const Recipe typedRecipe{.models = {"vendor/typed"}};
  int fallbacks = 0;

  DraftMoveTest() {
    ChatStore(*library).save(Chat{.id = "chat", .title = "Harbour"}, false, TitleSource::manual);
    for (const Message& m : {prompt, reply, other}) ChatStore(*library).insert(m, "chat");
  }
  ChatEditor editor(DraftTarget target, std::optional<std::string> scope = std::nullopt) {
    return ChatEditor{*ChatStore(*library).chat("chat"), target.message(), target,
                      std::move(scope)};
  }
  Draft typed(std::string text) { return Draft{.text = std::move(text), .recipe = typedRecipe}; }
  DraftMove::Saved save(const DraftMove& move) {
    return library->transaction([&] {
      return move.save(*library, [&] {
        ++fallbacks;
        return fallbackRecipe;
      });
    });
  }
  // Reads the column directly, so the exact stored form is compared; a null becomes an empty
  // string.
  std::string storedTarget() {
    return library->query("SELECT target FROM chat WHERE id='chat'").front().at(0).value_or("");
  }
};

TEST_F(DraftMoveTest, PlanningFollowsTheIntentTheOldTargetTheWorkAndTheAimFlag) {
  const DraftTarget replyOld = DraftTarget::reply(prompt.id);
  const DraftTarget editOld = DraftTarget::edit(prompt.id);
  const DraftTarget toNode = DraftTarget::reply(other.id);
  // A recipe by itself is not work. It counts as work once recipeSelected is set, as in the next
  // draft.
  const Draft empty{.recipe = typedRecipe};
  const Draft chosenRecipe{.recipeSelected = true, .recipe = typedRecipe};
  struct Case {
    const char* name;
    DraftMove::Intent intent;
    DraftTarget old;
    Draft draft;
    // This is the aim flag. For browsing and retrying it holds the old target only while the draft
    // has work: browsing from replyOld with text x stays there, but with an empty draft it turns
    // to a reply to other.
    bool preserving;
    DraftTarget target;
    // False for edits and for moves that leave an edit behind, because the current draft then
    // belongs to another slot than the one landed in. A reply without work does not keep the
    // editor either.
    bool keeps;
  } cases[] = {
      {"edit from a reply with work", DraftMove::Edit{}, replyOld, typed("x"), true,
       DraftTarget::edit(other.id), false},
      {"edit from an edit", DraftMove::Edit{}, editOld, empty, false, DraftTarget::edit(other.id),
       false},
      {"reply with work", DraftMove::Reply{}, replyOld, typed("x"), false, toNode, true},
      {"reply with a chosen recipe", DraftMove::Reply{}, DraftTarget::root(), chosenRecipe, false,
       toNode, true},
      {"reply from an empty composer", DraftMove::Reply{}, replyOld, empty, true, toNode, false},
      {"reply while editing", DraftMove::Reply{}, editOld, typed("x"), true, toNode, false},
      {"browse keeping the aim", DraftMove::Browse{}, replyOld, typed("x"), true, replyOld, true},
      {"browse keeping an edit's aim", DraftMove::Browse{}, editOld, typed("x"), true, editOld,
       true},
      {"browse with the aim flag but no work", DraftMove::Browse{}, replyOld, empty, true, toNode,
       true},
      {"browse without the aim flag", DraftMove::Browse{}, replyOld, typed("x"), false, toNode,
       true},
      {"browse away from an edit", DraftMove::Browse{}, editOld, typed("x"), false, toNode, false},
      {"retry keeping the aim", DraftMove::Retry{retryRecipe}, DraftTarget::root(), typed("x"),
       true, DraftTarget::root(), true},
      {"retry from the root", DraftMove::Retry{retryRecipe}, DraftTarget::root(), empty, false,
       toNode, true},
      {"retry away from an edit", DraftMove::Retry{retryRecipe}, editOld, empty, true, toNode,
       false},
  };
  for (const Case& c : cases) {
    // The scope has to come through unchanged, and the cursor moves even where the old target is
    // kept.
    const ChatEditor before = editor(c.old, "side");
    DraftMove move(c.intent, other, other.id, before, c.draft, c.preserving);
    EXPECT_EQ(move.editor(), (ChatEditor{before.chat, other.id, c.target, "side"})) << c.name;
    EXPECT_EQ(move.keepsEditor(), c.keeps) << c.name;
    EXPECT_EQ(move.node, other) << c.name;
    EXPECT_EQ(move.intent, c.intent) << c.name;
    EXPECT_EQ(move.draft, c.draft) << c.name;
  }
}

TEST_F(DraftMoveTest, AnEditFromAnEmptyComposerReopensThePrompt) {
  const ChatEditor before = editor(DraftTarget::reply(reply.id));
  // A caret position is not work, so the prompt may replace this draft. The result takes the
  // prompt's text and images and the draft's recipe, but drops the caret of 3.
  const Draft caretOnly{.caret = 3, .recipe = typedRecipe};
  EXPECT_EQ(
      DraftMove(DraftMove::Edit{}, prompt, prompt.id, before, caretOnly, false).reopenedEdit(),
      (Draft{.text = prompt.text, .images = prompt.info.images, .recipe = typedRecipe}));
  // A single space already counts as text, so nothing is reopened over it.
  EXPECT_EQ(
      DraftMove(DraftMove::Edit{}, prompt, prompt.id, before, typed(" "), false).reopenedEdit(),
      std::nullopt);
  EXPECT_EQ(
      DraftMove(DraftMove::Reply{}, prompt, prompt.id, before, caretOnly, false).reopenedEdit(),
      std::nullopt);
}

TEST_F(DraftMoveTest, KeptEditorsStoreThePositionAndOnlyRepliesAndRetriesStoreTheDraft) {
  const ChatEditor before = editor(DraftTarget::reply(prompt.id));
  DraftMove browse(DraftMove::Browse{}, other, other.id, before, typed("kept"), true);
  EXPECT_EQ(save(browse), (DraftMove::Saved{browse.editor(), std::nullopt}));
  EXPECT_EQ(LocalDrafts(*library).savedEditor("chat"),
            (ChatEditor{before.chat, other.id, DraftTarget::reply(prompt.id)}));
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer"), std::nullopt);

  DraftMove answer(DraftMove::Reply{}, reply, reply.id, before, typed("answer"), false);
  save(answer);
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer"), typed("answer"));
  // The target is recorded in its stored form as the aim of the revision's content, beside the
  // draft.
  EXPECT_EQ(DraftStore(*library).selectedDraftRevision("chat", "composer")->content->aim,
            DraftTarget::reply(reply.id).stored());

  DraftMove retry(DraftMove::Retry{retryRecipe}, reply, reply.id, before, typed("again"), false);
  save(retry);
  Draft retried = typed("again");
  retried.recipe = retryRecipe;
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer"), retried);
  EXPECT_EQ(fallbacks, 0);

  // A scoped editor never writes the chat row's position.
  ChatStore(*library).savePosition(editor(DraftTarget::root()));
  // The row was just set to root, so a position written by this move would show up as a reply
  // target. The draft is still saved, under a slot name that contains the scope.
  DraftMove scoped(DraftMove::Reply{}, reply, reply.id, editor(DraftTarget::root(), "side"),
                   typed("side"), false);
  save(scoped);
  EXPECT_EQ(storedTarget(), "root");
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "reply:view/side/composer"), typed("side"));
}

TEST_F(DraftMoveTest, MovesThatSwapTheDraftShowTheSlotTheyLandIn) {
  // Replying from an empty composer shows a new draft with the fallback recipe.
  DraftMove first(DraftMove::Reply{}, reply, reply.id, editor(DraftTarget::root()),
                  Draft{.recipe = typedRecipe}, false);
  // Neither the current draft nor the composer slot holds work, so typedRecipe is dropped and the
  // callback supplies the recipe.
  auto saved = save(first);
  EXPECT_EQ(saved.draft, (Draft{.recipe = fallbackRecipe}));
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer"), saved.draft);
  EXPECT_EQ(LocalDrafts(*library).savedEditor("chat"),
            (ChatEditor{saved.editor.chat, reply.id, DraftTarget::reply(reply.id)}));

  // Starting an edit whose slot has no work shows the prompt, with the slot's recipe if stored.
  const std::string editSlot = "edit:" + prompt.id;
  DraftStore(*library).saveDraft(Draft{.caret = 1, .recipe = typedRecipe}, "chat", editSlot,
                                 DraftTarget::edit(prompt.id));
  // The current draft carries the fallback recipe, so the typed recipe in the result can only have
  // come from the slot.
  DraftMove edit(DraftMove::Edit{}, prompt, prompt.id, editor(DraftTarget::reply(reply.id)),
                 Draft{.recipe = fallbackRecipe}, false);
  saved = save(edit);
  const Draft reopened{.text = prompt.text, .images = prompt.info.images, .recipe = typedRecipe};
  EXPECT_EQ(saved.draft, reopened);
  EXPECT_EQ(LocalDrafts(*library).draft("chat", editSlot), reopened);
  EXPECT_EQ(storedTarget(), "edit:" + prompt.id);

  // After typing into the slot, the typed draft comes back.
  DraftStore(*library).saveDraft(typed("typed edit"), "chat", editSlot,
                                 DraftTarget::edit(prompt.id));
  // The same plan is saved again. Saving looks at the slot when it runs, so text stored in the
  // meantime wins over the prompt.
  EXPECT_EQ(save(edit).draft, typed("typed edit"));

  // Replying while editing brings the reply slot's draft back, never the edit's text.
  DraftStore(*library).saveDraft(typed("reply work"), "chat", "composer",
                                 DraftTarget::reply(reply.id));
  // The current text belongs to the edit slot; carrying it along would overwrite the reply already
  // begun in composer.
  DraftMove back(DraftMove::Reply{}, other, other.id, editor(DraftTarget::edit(prompt.id)),
                 typed("typed edit"), false);
  ASSERT_FALSE(back.keepsEditor());
  EXPECT_EQ(save(back).draft, typed("reply work"));

  // Retrying while the reply slot holds no work stores the retry's recipe with it.
  DraftStore(*library).saveDraft(Draft{.caret = 2, .recipe = typedRecipe}, "chat", "composer",
                                 DraftTarget::reply(reply.id));
  // This retry leaves an edit, so it builds on the slot's draft and not the current one: the caret
  // of 2 stays and the recipe is replaced.
  DraftMove retry(DraftMove::Retry{retryRecipe}, reply, reply.id,
                  editor(DraftTarget::edit(prompt.id)), Draft{.recipe = typedRecipe}, false);
  saved = save(retry);
  EXPECT_EQ(saved.draft, (Draft{.caret = 2, .recipe = retryRecipe}));
  EXPECT_EQ(LocalDrafts(*library).draft("chat", "composer"), saved.draft);
  // Only the first move made a draft from nothing, and a reply asks again for a draft without work.
  EXPECT_EQ(fallbacks, 2);
}

TEST_F(DraftMoveTest, ARestoredDraftFollowsItsRecordedAimUnlessItIsAnEdit) {
  struct Case {
    DraftTarget aim;
    DraftTarget expected;
  } cases[] = {
      {DraftTarget::reply(prompt.id), DraftTarget::reply(prompt.id)},
      {DraftTarget::root(), DraftTarget::root()},
      {DraftTarget::edit(prompt.id), DraftTarget::reply(other.id)},
  };
  for (const Case& c : cases) {
    DraftStore(*library).saveDraft(typed("written for " + c.aim.stored()), "chat", "composer",
                                   c.aim);
    // Leaving an edit without work plans a reply to other. Saving then finds the composer draft,
    // whose recorded aim replaces that plan: a draft written for prompt turns the editor back to
    // prompt. An edit aim does not fit the composer slot, so there the planned reply stands.
    DraftMove browse(DraftMove::Browse{}, other, other.id, editor(DraftTarget::edit(prompt.id)),
                     Draft{.recipe = typedRecipe}, true);
    auto saved = save(browse);
    EXPECT_EQ(saved.editor.target, c.expected) << c.aim.stored();
    EXPECT_EQ(storedTarget(), c.expected.stored());
    // Only the target follows the draft; the cursor remains on the message browsed to.
    EXPECT_EQ(saved.editor.cursor, other.id);
    // Without the flag the planned target stays.
    DraftMove plain(DraftMove::Browse{}, other, other.id, editor(DraftTarget::edit(prompt.id)),
                    Draft{.recipe = typedRecipe}, false);
    EXPECT_EQ(save(plain).editor.target, DraftTarget::reply(other.id));
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
