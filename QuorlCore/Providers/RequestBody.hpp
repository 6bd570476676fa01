#pragma once

// One chat-completions request: the conversation as wire messages with their content parts, and
// the options of the send. A plain value; it is only ever encoded, never read back.
//
// Invariants kept here:
// - A member the body does not need is left out, never written as null (`writeJSON`).
// - A session, a cache hint and a provider requirement are written only for a request that
//   belongs to a chat: small side requests (titles) stay plain (`writeJSON`).
// - A tool result travels wrapped as the text of {"result": …}; the stored message keeps the
//   plain result (`writeJSON`).

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Model/ToolRecords.hpp"
#include "QuorlCore/Platform/FunctionRef.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorl {

// One message of a request in the chat-completions format.
struct WireMessage {
  struct PDF {
    // The file name.
    std::string name;
    // "data:application/pdf;base64," and the file's bytes.
    std::string dataURL;
    friend bool operator==(const PDF&, const PDF&) = default;
  };
  struct Audio {
    // The audio format name ("mp3", "wav", …).
    std::string format;
    std::string base64;
    friend bool operator==(const Audio&, const Audio&) = default;
  };

  Role role = Role::user;
  std::string content;
  // Picture URLs, in practice "data:" URLs.
  std::vector<std::string> images;
  std::vector<PDF> pdfs;
  std::vector<Audio> audio;
  // An earlier assistant turn's structured reasoning, sent back as the provider gave it.
  std::optional<std::vector<JSONObject>> reasoningDetails;
  std::optional<std::string> reasoning;
  // An earlier assistant turn's annotations (the file parser's results), sent back as received.
  std::optional<std::vector<JSONObject>> annotations;
  std::optional<std::vector<ToolCall>> toolCalls;
  // Present on a tool result only: the call it answers. Such a message is sent with role "tool".
  std::optional<std::string> toolCallID;
  // The reasoning travels under "reasoning_content" rather than "reasoning".
  std::optional<bool> reasoningContentField;

  friend bool operator==(const WireMessage&, const WireMessage&) = default;
};

// One content part that an attachment adds to a message.
struct WirePart {
  struct Image {
    std::string url;
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct Audio {
    std::string format;
    std::string base64;
    friend bool operator==(const Audio&, const Audio&) = default;
  };
  struct PDF {
    std::string name;
    std::string dataURL;
    friend bool operator==(const PDF&, const PDF&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };

  std::variant<Image, Audio, PDF, Text> value;

  // Adds the part to the message: pictures, audio and PDFs to their lists; text to the content,
  // after a blank line when the content is not empty.
  void append(WireMessage& message) &&;

  friend bool operator==(const WirePart&, const WirePart&) = default;
};

struct RequestBody {
  // The model as the service knows it.
  std::string model;
  std::vector<WireMessage> messages;
  bool stream = true;
  // Of these only the effort, web search and trimming reach the wire.
  Generation generation;
  std::optional<std::int64_t> max_tokens;
  // The chat the request belongs to, sent as its session.
  std::optional<std::string> chat;
  // The PDF parser's engine: "native" or "mistral-ocr".
  std::optional<std::string> pdf;
  // The model makes pictures: the reply is drawn, not streamed. Never written.
  bool draws = false;
  std::vector<OfferedTool> tools;

  // Whether the model's provider takes an explicit prompt-cache hint.
  bool asksForCache() const;

  friend bool operator==(const RequestBody&, const RequestBody&) = default;
};

// The message as one chat-completions object, its content as it stands (tool results unwrapped).
void writeJSON(JSONWriter& w, const WireMessage& message);
// The whole body; tool results wrapped as {"result": …} text.
void writeJSON(JSONWriter& w, const RequestBody& body);

// Adds a stored picture to the message at `index` of the list being built. May throw.
using AttachPicture =
    FunctionRef<void(const std::string& picture, std::size_t index, WireMessage& message)>;

// Appends a finished tool round to a request's messages: the assistant turn with its calls, one
// tool message per call, and, for a model that takes pictures, one user message per call that
// returned pictures. A round with a call still waiting for its result adds nothing. An error from
// `attach` ends the append: what was appended stays, the picture message being built is dropped.
void append(const ToolRound& round, std::vector<WireMessage>& messages, bool acceptsImages,
            AttachPicture attach);

} // namespace quorl
