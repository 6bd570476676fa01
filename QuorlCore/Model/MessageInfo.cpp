#include "QuorlCore/Model/MessageInfo.hpp"

#include "QuorlCore/Platform/URL.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace quorl {

// ---- Attachments, sources, agents ------------------------------------------------------------

namespace {

constexpr JSONEnumCase<Attachment::Kind> kindCases[] = {
    {Attachment::Kind::text, "text"},
    {Attachment::Kind::pdf, "pdf"},
    {Attachment::Kind::audio, "audio"},
};

} // namespace

std::string Attachment::format() const {
  std::string_view file = name;
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // A leading dot marks a hidden file, not an extension.
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(file.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "aif") return "aiff";
  return extension;
}

std::string Source::host() const {
  std::string result;
  std::optional<URLParts> parts = parseURL(url);
  if (parts && parts->host && !parts->host->empty()) {
    // The host is shown, so escapes are decoded; one that does not decode is shown as written.
    std::optional<std::string> decoded = percentDecode(*parts->host);
    result = decoded ? std::move(*decoded) : *parts->host;
  } else {
    result = url;
  }
  if (result.starts_with("www.")) result.erase(0, 4);
  return result;
}

std::string AgentSource::label() const {
  if (!cwd) return name;
  return name + " · " + *cwd;
}

void writeJSON(JSONWriter& w, Attachment::Kind kind) {
  writeJSONEnum(w, kind, kindCases);
}
void readJSON(const JSONValue& v, Attachment::Kind& kind) {
  readJSONEnum(v, kind, kindCases);
}

constexpr auto attachmentFields = [](auto&& f, auto& r) {
  f.field("id", r.id).field("name", r.name).field("kind", r.kind);
};
QUORL_JSON_FIELDS(Attachment, attachmentFields);

constexpr auto sourceFields = [](auto&& f, auto& r) {
  f.field("url", r.url).field("title", r.title);
};
QUORL_JSON_FIELDS(Source, sourceFields);

constexpr auto agentSourceFields = [](auto&& f, auto& r) {
  f.field("name", r.name).field("cwd", r.cwd);
};
QUORL_JSON_FIELDS(AgentSource, agentSourceFields);

// ---- Derived values --------------------------------------------------------------------------

std::vector<std::string> MessageInfo::referencedImages() const {
  std::vector<std::string> result;
  if (images) result = *images;
  if (toolRounds) {
    for (const auto& round : *toolRounds) {
      for (const auto& step : round.calls) {
        if (step.images) result.insert(result.end(), step.images->begin(), step.images->end());
      }
    }
  }
  return result;
}

namespace {

// Counts come from providers; a sum that would overflow stays at the largest value rather than
// wrapping.
void addCount(std::optional<std::int64_t>& total, const std::optional<std::int64_t>& value) {
  if (!value) return;
  if (!total) {
    total = *value;
    return;
  }
  std::int64_t sum = 0;
  if (__builtin_add_overflow(*total, *value, &sum)) {
    sum = *value > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
  }
  total = sum;
}

} // namespace

void MessageInfo::totalToolUsage() {
  if (!toolRounds) return;

  std::vector<const Usage*> entries; // null for an entry without usage
  entries.reserve(toolRounds->size() + 1);
  for (const auto& round : *toolRounds) {
    if (round.reused == true) continue;
    entries.push_back(round.usage ? &*round.usage : nullptr);
  }
  if (remoteID || roundUsage) entries.push_back(roundUsage ? &*roundUsage : nullptr);

  if (entries.empty()) {
    usage.reset();
    return;
  }

  Usage total;
  Usage::Prompt prompt;
  Usage::Output output;
  Usage::Tools tools;
  bool costKnown = true;
  double cost = 0;
  for (const Usage* entry : entries) {
    if (!entry || !entry->cost) {
      costKnown = false;
    } else {
      cost += *entry->cost;
    }
    if (!entry) continue;
    addCount(total.prompt_tokens, entry->prompt_tokens);
    addCount(total.completion_tokens, entry->completion_tokens);
    addCount(total.total_tokens, entry->total_tokens);
    if (const auto& d = entry->prompt_tokens_details) {
      addCount(prompt.cached_tokens, d->cached_tokens);
      addCount(prompt.cache_write_tokens, d->cache_write_tokens);
    }
    if (const auto& d = entry->completion_tokens_details) {
      addCount(output.reasoning_tokens, d->reasoning_tokens);
    }
    if (const auto& d = entry->server_tool_use_details) {
      addCount(tools.web_search_requests, d->web_search_requests);
    }
  }
  // A total that is no longer finite could not be stored; it is no known cost.
  if (costKnown && std::isfinite(cost)) total.cost = cost;
  total.prompt_tokens_details = prompt;
  total.completion_tokens_details = output;
  total.server_tool_use_details = tools;
  usage = std::move(total);
}

// ---- JSON form -------------------------------------------------------------------------------

namespace {

// Calls `f(key, field)` for every field, in the order the document writes them.
template <class Info, class F> void forEachField(Info& info, F&& f) {
  f("agent", info.agent);
  f("created", info.created);
  f("started", info.started);
  f("firstThought", info.firstThought);
  f("firstOutput", info.firstOutput);
  f("ended", info.ended);
  f("retryAfter", info.retryAfter);
  f("images", info.images);
  f("files", info.files);
  f("recipe", info.recipe);
  f("generation", info.generation);
  f("history", info.history);
  f("toolRounds", info.toolRounds);
  f("roundUsage", info.roundUsage);
  f("reasoningContentField", info.reasoningContentField);
  f("schemaTokens", info.schemaTokens);
  f("remoteID", info.remoteID);
  f("resolvedModel", info.resolvedModel);
  f("provider", info.provider);
  f("finish", info.finish);
  f("reasoning", info.reasoning);
  f("details", info.details);
  f("usage", info.usage);
  f("titleCost", info.titleCost);
  f("sources", info.sources);
  f("parsed", info.parsed);
}

} // namespace

void writeJSON(JSONWriter& w, const MessageInfo& value) {
  w.beginObject();
  forEachField(value, [&](std::string_view key, const auto& field) {
    if (!field) return;
    w.key(key);
    writeJSON(w, *field);
  });
  w.endObject();
}

namespace {

// A list of verbatim objects taken over from a parsed tree that is about to be discarded.
void takeObjects(JSONValue& v, std::vector<JSONObject>& out) {
  JSONArray* array = v.array();
  if (!array) throwJSONMismatch(v, "an array");
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    JSONObject* object = (*array)[i].object();
    if (!object) {
      try {
        throwJSONMismatch((*array)[i], "an object");
      } catch (const JSONError& e) {
        throw e.nested("[" + std::to_string(i) + "]");
      }
    }
    out.push_back(std::move(*object));
  }
}

// Reads into `out` in one pass over the members, each finding its field by key; unknown keys fall
// through. With a mutable tree the verbatim provider objects, often the bulk of a reply's
// document, are moved rather than copied.
template <class Tree> void readInfo(Tree& v, MessageInfo& out) {
  JSONObject* mutableObject = nullptr;
  const JSONObject* object = v.object();
  if constexpr (!std::is_const_v<Tree>) mutableObject = v.object();
  if (!object) throwJSONMismatch(v, "an object");
  forEachField(out, [](std::string_view, auto& field) { field.reset(); });
  for (const auto& member : *object) {
    bool found = false;
    forEachField(out, [&](std::string_view key, auto& field) {
      if (found || member.key != key) return;
      found = true;
      if (member.value.isNull()) return;
      try {
        using Field = typename std::remove_reference_t<decltype(field)>::value_type;
        if constexpr (std::is_same_v<Field, std::vector<JSONObject>>) {
          if (mutableObject) return takeObjects(*mutableObject->find(key), field.emplace());
        }
        readJSON(member.value, field.emplace());
      } catch (const JSONError& e) {
        field.reset();
        throw e.nested(key);
      }
    });
  }
}

} // namespace

void readJSON(const JSONValue& v, MessageInfo& out) {
  readInfo(v, out);
}

void readJSON(JSONValue&& v, MessageInfo& out) {
  readInfo(v, out);
}

} // namespace quorl

std::size_t std::hash<quorl::Attachment>::operator()(const quorl::Attachment& a) const noexcept {
  std::size_t seed = std::hash<std::string>()(a.id);
  auto mix = [&](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::string>()(a.name));
  mix(static_cast<std::size_t>(a.kind));
  return seed;
}
