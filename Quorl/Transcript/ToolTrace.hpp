#pragma once

// A reply's tool rounds as one compact line per call: the tool's name and what became of it.

#include "QuorlCore/Model/ToolRecords.hpp"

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

} // namespace quorl
