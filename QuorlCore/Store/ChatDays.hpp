#pragma once

// The day sections of the chat lists and the date stamp of each chat row, in the user's calendar,
// time zone and locale. Both take the current moment so a list is laid out consistently.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorl::ChatDays {

struct Section {
  // "Today", "Yesterday", "Previous 7 Days", "Previous 30 Days", or a month and its year.
  std::string title;
  std::vector<Chat> chats;

  friend bool operator==(const Section&, const Section&) = default;
};

// Cuts the chats, in their display order, into runs of one title each; a chat missing from
// `dates` counts as dated now. A list sorted newest first yields each title once.
std::vector<Section> grouped(std::span<const Chat> chats,
                             const std::unordered_map<std::string, Date>& dates, Date now,
                             const Calendar& calendar = Calendar::current());

// The time for today (or a future date), "Yesterday" (the time under day sections, which say so
// already), the weekday within a week, then month and day, or month and year before this year.
std::string stamp(Date date, bool underDay, Date now,
                  const Calendar& calendar = Calendar::current());

} // namespace quorl::ChatDays
