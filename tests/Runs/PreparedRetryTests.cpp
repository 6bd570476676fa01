/*
 * Checks how a retry of a message is prepared in memory and then committed. The fixture stores one
 * chat holding a prompt and its failed reply, and routes new replies through RunRouting. A test
 * builds a PreparedRetry from a message, a recipe, a draft and an editor, then inspects its
 * replies, runs, editor move and next recipe. Where storage matters it calls commit and reads the
 * result back through ChatStore and LocalDrafts.
 */
#include "QuorlCore/Runs/PreparedRetry.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;

// Builds a round with one dispatched search step. Its cost is above zero so that a new reply
// wrongly charged for reused rounds would show it.
ToolRound round(std::string call, std::string result) {
  ToolStep step;
  step.call = ToolCall{call, ToolCall::Function{"search", R"({"q":"x"})"}, "function", {}};
  step.toolID = "S/search";
  step.label = "Search";
  step.dispatched = true;
  step.result = std::move(result);
  return ToolRound{.text = "Looking.", .calls = {step}, .usage = Usage{.cost = 0.01}};
}

// Members are initialized in declaration order, so prompt and failed must stay above tree, which
// is built from them before the constructor body runs.
class PreparedRetryTest : public ::testing::Test {
 protected:
  PreparedRetryTest() {
    failed.model = "vendor/a";
    failed.instruction = terse;
    failed.info.toolRounds = std::vector<ToolRound>{round("c1", "one"), round("c2", "two")};
    // These two stored messages are the baseline for later counts: a failed commit must leave two,
    // and two commits of one reply each must leave four.
    library->transaction([&] {
      ChatStore(*library).save(Chat{"chat", "Talk", std::nullopt}, true, TitleSource::manual);
      ChatStore(*library).insert(prompt, "chat");
      ChatStore(*library).insert(failed, "chat");
    });
  }

  // Routes each reply for real on the default service.
  PreparedRetry::Queue routing() {
    // Reads ready when a reply is routed, not when the callable is made, so a test can change it
    // between retries.
    return [this](const Message& reply, RunAttachments& captures) {
      ++routed;
      return RunRouting(*library, queue)
          .routedRun(reply, "chat", tree, {}, {}, ready, RunRouting::missingKey, reply.model,
                     nullptr, captures, nullptr);
    };
  }
  // Only prepares; nothing is stored until the caller commits. By default the draft is empty, the
  // editor targets reply R, and the draft's one-time settings are consumed.
  PreparedRetry retry(const Message& of, const Recipe& recipe, const Draft& draft = Draft{},
                      const ChatEditor& from = ChatEditor{Chat{"chat", "Talk", std::nullopt},
                                                          std::nullopt, DraftTarget::reply("R"),
                                                          std::nullopt},
                      bool consumes = true) {
    return PreparedRetry(of, recipe, consumes, from, draft, tree, routing());
  }
  static Recipe models(std::vector<std::string> ids, std::vector<Instruction> instructions = {}) {
    return Recipe{.models = std::move(ids), .instructions = std::move(instructions)};
  }

  Instruction terse{.id = "terse", .name = "Terse", .body = "Be terse."};
  Message prompt = messageNamed("P", std::nullopt, Role::user, RunState::complete, "Find it");
  Message failed = messageNamed("R", "P", Role::assistant, RunState::failed, "Partial");
  Tree tree{{prompt, failed}};
  ManualScheduler queue;
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  // Passed to routing; false makes it refuse with RunRouting::missingKey.
  bool ready = true;
  int routed = 0;
};

TEST_F(PreparedRetryTest, NewRepliesGoUnderARetriedPromptAndBesideARetriedReply) {
  // Both sources must give parent P: the prompt becomes the parent itself, while the failed reply
  // lends its own parent, making the new replies its siblings.
  for (const Message* of : {&prompt, &failed}) {
    const PreparedRetry made = retry(*of, models({"vendor/b", "vendor/c"}));
    ASSERT_EQ(made.replies.size(), 2U);
    ASSERT_EQ(made.runs.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(made.replies[i].parent, "P");
      EXPECT_EQ(made.replies[i].state, RunState::queued);
      // A run carries the whole reply found at the same index, so the two lists must stay in step.
      EXPECT_EQ(made.runs[i].reply, made.replies[i]);
    }
    EXPECT_EQ(made.replies[0].model, "vendor/b");
    EXPECT_EQ(made.replies[1].model, "vendor/c");
  }
}

TEST_F(PreparedRetryTest, ARetryIsRefusedBeforeAnythingIsWritten) {
  // Taken once, so the expected message below formats the very moment stored in the reply.
  const Date later = Date::now().adding(3600);
  Message limited = failed;
  limited.info.retryAfter = later;
  Message expired = failed;
  expired.info.retryAfter = Date::now().adding(-1);

  struct Case {
    std::string name;
    const Message* of;
    Recipe recipe;
    bool ready;
    std::string error;
  };
  const std::string ok = "(no error)";
  // The failed model is vendor/a. An empty recipe is reported ahead of the rate limit; listing
  // vendor/a second still refuses the whole retry; vendor/b alone passes, as the limit concerns
  // only the model that hit it.
  const std::vector<Case> cases{
      {"no model, even while rate-limited", &limited, models({}), true, "Choose a model to retry"},
      {"the rate-limited model before its time", &limited, models({"vendor/b", "vendor/a"}), true,
       "Retry after " + Calendar::current().format(later, "yMdjmm")},
      {"other models while rate-limited", &limited, models({"vendor/b"}), true, ok},
      {"the model once its time has passed", &expired, models({"vendor/a"}), true, ok},
      {"a routing refusal", &failed, models({"vendor/a"}), false,
       std::string(RunRouting::missingKey)},
  };
  // Preparing must write nothing whether it succeeds or throws, so the library's change count is
  // compared across all the cases.
  const std::int64_t changes = library->totalChanges();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready = c.ready;
    EXPECT_EQ(messageOf([&] { retry(*c.of, c.recipe); }), c.error);
  }
  EXPECT_EQ(library->totalChanges(), changes);
}

TEST_F(PreparedRetryTest, AReplyCutShortPassesItsToolRoundsToTheSameModelAndInstruction) {
  // The rounds are expected unchanged except for the reused flag, which sets them apart from
  // rounds the new reply makes itself.
  std::vector<ToolRound> reused = *failed.info.toolRounds;
  for (ToolRound& r : reused) r.reused = true;
  struct Case {
    std::string name;
    RunState state;
    Recipe recipe;
    std::vector<bool> withRounds;
  };
  // Rounds carry over only if the old reply was failed, stopped or interrupted and the new one has
  // the same model and instruction. With vendor/a and vendor/b under terse, two replies result and
  // only the first gets them. Truncated and complete replies pass nothing on.
  const std::vector<Case> cases{
      {"failed, two models",
       RunState::failed,
       models({"vendor/a", "vendor/b"}, {terse}),
       {true, false}},
      {"stopped", RunState::stopped, models({"vendor/a"}, {terse}), {true}},
      {"interrupted", RunState::interrupted, models({"vendor/a"}, {terse}), {true}},
      {"another instruction", RunState::failed, models({"vendor/a"}), {false}},
      {"truncated", RunState::truncated, models({"vendor/a"}, {terse}), {false}},
      {"complete", RunState::complete, models({"vendor/a"}, {terse}), {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message of = failed;
    of.state = c.state;
    const PreparedRetry made = retry(of, c.recipe);
    ASSERT_EQ(made.replies.size(), c.withRounds.size());
    for (std::size_t i = 0; i < c.withRounds.size(); ++i) {
      if (c.withRounds[i]) {
        EXPECT_EQ(made.replies[i].info.toolRounds, reused);
      } else {
        EXPECT_FALSE(made.replies[i].info.toolRounds);
      }
    }
  }

  // Committed, the rounds are stored with the new reply and stay out of its usage.
  const PreparedRetry made = retry(failed, models({"vendor/a"}, {terse}));
  made.commit(*library);
  Message stored = *ChatStore(*library).message(made.replies[0].id);
  EXPECT_EQ(stored.state, RunState::queued);
  EXPECT_EQ(stored.info.toolRounds, reused);
  EXPECT_TRUE(ChatStore(*library).ownsRun(stored.id));
  // Totals the usage again before the check. Two rounds at 0.01 each would add 0.02 if reused
  // rounds were counted; absent usage, absent cost and zero cost all pass.
  stored.info.totalToolUsage();
  EXPECT_FALSE(stored.info.usage && stored.info.usage->cost.value_or(0) > 0);
}

TEST_F(PreparedRetryTest, TheEditorMovesOntoTheFirstNewReplyAndKeepsADraftWithWork) {
  const ChatEditor onReply{Chat{"chat", "Talk", std::nullopt}, "R", DraftTarget::reply("R"),
                           std::nullopt};
  ChatEditor onEdit = onReply;
  onEdit.target = DraftTarget::edit("P");
  // Empty means without text: a recipe with a model and settings doesn't count as work to protect.
  Draft empty;
  empty.recipe = models({"vendor/a"});
  empty.recipe.generation = Generation{.outputTokenLimit = 500};
  Draft written = empty;
  written.text = "Meanwhile, a thought.";

  struct Case {
    std::string name;
    const ChatEditor* from;
    const Draft* draft;
    bool targetMoves;
    bool keepsEditor;
  };
  // The cursor moves in each case, but the target stays on R when the draft has text, so the
  // writing keeps its place. Leaving an edit for a reply moves the target without keeping the
  // editor.
  for (const Case& c : {Case{"an empty draft on a reply", &onReply, &empty, true, true},
                        Case{"a draft with text", &onReply, &written, false, true},
                        Case{"an empty draft on an edit", &onEdit, &empty, true, false}}) {
    SCOPED_TRACE(c.name);
    const PreparedRetry made = retry(failed, models({"vendor/b"}), *c.draft, *c.from);
    const std::string& first = made.replies[0].id;
    EXPECT_EQ(made.move.editor().cursor, first);
    EXPECT_EQ(made.move.editor().target,
              c.targetMoves ? DraftTarget::reply(first) : c.from->target);
    EXPECT_EQ(made.move.keepsEditor(), c.keepsEditor);
    EXPECT_EQ(made.move.node, made.replies[0]);
    EXPECT_EQ(made.move.intent, DraftMove::Intent(DraftMove::Retry{c.draft->recipe.kept()}));
    EXPECT_TRUE(made.move.preservingDraftAim);
    EXPECT_EQ(made.nextRecipe, c.draft->recipe.kept());
  }
  // With consumes false the next recipe is the whole one, token limit included; otherwise kept()
  // drops it.
  EXPECT_EQ(retry(failed, models({"vendor/b"}), empty, onReply, false).nextRecipe, empty.recipe);
}

TEST_F(PreparedRetryTest, ACommitLeavesTheSlotItLeavesWithTheRecipeItKeeps) {
  ChatEditor onEdit{Chat{"chat", "Talk", std::nullopt}, "P", DraftTarget::edit("P"), std::nullopt};
  Draft empty;
  empty.recipe = models({"vendor/a"});
  empty.recipe.generation = Generation{.outputTokenLimit = 500};

  // Keeping the whole recipe, the slot left behind gets no extra draft.
  const PreparedRetry keeping = retry(failed, models({"vendor/b"}), empty, onEdit, false);
  // The edit draft has no text, so the commit retargets the editor from the edit of P to the new
  // reply.
  const DraftMove::Saved kept = keeping.commit(*library);
  EXPECT_FALSE(LocalDrafts(*library).draft("chat", "edit:P"));
  EXPECT_EQ(kept.editor.target, DraftTarget::reply(keeping.replies[0].id));
  EXPECT_EQ(LocalDrafts(*library).savedEditor("chat").cursor, keeping.replies[0].id);

  // Consuming the settings, it keeps the recipe without them.
  const PreparedRetry consuming = retry(failed, models({"vendor/b"}), empty, onEdit, true);
  consuming.commit(*library);
  const std::optional<Draft> left = LocalDrafts(*library).draft("chat", "edit:P");
  ASSERT_TRUE(left);
  // Both checks are needed: the first fixes what is left behind, the second proves that kept()
  // really removed something, here the limit of 500.
  EXPECT_EQ(left->recipe, empty.recipe.kept());
  EXPECT_NE(left->recipe, empty.recipe);
  // Two messages from the fixture plus one reply from each commit.
  EXPECT_EQ(ChatStore(*library).messages("chat").size(), 4U);
}

TEST_F(PreparedRetryTest, AFailedCommitStoresNoReplyAndMovesNothing) {
  const PreparedRetry made = retry(failed, models({"vendor/b", "vendor/c"}));
  const ChatEditor before = LocalDrafts(*library).savedEditor("chat");
  // Lets the commit get as far as moving the chat's cursor, then aborts that update. The two new
  // replies must be undone with it, so the count below stays at two instead of four.
  library->script("CREATE TEMP TRIGGER failing BEFORE UPDATE OF cursor ON main.chat "
                  "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  EXPECT_EQ(messageOf([&] { made.commit(*library); }), "disk I/O error");
  EXPECT_EQ(ChatStore(*library).messages("chat").size(), 2U);
  EXPECT_EQ(LocalDrafts(*library).savedEditor("chat"), before);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
