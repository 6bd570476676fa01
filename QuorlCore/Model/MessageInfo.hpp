#pragma once

#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Model/ToolRecords.hpp"
#include "QuorlCore/Model/Usage.hpp"
#include "QuorlCore/Platform/Boxed.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// A file attached to a prompt or a draft. Pictures are kept apart, as identifiers in `images`.
struct Attachment {
  enum class Kind { text, pdf, audio };

  // Audio file extensions accepted for audio attachments.
  static constexpr std::array<std::string_view, 7> sounds{"wav", "mp3",  "aiff", "aac",
                                                          "ogg", "flac", "m4a"};

  // The identifier under which the bytes are stored.
  std::string id;
  // The file name as shown.
  std::string name;
  Kind kind = Kind::text;

  // The audio format as named to the service: the lower-cased extension of `name`, "aif" as
  // "aiff".
  std::string format() const;

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// A web page that a reply cited.
struct Source {
  std::string url;
  std::optional<std::string> title;

  // The host shown for the page, without a leading "www."; the whole address when it has none.
  std::string host() const;

  friend bool operator==(const Source&, const Source&) = default;
};

// The agent that sent a prompt through the agent socket.
struct AgentSource {
  std::string name;
  // The absolute working directory its relative paths were resolved against.
  std::optional<std::string> cwd;

  // The name, and " · " with the working directory when there is one.
  std::string label() const;

  friend bool operator==(const AgentSource&, const AgentSource&) = default;
};

// The metadata document of a message. Every field is optional; the empty document is the
// metadata nobody has filled in yet. Stored as JSON with each message. The large fields that most
// messages leave empty are boxed, so a chat's messages, read in at once, stay small.
struct MessageInfo {
  Boxed<AgentSource> agent;
  std::optional<Date> created;
  std::optional<Date> started;
  std::optional<Date> firstThought;
  std::optional<Date> firstOutput;
  std::optional<Date> ended;
  std::optional<Date> retryAfter;
  // Picture attachment identifiers: attached to a prompt, or produced by a reply.
  std::optional<std::vector<std::string>> images;
  std::optional<std::vector<Attachment>> files;
  // On a prompt: the recipe it was sent with, in full.
  Boxed<Recipe> recipe;
  // On a reply: the options it runs with.
  Boxed<Generation> generation;
  // On a reply: the messages of its request context, in order, in place of its ancestors.
  Boxed<std::vector<std::string>> history;
  Boxed<std::vector<ToolRound>> toolRounds;
  // The usage of the round under way on a reply with tool rounds.
  Boxed<Usage> roundUsage;
  std::optional<bool> reasoningContentField;
  // Estimated tokens of the tool definitions sent with the request.
  std::optional<std::int64_t> schemaTokens;
  std::optional<std::string> remoteID;
  std::optional<std::string> resolvedModel;
  std::optional<std::string> provider;
  std::optional<std::string> finish;
  std::optional<std::string> reasoning;
  // The provider's reasoning-detail objects, verbatim, to send back later.
  Boxed<std::vector<JSONObject>> details;
  // For a reply with tool rounds: the total over its rounds and `roundUsage`.
  Boxed<Usage> usage;
  std::optional<double> titleCost;
  // Cited pages, in the order first cited, each address once.
  Boxed<std::vector<Source>> sources;
  // The provider's file annotations, verbatim and without duplicates.
  Boxed<std::vector<JSONObject>> parsed;

  // The picture identifiers this message keeps alive: `images`, then the pictures of every tool
  // step in order. Duplicates stay.
  std::vector<std::string> referencedImages() const;

  // Recomputes `usage` from the usages of the rounds that were not reused and `roundUsage`.
  // Leaves everything alone when there are no tool rounds.
  void totalToolUsage();

  friend bool operator==(const MessageInfo&, const MessageInfo&) = default;
};

void writeJSON(JSONWriter& w, Attachment::Kind kind);
void readJSON(const JSONValue& v, Attachment::Kind& kind);
void writeJSON(JSONWriter& w, const Attachment& value);
void readJSON(const JSONValue& v, Attachment& out);
void writeJSON(JSONWriter& w, const Source& value);
void readJSON(const JSONValue& v, Source& out);
void writeJSON(JSONWriter& w, const AgentSource& value);
void readJSON(const JSONValue& v, AgentSource& out);
void writeJSON(JSONWriter& w, const MessageInfo& value);
void readJSON(const JSONValue& v, MessageInfo& out);
// Takes the verbatim provider objects over from a tree about to be discarded, as
// `decodeJSON` hands one over.
void readJSON(JSONValue&& v, MessageInfo& out);

} // namespace quorl

template <> struct std::hash<quorl::Attachment> {
  std::size_t operator()(const quorl::Attachment& a) const noexcept;
};
