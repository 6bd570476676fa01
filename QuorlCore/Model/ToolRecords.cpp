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

constexpr auto mCPToolAnnotationsFields = [](auto&& f, auto& r) {
  f.field("readOnlyHint", r.readOnlyHint);
};
void writeJSON(JSONWriter& w, const MCPTool::Annotations& value) {
  mCPToolAnnotationsFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, MCPTool::Annotations& out) {
  mCPToolAnnotationsFields(JSONObjectReader(v), out);
}

constexpr auto mCPToolFields = [](auto&& f, auto& r) {
  f.field("name", r.name)
      .field("description", r.description)
      .field("inputSchema", r.inputSchema)
      .field("annotations", r.annotations);
};
void writeJSON(JSONWriter& w, const MCPTool& value) {
  mCPToolFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, MCPTool& out) {
  mCPToolFields(JSONObjectReader(v), out);
}

constexpr auto offeredToolFields = [](auto&& f, auto& r) {
  f.field("server", r.server)
      .field("tool", r.tool)
      .field("alias", r.alias)
      .field("serverGuide", r.serverGuide)
      .field("binding", r.binding);
};
void writeJSON(JSONWriter& w, const OfferedTool& value) {
  offeredToolFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, OfferedTool& out) {
  offeredToolFields(JSONObjectReader(v), out);
}

constexpr auto toolCallFunctionFields = [](auto&& f, auto& r) {
  f.field("name", r.name).field("arguments", r.arguments);
};
void writeJSON(JSONWriter& w, const ToolCall::Function& value) {
  toolCallFunctionFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, ToolCall::Function& out) {
  toolCallFunctionFields(JSONObjectReader(v), out);
}

// "id", "function" and "type" are required although the record has defaults for them.
constexpr auto toolCallFields = [](auto&& f, auto& r) {
  f.field("id", r.id)
      .field("function", r.function)
      .field("type", r.type)
      .field("extra_content", r.extra_content);
};
void writeJSON(JSONWriter& w, const ToolCall& value) {
  toolCallFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, ToolCall& out) {
  toolCallFields(JSONObjectReader(v), out);
}

constexpr auto toolStepFields = [](auto&& f, auto& r) {
  f.field("call", r.call)
      .field("toolID", r.toolID)
      .field("binding", r.binding)
      .field("label", r.label)
      .field("dispatched", r.dispatched)
      .field("result", r.result)
      .field("images", r.images);
};
void writeJSON(JSONWriter& w, const ToolStep& value) {
  toolStepFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, ToolStep& out) {
  toolStepFields(JSONObjectReader(v), out);
}

constexpr auto toolRoundFields = [](auto&& f, auto& r) {
  f.field("text", r.text)
      .field("reasoning", r.reasoning)
      .field("details", r.details)
      .field("annotations", r.annotations)
      .field("reasoningContentField", r.reasoningContentField)
      .field("calls", r.calls)
      .field("remoteID", r.remoteID)
      .field("usage", r.usage)
      .field("reused", r.reused);
};
void writeJSON(JSONWriter& w, const ToolRound& value) {
  toolRoundFields(JSONObjectWriter(w), value);
}
void readJSON(const JSONValue& v, ToolRound& out) {
  toolRoundFields(JSONObjectReader(v), out);
}

} // namespace quorl
