/*
 * Joins streamed fragments into whole calls, keyed by slot index, so pieces of different calls may
 * interleave. `append` grows the map or sets `invalid_`, which nothing here clears, so a new round
 * needs a fresh object. `finish` reads both without changing them and turns each failure into an
 * AppError.
 */
#include "QuorlCore/Runs/StreamedToolCalls.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <set>
#include <string_view>

namespace quorl {

namespace {

std::string_view pieceOf(const std::optional<std::string>& piece) {
  return piece ? std::string_view(*piece) : std::string_view();
}

// Testing the piece first keeps the unsigned subtraction from wrapping. With a limit of 512 and
// 500 bytes gathered, 12 more fit and 13 don't.
bool fits(const std::string& gathered, std::string_view piece, std::size_t limit) {
  return piece.size() <= limit && gathered.size() <= limit - piece.size();
}

} // namespace

void StreamedToolCalls::append(const std::vector<Fragment>& fragments) {
  for (const Fragment& fragment : fragments) {
    if (invalid_) return;
    if (fragment.index < 0 || fragment.index >= slotCount) {
      invalid_ = true;
      return;
    }
    // Creates the slot even when the fragment carries no text; `finish` then rejects it for its
    // empty id.
    ToolCall& call = byIndex_[fragment.index];
    const std::string_view id = pieceOf(fragment.id);
    const std::string_view name = fragment.function ? pieceOf(fragment.function->name) : "";
    const std::string_view arguments =
        fragment.function ? pieceOf(fragment.function->arguments) : "";
    if (!fits(call.id, id, idLimit) || !fits(call.function.name, name, nameLimit) ||
        !fits(call.function.arguments, arguments, argumentsLimit)) {
      invalid_ = true;
      return;
    }
    // Appending in place grows each text geometrically, so a long argument text arriving a few
    // bytes at a time is copied a bounded number of times in all.
    call.id += id;
    call.function.name += name;
    call.function.arguments += arguments;
    // Replaced, not appended: the last fragment that carries it wins.
    if (fragment.extra_content) call.extra_content = fragment.extra_content;
  }
}

std::vector<ToolCall> StreamedToolCalls::finish(const std::optional<std::string>& reason,
                                                std::size_t previousRounds) const {
  // Comes first because a bad index in the first fragment leaves the map empty, which could
  // otherwise pass for a plain answer.
  if (invalid_) throw AppError("Invalid or oversized streamed tool call.");
  const bool askedForTools = reason == "tool_calls";
  if (byIndex_.empty()) {
    if (askedForTools) throw AppError("The model requested a tool without sending a call.");
    return {};
  }
  if (!askedForTools) throw AppError("The model stopped before completing its tool calls.");
  // With seven earlier rounds this one still passes; with eight it throws.
  if (previousRounds >= roundLimit) throw AppError("Stopped after eight rounds of tool calls.");

  std::vector<ToolCall> calls;
  calls.reserve(byIndex_.size());
  // The views point into `byIndex_`, which stays unchanged here, not into the copies.
  std::set<std::string_view> ids;
  for (const auto& [index, call] : byIndex_) {
    if (call.id.empty() || call.function.name.empty() || !ids.insert(call.id).second) {
      throw AppError("Received an incomplete or repeated tool-call ID.");
    }
    calls.push_back(call);
  }
  return calls;
}

} // namespace quorl
