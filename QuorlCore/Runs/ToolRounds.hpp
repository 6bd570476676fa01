#pragma once

// The tool rounds of a reply: each round streams the model's answer, records the calls it ends
// with, runs them one after another through the run's tools, and adds the round and its results
// to the request before the next round streams.
//
// Invariants kept here (ToolRounds.cpp):
// - Every change to a reply's rounds is written before the rounds go on, and a failed write ends
//   the reply, so a reply parked for approval, stopped or cut off resumes from what is stored.
// - A call is marked dispatched, and the mark written, before its request leaves; when that write
//   fails the request never goes out (`run`).
// - A step that has a result never runs again, nor does a dispatched step without one: it is
//   answered with `ToolStep::unknownOutcome`, since the tool may have acted (`completeStep`).
// - A call the registry does not trust runs only when its own ticket ("round/call id") is the
//   run's `approved` one, so one approval allows one call.
// - Nothing changes a reply once its run is cancelled; a call under way is cancelled with it.

#include "QuorlCore/Runs/LiveReply.hpp"

#include <optional>
#include <string>

namespace quorl {

// Runs the tool rounds of `live` through `service`: reports the ticket of a call that waits for
// the user's approval, or none once the model answered without calls. A reply that already holds
// rounds (one resumed after a decision) finishes and replays them before anything streams. This
// is the run queue's `LiveReply::Services::toolRounds`.
void generateWithTools(LiveReply& live, Transport& service, const LiveReply::ImageURL& imageURL,
                       const LiveReply::StoreImage& storeImage,
                       Transport::Done<std::optional<std::string>> done);

} // namespace quorl
