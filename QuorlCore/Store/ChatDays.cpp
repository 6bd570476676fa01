/*
 * Sorts chats into titled day sections and words each row's date stamp, both by comparing starts
 * of calendar days with the moment passed in, not by elapsed hours.
 */
#include "QuorlCore/Store/ChatDays.hpp"

#include <optional>

namespace quorl::ChatDays {

std::vector<Section> grouped(std::span<const Chat> chats,
                             const std::unordered_map<std::string, Date>& dates, Date now,
                             const Calendar& calendar) {
  const Date today = calendar.startOfDay(now);
  const Date yesterday = calendar.addingDays(today, -1);
  // Bounds are inclusive day starts: on 31 March this is 24 March and the next is 1 March, so a
  // chat of 28 February falls to its month title.
  const Date week = calendar.addingDays(today, -7);
  const Date month = calendar.addingDays(today, -30);
  // The month met last, so a run of chats of one month formats its title once.
  std::optional<std::pair<Calendar::Interval, std::string>> remembered;

  std::vector<Section> sections;
  for (const Chat& chat : chats) {
    const auto found = dates.find(chat.id);
    const Date date = found == dates.end() ? now : found->second;
    std::string title;
    if (today <= date) {
      title = "Today";
    } else if (yesterday <= date) {
      title = "Yesterday";
    } else if (week <= date) {
      title = "Previous 7 Days";
    } else if (month <= date) {
      title = "Previous 30 Days";
    } else if (remembered && remembered->first.start <= date && date < remembered->first.end) {
      title = remembered->second;
    } else {
      title = calendar.format(date, "MMMMy");
      // Without an interval nothing new is remembered, and the next chat outside the remembered
      // month formats its own title.
      if (const auto interval = calendar.monthInterval(date)) remembered.emplace(*interval, title);
    }
    if (!sections.empty() && sections.back().title == title) {
      sections.back().chats.push_back(chat);
    } else {
      sections.push_back({std::move(title), {chat}});
    }
  }
  return sections;
}

std::string stamp(Date date, bool underDay, Date now, const Calendar& calendar) {
  // Counted between day starts: 23:50 seen at 00:10 is already one day ago.
  const std::optional<std::int64_t> days =
      calendar.days(calendar.startOfDay(date), calendar.startOfDay(now));
  if (!days || *days <= 0 || (*days == 1 && underDay)) return calendar.format(date, "jmm");
  if (*days == 1) return "Yesterday";
  // Stops at six days, since seven days ago would show today's own weekday name.
  if (*days < 7) return calendar.format(date, "EEE");
  return calendar.format(date, calendar.sameYear(date, now) ? "MMMd" : "MMMy");
}

} // namespace quorl::ChatDays
