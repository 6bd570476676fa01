#pragma once

// New replies to a stored prompt, built whole in memory before anything is stored: a reply run
// again, one that ended early retried with the tool rounds it had already done, or the prompt
// answered with other models and instructions. Committing stores them and moves the editor onto
// the first of them in one library transaction.
//
// Invariants kept here:
// - Every refusal comes before a write: no model, a rate limit still in force for the retried
//   model, and every routing refusal (`PreparedRetry`).
// - Only a reply that ended stopped, failed or interrupted passes its tool rounds on, each marked
//   reused, and only to new replies of its own model and instruction (`PreparedRetry`).
// - The replies, the draft left behind and the editor's move share one transaction (`commit`).

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Runs/QueuedRun.hpp"
#include "QuorlCore/Runs/RunAttachments.hpp"
#include "QuorlCore/Store/DraftMove.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <functional>
#include <vector>

namespace quorl {

class PreparedRetry {
 public:
  // Routes one new reply with the retry's shared captures; its error refuses the retry.
  using Queue = std::function<QueuedRun(const Message& reply, RunAttachments& captures)>;

  // The retry of `retried` (a reply or a prompt) of the chat in `tree` with `recipe`, from
  // `editor` showing `draft`. When `consumesDraftSettings`, the draft keeps only the recipe's
  // lasting parts afterwards.
  PreparedRetry(const Message& retried, const Recipe& recipe, bool consumesDraftSettings,
                const ChatEditor& editor, const Draft& draft, const Tree& tree, const Queue& queue);

  // The new queued replies, in run order, and one run each.
  std::vector<Message> replies;
  std::vector<QueuedRun> runs;
  // The editor's planned move onto the first new reply.
  DraftMove move;
  ChatEditor editor;
  Draft draft;
  // The recipe the draft keeps after the retry.
  Recipe nextRecipe;

  // Stores the replies as this device's turns and makes the move; returns the editor to show and
  // the draft to install (none when the composer keeps its own).
  DraftMove::Saved commit(Library& library) const;

 private:
  struct Prepared {
    std::vector<Message> replies;
    std::vector<QueuedRun> runs;
    Recipe nextRecipe;
  };
  static Prepared prepare(const Message& retried, const Recipe& recipe, bool consumesDraftSettings,
                          const Draft& draft, const Tree& tree, const Queue& queue);
  PreparedRetry(Prepared prepared, const ChatEditor& editor, const Draft& draft);
};

} // namespace quorl
