/*
 * Checks the table of figures shown for a reply: which rows appear, in what order, and how each
 * value is written. figures derives the rows from the message's info and takes a Calendar that
 * supplies locale and time zone for counts and the sent date. spanText formats the time between
 * two optional dates, in the same forms the timing rows show. One fully filled message is rendered
 * under two calendars, then a sparse one shows which rows drop out.
 */
#include "QuorlCore/Model/ReplyFigures.hpp"

#include "tests/Platform/CivilTime.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The two calendars differ in both language and zone, so a value formatted with the wrong one
// shows up in the comparison.
const Calendar newYork("en_US", "America/New_York");
const Calendar berlin("de_DE", "Europe/Berlin");

// Fills in a value for each row the first test expects. The zero completion count must still give
// an "Output" row, while the zero in the prompt details gives none.
Message costedReply() {
  Message m{.role = Role::assistant, .model = "openai/gpt-5"};
  const Date started = utc(2024, 3, 4, 20, 41, 0);
  m.info.started = started;
  m.info.firstThought = started.adding(0.5);
  // 12.25 has an exact binary form, so one decimal is a true tie; the expected text is "12.2 s".
  m.info.firstOutput = started.adding(12.25);
  m.info.ended = started.adding(125.7);
  m.info.resolvedModel = "openai/gpt-5-2025-08-07";
  m.info.provider = "OpenAI";
  m.info.generation = Generation{.trim = true};
  m.info.usage = Usage{.prompt_tokens = 123456,
                       .completion_tokens = 0,
                       .cost = 0.01234567,
                       .prompt_tokens_details = Usage::Prompt{2048, 0},
                       .completion_tokens_details = Usage::Output{1500},
                       .server_tool_use_details = Usage::Tools{3}};
  return m;
}

TEST(ReplyFiguresTest, EveryRowInOrderUnderTwoLocales) {
  const Message m = costedReply();
  // The resolved model replaces the requested one in the first row. 20:41 UTC is 15:41 in New York
  // and 21:41 in Berlin, as neither zone is on summer time on that day. U+202F is the narrow
  // no-break space that the English format puts before PM.
  EXPECT_EQ(figures(m, newYork),
            (std::vector<FigureRow>{{"Model", "openai/gpt-5-2025-08-07 · OpenAI"},
                                    {"Cost", "$0.0123"},
                                    {"Input", "123,456"},
                                    {"Cache read", "2,048"},
                                    {"Output", "0"},
                                    {"Reasoning", "1,500"},
                                    {"Searches", "3"},
                                    {"Trimming", "Allowed"},
                                    {"First token", "0.50 s"},
                                    {"Response text started", "12.2 s"},
                                    {"Total", "2 m 5 s"},
                                    {"Sent", "Mar 4, 2024, 3:41\u202fPM"}}));
  // Costs and timings keep their decimal point; counts and the date follow the locale.
  EXPECT_EQ(figures(m, berlin),
            (std::vector<FigureRow>{{"Model", "openai/gpt-5-2025-08-07 · OpenAI"},
                                    {"Cost", "$0.0123"},
                                    {"Input", "123.456"},
                                    {"Cache read", "2.048"},
                                    {"Output", "0"},
                                    {"Reasoning", "1.500"},
                                    {"Searches", "3"},
                                    {"Trimming", "Allowed"},
                                    {"First token", "0.50 s"},
                                    {"Response text started", "12.2 s"},
                                    {"Total", "2 m 5 s"},
                                    {"Sent", "4. März 2024, 21:41"}}));
}

TEST(ReplyFiguresTest, RowsWithoutAValueAreLeftOut) {
  Message m{.role = Role::assistant, .model = "openai/gpt-5"};
  const Date created = utc(2024, 1, 15, 12, 0, 0);
  m.info.created = created;
  // An empty provider counts as none, so the model row ends without a dangling separator.
  m.info.provider = "";
  // Trimming has a row when it is allowed; false leaves the row out instead of showing a refusal.
  m.info.generation = Generation{.trim = false};
  // With no start time, the creation time fills the "Sent" row.
  EXPECT_EQ(figures(m, newYork), (std::vector<FigureRow>{{"Model", "openai/gpt-5"},
                                                         {"Sent", "Jan 15, 2024, 7:00\u202fAM"}}));

  // Text without reasoning: a first token but no separate start of the response text. An end
  // before the start gives no total.
  m.info.started = created;
  m.info.firstOutput = created.adding(60);
  m.info.ended = created.adding(-1);
  // A cost of zero is a known value and keeps its row, unlike an absent cost.
  m.info.usage = Usage{.cost = 0};
  EXPECT_EQ(figures(m, newYork), (std::vector<FigureRow>{{"Model", "openai/gpt-5"},
                                                         {"Cost", "$0.0000"},
                                                         {"First token", "1 m 0 s"},
                                                         {"Sent", "Jan 15, 2024, 7:00\u202fAM"}}));
  // Costs below 0.0001 get six decimals, since four would hide most of the amount. At exactly
  // 0.0001 the four-decimal form returns. Index 1 is the cost row, straight after the model.
  m.info.usage->cost = 0.00005;
  EXPECT_EQ(figures(m, newYork)[1], (FigureRow{"Cost", "$0.000050"}));
  m.info.usage->cost = 0.0001;
  EXPECT_EQ(figures(m, newYork)[1], (FigureRow{"Cost", "$0.0001"}));
}

TEST(ReplyFiguresTest, Spans) {
  const Date start{1000};
  // The form is picked before rounding: 0.999 is under a second, so it keeps two decimals and
  // reads "1.00 s", while 1 reads "1.0 s". From 60 seconds on, the fraction is cut off, so 125.7
  // gives 2 minutes and 5 seconds. Hours are not split off: 3725 is 62 times 60 plus 5. A negative
  // span has no text.
  const std::pair<double, std::optional<std::string>> cases[] = {
      {0, "0.00 s"},      {0.5, "0.50 s"},    {0.999, "1.00 s"},
      {1, "1.0 s"},       {59.94, "59.9 s"},  {60, "1 m 0 s"},
      {125.7, "2 m 5 s"}, {3725, "62 m 5 s"}, {-0.001, std::nullopt},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(spanText(start, start.adding(seconds)), text) << seconds;
  }
  // Either end may be missing, and then there is no span to show.
  EXPECT_EQ(spanText(std::nullopt, start), std::nullopt);
  EXPECT_EQ(spanText(start, std::nullopt), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
