/*
 * Writes a chat request as JSON, dropping message fields that custom servers may refuse, and sorts
 * the keys when tools are offered.
 */
#include "QuorlCore/Providers/EndpointPayload.hpp"

#include "QuorlCore/Model/Domain.hpp"

namespace quorl {

std::string endpointPayload(const RequestBody& body) {
  const bool tools = !body.tools.empty();
  JSONWriter w;
  {
    JSONObjectWriter o(w);
    o.field("model", ModelID::wire(body.model));
    w.key("messages");
    w.beginArray();
    for (const WireMessage& message : body.messages) {
      // Such servers reject fields they don't know; reasoning goes back only where a tool
      // exchange may depend on it.
      const bool keepsReasoning = tools || message.toolCalls;
      // A message with nothing to drop is written without a copy. Reasoning on a message without
      // tool calls is dropped in a request without tools, yet kept if the request offers some.
      if (!message.annotations &&
          (keepsReasoning || (!message.reasoning && !message.reasoningDetails))) {
        writeJSON(w, message);
        continue;
      }
      WireMessage trimmed = message;
      trimmed.annotations.reset();
      if (!keepsReasoning) {
        trimmed.reasoning.reset();
        trimmed.reasoningDetails.reset();
      }
      writeJSON(w, trimmed);
    }
    w.endArray();
    o.field("reasoning_effort", body.generation.effort);
    o.field("max_tokens", body.max_tokens);
    if (tools) {
      w.key("tools");
      w.beginArray();
      for (const OfferedTool& tool : body.tools) writeJSON(w, tool.definition());
      w.endArray();
    }
    o.field("stream", true);
  }
  std::string json = w.take();
  // Sorting means parsing the finished text again, so requests without tools skip it and keep the
  // order written above.
  if (!tools) return json;
  return sortedJSON(parseJSON(json));
}

} // namespace quorl
