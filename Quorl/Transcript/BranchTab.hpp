#pragma once

// The tabs of one sibling group: one tab per model (or per edited prompt), and within a tab one
// segment per instruction the model ran with, each segment holding its repeated runs.

#include "QuorlCore/Model/Message.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorl {

struct BranchTab {
  struct Segment {
    // The instruction's name ("none" without one), numbered where a tab repeats it.
    std::string name;
    // Never empty; in tree order.
    std::vector<Message> runs;
    const std::string& id() const { return runs.front().id; }
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  std::string name;
  // Never empty.
  std::vector<Segment> segments;

  const std::string& id() const { return segments.front().id(); }
  // Every run of every segment, in segment order.
  std::vector<Message> allRuns() const;

  // The tabs of `siblings` (in tree order): replies named by `labels` (model id to short label)
  // or their short model name, prompts by their excerpt cut to `promptLimit`, told apart where
  // several prompts share a name.
  static std::vector<BranchTab> tabs(const std::vector<Message>& siblings, std::int64_t promptLimit,
                                     const std::map<std::string, std::string>& labels);

  friend bool operator==(const BranchTab&, const BranchTab&) = default;
};

} // namespace quorl
