/*
 * Checks how chats are grouped under day and month headings and how a single date is shortened to
 * a stamp. Dates are given in UTC, and the calendar passed in decides which local day they fall
 * on, so the same instant can land under different headings in New York and Berlin. The current
 * time is passed in as well, which makes the results independent of when the tests run.
 */
#include "QuorlCore/Store/ChatDays.hpp"

#include "tests/Platform/CivilTime.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

const Calendar newYork("en_US", "America/New_York");
const Calendar berlin("de_DE", "Europe/Berlin");

// Reduces sections to titles and chat ids for comparison. A list of pairs keeps the order and
// allows a title to occur twice, which a map would lose.
std::vector<std::pair<std::string, std::vector<std::string>>>
titles(const std::vector<ChatDays::Section>& sections) {
  std::vector<std::pair<std::string, std::vector<std::string>>> result;
  for (const auto& section : sections) {
    std::vector<std::string> ids;
    for (const Chat& chat : section.chats) ids.push_back(chat.id);
    result.emplace_back(section.title, ids);
  }
  return result;
}

TEST(ChatDaysTest, SectionsFromTodayBackToMonths) {
  // Noon on 15 May 2024 in New York; today began at 04:00 UTC.
  const Date now = utc(2024, 5, 15, 16);
  const Date today = utc(2024, 5, 15, 4);
  // The entries sit on either side of each limit. Seven days before today's start is still
  // "Previous 7 Days", and one second earlier is not; thirty days back is 15 April, while 14 April
  // already goes under its month. New York had no clock change in that span, so multiples of 86400
  // seconds hit local midnight exactly.
  const std::vector<std::pair<std::string, Date>> dated = {
      {"future", now.adding(86400)},
      {"now", now},
      {"start of today", today},
      {"just before today", today.adding(-1)},
      {"start of yesterday", today.adding(-86400)},
      {"two days ago", today.adding(-2 * 86400)},
      {"seven days ago", today.adding(-7 * 86400)},
      {"just before a week", today.adding(-7 * 86400 - 1)},
      {"thirty days ago", today.adding(-30 * 86400)},
      {"thirty-one days ago", today.adding(-31 * 86400)},
      {"early April", utc(2024, 4, 1, 4)},
      {"end of March", utc(2024, 4, 1, 3, 59, 59)},
      {"March", utc(2024, 3, 2)},
      {"last year", utc(2023, 3, 20)},
      {"March again", utc(2024, 3, 10)},
  };
  std::vector<Chat> chats;
  std::unordered_map<std::string, Date> dates;
  for (const auto& [id, date] : dated) {
    chats.push_back(Chat{.id = id});
    dates.emplace(id, date);
  }
  // Has no entry in `dates` and is treated as today's.
  chats.push_back(Chat{.id = "undated"});

  using Expected = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Chats keep the order they come in, and a section ends where the heading changes. March 2024
  // therefore appears twice around the chat from 2023, and the undated chat opens a second "Today"
  // at the end.
  EXPECT_EQ(titles(ChatDays::grouped(chats, dates, now, newYork)),
            (Expected{{"Today", {"future", "now", "start of today"}},
                      {"Yesterday", {"just before today", "start of yesterday"}},
                      {"Previous 7 Days", {"two days ago", "seven days ago"}},
                      {"Previous 30 Days", {"just before a week", "thirty days ago"}},
                      {"April 2024", {"thirty-one days ago", "early April"}},
                      {"March 2024", {"end of March", "March"}},
                      {"March 2023", {"last year"}},
                      {"March 2024", {"March again"}},
                      {"Today", {"undated"}}}));
  EXPECT_TRUE(ChatDays::grouped({}, dates, now, newYork).empty());

  // Month titles follow the locale; the last second of March in New York is April in Berlin.
  const std::vector<Chat> old{Chat{.id = "end of March"}, Chat{.id = "March"}};
  EXPECT_EQ(titles(ChatDays::grouped(old, dates, now, berlin)),
            (Expected{{"April 2024", {"end of March"}}, {"März 2024", {"March"}}}));
}

TEST(ChatDaysTest, DaysFollowTheCalendarAcrossAClockChange) {
  // Clocks in Berlin went forward on 31 March 2024, so yesterday had 23 hours: its start lies 23
  // hours before today's, and half an hour earlier is the day before.
  const Date now = utc(2024, 4, 1, 10);
  const std::vector<Chat> chats{Chat{.id = "today"}, Chat{.id = "yesterday"}, Chat{.id = "older"}};
  const std::unordered_map<std::string, Date> dates{{"today", utc(2024, 3, 31, 22)},
                                                    {"yesterday", utc(2024, 3, 30, 23)},
                                                    {"older", utc(2024, 3, 30, 22, 30)}};
  using Expected = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(titles(ChatDays::grouped(chats, dates, now, berlin)),
            (Expected{{"Today", {"today"}},
                      {"Yesterday", {"yesterday"}},
                      {"Previous 7 Days", {"older"}}}));
}

// The stamp gets coarser with age: a time for today and later, a word for yesterday, a weekday up
// to six days back, then day and month, and month with year for an earlier year. At seven days the
// weekday would be Wednesday again, the same as today's, so the date is shown.
TEST(ChatDaysTest, Stamps) {
  const Date now = utc(2024, 5, 15, 16); // Wednesday, noon in New York
  struct Case {
    Date date;
    // Changes yesterday's stamp from the word to the time, as the two rows for 14 May show. For 2
    // January the date is given even though it is set.
    bool underDay;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {utc(2024, 5, 15, 13, 5), false, "9:05\u202fAM", "15:05"},
      {utc(2024, 5, 16, 13, 5), false, "9:05\u202fAM", "15:05"}, // tomorrow
      {utc(2024, 5, 14, 19, 41), false, "Yesterday", "Yesterday"},
      {utc(2024, 5, 14, 19, 41), true, "3:41\u202fPM", "21:41"},
      {utc(2024, 5, 9, 16), false, "Thu", "Do"},       // six days ago
      {utc(2024, 5, 8, 16), false, "May 8", "8. Mai"}, // seven days ago
      {utc(2024, 1, 2, 16), true, "Jan 2", "2. Jan."},
      {utc(2023, 3, 4, 16), false, "Mar 2023", "März 2023"},
  };
  for (const Case& c : cases) {
    // Both calendars get the same instant: 13:05 UTC is 9:05 in New York and 15:05 in Berlin.
    // "Yesterday" stays English even with the German locale.
    EXPECT_EQ(ChatDays::stamp(c.date, c.underDay, now, newYork), c.english) << c.english;
    EXPECT_EQ(ChatDays::stamp(c.date, c.underDay, now, berlin), c.german) << c.german;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
