#pragma once

// The tool calls of one streamed round, gathered from the pieces a model sends them in, and the
// check that decides at the round's end whether it asked for tools, answered plainly or failed.
//
// Invariants kept here:
// - A round never holds more than `slotCount` calls, nor a call more than `idLimit`, `nameLimit`
//   and `argumentsLimit` bytes of UTF-8 in its parts: a piece that would break a limit is refused
//   whole, and the round takes no further pieces (`append`).
// - Gathering never fails; a broken limit is reported once the round ends (`finish`).

#include "QuorlCore/Model/ToolRecords.hpp"
#include "QuorlCore/Providers/StreamChunk.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class StreamedToolCalls {
 public:
  using Fragment = StreamChunk::Choice::Delta::Call;

  static constexpr std::int64_t slotCount = 32;
  static constexpr std::size_t idLimit = 512;
  static constexpr std::size_t nameLimit = 256;
  static constexpr std::size_t argumentsLimit = 128 * 1024;
  // A reply asks for tools in at most this many rounds.
  static constexpr std::size_t roundLimit = 8;

  // Adds one event's pieces, in order. Costs the size of the pieces, never of what was gathered.
  void append(const std::vector<Fragment>& fragments);

  // The round's calls ordered by slot, once the stream ended with `reason`; empty for a plain
  // answer. `previousRounds` is how many tool rounds the reply already holds. Throws an AppError
  // when a limit was broken, the calls are incomplete or repeated, the stream ended before its
  // calls were whole, or the reply has used up its rounds.
  std::vector<ToolCall> finish(const std::optional<std::string>& reason,
                               std::size_t previousRounds) const;

  const std::map<std::int64_t, ToolCall>& byIndex() const { return byIndex_; }
  bool invalid() const { return invalid_; }

 private:
  std::map<std::int64_t, ToolCall> byIndex_;
  bool invalid_ = false;
};

} // namespace quorl
