#pragma once

// What the window warns of before a send, the remedies it applies, and the late recovery of reply
// costs the stream did not carry. At most one charge recovery runs per window. When the window
// leaves the chat or closes with one pending, another window on that chat starts its own, else
// the store carries it on (`handOverChargeRecovery`), so no recovered cost is lost; the window's
// end cancels what it still holds, as it writes through the store's library.

#include "QuorlCore/Model/Caution.hpp"
#include "QuorlCore/Model/WarningBasis.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <cstdint>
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

  // Starts (or restarts) the recovery of the shown chat's missing reply costs when one is due; a
  // pending recovery of a chat the window has left is handed over first.
  void recoverCharges();
  // Ends this window's pending recovery and hands its chat to another window on it, or else to the
  // store. Called as the window closes.
  void handOverChargeRecovery();

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
  Observable<bool> warningsShown_{false};
  std::optional<WarningBasis> warningBasis_;
  std::optional<CancellationToken> costTask_;
  // The chat `costTask_` recovers.
  std::string costChat_;
  std::uint64_t costGeneration_ = 0;
};

} // namespace quorl
