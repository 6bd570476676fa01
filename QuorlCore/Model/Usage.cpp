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

void writeJSON(JSONWriter& w, const Usage::Prompt& value) {
  JSONObjectWriter(w)
      .field("cached_tokens", value.cached_tokens)
      .field("cache_write_tokens", value.cache_write_tokens);
}

void readJSON(const JSONValue& v, Usage::Prompt& out) {
  JSONObjectReader(v)
      .field("cached_tokens", out.cached_tokens)
      .field("cache_write_tokens", out.cache_write_tokens);
}

void writeJSON(JSONWriter& w, const Usage::Output& value) {
  JSONObjectWriter(w).field("reasoning_tokens", value.reasoning_tokens);
}

void readJSON(const JSONValue& v, Usage::Output& out) {
  JSONObjectReader(v).field("reasoning_tokens", out.reasoning_tokens);
}

void writeJSON(JSONWriter& w, const Usage::Tools& value) {
  JSONObjectWriter(w).field("web_search_requests", value.web_search_requests);
}

void readJSON(const JSONValue& v, Usage::Tools& out) {
  JSONObjectReader(v).field("web_search_requests", out.web_search_requests);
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
