#include "Quorl/Transcript/ToolTrace.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

ToolStep step(std::string id, std::optional<std::string> result, bool dispatched = false) {
  ToolStep s;
  s.call.id = std::move(id);
  s.call.function.name = "fn_" + s.call.id;
  s.call.function.arguments = R"({"q":")" + s.call.id + R"("})";
  s.label = "Server / " + s.call.id;
  s.result = std::move(result);
  s.dispatched = dispatched;
  return s;
}

// Two rounds of two calls: "a" answered, "b" running, then "c" never sent and "d" with pictures.
std::vector<ToolRound> rounds() {
  ToolRound first;
  first.text = "Looking it up.";
  first.calls = {step("a", "found"), step("b", std::nullopt, true)};
  ToolRound second;
  second.calls = {step("c", std::nullopt), step("d", "two pictures", true)};
  second.calls[1].images = std::vector<std::string>{"p1", "p2"};
  return {first, second};
}

TEST(ToolTraceTest, EachCallShowsItsRoundsTextOnceItsArgumentsAndItsOutcome) {
  const auto calls = toolTraceCalls(rounds(), true, std::nullopt);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].roundText, "Looking it up.");
  EXPECT_EQ(calls[1].roundText, std::nullopt);
  EXPECT_EQ(calls[2].roundText, std::nullopt);
  EXPECT_EQ(calls[0].label, "Server / a");
  EXPECT_EQ(calls[0].arguments, R"({"q":"a"})");
  EXPECT_EQ(calls[0].outcome, "found");
  EXPECT_EQ(calls[1].outcome, "Running…");
  EXPECT_EQ(calls[2].outcome, std::nullopt);
  EXPECT_EQ(calls[3].images, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(calls[3].ticket, "1/d");
  // Once the reply stopped, a call sent without an answer may have acted.
  EXPECT_EQ(toolTraceCalls(rounds(), false, std::nullopt)[1].outcome, ToolStep::unknownOutcome);
}

TEST(ToolTraceTest, OnlyTheCallTheApprovalNamesIsPending) {
  struct Case {
    std::optional<std::string> ticket;
    int pending; // index of the pending call, -1 for none
  };
  for (const Case& c : {Case{"1/c", 2}, Case{"0/c", -1}, Case{"0/a", 0}, Case{std::nullopt, -1}}) {
    SCOPED_TRACE(c.ticket.value_or("none"));
    const auto calls = toolTraceCalls(rounds(), true, c.ticket);
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
      EXPECT_EQ(calls[i].pending, i == c.pending) << i;
    }
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
