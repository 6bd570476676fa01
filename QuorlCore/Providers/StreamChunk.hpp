#pragma once

// One event of a streamed chat completion, decoded; the sentence that explains a provider's
// error; and the fold of a chunk into a reply's metadata.
//
// Invariants kept here:
// - A chunk decodes whole or not at all: a key of the wrong type anywhere, a tool-call piece
//   without its index, or an error without its message fails the chunk (`readJSON`).
// - Folding never fails and never adds up usage: a new usage replaces the old one whole, and
//   while a reply is in tool rounds it lands in `roundUsage` (`receive`).
// - Each cited address appears once in `sources`, each file annotation once in `parsed`.
// - No decoded chunk holds a surrogate's bytes: a character a server cut between two events is
//   joined before either is handed on, and a half without its partner becomes U+FFFD
//   (`SplitCharacters`, `decode`).

#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Model/Usage.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct LlamaTimings;

struct StreamChunk {
  struct Choice {
    struct Delta {
      // One piece of a tool call; pieces with the same index belong to one call.
      struct Call {
        struct Function {
          std::optional<std::string> name;
          // A piece of the arguments' JSON text.
          std::optional<std::string> arguments;
          friend bool operator==(const Function&, const Function&) = default;
        };
        std::int64_t index = 0;
        std::optional<std::string> id;
        std::optional<Function> function;
        std::optional<JSONValue> extra_content;
        friend bool operator==(const Call&, const Call&) = default;
      };

      std::optional<std::vector<Call>> tool_calls;
      std::optional<std::string> content;
      std::optional<std::string> reasoning;
      std::optional<std::string> reasoning_content;
      std::optional<std::vector<JSONObject>> reasoning_details;
      std::optional<std::vector<JSONObject>> annotations;

      // The reasoning text of the piece: `reasoning`, else `reasoning_content`.
      const std::optional<std::string>& thought() const {
        return reasoning ? reasoning : reasoning_content;
      }

      friend bool operator==(const Delta&, const Delta&) = default;
    };

    std::optional<Delta> delta;
    std::optional<std::string> finish_reason;
    friend bool operator==(const Choice&, const Choice&) = default;
  };

  struct APIError {
    std::string message;
    std::optional<JSONObject> metadata;

    // The sentence for the user: the message with the provider's own explanation found in
    // "raw", trimmed and cut to 400 characters, after the provider's name.
    std::string explained() const;

    friend bool operator==(const APIError&, const APIError&) = default;
  };

  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<Usage> usage;
  std::optional<std::vector<Choice>> choices;
  std::optional<APIError> error;

  // Decodes one event's data on its own, each lone surrogate escape read as U+FFFD. Throws
  // JSONError when it is not a chunk.
  static StreamChunk decode(std::string_view json);

  friend bool operator==(const StreamChunk&, const StreamChunk&) = default;
};

void readJSON(const JSONValue& v, StreamChunk::Choice::Delta::Call::Function& out);
void readJSON(const JSONValue& v, StreamChunk::Choice::Delta::Call& out);
void readJSON(const JSONValue& v, StreamChunk::Choice::Delta& out);
void readJSON(const JSONValue& v, StreamChunk::Choice& out);
void readJSON(const JSONValue& v, StreamChunk::APIError& out);
void readJSON(const JSONValue& v, StreamChunk& out);
void readJSON(const JSONValue& v, LlamaTimings& out);

// The characters a server cut between two events of one stream, as servers that count text in
// UTF-16 units do: one event ends with "\ud83c", the next starts with "\udf89". Each event's tree,
// read with `LoneSurrogates::kept`, passes through `mend` in order before it is decoded.
//
// The texts a reply appends piece by piece (a choice's content and reasoning, a tool call's id,
// name and arguments, a reasoning detail's text) join as they would in a JavaScript client: a
// high half that ends such a text is held back and put before the same text of a later event,
// where it joins the low half that starts it. A half that finds no partner becomes U+FFFD: one
// held when its choice finishes or the stream ends (`rest`), and any other anywhere in an event.
class SplitCharacters {
 public:
  // Whether a half is held back for a later event.
  bool holding() const { return !held_.empty(); }
  // Joins, holds and replaces the halves in one event's tree.
  void mend(JSONValue& event);
  // An event that carries U+FFFD in place of each half still held, at the end of the stream; none
  // when nothing is held.
  std::optional<JSONValue> rest();

  // Where an appended text lies in an event: a field of the delta of the choice at `choice`, or of
  // the tool-call piece or reasoning detail there that carries `index` (and the detail's `type`).
  struct Place {
    enum class Within { delta, call, detail };
    std::size_t choice = 0;
    Within within = Within::delta;
    JSONValue index;
    std::optional<JSONValue> type;
    std::string field;
    friend bool operator==(const Place&, const Place&) = default;
  };

 private:
  struct Held {
    Place place;
    std::string half;
  };

  // The text at `place` in this event: its held half joined before it, and a high half at its end
  // held back unless the choice is `finishing`.
  void carry(const Place& place, std::string& text, bool finishing);
  std::vector<Held> held_;
};

// Folds one chunk into a reply's metadata: its generation id, model and provider, usage, finish
// reason, reasoning, file annotations, cited sources and reasoning details. The chunk's content
// and tool calls are the caller's. Never fails: pieces of unexpected shapes are skipped.
void receive(MessageInfo& info, const StreamChunk& chunk);

// Timing figures a local server adds to the event that finishes a reply, standing for its usage.
struct LlamaTimings {
  std::int32_t cache_n = 0;
  std::int32_t prompt_n = 0;
  std::int32_t predicted_n = 0;

  // The usage the figures in an event stand for, or none when the event holds no complete timings
  // or a count is negative.
  static std::optional<Usage> usage(const JSONValue& event);
};

} // namespace quorl
