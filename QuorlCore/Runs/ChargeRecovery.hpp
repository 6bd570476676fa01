#pragma once

// Costs a reply's stream did not carry, asked of the chat service later, generation by generation,
// and written into the reply.
//
// Invariants kept here (ChargeRecovery.cpp):
// - Only replies this device owns are asked about and written; another device's reply costs no
//   request (`recoverCharges`, `applyCharge`).
// - A charge is written only while its generation is still missing from the stored reply and the
//   reply has ended, checked inside the write's transaction, so two recoveries that find the same
//   charge write it once (`applyCharge`).
// - A charge adds the cost and fills only what the stored usage lacks: counts the stream reported
//   are kept (`applyCharge`).
// - At most one request per missing generation and pass; after the pass of the last wait, none.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Providers/Transport.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Library;

class ChargeRecovery {
 public:
  // The messages to look at now, as the caller shows them.
  using Candidates = std::function<std::vector<Message>()>;
  // Receives each reply after a charge was written into it.
  using Apply = std::function<void(const Message&)>;

  explicit ChargeRecovery(Library& library) : library_(library) {}

  // Waits each of `waits` in turn on `scheduler`, then makes one pass: every reply among the
  // candidates whose cost is missing has each missing generation asked of `service` and written
  // when the answer carries a cost. Ends early, with success, when a pass finds no candidate.
  // A failing request or an answer without a cost leaves that generation for the next pass; a
  // storage error ends the recovery with that error. `done` runs once on the main queue, unless
  // `cancel` is cancelled first: then nothing more is asked or written. The library must outlive
  // the recovery.
  void recoverCharges(Transport& service, Scheduler& scheduler, std::vector<Duration> waits,
                      Candidates candidates, Apply apply, CancellationToken cancel,
                      Transport::Done<void> done);

  // Writes a usage fetched for one generation into the stored reply and returns the reply as
  // written; none when the reply is not this device's, not stored, still active, or no longer
  // misses that generation's cost.
  std::optional<Message> applyCharge(const Usage& fetched, std::string_view generation,
                                     std::string_view reply);

 private:
  Library& library_;
};

} // namespace quorl
