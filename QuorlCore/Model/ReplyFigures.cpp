/*
 * Turns one reply's recorded model, usage and timestamps into rows of display text. Each value
 * passes through one local helper that drops it when absent or empty, so the order of the calls in
 * figures is the order of the rows. Durations come from spanText, whose empty result for a missing
 * or reversed pair of moments leaves the row out.
 */
#include "QuorlCore/Model/ReplyFigures.hpp"

#include <algorithm>
#include <cstdint>

namespace quorl {

std::optional<std::string> spanText(std::optional<Date> from, std::optional<Date> to) {
  if (!from || !to || *to < *from) return std::nullopt;
  const double seconds = to->since(*from);
  if (seconds < 1) return fixedDecimal(seconds, 2) + " s";
  if (seconds < 60) return fixedDecimal(seconds, 1) + " s";
  // The fraction is cut off, not rounded: 125.9 seconds becomes 125 and reads "2 m 5 s".
  const auto whole = static_cast<std::int64_t>(seconds);
  return std::to_string(whole / 60) + " m " + std::to_string(whole % 60) + " s";
}

std::vector<FigureRow> figures(const Message& message, const Calendar& calendar) {
  const MessageInfo& info = message.info;
  std::vector<FigureRow> rows;
  const auto add = [&](std::string_view title, const std::optional<std::string>& value) {
    if (value && !value->empty()) rows.push_back({std::string(title), *value});
  };
  // A reported zero still gets a row unless onlyAboveZero is set, as it is for the cache and
  // search counts.
  const auto count = [&](std::optional<std::int64_t> tokens,
                         bool onlyAboveZero = false) -> std::optional<std::string> {
    if (!tokens || (onlyAboveZero && *tokens <= 0)) return std::nullopt;
    return formatInteger(*tokens, calendar.locale());
  };

  std::string model;
  for (const std::optional<std::string>& part :
       {info.resolvedModel ? info.resolvedModel : std::optional(message.model), info.provider}) {
    if (!part || part->empty()) continue;
    if (!model.empty()) model.append(" · ");
    model.append(*part);
  }
  add("Model", model);

  if (const auto& usage = info.usage) {
    if (usage->cost) {
      const double cost = *usage->cost;
      // Four decimals would show a cost of 0.00002 as "$0.0000", so it gets six and reads
      // "$0.000020"; an exact zero keeps four.
      add("Cost", "$" + fixedDecimal(cost, cost > 0 && cost < 0.0001 ? 6 : 4));
    }
    add("Input", count(usage->prompt_tokens));
    if (const auto& details = usage->prompt_tokens_details) {
      add("Cache read", count(details->cached_tokens, true));
      add("Cache written", count(details->cache_write_tokens, true));
    }
    add("Output", count(usage->completion_tokens));
    if (const auto& details = usage->completion_tokens_details) {
      add("Reasoning", count(details->reasoning_tokens));
    }
    if (const auto& details = usage->server_tool_use_details) {
      add("Searches", count(details->web_search_requests, true));
    }
  }
  if (info.generation && info.generation->trim == true) add("Trimming", "Allowed");

  // The first token is the earlier of thought and output: with a thought after 2 s and output
  // after 5 s, this row says "2.0 s" and the next "5.0 s".
  std::optional<Date> firstToken = info.firstThought;
  if (info.firstOutput && (!firstToken || *info.firstOutput < *firstToken)) {
    firstToken = info.firstOutput;
  }
  add("First token", spanText(info.started, firstToken));
  // Without a thought, the first output is already the first token and this row would only repeat
  // it.
  if (info.firstThought) add("Response text started", spanText(info.started, info.firstOutput));
  add("Total", spanText(info.started, info.ended));
  if (const std::optional<Date> sent = info.started ? info.started : info.created) {
    add("Sent", calendar.format(*sent, "yMMMdjmm"));
  }
  return rows;
}

} // namespace quorl
