#include "QuorlCore/Model/Usage.hpp"

#include <charconv>
#include <cmath>

namespace quorl {

constexpr auto usagePromptFields = [](auto&& f, auto& r) {
  f.field("cached_tokens", r.cached_tokens).field("cache_write_tokens", r.cache_write_tokens);
};
QUORL_JSON_FIELDS(Usage::Prompt, usagePromptFields);

constexpr auto usageOutputFields = [](auto&& f, auto& r) {
  f.field("reasoning_tokens", r.reasoning_tokens);
};
QUORL_JSON_FIELDS(Usage::Output, usageOutputFields);

constexpr auto usageToolsFields = [](auto&& f, auto& r) {
  f.field("web_search_requests", r.web_search_requests);
};
QUORL_JSON_FIELDS(Usage::Tools, usageToolsFields);

constexpr auto usageFields = [](auto&& f, auto& r) {
  f.field("prompt_tokens", r.prompt_tokens)
      .field("completion_tokens", r.completion_tokens)
      .field("total_tokens", r.total_tokens)
      .field("cost", r.cost)
      .field("prompt_tokens_details", r.prompt_tokens_details)
      .field("completion_tokens_details", r.completion_tokens_details)
      .field("server_tool_use_details", r.server_tool_use_details);
};
QUORL_JSON_FIELDS(Usage, usageFields);

} // namespace quorl
