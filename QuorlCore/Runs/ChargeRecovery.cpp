/*
 * Asks the service for costs that replies still lack and writes them into the stored replies, in
 * repeated passes with a wait before each. A recovery is a chain of callbacks: a timer starts a
 * pass, the pass steps through its replies and their generations with one request at a time, and
 * when they run out the next wait begins. Whichever callback is pending keeps the recovery alive,
 * so it is freed when the chain stops. A pass works on copies that may be old when an answer
 * arrives, which is why `applyCharge` reads the reply again before writing.
 */
#include "QuorlCore/Runs/ChargeRecovery.hpp"

#include "QuorlCore/Model/Spend.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace quorl {

namespace {

// A fetched usage laid into a stored one: the cost is the service's; counts and details the
// stream already reported stay.
Usage charged(const Usage& stored, const Usage& fetched) {
  // Say the stream reported 120 prompt tokens and no completion count, and the service answers
  // 118, 40 and a cost of 0.002: the result is 120, 40 and 0.002. The total stays as stored even
  // when a count was filled in.
  Usage usage;
  usage.prompt_tokens = stored.prompt_tokens ? stored.prompt_tokens : fetched.prompt_tokens;
  usage.completion_tokens =
      stored.completion_tokens ? stored.completion_tokens : fetched.completion_tokens;
  usage.total_tokens = stored.total_tokens;
  usage.cost = fetched.cost;
  usage.prompt_tokens_details =
      stored.prompt_tokens_details ? stored.prompt_tokens_details : fetched.prompt_tokens_details;
  // Stored output details win only when they carry a reasoning count. Otherwise the fetched
  // details replace them whole, and the stored ones stay if none were fetched.
  const auto& output = stored.completion_tokens_details;
  if (output && output->reasoning_tokens) {
    usage.completion_tokens_details = output;
  } else if (fetched.completion_tokens_details) {
    usage.completion_tokens_details = fetched.completion_tokens_details;
  } else {
    usage.completion_tokens_details = output;
  }
  usage.server_tool_use_details = stored.server_tool_use_details;
  return usage;
}

// One recovery: its waits, and the pass under way. Lives while a wait or a request holds it.
class Recovery : public std::enable_shared_from_this<Recovery> {
 public:
  Recovery(Library& library, Transport& service, Scheduler& scheduler, std::vector<Duration> waits,
           ChargeRecovery::Candidates candidates, ChargeRecovery::Apply apply,
           CancellationToken cancel, Transport::Done<void> done)
      : library_(library), service_(service), scheduler_(scheduler), waits_(std::move(waits)),
        candidates_(std::move(candidates)), apply_(std::move(apply)), cancel_(std::move(cancel)),
        done_(std::move(done)) {}

  // Starts the recovery and is called again after each pass. Two waits give two passes, and the
  // third call ends with success; an empty list ends at once without a pass.
  void wait() {
    if (cancel_.isCancelled()) return;
    if (nextWait_ == waits_.size()) {
      end(nullptr);
      return;
    }
    // Once `recoverCharges` has returned, this capture is what keeps the recovery alive until the
    // timer fires.
    auto self = shared_from_this();
    scheduler_.after(waits_[nextWait_++], [self] { self->pass(); });
  }

 private:
  void pass() {
    if (cancel_.isCancelled()) return;
    replies_.clear();
    try {
      const std::vector<Message> candidates = candidates_();
      // `uncosted` gives pointers, so the replies are copied out before the local list of
      // candidates is gone.
      for (const Message* reply : uncosted(candidates)) replies_.push_back(*reply);
    } catch (...) {
      end(std::current_exception());
      return;
    }
    if (replies_.empty()) {
      end(nullptr);
      return;
    }
    nextReply_ = 0;
    nextReply();
  }

  // Both indexes are moved on before the work they point to starts, so each callback can simply
  // call on and resume at the next item.
  void nextReply() {
    if (cancel_.isCancelled()) return;
    while (nextReply_ < replies_.size()) {
      const Message& reply = replies_[nextReply_++];
      bool owned = false;
      try {
        owned = ChatStore(library_).ownsRun(reply.id);
      } catch (...) {
        end(std::current_exception());
        return;
      }
      // Another device's reply is that device's to charge.
      if (!owned) continue;
      generations_ = missingCharges(reply);
      nextGeneration_ = 0;
      ask();
      return;
    }
    wait();
  }

  void ask() {
    if (cancel_.isCancelled()) return;
    if (nextGeneration_ == generations_.size()) {
      nextReply();
      return;
    }
    // Copied, because the answer needs the name after this call has returned.
    const std::string generation = generations_[nextGeneration_++];
    auto self = shared_from_this();
    service_.spent(generation, cancel_, [self, generation](Result<std::optional<Usage>> usage) {
      self->answered(generation, std::move(usage));
    });
  }

  void answered(const std::string& generation, Result<std::optional<Usage>> usage) {
    // A failed request or an answer without a cost is asked again in the next pass.
    if (!usage.ok() || !usage.value() || !usage.value()->cost) {
      ask();
      return;
    }
    if (cancel_.isCancelled()) return;
    std::optional<Message> written;
    try {
      // `nextReply_` already stands one past the reply being asked about, and it doesn't move
      // until that reply's generations are used up.
      written = ChargeRecovery(library_).applyCharge(*usage.value(), generation,
                                                     replies_[nextReply_ - 1].id);
    } catch (...) {
      end(std::current_exception());
      return;
    }
    if (written && apply_) apply_(*written);
    ask();
  }

  // Taking `done_` out first makes sure it runs at most once. After a cancellation it is dropped
  // without being called.
  void end(std::exception_ptr failure) {
    auto done = std::exchange(done_, nullptr);
    if (!done || cancel_.isCancelled()) return;
    done(failure ? Result<void>::failure(failure) : Result<void>());
  }

  Library& library_;
  Transport& service_;
  Scheduler& scheduler_;
  std::vector<Duration> waits_;
  std::size_t nextWait_ = 0;
  ChargeRecovery::Candidates candidates_;
  ChargeRecovery::Apply apply_;
  CancellationToken cancel_;
  Transport::Done<void> done_;
  // The pass under way: the replies it found, and the generations of the one being asked about.
  std::vector<Message> replies_;
  std::size_t nextReply_ = 0;
  std::vector<std::string> generations_;
  std::size_t nextGeneration_ = 0;
};

} // namespace

void ChargeRecovery::recoverCharges(Transport& service, Scheduler& scheduler,
                                    std::vector<Duration> waits, Candidates candidates, Apply apply,
                                    CancellationToken cancel, Transport::Done<void> done) {
  std::make_shared<Recovery>(library_, service, scheduler, std::move(waits), std::move(candidates),
                             std::move(apply), std::move(cancel), std::move(done))
      ->wait();
}

std::optional<Message> ChargeRecovery::applyCharge(const Usage& fetched,
                                                   std::string_view generation,
                                                   std::string_view reply) {
  return library_.joiningTransaction([&]() -> std::optional<Message> {
    ChatStore chats(library_);
    if (!chats.ownsRun(reply)) return std::nullopt;
    std::optional<Message> stored = chats.message(reply);
    // Another recovery, or the reply running again, may have changed it while this one waited.
    if (!stored || isActive(stored->state)) return std::nullopt;
    const std::vector<std::string> missing = missingCharges(*stored);
    if (std::find(missing.begin(), missing.end(), generation) == missing.end()) return std::nullopt;

    MessageInfo& info = stored->info;
    // The generation's own round when it is one, else the round under way, else the reply.
    std::optional<Usage>* round = nullptr;
    if (info.toolRounds) {
      for (ToolRound& step : *info.toolRounds) {
        // A round marked as reused is passed over even when its identifier matches, so the cost
        // can't land on it.
        if (step.remoteID == generation && !step.reused.value_or(false)) {
          round = &step.usage;
          break;
        }
      }
    }
    if (round) {
      *round = charged(round->value_or(Usage{}), fetched);
    } else {
      Boxed<Usage>& slot = info.toolRounds ? info.roundUsage : info.usage;
      slot = charged(slot.value_or(Usage{}), fetched);
    }
    // Has to run after the new cost is in place and before the update, so that both are stored in
    // the same transaction.
    info.totalToolUsage();
    chats.update(*stored);
    return stored;
  });
}

} // namespace quorl
