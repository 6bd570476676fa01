#pragma once

// A coding agent's send: the checks its request must pass (each refusal a finished sentence for
// the agent), the recipe built from the request, "lastRecipe" or the message replied to, the one
// transaction that stores the prompt with its replies, and the runs started afterwards.
//
// Invariants kept here:
// - A refused send leaves the library, the store and every window as they were; messages are
//   shown and runs started only after the commit.
// - The only suspension is the wait for catalogue loads; after it the grant and the reply target
//   are checked again, so a send switched off meanwhile stores nothing.
// - `done` is called exactly once, on the main queue, unless the frame is gone by then.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Providers/Transport.hpp"
#include "mcp-server/AgentSocketMessages.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;

// Where an agent's prompt goes: the chat, its messages and the reply it answers (none for a new
// chat).
struct AgentReplyTarget {
  Chat chat;
  Tree tree;
  std::optional<std::string> parent;
  bool isNew = false;
};

class AgentSending {
 public:
  AgentSending(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // Stores the ask as a prompt with one queued reply per model and starts them. `grant` is the
  // store's send grant as the caller saw it. `done` gets what was stored, or the refusal.
  void agentSend(const AgentAsk& ask, std::string grant, Transport::Done<SentExchange> done);

  // The chat, tree and parent that `replyTo` (a message id or a "quorl:" link) names; a new chat
  // without it. Throws the refusal.
  AgentReplyTarget agentReplyTarget(const std::optional<std::string>& replyTo) const;
  // The models the ask names, else the parent's, else those of "lastRecipe".
  std::vector<std::string> agentModels(const AgentAsk& ask, const Message* parent) const;
  // The recipe the prompt is sent with. Throws the refusal.
  Recipe agentRecipe(const AgentAsk& ask, const Message* parent) const;

 private:
  struct Pending;
  // Waits for the next catalogue load, then resumes.
  void awaitLoads(std::shared_ptr<Pending> pending);
  // Checks the grant and the reply target again after the wait, then stores.
  void resume(const std::shared_ptr<Pending>& pending);
  // Builds the recipe and stores the exchange in one transaction, then starts its runs.
  SentExchange storeExchange(const AgentAsk& ask, const AgentReplyTarget& target);

  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
