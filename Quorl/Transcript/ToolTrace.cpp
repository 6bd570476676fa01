#include "Quorl/Transcript/ToolTrace.hpp"

namespace quorl {

std::vector<ToolTraceLine> toolTraceLines(const std::vector<ToolRound>& rounds) {
  std::vector<ToolTraceLine> lines;
  for (const ToolRound& round : rounds) {
    for (const ToolStep& step : round.calls) {
      ToolTraceLine line;
      line.name = step.label.empty() ? step.call.function.name : step.label;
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
