/*
 * Flattens a reply's rounds into one entry per tool call, in order: once as short status lines,
 * once with the full details. A round without calls yields no entry, so its text does not appear.
 */
#include "Quorl/Transcript/ToolTrace.hpp"

namespace quorl {

std::vector<ToolTraceLine> toolTraceLines(const std::vector<ToolRound>& rounds) {
  std::vector<ToolTraceLine> lines;
  for (const ToolRound& round : rounds) {
    for (const ToolStep& step : round.calls) {
      ToolTraceLine line;
      line.name = step.label.empty() ? step.call.function.name : step.label;
      // A call without a result counts as waiting even when its status reads Running.
      if (!step.result) {
        line.status = step.dispatched ? "Running" : "Waiting";
        line.waiting = true;
      } else if (*step.result == ToolStep::unknownOutcome) {
        line.status = "Outcome unknown";
      } else {
        line.status = "Done";
      }
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

} // namespace quorl

namespace quorl {

std::vector<ToolTraceCall> toolTraceCalls(const std::vector<ToolRound>& rounds, bool active,
                                          const std::optional<std::string>& approval) {
  std::vector<ToolTraceCall> calls;
  for (std::size_t index = 0; index < rounds.size(); ++index) {
    const ToolRound& round = rounds[index];
    bool first = true;
    for (const ToolStep& step : round.calls) {
      ToolTraceCall call;
      call.label = step.label.empty() ? step.call.function.name : step.label;
      if (first && !round.text.empty()) call.roundText = round.text;
      first = false;
      call.arguments = step.call.function.arguments;
      if (step.result) {
        call.outcome = *step.result;
      } else if (step.dispatched) {
        // Once the reply no longer runs, a dispatched call without a result shows the unknown
        // outcome.
        call.outcome = active ? std::string("Running…") : std::string(ToolStep::unknownOutcome);
      }
      call.images = step.images.value_or(std::vector<std::string>{});
      // A call with id abc in the first round gets 0/abc; the index keeps equal call ids in
      // different rounds apart.
      call.ticket = std::to_string(index) + "/" + step.call.id;
      // An approval of none equals no ticket, so no call is pending then.
      call.pending = approval == call.ticket;
      calls.push_back(std::move(call));
    }
  }
  return calls;
}

} // namespace quorl
