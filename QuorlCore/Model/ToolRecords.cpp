#include "QuorlCore/Model/ToolRecords.hpp"

namespace quorl {

std::string OfferedTool::id() const {
  std::string result;
  result.reserve(server.size() + 1 + tool.name.size());
  result += server;
  result += '/';
  result += tool.name;
  return result;
}

JSONValue OfferedTool::definition() const {
  // A present but empty description stays empty; only an absent one falls back to the name.
  std::string description = tool.description ? *tool.description : tool.name;
  if (serverGuide) description += *serverGuide;
  JSONObject function;
  function.reserve(3);
  function.set("name", alias);
  function.set("description", std::move(description));
  function.set("parameters", tool.inputSchema);
  JSONObject result;
  result.reserve(2);
  result.set("type", "function");
  result.set("function", std::move(function));
  return result;
}

void writeJSON(JSONWriter& w, const MCPTool::Annotations& value) {
  JSONObjectWriter(w).field("readOnlyHint", value.readOnlyHint);
}

void readJSON(const JSONValue& v, MCPTool::Annotations& out) {
  JSONObjectReader(v).field("readOnlyHint", out.readOnlyHint);
}

void writeJSON(JSONWriter& w, const MCPTool& value) {
  JSONObjectWriter(w)
      .field("name", value.name)
      .field("description", value.description)
      .field("inputSchema", value.inputSchema)
      .field("annotations", value.annotations);
}

void readJSON(const JSONValue& v, MCPTool& out) {
  JSONObjectReader(v)
      .field("name", out.name)
      .field("description", out.description)
      .field("inputSchema", out.inputSchema)
      .field("annotations", out.annotations);
}

void writeJSON(JSONWriter& w, const OfferedTool& value) {
  JSONObjectWriter(w)
      .field("server", value.server)
      .field("tool", value.tool)
      .field("alias", value.alias)
      .field("serverGuide", value.serverGuide)
      .field("binding", value.binding);
}

void readJSON(const JSONValue& v, OfferedTool& out) {
  JSONObjectReader(v)
      .field("server", out.server)
      .field("tool", out.tool)
      .field("alias", out.alias)
      .field("serverGuide", out.serverGuide)
      .field("binding", out.binding);
}

void writeJSON(JSONWriter& w, const ToolCall::Function& value) {
  JSONObjectWriter(w).field("name", value.name).field("arguments", value.arguments);
}

void readJSON(const JSONValue& v, ToolCall::Function& out) {
  JSONObjectReader(v).field("name", out.name).field("arguments", out.arguments);
}

void writeJSON(JSONWriter& w, const ToolCall& value) {
  JSONObjectWriter(w)
      .field("id", value.id)
      .field("function", value.function)
      .field("type", value.type)
      .field("extra_content", value.extra_content);
}

void readJSON(const JSONValue& v, ToolCall& out) {
  // "id", "function" and "type" are required although the record has defaults for them.
  JSONObjectReader(v)
      .field("id", out.id)
      .field("function", out.function)
      .field("type", out.type)
      .field("extra_content", out.extra_content);
}

void writeJSON(JSONWriter& w, const ToolStep& value) {
  JSONObjectWriter(w)
      .field("call", value.call)
      .field("toolID", value.toolID)
      .field("binding", value.binding)
      .field("label", value.label)
      .field("dispatched", value.dispatched)
      .field("result", value.result)
      .field("images", value.images);
}

void readJSON(const JSONValue& v, ToolStep& out) {
  JSONObjectReader(v)
      .field("call", out.call)
      .field("toolID", out.toolID)
      .field("binding", out.binding)
      .field("label", out.label)
      .field("dispatched", out.dispatched)
      .field("result", out.result)
      .field("images", out.images);
}

void writeJSON(JSONWriter& w, const ToolRound& value) {
  JSONObjectWriter(w)
      .field("text", value.text)
      .field("reasoning", value.reasoning)
      .field("details", value.details)
      .field("annotations", value.annotations)
      .field("reasoningContentField", value.reasoningContentField)
      .field("calls", value.calls)
      .field("remoteID", value.remoteID)
      .field("usage", value.usage)
      .field("reused", value.reused);
}

void readJSON(const JSONValue& v, ToolRound& out) {
  JSONObjectReader(v)
      .field("text", out.text)
      .field("reasoning", out.reasoning)
      .field("details", out.details)
      .field("annotations", out.annotations)
      .field("reasoningContentField", out.reasoningContentField)
      .field("calls", out.calls)
      .field("remoteID", out.remoteID)
      .field("usage", out.usage)
      .field("reused", out.reused);
}

} // namespace quorl
