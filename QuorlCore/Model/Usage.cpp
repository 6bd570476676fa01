#include "QuorlCore/Model/Usage.hpp"

#include <charconv>
#include <cmath>

namespace quorl {

constexpr auto usagePromptFields = [](auto&& f, auto& r) {
  f.field("cached_tokens", r.cached_tokens).field("cache_write_tokens", r.cache_write_tokens);
};
void writeJSON(JSONWriter& w, const Usage::Prompt& value) {
  usagePromptFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, Usage::Prompt& out) {
  usagePromptFields(JSONObjectReader(v), out);
}

constexpr auto usageOutputFields = [](auto&& f, auto& r) {
  f.field("reasoning_tokens", r.reasoning_tokens);
};
void writeJSON(JSONWriter& w, const Usage::Output& value) {
  usageOutputFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, Usage::Output& out) {
  usageOutputFields(JSONObjectReader(v), out);
}

constexpr auto usageToolsFields = [](auto&& f, auto& r) {
  f.field("web_search_requests", r.web_search_requests);
};
void writeJSON(JSONWriter& w, const Usage::Tools& value) {
  usageToolsFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, Usage::Tools& out) {
  usageToolsFields(JSONObjectReader(v), out);
}

constexpr auto usageFields = [](auto&& f, auto& r) {
  f.field("prompt_tokens", r.prompt_tokens)
      .field("completion_tokens", r.completion_tokens)
      .field("total_tokens", r.total_tokens)
      .field("cost", r.cost)
      .field("prompt_tokens_details", r.prompt_tokens_details)
      .field("completion_tokens_details", r.completion_tokens_details)
      .field("server_tool_use_details", r.server_tool_use_details);
};
void writeJSON(JSONWriter& w, const Usage& value) {
  usageFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, Usage& out) {
  usageFields(JSONObjectReader(v), out);
}

} // namespace quorl
