#pragma once

// The facts shown for one reply: model and provider, cost, token counts, searches, trimming,
// timings and when it was sent.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct FigureRow {
  std::string title;
  std::string value;

  friend bool operator==(const FigureRow&, const FigureRow&) = default;
};

// The rows in their fixed order, leaving out those without a value. Token counts are grouped and
// the sent time written in the calendar's locale and time zone; costs and timings always use a
// decimal point.
std::vector<FigureRow> figures(const Message& message,
                               const Calendar& calendar = Calendar::current());

// The time from one moment to another: "0.25 s", "12.5 s", "2 m 5 s". None when either is absent
// or the second lies before the first.
std::optional<std::string> spanText(std::optional<Date> from, std::optional<Date> to);

} // namespace quorl
