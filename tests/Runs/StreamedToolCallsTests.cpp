/*
 * Checks how the fragments of streamed tool calls are gathered by slot and turned into complete
 * calls or a sentence of error. A table of cases feeds its events to a gatherer one append at a
 * time, then passes finish the stream's reason and the number of rounds already made; finish
 * returns the calls or throws. A second test looks at the gathered slots without finishing, to
 * show what a refused piece leaves behind.
 */
#include "QuorlCore/Runs/StreamedToolCalls.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Fragment = StreamedToolCalls::Fragment;
using Event = std::vector<Fragment>;
using Calls = std::vector<ToolCall>;

// Leaves the function out altogether when neither name nor arguments are given, so piece(0, "ll")
// carries an index and an id alone, as a later fragment of a stream may.
Fragment piece(std::int64_t index, std::optional<std::string> id,
               std::optional<std::string> name = std::nullopt,
               std::optional<std::string> arguments = std::nullopt,
               std::optional<JSONValue> extra = std::nullopt) {
  std::optional<Fragment::Function> function;
  if (name || arguments) function = Fragment::Function{std::move(name), std::move(arguments)};
  return Fragment{index, std::move(id), std::move(function), std::move(extra)};
}

ToolCall call(std::string id, std::string name, std::string arguments = "",
              std::optional<JSONValue> extra = std::nullopt) {
  return ToolCall{
      std::move(id), {std::move(name), std::move(arguments)}, "function", std::move(extra)};
}

// `bytes` bytes of UTF-8 made of two-byte letters, plus one ASCII byte when `bytes` is odd, so a
// limit counted in characters rather than bytes shows.
std::string utf8(std::size_t bytes) {
  std::string text;
  // The condition i + 1 < bytes leaves room for a whole letter. For 257 it adds 128 letters, 256
  // bytes, and the odd byte becomes the x: 129 characters, which a limit of 256 characters would
  // wrongly let through.
  for (std::size_t i = 0; i + 1 < bytes; i += 2) text += "\xC3\xA9";
  if (bytes % 2) text += 'x';
  return text;
}

// These sentences are compared in full with the thrown message, so a change of wording in finish
// has to be made here too.
const std::string invalid = "Invalid or oversized streamed tool call.";
const std::string noCall = "The model requested a tool without sending a call.";
const std::string unfinished = "The model stopped before completing its tool calls.";
const std::string tooMany = "Stopped after eight rounds of tool calls.";
const std::string badID = "Received an incomplete or repeated tool-call ID.";

TEST(StreamedToolCallsTest, RoundsEndInCallsAPlainAnswerOrTheirSentence) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::optional<std::string> reason = "tool_calls";
    std::size_t previousRounds = 0;
    // The alternative held decides the check: a list means that finish must return exactly these
    // calls, a string that it must throw this message.
    std::variant<Calls, std::string> expected;
  };
  // Two halves fill the arguments limit exactly, so a single "}" more goes over it.
  const std::string half(StreamedToolCalls::argumentsLimit / 2, 'a');
  // The table also fixes which error wins. A broken limit comes before the rest: slot 32 is
  // invalid even with the reason "stop", and slot 40 is invalid even after eight rounds. The limit
  // on rounds matters when tools are asked for, so a stream without calls or a reason still passes
  // after nine. Limits hold for the joined text: ids of 500 and 12 bytes fit together in 512,
  // while 512 and 1 do not.
  const std::vector<Case> cases = {
      {"slots come back in index order",
       {{piece(1, "b", "second")}, {piece(0, "a", "first")}},
       "tool_calls",
       0,
       Calls{call("a", "first"), call("b", "second")}},
      {"pieces join in arrival order and missing ones change nothing",
       {{piece(0, "ca", "rea", "{\"p")},
        {piece(0, "ll", std::nullopt, "ath\":"), piece(0, std::nullopt, "d")},
        {piece(0, "_1", std::nullopt, "1}")}},
       "tool_calls",
       0,
       Calls{call("call_1", "read", "{\"path\":1}")}},
      {"a later extra content replaces an earlier one, absent content keeps it",
       {{piece(0, "a", "f", std::nullopt, JSONValue("one"))},
        {piece(0, std::nullopt, std::nullopt, "{}", JSONValue("two"))},
        {piece(0, std::nullopt, std::nullopt, std::nullopt)}},
       "tool_calls",
       0,
       Calls{call("a", "f", "{}", JSONValue("two"))}},
      {"slot 31 is the last one", {{piece(31, "a", "f")}}, "tool_calls", 0, Calls{call("a", "f")}},
      {"slot 32 is out of range, whatever the reason", {{piece(32, "a", "f")}}, "stop", 0, invalid},
      {"a negative slot is out of range", {{piece(-1, "a", "f")}}, "tool_calls", 0, invalid},
      {"an id of exactly 512 bytes",
       {{piece(0, utf8(500), "f")}, {piece(0, utf8(12))}},
       "tool_calls",
       0,
       Calls{call(utf8(500) + utf8(12), "f")}},
      {"an id of 513 bytes",
       {{piece(0, utf8(512), "f")}, {piece(0, "x")}},
       "tool_calls",
       0,
       invalid},
      {"a name of exactly 256 bytes",
       {{piece(0, "a", utf8(256))}},
       "tool_calls",
       0,
       Calls{call("a", utf8(256))}},
      {"a name of 257 bytes", {{piece(0, "a", utf8(257))}}, "tool_calls", 0, invalid},
      {"arguments of exactly 128 KiB in two pieces",
       {{piece(0, "a", "f", half)}, {piece(0, std::nullopt, std::nullopt, half)}},
       "tool_calls",
       0,
       Calls{call("a", "f", half + half)}},
      {"arguments one byte over 128 KiB",
       {{piece(0, "a", "f", half)}, {piece(0, std::nullopt, std::nullopt, half + "}")}},
       "tool_calls",
       0,
       invalid},
      {"the eighth round may call tools",
       {{piece(0, "a", "f")}},
       "tool_calls",
       7,
       Calls{call("a", "f")}},
      {"a ninth round may not", {{piece(0, "a", "f")}}, "tool_calls", 8, tooMany},
      {"a limit broken on the ninth round still reads as broken",
       {{piece(40, "a", "f")}},
       "tool_calls",
       8,
       invalid},
      {"calls cut off by the length limit", {{piece(0, "a", "f")}}, "length", 0, unfinished},
      {"calls cut off without a reason", {{piece(0, "a", "f")}}, std::nullopt, 0, unfinished},
      {"a tool asked for without a call", {}, "tool_calls", 0, noCall},
      {"a plain answer", {{}}, "stop", 0, Calls{}},
      {"a stream without a reason and without calls", {}, std::nullopt, 9, Calls{}},
      {"two slots with one id", {{piece(0, "a", "f"), piece(3, "a", "g")}}, "tool_calls", 0, badID},
      {"a slot whose name never arrived",
       {{piece(0, "a", "f"), piece(1, "b", std::nullopt, "{}")}},
       "tool_calls",
       0,
       badID},
      {"a slot whose id never arrived", {{piece(0, std::nullopt, "f")}}, "tool_calls", 0, badID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new gatherer for every case, because one refused piece would spoil those that follow.
    StreamedToolCalls calls;
    for (const Event& event : c.events) calls.append(event);
    Calls returned;
    // messageOf turns a throw into its text and gives "(no error)" when there was none. On a throw
    // the assignment does not happen, so `returned` is looked at in the success branch alone.
    const std::string error =
        testing::messageOf([&] { returned = calls.finish(c.reason, c.previousRounds); });
    if (const auto* expectedCalls = std::get_if<Calls>(&c.expected)) {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(returned, *expectedCalls);
    } else {
      EXPECT_EQ(error, std::get<std::string>(c.expected));
    }
  }
}

TEST(StreamedToolCallsTest, APieceOverALimitIsRefusedWholeAndEndsTheGathering) {
  StreamedToolCalls calls;
  // The id is "a" here and "ab" after the next event's first piece. The full idLimit on top of
  // those two bytes is then two bytes too many.
  calls.append({piece(0, "a", "f", "{\"x\":")});
  // The second piece is too long for the id; its name and arguments are refused with it, and so
  // is everything after it, in this event and later ones.
  calls.append({piece(0, "b", "g"), piece(0, utf8(StreamedToolCalls::idLimit), "h", "1"),
                piece(1, "c", "k")});
  calls.append({piece(0, std::nullopt, std::nullopt, "1}")});
  EXPECT_TRUE(calls.invalid());
  // Slot 1 was not opened although its own piece was within the limits, because it came after the
  // refused one.
  ASSERT_EQ(calls.byIndex().size(), 1U);
  // What was joined before the refusal stays: the name is "fg", not "fgh", and the arguments lack
  // the "1" and the closing "1}".
  EXPECT_EQ(calls.byIndex().at(0), call("ab", "fg", "{\"x\":"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
