#pragma once

#include "QuorlCore/Platform/JSON.hpp"

#include <cstdint>
#include <optional>

namespace quorl {

// Token usage and cost of one completion. Fields carry the provider's wire names so the same
// record reads a streamed usage object and stores it.
struct Usage {
  struct Prompt {
    std::optional<std::int64_t> cached_tokens;
    std::optional<std::int64_t> cache_write_tokens;
    friend bool operator==(const Prompt&, const Prompt&) = default;
  };
  struct Output {
    std::optional<std::int64_t> reasoning_tokens;
    friend bool operator==(const Output&, const Output&) = default;
  };
  struct Tools {
    std::optional<std::int64_t> web_search_requests;
    friend bool operator==(const Tools&, const Tools&) = default;
  };

  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
  std::optional<std::int64_t> total_tokens;
  std::optional<double> cost;
  std::optional<Prompt> prompt_tokens_details;
  std::optional<Output> completion_tokens_details;
  std::optional<Tools> server_tool_use_details;

  friend bool operator==(const Usage&, const Usage&) = default;
};

// The fields of each record by wire name, as `QUORL_JSON_FIELDS` takes them: one list for the
// tree and for the straight reading of stored details.
inline constexpr auto usagePromptFields = [](auto&& f, auto& r) {
  f.field("cached_tokens", r.cached_tokens).field("cache_write_tokens", r.cache_write_tokens);
};
inline constexpr auto usageOutputFields = [](auto&& f, auto& r) {
  f.field("reasoning_tokens", r.reasoning_tokens);
};
inline constexpr auto usageToolsFields = [](auto&& f, auto& r) {
  f.field("web_search_requests", r.web_search_requests);
};
inline constexpr auto usageFields = [](auto&& f, auto& r) {
  f.field("prompt_tokens", r.prompt_tokens)
      .field("completion_tokens", r.completion_tokens)
      .field("total_tokens", r.total_tokens)
      .field("cost", r.cost)
      .field("prompt_tokens_details", r.prompt_tokens_details)
      .field("completion_tokens_details", r.completion_tokens_details)
      .field("server_tool_use_details", r.server_tool_use_details);
};

void writeJSON(JSONWriter& w, const Usage::Prompt& value);
void readJSON(const JSONValue& v, Usage::Prompt& out);
void writeJSON(JSONWriter& w, const Usage::Output& value);
void readJSON(const JSONValue& v, Usage::Output& out);
void writeJSON(JSONWriter& w, const Usage::Tools& value);
void readJSON(const JSONValue& v, Usage::Tools& out);
void writeJSON(JSONWriter& w, const Usage& value);
void readJSON(const JSONValue& v, Usage& out);

} // namespace quorl
