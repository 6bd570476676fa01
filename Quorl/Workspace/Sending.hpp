#pragma once

// Sending the composer's draft, asking a stored prompt again and stopping replies: the window's
// own refusals, the order of the core's steps, the routing of each reply, the runs and the chat's
// automatic title, and which running replies count as this window's.

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Runs/QueuedRun.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;
class PreparedExchange;
class RunAttachments;

// What a retry takes from the draft.
struct RetryOptions {
  // Replace the recipe's models.
  std::optional<std::vector<std::string>> models;
  // Take the draft's instructions.
  bool useCurrentInstructions = false;
  // Take the draft's whole recipe, and consume the draft.
  bool useDraftRecipe = false;
};

class Sending {
 public:
  Sending(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // The message the models drawer chooses models for; none while it chooses the draft's (the
  // picker's own).
  const Observable<std::optional<std::string>>& answering() const;

  // Sends the composer's draft; every refusal becomes the notice line.
  void send();
  // The send of `sending` once the window's own checks passed; `since` is the trace start.
  void sendPrepared(const Draft& sending, std::optional<double> since);
  // Hands a stored send's replies to the run queue and starts the chat's automatic title.
  void startRuns(PreparedExchange& exchange, const Chat& chat);
  // Asks a stored prompt again: `message` (else the cursor's), with the options' models replacing
  // the recipe's, the draft's instructions, or the draft's whole recipe.
  void retry(const std::optional<Message>& message = std::nullopt, RetryOptions options = {});
  void runRetry(const Message& message, const Recipe& recipe, bool consumingDraft);
  QueuedRun routedRun(const Message& reply, RunAttachments& attachments);
  void stopReply(const Message& message);
  void stopReplies();
  // The running replies this window answers for.
  std::vector<Message> activeReplies() const;
  // Opens the models drawer to choose models that answer `message` again.
  void addModels(const Message& message);
  // Opens the models drawer to choose the draft's models.
  void openModelsDrawer();

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
