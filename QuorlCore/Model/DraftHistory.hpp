#pragma once

// A draft's undo and redo steps: one contiguous replaced span per step, found on the raw UTF-8
// bytes and positioned in UTF-16 units so that it lines up with the editor's carets.

#include "QuorlCore/Platform/JSON.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::DraftHistory {

// What `Draft::recordEdit` keeps of `past`: the newest steps, at most this many...
inline constexpr std::size_t maxSteps = 400;
// ...whose `old` and `new` together hold at most this many UTF-16 units.
inline constexpr std::size_t maxUnits = 0x100000;

struct Step {
  // Where the span begins, in UTF-16 units; the same position before and after the change.
  std::int64_t at = 0;
  // What the span held before the change; empty for an insertion.
  std::string old;
  // What it holds after the change; empty for a deletion. Stored under the key "new".
  std::string replacement;

  friend bool operator==(const Step&, const Step&) = default;
};
void writeJSON(JSONWriter& w, const Step& step);
void readJSON(const JSONValue& v, Step& step);

// The step that turns `before` into `after`, or none when they are equal byte for byte. The
// shared start takes precedence over the shared end ("aa" to "aaa" inserts at 2), and neither
// ever ends inside a character.
std::optional<Step> between(std::string_view before, std::string_view after);

// `text` with the step replayed forwards (`old` replaced by `new`) or, when `back`, backwards;
// none when the span at `at` does not hold the expected text byte for byte, lies beyond the end,
// or would cut a character (a surrogate pair, counting in UTF-16).
std::optional<std::string> apply(const Step& step, std::string_view text, bool back);

} // namespace quorl::DraftHistory
