#pragma once

// A reply's tool rounds as the transcript shows them: one line per call with the tool's name and
// what became of it, which opens to the call's arguments and outcome; and, for the one call the
// reply waits on, its arguments with the user's choice to allow or decline it.

#include "QuorlCore/Model/ToolRecords.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct ToolTraceLine {
  std::string name;
  // "Done", "Failed"… as far as the record tells: "Waiting" while no result came back.
  std::string status;
  bool waiting = false;
  friend bool operator==(const ToolTraceLine&, const ToolTraceLine&) = default;
};

std::vector<ToolTraceLine> toolTraceLines(const std::vector<ToolRound>& rounds);

// One call as its opened line shows it.
struct ToolTraceCall {
  std::string label;
  // What the model wrote before the round's calls, on the round's first call only.
  std::optional<std::string> roundText;
  std::string arguments;
  // The result; "Running…" or the unknown outcome for a dispatched call without one; none for a
  // call never sent.
  std::optional<std::string> outcome;
  std::vector<std::string> images;
  // The round's index, "/" and the call's id: what the run queue's approval names.
  std::string ticket;
  bool pending = false;
  friend bool operator==(const ToolTraceCall&, const ToolTraceCall&) = default;
};

// `active`: the reply still runs. `approval`: the ticket of the call the reply waits on, none in
// a preview or when it waits on nothing.
std::vector<ToolTraceCall> toolTraceCalls(const std::vector<ToolRound>& rounds, bool active,
                                          const std::optional<std::string>& approval);

} // namespace quorl
