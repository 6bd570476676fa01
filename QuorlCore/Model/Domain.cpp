/*
 * Turns the basic conversation records into JSON and back, and interprets connection addresses and
 * model identifiers. Each record has one field list that serves its reader and writer, and each
 * enum but ChatStatus has one table that serves every conversion, so the two directions cannot
 * drift apart. Model identifiers pass through ModelID::custom(), which decides whether a text
 * names a connection's model; wire(), isBatch() and modelLabel() all build on that answer.
 */
#include "QuorlCore/Model/Domain.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <algorithm>

namespace quorl {

// One list of keys per record serves both coding directions: `f` is an object writer or reader.
constexpr auto chatFields = [](auto&& f, auto& chat) {
  f.field("id", chat.id).field("title", chat.title).field("pin", chat.pin);
};

// Adds to an object the caller has already opened, which is how a ChatEditor puts its chat's keys
// beside its own.
void writeChatMembers(JSONObjectWriter& o, const Chat& chat) {
  chatFields(o, chat);
}
void readChatMembers(const JSONObjectReader& r, Chat& chat) {
  chatFields(r, chat);
}

QUORL_JSON_FIELDS(Chat, chatFields);

namespace {

constexpr JSONEnumCase<Role> roleCases[] = {
    {Role::user, "user"}, {Role::assistant, "assistant"}, {Role::system, "system"}};

// The texts are the stored form: renaming one makes records that hold the old text unreadable as
// that state, and a new RunState needs a row here because name() dereferences the lookup.
constexpr JSONEnumCase<RunState> runStateCases[] = {
    {RunState::queued, "queued"},       {RunState::awaitingTool, "awaitingTool"},
    {RunState::truncated, "truncated"}, {RunState::streaming, "streaming"},
    {RunState::complete, "complete"},   {RunState::stopped, "stopped"},
    {RunState::failed, "failed"},       {RunState::interrupted, "interrupted"}};

constexpr JSONEnumCase<Mode> modeCases[] = {{Mode::insert, "insert"},
                                            {Mode::normal, "normal"},
                                            {Mode::visual, "visual"},
                                            {Mode::line, "line"}};

} // namespace

// Every case is listed, so a name always exists.
std::string_view name(Role role) {
  return *jsonEnumText(role, roleCases);
}
std::optional<Role> roleNamed(std::string_view text) {
  return jsonEnumValue(text, roleCases);
}
std::string_view name(RunState state) {
  return *jsonEnumText(state, runStateCases);
}
std::optional<RunState> runStateNamed(std::string_view text) {
  return jsonEnumValue(text, runStateCases);
}

void writeJSON(JSONWriter& w, Role role) {
  writeJSONEnum(w, role, roleCases);
}
void readJSON(const JSONValue& v, Role& role) {
  readJSONEnum(v, role, roleCases);
}
void writeJSON(JSONWriter& w, RunState state) {
  writeJSONEnum(w, state, runStateCases);
}
void readJSON(const JSONValue& v, RunState& state) {
  readJSONEnum(v, state, runStateCases);
}
void writeJSON(JSONWriter& w, Mode mode) {
  writeJSONEnum(w, mode, modeCases);
}
void readJSON(const JSONValue& v, Mode& mode) {
  readJSONEnum(v, mode, modeCases);
}

void writeJSON(JSONWriter& w, ChatStatus status) {
  w.string(status == ChatStatus::trash ? "trash" : "active");
}

void readJSON(const JSONValue& v, ChatStatus& status) {
  const std::string* text = v.string();
  // The leniency covers the wording only: a value that is not a text at all is still a mismatch.
  if (!text) throwJSONMismatch(v, "a text");
  status = *text == "trash" ? ChatStatus::trash : ChatStatus::active;
}

constexpr auto originFields = [](auto&& f, auto& origin) {
  f.field("chat", origin.chat).field("message", origin.message).field("copied", origin.copied);
};

constexpr auto connectionFields = [](auto&& f, auto& c) {
  f.field("id", c.id).field("name", c.name).field("baseURL", c.baseURL).field("removed", c.removed);
};

QUORL_JSON_FIELDS(Origin, originFields);

ChatConnection ChatConnection::make(std::string name, std::string baseURL) {
  // The last member is `removed`, left absent rather than false for a new connection.
  return ChatConnection{newID(), std::move(name), std::move(baseURL), std::nullopt};
}

bool ChatConnection::validAddress() const {
  auto url = parseURL(baseURL);
  if (!url) return false;
  std::string scheme = asciiLowercased(url->scheme);
  if (scheme != "http" && scheme != "https") return false;
  if (!url->host || url->host->empty()) return false;
  return !url->user && !url->password && !url->query && !url->fragment;
}

// ModelID::custom() is the inverse, but only while `id` is a UUID; with any other id the result
// reads as a plain service identifier.
std::string ChatConnection::qualified(std::string_view model) const {
  std::string out = "@";
  out += id;
  out += '/';
  out += model;
  return out;
}

QUORL_JSON_FIELDS(ChatConnection, connectionFields);

std::optional<std::string> displayName(const std::vector<ChatConnection>& connections,
                                       std::string_view id) {
  const auto found = std::find_if(connections.begin(), connections.end(),
                                  [&](const ChatConnection& c) { return c.id == id; });
  if (found == connections.end()) return std::nullopt;
  const std::string folded = lowercased(found->name);
  const bool shared = std::any_of(connections.begin(), connections.end(), [&](const auto& c) {
    // Comparing ids first keeps the entry from clashing with itself. With "Home" and "home" under
    // different ids, both names fold to the same text and each gets its own suffix.
    return c.id != found->id && lowercased(c.name) == folded;
  });
  if (!shared) return found->name;
  return found->name + " (" + graphemePrefix(found->id, 8) + ")";
}

std::string modelLabel(const std::vector<ChatConnection>& connections, std::string_view model) {
  std::string label = ModelID::shortName(model);
  // A connection missing from the list still gets a label, so replies from a deleted service stay
  // readable in the form "model · Unavailable connection".
  if (const auto custom = ModelID::custom(model)) {
    label += " · ";
    label += displayName(connections, custom->connection).value_or("Unavailable connection");
  }
  return label;
}

namespace ModelID {

std::optional<Custom> custom(std::string_view id) {
  if (id.empty() || id.front() != '@') return std::nullopt;
  auto slash = id.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The leading "@" puts the slash at index 1 or later, so the length cannot underflow; "@/m"
  // gives an empty connection, which is no UUID. Only the first slash splits, so "@" + id + "/a/b"
  // keeps "a/b" as the model.
  std::string_view connection = id.substr(1, slash - 1);
  if (!isUUID(connection)) return std::nullopt;
  return Custom{std::string(connection), std::string(id.substr(slash + 1))};
}

std::string wire(std::string_view id) {
  // The service must not see the "@id/" prefix, which has meaning only inside the application.
  if (auto c = custom(id)) return c->model;
  return std::string(id);
}

std::string shortName(std::string_view id) {
  std::string_view last;
  std::size_t start = 0;
  // Finds the last non-empty segment: "vendor/model/" sets `last` to "vendor", then "model", and
  // the empty tail after the final slash leaves it alone. The bound includes id.size() because
  // `start` may land just past a trailing slash. An id made only of slashes, or an empty one,
  // comes back unchanged.
  while (start <= id.size()) {
    std::size_t slash = id.find('/', start);
    std::size_t end = slash == std::string_view::npos ? id.size() : slash;
    if (end > start) last = id.substr(start, end - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(last.empty() ? id : last);
}

bool isBatch(std::string_view id, std::optional<std::string_view> name) {
  // A connection's model is never a batch variant, even when its name ends in ":batch"; the suffix
  // has that meaning only for service identifiers. Otherwise either the id or the display name may
  // carry it, in any letter case.
  if (custom(id)) return false;
  auto endsWithBatch = [](std::string_view text) {
    return asciiLowercased(text).ends_with(":batch");
  };
  return endsWithBatch(id) || (name && endsWithBatch(*name));
}

} // namespace ModelID

} // namespace quorl
