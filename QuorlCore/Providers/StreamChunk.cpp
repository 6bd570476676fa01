/*
 * Reads the JSON tree of each streamed event into a StreamChunk, mends characters split between
 * events, words a provider's error for the user and folds chunks into a reply's MessageInfo. In a
 * stream, a tree parsed with lone surrogates kept goes through `mend` first, then `readJSON`, then
 * `receive`; events must pass in order, because `held_` carries halves from one to the next.
 * `decode` is the path for an event on its own and shares no state with others. MessageInfo holds
 * what the fold has gathered so far, so later pieces are matched against it.
 */
#include "QuorlCore/Providers/StreamChunk.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <algorithm>
#include <array>

namespace quorl {

// ---- Decoding --------------------------------------------------------------------------------

constexpr auto functionFields = [](auto&& f, auto& r) {
  f.field("name", r.name).field("arguments", r.arguments);
};
constexpr auto callFields = [](auto&& f, auto& r) {
  // `index` is a plain integer while the others are optional, which is why a piece without it
  // fails the whole chunk.
  f.field("index", r.index)
      .field("id", r.id)
      .field("function", r.function)
      .field("extra_content", r.extra_content);
};
constexpr auto deltaFields = [](auto&& f, auto& r) {
  f.field("tool_calls", r.tool_calls)
      .field("content", r.content)
      .field("reasoning", r.reasoning)
      .field("reasoning_content", r.reasoning_content)
      .field("reasoning_details", r.reasoning_details)
      .field("annotations", r.annotations);
};
constexpr auto choiceFields = [](auto&& f, auto& r) {
  f.field("delta", r.delta).field("finish_reason", r.finish_reason);
};
constexpr auto apiErrorFields = [](auto&& f, auto& r) {
  f.field("message", r.message).field("metadata", r.metadata);
};
constexpr auto chunkFields = [](auto&& f, auto& r) {
  f.field("id", r.id)
      .field("model", r.model)
      .field("provider", r.provider)
      .field("usage", r.usage)
      .field("choices", r.choices)
      .field("error", r.error);
};

void readJSON(const JSONValue& v, StreamChunk::Choice::Delta::Call::Function& out) {
  readJSONFields(v, out, functionFields);
}
void readJSON(const JSONValue& v, StreamChunk::Choice::Delta::Call& out) {
  readJSONFields(v, out, callFields);
}
void readJSON(const JSONValue& v, StreamChunk::Choice::Delta& out) {
  readJSONFields(v, out, deltaFields);
}
void readJSON(const JSONValue& v, StreamChunk::Choice& out) {
  readJSONFields(v, out, choiceFields);
}
void readJSON(const JSONValue& v, StreamChunk::APIError& out) {
  readJSONFields(v, out, apiErrorFields);
}
void readJSON(const JSONValue& v, StreamChunk& out) {
  readJSONFields(v, out, chunkFields);
}

// Nothing is remembered between calls, so a character cut across two events comes out as one
// U+FFFD in each. A stream reader that wants them joined runs `mend` on the trees and calls
// `readJSON` itself.
StreamChunk StreamChunk::decode(std::string_view json) {
  JSONValue tree = parseJSON(json, LoneSurrogates::kept);
  replaceSurrogates(tree);
  StreamChunk chunk;
  readJSON(tree, chunk);
  return chunk;
}

// ---- Characters cut between events -----------------------------------------------------------

namespace {

using Place = SplitCharacters::Place;
using Within = Place::Within;

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr std::array<std::string_view, 3> deltaTexts{"content", "reasoning", "reasoning_content"};
// These are the same keys that `merge` appends to. The two lists must agree: a half held for a
// text that is replaced instead of appended would turn up in front of the wrong text.
constexpr std::array<std::string_view, 3> detailTexts{"text", "summary", "data"};

// The object under `key`, made when missing or null; none when something else stands there.
JSONObject* objectAt(JSONObject& parent, std::string_view key) {
  JSONValue& value = parent[key];
  if (value.isNull()) value = JSONObject();
  return value.object();
}

// A new slot for the text at `place` in a choice: the delta's field, or the field of a new
// tool-call piece or reasoning detail (pieces with the same index add up, so a new one continues
// the old). None when a value of another type is in the way.
JSONValue* newSlot(JSONObject& choice, const Place& place) {
  JSONObject* delta = objectAt(choice, "delta");
  if (!delta) return nullptr;
  if (place.within == Within::delta) return &(*delta)[place.field];
  JSONValue& list = (*delta)[place.within == Within::call ? "tool_calls" : "reasoning_details"];
  if (list.isNull()) list = JSONArray();
  JSONArray* entries = list.array();
  if (!entries) return nullptr;
  JSONObject entry{{"index", place.index}};
  // `continues` compares types as well as indexes, so without the type this entry would start a
  // new detail instead of extending the old one.
  if (place.type) entry.set("type", *place.type);
  JSONObject& made = *entries->emplace_back(std::move(entry)).object();
  // A call's id lies on the piece itself; its name and arguments lie one level down, in
  // "function".
  if (place.within == Within::call && place.field != "id") {
    return &(*objectAt(made, "function"))[place.field];
  }
  return &made[place.field];
}

} // namespace

void SplitCharacters::carry(const Place& place, std::string& text, bool finishing) {
  auto it =
      std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.place == place; });
  if (it != held_.end()) {
    text.insert(0, it->half);
    // Erased before a new half may be pushed, so `held_` has at most one entry for a place.
    held_.erase(it);
    joinSurrogates(text);
  }
  // Only a high half at the very end can still be completed by later text. In a finishing choice
  // it stays in the text, and `mend` replaces it at the end.
  if (!finishing && endsWithHighSurrogate(text)) {
    // A kept surrogate takes three bytes, so the last three are the whole half.
    held_.push_back(Held{place, text.substr(text.size() - 3)});
    text.resize(text.size() - 3);
  }
}

// Works on the raw tree and steps over values of unexpected types, leaving it to `readJSON` to
// reject them. A choice is known by its position in the array, so a half held at position 1 is
// continued only by the choice at position 1.
void SplitCharacters::mend(JSONValue& event) {
  // Gives the loops below an empty array to walk when a list is missing or is not an array.
  JSONArray none;
  JSONObject* top = event.object();
  JSONValue* list = top ? top->find("choices") : nullptr;
  JSONArray* choices = list ? list->array() : nullptr;
  for (std::size_t k = 0; choices && k < choices->size(); ++k) {
    JSONObject* choice = (*choices)[k].object();
    if (!choice) continue;
    const JSONValue* finish = choice->find("finish_reason");
    // Must be known before any text is carried, since a finishing choice may not hold back a new
    // half.
    const bool finishing = finish && !finish->isNull();
    JSONValue* deltaValue = choice->find("delta");
    if (JSONObject* delta = deltaValue ? deltaValue->object() : nullptr) {
      for (std::string_view field : deltaTexts) {
        JSONValue* value = delta->find(field);
        if (std::string* text = value ? value->string() : nullptr) {
          carry(Place{k, Within::delta, {}, {}, std::string(field)}, *text, finishing);
        }
      }
      JSONValue* calls = delta->find("tool_calls");
      for (JSONValue& piece : calls && calls->array() ? *calls->array() : none) {
        JSONObject* call = piece.object();
        const JSONValue* index = call ? call->find("index") : nullptr;
        // A piece without a whole-number index fails the chunk; nothing of it is held.
        if (!index || !index->number() || !index->number()->int64()) continue;
        JSONValue* id = call->find("id");
        if (std::string* text = id ? id->string() : nullptr) {
          carry(Place{k, Within::call, *index, {}, "id"}, *text, finishing);
        }
        JSONValue* function = call->find("function");
        if (!function || !function->object()) continue;
        for (std::string_view field : {"name", "arguments"}) {
          JSONValue* value = function->object()->find(field);
          if (std::string* text = value ? value->string() : nullptr) {
            carry(Place{k, Within::call, *index, {}, std::string(field)}, *text, finishing);
          }
        }
      }
      JSONValue* details = delta->find("reasoning_details");
      for (JSONValue& piece : details && details->array() ? *details->array() : none) {
        JSONObject* detail = piece.object();
        const JSONValue* index = detail ? detail->find("index") : nullptr;
        if (!index || index->isNull()) continue; // a detail without index is never continued
        const JSONValue* type = detail->find("type");
        for (std::string_view field : detailTexts) {
          JSONValue* value = detail->find(field);
          if (std::string* text = value ? value->string() : nullptr) {
            // The type is part of the place, so two details with the same index but different
            // types keep their halves apart.
            carry(Place{k, Within::detail, *index, type ? std::optional(*type) : std::nullopt,
                        std::string(field)},
                  *text, finishing);
          }
        }
      }
    }
    if (!finishing) continue;
    // The choice ends here: what it still holds never finds its partner.
    std::erase_if(held_, [&](const Held& h) {
      if (h.place.choice != k) return false;
      // Reached only by halves whose text did not come in this event. With content held and a
      // final delta of {}, the delta gains a content of U+FFFD. A slot that already has a value is
      // left alone, and the half is dropped.
      if (JSONValue* slot = newSlot(*choice, h.place); slot && slot->isNull()) {
        *slot = std::string(replacement);
      }
      return true;
    });
  }
  // Comes last: replacing earlier would destroy halves that still had a partner to join. It also
  // covers strings that are never carried.
  replaceSurrogates(event);
}

// A half held only for choice 1 yields two choices, the first an empty object, so that positions
// still match. Each call or detail half gets its own entry, even when several share an index.
// Clearing `held_` makes a second call return none.
std::optional<JSONValue> SplitCharacters::rest() {
  if (held_.empty()) return std::nullopt;
  JSONArray choices;
  for (const Held& h : held_) {
    while (choices.size() <= h.place.choice) choices.emplace_back(JSONObject());
    if (JSONValue* slot = newSlot(*choices[h.place.choice].object(), h.place)) {
      *slot = std::string(replacement);
    }
  }
  held_.clear();
  return JSONValue(JSONObject{{"choices", std::move(choices)}});
}

// ---- The explained error ---------------------------------------------------------------------

namespace {

constexpr std::size_t longestDetail = 400;

// Declared ahead because `sentence` and `objectSentence` call each other to walk nested errors.
std::optional<std::string> sentence(const JSONValue* value);

// The sentence of an object: its "error", else its "message", else its "detail".
std::optional<std::string> objectSentence(const JSONObject& object) {
  // A value without a sentence, such as a number, lets the next key try: {"error": 429, "message":
  // "slow down"} gives "slow down". An empty string does count as found and ends the search.
  for (std::string_view key : {"error", "message", "detail"}) {
    if (auto found = sentence(object.find(key))) return found;
  }
  return std::nullopt;
}

// Text holding {"error":{"message":"busy"}} gives "busy". Text that does not parse, or parses to
// something without a sentence, is returned as it stands; numbers, booleans and null give none.
std::optional<std::string> sentence(const JSONValue* value) {
  if (!value) return std::nullopt;
  if (const std::string* text = value->string()) {
    // A provider often passes its upstream's error body on as text.
    if (text->find('{') != std::string::npos) {
      try {
        JSONValue inner = parseJSON(*text, LoneSurrogates::kept);
        // The inner text is parsed afresh, so its own escapes can bring in new lone halves even if
        // the outer tree had none.
        replaceSurrogates(inner);
        if (const JSONObject* object = inner.object()) {
          if (auto found = objectSentence(*object)) return found;
        }
      } catch (const JSONError&) {
      }
    }
    return *text;
  }
  if (const JSONArray* array = value->array()) {
    for (const auto& element : *array) {
      if (auto found = sentence(&element)) return found;
    }
    return std::nullopt;
  }
  if (const JSONObject* object = value->object()) return objectSentence(*object);
  return std::nullopt;
}

} // namespace

// With message "Bad request", provider name "X" and raw text "no such model", the result is "Bad
// request: X: no such model". Where the message is empty or the generic one, it is just "X: no
// such model".
std::string StreamChunk::APIError::explained() const {
  std::optional<std::string> raw = metadata ? sentence(metadata->find("raw")) : std::nullopt;
  if (!raw) return message;
  std::string detail(trimmedSpace(*raw));
  if (detail.empty() || detail == message) return message;
  // Cut before the name is added, so the limit covers the explanation alone; the ellipsis, name
  // and message come on top.
  if (graphemeCount(detail) > longestDetail) detail = graphemePrefix(detail, longestDetail) + "…";
  // `metadata` is set here, because `raw` could only be found inside it.
  if (const JSONValue* name = metadata->find("provider_name")) {
    if (const std::string* text = name->string(); text && !text->empty()) {
      detail = *text + ": " + detail;
    }
  }
  if (message.empty() || message == "Provider returned error") return detail;
  return message + ": " + detail;
}

// ---- Folding into the reply ------------------------------------------------------------------

namespace {

bool isWebAddress(std::string_view text) {
  std::optional<URLParts> url = parseURL(text);
  if (!url) return false;
  // Schemes are case-insensitive, so "HTTPS" must pass too.
  std::string scheme = asciiLowercased(url->scheme);
  return scheme == "http" || scheme == "https";
}

void addSource(MessageInfo& info, const JSONObject& annotation) {
  const JSONValue* citation = annotation.find("url_citation");
  const JSONObject* object = citation ? citation->object() : nullptr;
  if (!object || object->empty()) return;
  const JSONValue* url = object->find("url");
  const std::string* address = url ? url->string() : nullptr;
  if (!address || !isWebAddress(*address)) return;
  auto& sources = info.sources ? *info.sources : info.sources.emplace();
  // Addresses are compared as exact text, and the first citation wins: a title that comes with a
  // repeat is not taken over.
  if (std::any_of(sources.begin(), sources.end(),
                  [&](const Source& s) { return s.url == *address; })) {
    return;
  }
  Source source{*address, std::nullopt};
  if (const JSONValue* title = object->find("title")) {
    if (const std::string* text = title->string(); text && !text->empty()) source.title = *text;
  }
  sources.push_back(std::move(source));
}

void addParsedFile(MessageInfo& info, const JSONObject& annotation) {
  const JSONValue* type = annotation.find("type");
  if (!type || !type->string() || *type->string() != "file") return;
  auto& parsed = info.parsed ? *info.parsed : info.parsed.emplace();
  // Compares the whole annotation, so a repeat is dropped only when every member is equal.
  if (std::find(parsed.begin(), parsed.end(), annotation) == parsed.end()) {
    parsed.push_back(annotation);
  }
}

// Whether a stored reasoning detail is the one an incoming piece continues.
bool continues(const JSONObject& stored, const JSONObject& piece) {
  const JSONValue* id = piece.find("id");
  // A matching id settles it, but a different or missing id does not rule the piece out; index and
  // type then decide.
  if (id && !id->isNull()) {
    const JSONValue* storedID = stored.find("id");
    if (storedID && *storedID == *id) return true;
  }
  const JSONValue* index = piece.find("index");
  if (!index) return false;
  const JSONValue* storedIndex = stored.find("index");
  if (!storedIndex || !(*storedIndex == *index)) return false;
  const JSONValue* type = piece.find("type");
  const JSONValue* storedType = stored.find("type");
  // Two details without a type match; one with and one without do not.
  if (!type || !storedType) return !type && !storedType;
  return *type == *storedType;
}

// A stored text "Hel" and a piece "lo" become "Hello". Other members take the piece's value, and
// members the piece lacks stay as they are.
void merge(JSONObject& stored, const JSONObject& piece) {
  static constexpr std::array<std::string_view, 3> appended{"text", "summary", "data"};
  for (const auto& member : piece) {
    JSONValue* existing = stored.find(member.key);
    if (existing && std::find(appended.begin(), appended.end(), member.key) != appended.end()) {
      const std::string* more = member.value.string();
      if (std::string* text = existing->string(); text && more) {
        // Appended in place: a long thought arrives as thousands of pieces.
        *text += *more;
        continue;
      }
    }
    stored.set(member.key, member.value);
  }
}

void addDetail(MessageInfo& info, const JSONObject& piece) {
  auto& details = info.details ? *info.details : info.details.emplace();
  // Searched from the newest, so when several stored details match, the latest one grows.
  for (auto it = details.rbegin(); it != details.rend(); ++it) {
    if (continues(*it, piece)) return merge(*it, piece);
  }
  details.push_back(piece);
}

} // namespace

void receive(MessageInfo& info, const StreamChunk& chunk) {
  if (chunk.id) info.remoteID = chunk.id;
  if (chunk.model) info.resolvedModel = chunk.model;
  if (chunk.provider) info.provider = chunk.provider;

  // `roundUsage` is set before `totalToolUsage()` runs, and that call is made for each chunk in a
  // tool round, even one without usage.
  if (info.toolRounds) {
    if (chunk.usage) info.roundUsage = chunk.usage;
    info.totalToolUsage();
  } else if (chunk.usage) {
    info.usage = chunk.usage;
  }

  // Usage is folded above this return because a stream's usage may come in a chunk whose choices
  // are empty.
  if (!chunk.choices || chunk.choices->empty()) return;
  // Only the first choice is folded into the metadata.
  const StreamChunk::Choice& choice = chunk.choices->front();
  if (choice.finish_reason) info.finish = choice.finish_reason;
  if (!choice.delta) return;
  const StreamChunk::Choice::Delta& delta = *choice.delta;

  if (const auto& thought = delta.thought()) {
    // Records that the text came from `reasoning_content`. A present but empty `reasoning` still
    // takes precedence and leaves the flag alone.
    if (!delta.reasoning) info.reasoningContentField = true;
    if (info.reasoning) {
      *info.reasoning += *thought;
    } else {
      info.reasoning = *thought;
    }
  }

  if (delta.annotations) {
    for (const auto& annotation : *delta.annotations) addParsedFile(info, annotation);
    for (const auto& annotation : *delta.annotations) addSource(info, annotation);
  }
  if (delta.reasoning_details) {
    for (const auto& piece : *delta.reasoning_details) addDetail(info, piece);
  }
}

// ---- Server timings --------------------------------------------------------------------------

constexpr auto timingsFields = [](auto&& f, auto& r) {
  f.field("cache_n", r.cache_n).field("prompt_n", r.prompt_n).field("predicted_n", r.predicted_n);
};
void readJSON(const JSONValue& v, LlamaTimings& out) {
  readJSONFields(v, out, timingsFields);
}

namespace {

struct Timed {
  // Not optional, so an event without timings throws in `readJSON`, and `usage` turns that into
  // none.
  LlamaTimings timings;
};
constexpr auto timedFields = [](auto&& f, auto& r) { f.field("timings", r.timings); };

void readJSON(const JSONValue& v, Timed& out) {
  readJSONFields(v, out, timedFields);
}

} // namespace

std::optional<Usage> LlamaTimings::usage(const JSONValue& event) {
  Timed timed;
  try {
    readJSON(event, timed);
  } catch (const JSONError&) {
    return std::nullopt;
  }
  const LlamaTimings& t = timed.timings;
  if (t.cache_n < 0 || t.prompt_n < 0 || t.predicted_n < 0) return std::nullopt;
  // Widened before adding, as two 32-bit counts can overflow. With `cache_n` 100, `prompt_n` 20
  // and `predicted_n` 5, the prompt is 120, the total 125 and the cached part 100.
  const std::int64_t prompt = std::int64_t(t.prompt_n) + t.cache_n;
  Usage usage;
  usage.prompt_tokens = prompt;
  usage.completion_tokens = t.predicted_n;
  usage.total_tokens = prompt + t.predicted_n;
  usage.prompt_tokens_details = Usage::Prompt{.cached_tokens = t.cache_n};
  return usage;
}

} // namespace quorl
