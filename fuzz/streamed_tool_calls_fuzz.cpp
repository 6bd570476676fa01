// Tool-call pieces in any order and of any size, as a model streams them: gathering never lets a
// call break its limits, a refused piece leaves every call as it was, and the round ends in
// ordered, complete calls or in one of its sentences.
//
// The input is read as a list of pieces: a slot byte (slots -2 to 33), a byte of flags (id, name,
// arguments, extra content, end of event), then for each part present a length (a byte, or 255
// and two bytes more) and a filler byte. The last two bytes pick the finish reason and the number
// of earlier rounds.

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Runs/StreamedToolCalls.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

using quorl::StreamedToolCalls;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::optional<std::string> part(bool present) {
    if (!present) return std::nullopt;
    std::size_t length = byte();
    if (length == 255) {
      const std::size_t high = byte();
      length = high << 8 | byte();
    }
    return std::string(length, static_cast<char>(byte()));
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void mustHold(bool condition) {
  if (!condition) std::abort();
}

bool withinLimits(const StreamedToolCalls& calls) {
  if (calls.byIndex().size() > static_cast<std::size_t>(StreamedToolCalls::slotCount)) {
    return false;
  }
  for (const auto& [index, call] : calls.byIndex()) {
    if (index < 0 || index >= StreamedToolCalls::slotCount) return false;
    if (call.id.size() > StreamedToolCalls::idLimit) return false;
    if (call.function.name.size() > StreamedToolCalls::nameLimit) return false;
    if (call.function.arguments.size() > StreamedToolCalls::argumentsLimit) return false;
    if (call.type != "function") return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Reader reader(data, size - 2);
  StreamedToolCalls calls;
  // What each slot should hold while no limit is broken: the lengths of its three texts.
  std::map<std::int64_t, std::array<std::size_t, 3>> expected;
  std::vector<StreamedToolCalls::Fragment> event;
  auto deliver = [&] {
    const bool wasInvalid = calls.invalid();
    const auto before = calls.byIndex();
    calls.append(event);
    mustHold(withinLimits(calls));
    if (wasInvalid) mustHold(calls.invalid() && calls.byIndex() == before);
    if (!calls.invalid()) {
      for (const auto& fragment : event) {
        auto& lengths = expected[fragment.index];
        lengths[0] += fragment.id ? fragment.id->size() : 0;
        if (fragment.function) {
          lengths[1] += fragment.function->name ? fragment.function->name->size() : 0;
          lengths[2] += fragment.function->arguments ? fragment.function->arguments->size() : 0;
        }
      }
      mustHold(expected.size() == calls.byIndex().size());
      for (const auto& [index, call] : calls.byIndex()) {
        const auto& lengths = expected.at(index);
        mustHold(call.id.size() == lengths[0] && call.function.name.size() == lengths[1] &&
                 call.function.arguments.size() == lengths[2]);
      }
    }
    event.clear();
  };
  while (!reader.empty()) {
    const std::int64_t index = static_cast<std::int64_t>(reader.byte() % 36) - 2;
    const std::uint8_t flags = reader.byte();
    StreamedToolCalls::Fragment fragment{.index = index, .id = reader.part(flags & 1)};
    if (flags & 6) {
      fragment.function =
          StreamedToolCalls::Fragment::Function{reader.part(flags & 2), reader.part(flags & 4)};
    }
    if (flags & 8) fragment.extra_content = quorl::JSONValue(static_cast<int>(flags));
    event.push_back(std::move(fragment));
    if (flags & 16) deliver();
  }
  deliver();

  static const std::optional<std::string> reasons[] = {std::nullopt, "tool_calls", "stop",
                                                       "length"};
  const std::optional<std::string>& reason = reasons[data[size - 2] % 4];
  const std::size_t previousRounds = data[size - 1] % 10;
  static const std::set<std::string_view> sentences = {
      "Invalid or oversized streamed tool call.",
      "The model requested a tool without sending a call.",
      "The model stopped before completing its tool calls.",
      "Stopped after eight rounds of tool calls.",
      "Received an incomplete or repeated tool-call ID."};
  try {
    const std::vector<quorl::ToolCall> finished = calls.finish(reason, previousRounds);
    mustHold(!calls.invalid());
    mustHold(finished.empty() ? calls.byIndex().empty() && reason != "tool_calls"
                              : reason == "tool_calls" && previousRounds < 8);
    mustHold(finished.size() == calls.byIndex().size());
    std::set<std::string> ids;
    auto slot = calls.byIndex().begin();
    for (const quorl::ToolCall& call : finished) {
      mustHold(call == (slot++)->second);
      mustHold(!call.function.name.empty() && ids.insert(call.id).second && !call.id.empty());
    }
  } catch (const quorl::AppError& e) {
    mustHold(sentences.contains(e.message()));
  }
  return 0;
}
