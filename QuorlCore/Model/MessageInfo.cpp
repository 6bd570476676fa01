#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Model/MessageInfoText.hpp"

#include "QuorlCore/Platform/JSONEvents.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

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

namespace {

struct SkippedValue {};
struct TreeOnlyValue {};
// Where the next value goes: a field this reading fills, nowhere (an unknown key's value, skipped)
// or a field it leaves to the tree.
using InfoSlot =
    std::variant<SkippedValue, TreeOnlyValue, std::optional<Date>*, std::optional<double>*,
                 std::optional<std::int64_t>*, std::optional<bool>*, std::optional<std::string>*,
                 std::optional<std::vector<std::string>>*, Boxed<std::vector<std::string>>*,
                 Boxed<Usage>*, std::optional<Usage::Prompt>*, std::optional<Usage::Output>*,
                 std::optional<Usage::Tools>*>;
// The object or list being filled.
using InfoFrame = std::variant<MessageInfo*, Usage*, Usage::Prompt*, Usage::Output*, Usage::Tools*,
                               std::vector<std::string>*>;

// The usual documents of a stored message (dates, texts, flags, counts, the usage objects and the
// picture and history lists) read straight from the parser's events: decoding a chat's messages
// through trees built and dropped again cost most of opening it. Everything else stops the
// reading: a structured field (recipe, tool rounds, provider objects, …), a value of another type,
// a number not read exactly as the tree reads it, damaged JSON. The tree then reads the document.
class StraightInfo final : public JSONEvents {
 public:
  MessageInfo info;

  bool objectBegin() override {
    if (skip_ > 0) return ++skip_, true;
    if (frames_.empty()) {
      if (started_) return false;
      started_ = true;
      frames_.push_back(&info);
      return true;
    }
    return open(false);
  }
  bool objectEnd() override { return end(); }
  bool arrayBegin() override {
    if (skip_ > 0) return ++skip_, true;
    if (inList()) return false;
    return open(true);
  }
  bool arrayEnd() override { return end(); }

  bool key(std::string_view key) override {
    if (skip_ > 0) return true;
    slot_ = std::visit([&](auto frame) { return slotOf(frame, key); }, frames_.back());
    return true;
  }

  bool string(std::string_view text) override {
    if (skip_ > 0) return true;
    if (inList()) {
      std::get<std::vector<std::string>*>(frames_.back())->emplace_back(text);
      return true;
    }
    return scalar([&](auto slot) {
      if constexpr (std::is_same_v<decltype(slot), std::optional<std::string>*>) {
        slot->emplace(text);
        return true;
      }
      return false;
    });
  }
  bool number(std::string_view text, std::optional<std::int64_t> whole) override {
    if (skip_ > 0) return true;
    return scalar([&](auto slot) {
      using Slot = decltype(slot);
      if constexpr (std::is_same_v<Slot, std::optional<std::int64_t>*>) {
        // Other spellings of a whole number (1.0, 1e2) are left to the tree's rules.
        if (!whole) return false;
        *slot = *whole;
        return true;
      } else if constexpr (std::is_same_v<Slot, std::optional<double>*> ||
                           std::is_same_v<Slot, std::optional<Date>*>) {
        // As the tree converts a number's text; out of range is left to its rules.
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) return false;
        if constexpr (std::is_same_v<Slot, std::optional<Date>*>) {
          *slot = Date{value};
        } else {
          *slot = value;
        }
        return true;
      }
      return false;
    });
  }
  bool boolean(bool value) override {
    if (skip_ > 0) return true;
    return scalar([&](auto slot) {
      if constexpr (std::is_same_v<decltype(slot), std::optional<bool>*>) {
        *slot = value;
        return true;
      }
      return false;
    });
  }
  bool null() override {
    if (skip_ > 0) return true;
    // Null reads as absent, wherever it stands but in a list.
    return scalar([&](auto slot) {
      if constexpr (!std::is_same_v<decltype(slot), SkippedValue> &&
                    !std::is_same_v<decltype(slot), TreeOnlyValue>) {
        slot->reset();
      }
      return true;
    });
  }

 private:
  InfoSlot take() { return std::exchange(slot_, InfoSlot(TreeOnlyValue{})); }
  bool inList() const {
    return !frames_.empty() && std::holds_alternative<std::vector<std::string>*>(frames_.back());
  }
  // A container where a key's value stands: skipped, or the field it fills.
  bool open(bool list) {
    return std::visit(
        [&](auto slot) {
          using Slot = decltype(slot);
          if constexpr (std::is_same_v<Slot, SkippedValue>) {
            skip_ = 1;
            return true;
          } else if constexpr (std::is_same_v<Slot, TreeOnlyValue>) {
            return false;
          } else {
            using Field = typename std::remove_pointer_t<Slot>::value_type;
            if constexpr (std::is_constructible_v<InfoFrame, Field*>) {
              if (std::is_same_v<Field, std::vector<std::string>> != list) return false;
              frames_.push_back(&slot->emplace());
              return true;
            } else {
              return false;
            }
          }
        },
        take());
  }
  // A value that is not a container, where a key's value stands.
  template <class F> bool scalar(F&& fill) {
    if (frames_.empty() || inList()) return false;
    return std::visit(
        [&](auto slot) {
          if constexpr (std::is_same_v<decltype(slot), SkippedValue>) {
            return true;
          } else {
            return fill(slot);
          }
        },
        take());
  }
  bool end() {
    if (skip_ > 0) return --skip_, true;
    frames_.pop_back();
    return true;
  }

  // The field this reading fills, or one it leaves to the tree.
  template <class Field> static InfoSlot slotFor(Field& field) {
    if constexpr (std::is_constructible_v<InfoSlot, Field*>) {
      return &field;
    } else {
      return TreeOnlyValue{};
    }
  }
  // Finds a key's field in a fields list as `QUORL_JSON_FIELDS` takes it.
  struct FieldFinder {
    std::string_view key;
    InfoSlot& slot;
    template <class Field> const FieldFinder& field(std::string_view name, Field& field) const {
      if (name == key) slot = slotFor(field);
      return *this;
    }
  };
  template <class Record, class Fields>
  static InfoSlot slotIn(Record* record, const Fields& fields, std::string_view key) {
    InfoSlot slot = SkippedValue{};
    fields(FieldFinder{key, slot}, *record);
    return slot;
  }

  static InfoSlot slotOf(MessageInfo* info, std::string_view key) {
    InfoSlot slot = SkippedValue{};
    forEachField(*info, [&](std::string_view name, auto& field) {
      if (name == key) slot = slotFor(field);
    });
    return slot;
  }
  // The lists the tree reads `Usage` and its detail objects by.
  static InfoSlot slotOf(Usage* usage, std::string_view key) {
    return slotIn(usage, usageFields, key);
  }
  static InfoSlot slotOf(Usage::Prompt* prompt, std::string_view key) {
    return slotIn(prompt, usagePromptFields, key);
  }
  static InfoSlot slotOf(Usage::Output* output, std::string_view key) {
    return slotIn(output, usageOutputFields, key);
  }
  static InfoSlot slotOf(Usage::Tools* tools, std::string_view key) {
    return slotIn(tools, usageToolsFields, key);
  }
  static InfoSlot slotOf(std::vector<std::string>*, std::string_view) { return TreeOnlyValue{}; }

  std::vector<InfoFrame> frames_;
  InfoSlot slot_ = TreeOnlyValue{};
  int skip_ = 0;
  bool started_ = false;
};

} // namespace

MessageInfo decodeMessageInfo(std::string_view text) {
  StraightInfo straight;
  if (readJSONEvents(text, straight)) return std::move(straight.info);
  return decodeJSON<MessageInfo>(text);
}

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
