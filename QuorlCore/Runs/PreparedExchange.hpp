#pragma once

// One send, built whole in memory before anything is stored: the prompt made from the draft and
// one queued reply per model and instruction, each already routed to its service. Sending stores
// it, replaces the draft and moves the editor onto the first reply in one library transaction,
// then hands the runs over.
//
// Invariants kept here:
// - Every refusal comes before a write: building routes every reply first, and `send` checks the
//   draft and the destination before its transaction (`PreparedExchange`, `send`).
// - A send stores all of itself or nothing: the prompt, the replies with their turn versions, the
//   next draft, the recipe seed, the position, the activity and the provisional title share one
//   transaction, and `start` runs only after it committed (`send`).
// - A send never consumes a draft it did not read: the slot's chosen revision must still be the
//   one the caller read, or both absent ("The draft changed before it could be sent.", `send`).

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Runs/QueuedRun.hpp"
#include "QuorlCore/Runs/RunAttachments.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// Where a prompt sent from `editor` attaches in `tree`: beside an edited prompt or a prompt
// replied to, under a reply; none for the root or a target the tree does not hold.
std::optional<std::string> promptParent(const ChatEditor& editor, const Tree& tree);
// Refuses a target of `editor` that cannot take a prompt now: one not arrived yet, a reply still
// running, or an empty reply.
void validateReplyTarget(const ChatEditor& editor, const Tree& tree);
// The title a new chat carries until a better one comes: the prompt's words on one line, cut
// after 72 characters with "…"; "Image" for a prompt without words.
std::string provisionalTitle(std::string_view text);

class PreparedExchange {
 public:
  // Routes one reply, given the tree with the new prompt and the send's shared captures; its
  // error refuses the send.
  using Queue =
      std::function<QueuedRun(const Message& reply, const Tree& tree, RunAttachments& captures)>;
  // Takes the stored exchange (its runs may be moved out) and the chat as the editor now shows it.
  using Start = std::function<void(PreparedExchange& exchange, const Chat& chat)>;

  struct Sent {
    // The editor on the first reply, and the draft its slot now holds.
    ChatEditor editor;
    Draft draft;
    friend bool operator==(const Sent&, const Sent&) = default;
  };

  // The send of `draft` in `chat`, whose messages `tree` holds, attached under `parent` (none
  // for a top-level prompt). An agent's send names its `source` and the tools it chose.
  PreparedExchange(const Draft& draft, const Chat& chat, const Tree& tree,
                   std::optional<std::string> parent, std::optional<AgentSource> source,
                   std::optional<std::vector<std::string>> agentToolIDs,
                   std::optional<RequestBody> titleRequest, const Queue& queue);

  Message prompt;
  std::vector<QueuedRun> runs;
  std::string chat;
  // The request that will ask for the chat's title; carried for the caller.
  std::optional<RequestBody> titleRequest;
  // The chat held no message before this send.
  bool opensChat = false;
  // It opens the chat, and the chat is still untitled.
  bool namesChat = false;

  std::vector<Message> replies() const;

  // Inserts the prompt and the replies as this device's turns; joins the caller's transaction,
  // or commits each insertion by itself outside one.
  void save(Library& library) const;
  // Stores the send of `draft` from `from`, whose slot's chosen revision the caller read as
  // `consuming` (none when it had none), then calls `start`.
  Sent send(const ChatEditor& from, const Draft& draft, Library& library,
            const std::optional<std::string>& consuming, const Start& start);
};

} // namespace quorl
