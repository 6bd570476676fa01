#include "QuorlCore/Model/Usage.hpp"

#include <charconv>
#include <cmath>

namespace quorl {

namespace {

// The cost, written without the temporary string the generic double writer makes.
void writeCost(JSONWriter& w, double value) {
  if (!std::isfinite(value)) throw JSONError(JSONError::Reason::notFinite, {});
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  w.raw(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

} // namespace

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

void writeJSON(JSONWriter& w, const Usage& value) {
  JSONObjectWriter o(w);
  o.field("prompt_tokens", value.prompt_tokens)
      .field("completion_tokens", value.completion_tokens)
      .field("total_tokens", value.total_tokens);
  if (value.cost) {
    w.key("cost");
    writeCost(w, *value.cost);
  }
  o.field("prompt_tokens_details", value.prompt_tokens_details)
      .field("completion_tokens_details", value.completion_tokens_details)
      .field("server_tool_use_details", value.server_tool_use_details);
}

void readJSON(const JSONValue& v, Usage& out) {
  JSONObjectReader(v)
      .field("prompt_tokens", out.prompt_tokens)
      .field("completion_tokens", out.completion_tokens)
      .field("total_tokens", out.total_tokens)
      .field("cost", out.cost)
      .field("prompt_tokens_details", out.prompt_tokens_details)
      .field("completion_tokens_details", out.completion_tokens_details)
      .field("server_tool_use_details", out.server_tool_use_details);
}

} // namespace quorl
