#pragma once

// Automatic chat titles: which model of a send writes the title and the request it gets, the job
// that asks once per prompt, applies the cleaned answer and records what it cost, and the cleaning
// of a model's answer into a title.
//
// Invariants kept here:
// - A prompt is asked for a title at most once, whichever window or device tries: the job claims
//   it in the library first (`SendCosts::claimTitle`) and asks nothing when the claim fails.
// - A failed, cancelled or empty title leaves the chat as it was: the stream's failures are
//   dropped, and `apply` runs only with a non-empty title from a stream that ended properly.

#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Providers/RequestBody.hpp"
#include "QuorlCore/Providers/Transport.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

namespace ChatTitle {

extern const std::string_view titleInstruction;

// The prompt price plus the completion price; none unless both read as numbers.
std::optional<double> price(const CatalogModel& model);
// The cheapest reasoning effort the model accepts; none when the entry says nothing of reasoning.
std::optional<std::string> leastEffort(const CatalogModel& model);

// The title request for a send of `recipe` opening with `prompt`: the cheapest service model that
// does not draw, else the last model when all are custom-endpoint ones; none otherwise.
std::optional<RequestBody> request(std::string_view prompt, const Recipe& recipe,
                                   const std::vector<CatalogModel>& catalog);

// The title in a model's raw answer; empty when there is none.
std::string cleanTitle(std::string_view answer);

// Claims the prompt, streams the request through `transport`, hands a non-empty title to `apply`
// and, for a service model, records its cost (from the stream, or asked of the service after each
// of `costWaits` in turn) and then calls `recorded`. `done` reports once: success, or the failure
// of the claim or of storing the cost, or the cancellation that ended a wait for the cost.
// Everything runs on the scheduler's main queue.
struct TitleJob {
  std::string prompt;
  RequestBody request;
  std::vector<Duration> costWaits;
  std::function<void(const std::string&)> apply;
  std::function<void()> recorded;
};
void generate(TitleJob job, Library& library, Transport& transport, Scheduler& scheduler,
              CancellationToken cancel, std::function<void(Result<void>)> done);

} // namespace ChatTitle

} // namespace quorl
