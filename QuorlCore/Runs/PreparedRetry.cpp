/*
 * Plans a retry in memory, then stores it. Construction checks the request, derives the new
 * replies from the tree and passes each through the caller's queue function, so a throw there
 * leaves the library untouched. The resulting members then feed `commit`, which inserts the
 * replies and moves the editor in one transaction.
 */
#include "QuorlCore/Runs/PreparedRetry.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include <algorithm>

namespace quorl {

PreparedRetry::PreparedRetry(const Message& retried, const Recipe& recipe,
                             bool consumesDraftSettings, const ChatEditor& editor_,
                             const Draft& draft_, const Tree& tree, const Queue& queue)
    : PreparedRetry(prepare(retried, recipe, consumesDraftSettings, draft_, tree, queue), editor_,
                    draft_) {}

// Members initialize in declaration order, which this relies on: `replies` is filled before `move`
// reads its front, and `move` reads `prepared.nextRecipe` before the last initializer moves it
// out.
PreparedRetry::PreparedRetry(Prepared prepared, const ChatEditor& editor_, const Draft& draft_)
    : replies(std::move(prepared.replies)), runs(std::move(prepared.runs)),
      move(DraftMove::Retry{prepared.nextRecipe}, replies.front(), replies.front().id, editor_,
           draft_, true),
      editor(editor_), draft(draft_), nextRecipe(std::move(prepared.nextRecipe)) {}

PreparedRetry::Prepared PreparedRetry::prepare(const Message& retried, const Recipe& recipe,
                                               bool consumesDraftSettings, const Draft& draft,
                                               const Tree& tree, const Queue& queue) {
  if (recipe.models.empty()) throw AppError("Choose a model to retry");
  const std::optional<Date>& retryAfter = retried.info.retryAfter;
  // One limited model refuses the whole retry: with A limited, a recipe of A and B throws, while B
  // alone passes. A time already past blocks nothing.
  if (retryAfter && *retryAfter > Date::now() &&
      std::find(recipe.models.begin(), recipe.models.end(), retried.model) != recipe.models.end()) {
    // Numeric date and short time, as the user's locale writes them.
    throw AppError("Retry after " + Calendar::current().format(*retryAfter, "yMdjmm"));
  }

  Prepared prepared;
  prepared.nextRecipe = consumesDraftSettings ? draft.recipe.kept() : draft.recipe;
  // New replies hang under a retried prompt itself, but beside a retried reply, under that reply's
  // own parent.
  const std::optional<std::string> parent =
      retried.role == Role::user ? std::optional<std::string>(retried.id) : retried.parent;
  std::vector<Message> replies = tree.replies(parent, recipe);

  // A reply cut short keeps the tool calls it already made: their results are sent again rather
  // than the calls repeated.
  const bool cutShort = retried.state == RunState::stopped || retried.state == RunState::failed ||
                        retried.state == RunState::interrupted;
  if (cutShort && retried.info.toolRounds && !retried.info.toolRounds->empty()) {
    std::vector<ToolRound> rounds = *retried.info.toolRounds;
    for (ToolRound& round : rounds) round.reused = true;
    for (Message& reply : replies) {
      // Both must match: retrying model A with instruction X using A/X, A/Y and B/X hands the
      // rounds to A/X alone.
      if (reply.model == retried.model && reply.instruction == retried.instruction) {
        reply.info.toolRounds = rounds;
      }
    }
  }

  RunAttachments captures;
  prepared.runs.reserve(replies.size());
  for (const Message& reply : replies) prepared.runs.push_back(queue(reply, captures));
  // Taken from the runs rather than the local list, so what gets stored is the reply each run
  // carries after queueing.
  for (const QueuedRun& run : prepared.runs) prepared.replies.push_back(run.reply);
  return prepared;
}

DraftMove::Saved PreparedRetry::commit(Library& library) const {
  // Joins the caller's transaction, so a window can re-base its own pending draft save on it.
  return library.joiningTransaction([&] {
    ChatStore store(library);
    for (const Message& reply : replies) store.insert(reply, editor.chat.id);
    // Leaving the slot: the draft left behind keeps the recipe the retry leaves it.
    if (editor.draftKey() != move.editor().draftKey() && nextRecipe != draft.recipe) {
      // A copy with only the recipe replaced, saved under the old key and target, so the rest of
      // the draft stays as it was.
      Draft left = draft;
      left.recipe = nextRecipe;
      DraftStore(library).saveDraft(left, editor.chat.id, editor.draftKey(), editor.target);
    }
    return move.save(library, [&] { return nextRecipe; });
  });
}

} // namespace quorl
