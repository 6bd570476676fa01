#pragma once

// What the window warns of before a send, the remedies it applies, and the late recovery of reply
// costs the stream did not carry. At most one charge recovery runs per window; the next
// `recoverCharges` or the window's end cancels it, as it writes through the store's library.

#include "QuorlCore/Model/Caution.hpp"
#include "QuorlCore/Model/WarningBasis.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;
struct Draft;

class Cautions {
 public:
  Cautions(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}
  ~Cautions();
  Cautions(const Cautions&) = delete;
  Cautions& operator=(const Cautions&) = delete;

  // The list of cautions is open.
  const Observable<bool>& warningsShown() const { return warningsShown_; }
  void showWarnings(bool shown) { warningsShown_.set(shown); }

  std::vector<Caution> sendCautions();
  std::vector<Caution> cautions(const Draft& draft, const WarningBasis& history, bool agentSend);
  // The basis of the cautions, computed again only for another tree revision or prompt parent.
  const WarningBasis& refreshWarningBasis();
  void applyRemedy(const Caution::Remedy& remedy);
  void leaveOutModels(const std::vector<std::string>& models);
  void setTrim(bool allow);

  // Starts (or restarts) the recovery of the shown chat's missing reply costs when one is due.
  void recoverCharges();
  // Cancels a pending charge recovery; answers whether one was pending, so that a window closing
  // can hand the recovery to another window on the chat.
  bool cancelChargeRecovery();

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
  Observable<bool> warningsShown_{false};
  std::optional<WarningBasis> warningBasis_;
  std::optional<CancellationToken> costTask_;
};

} // namespace quorl
