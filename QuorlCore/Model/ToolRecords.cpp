/*
 * Names an offered tool, builds the definition the model is given, and maps the tool records to
 * JSON. Each field list is a generic lambda pairing a wire name with a member, and
 * QUORL_JSON_FIELDS ties it to its record. The quoted names are the JSON form, so a member can be
 * renamed freely but a string cannot.
 */
#include "QuorlCore/Model/ToolRecords.hpp"

namespace quorl {

// The reserve is exact: server "files" and tool "read" take 5 + 1 + 4 = 10 characters for
// "files/read".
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
  // The guide also follows a fallback name: no description, the name "read" and the guide ": local
  // files" give "read: local files".
  if (serverGuide) description += *serverGuide;
  JSONObject function;
  function.reserve(3);
  // The model sees the alias here, so its calls name the alias and not id() or the server's own
  // tool name.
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
QUORL_JSON_FIELDS(MCPTool::Annotations, mCPToolAnnotationsFields);

constexpr auto mCPToolFields = [](auto&& f, auto& r) {
  f.field("name", r.name)
      .field("description", r.description)
      .field("inputSchema", r.inputSchema)
      .field("annotations", r.annotations);
};
QUORL_JSON_FIELDS(MCPTool, mCPToolFields);

constexpr auto offeredToolFields = [](auto&& f, auto& r) {
  f.field("server", r.server)
      .field("tool", r.tool)
      .field("alias", r.alias)
      .field("serverGuide", r.serverGuide)
      .field("binding", r.binding);
};
QUORL_JSON_FIELDS(OfferedTool, offeredToolFields);

// The arguments member is a string, so the model's JSON text is carried as text and not as a
// nested object.
constexpr auto toolCallFunctionFields = [](auto&& f, auto& r) {
  f.field("name", r.name).field("arguments", r.arguments);
};
QUORL_JSON_FIELDS(ToolCall::Function, toolCallFunctionFields);

// "id", "function" and "type" are required although the record has defaults for them.
constexpr auto toolCallFields = [](auto&& f, auto& r) {
  f.field("id", r.id)
      .field("function", r.function)
      .field("type", r.type)
      .field("extra_content", r.extra_content);
};
QUORL_JSON_FIELDS(ToolCall, toolCallFields);

// Since dispatched and result are separate fields, a stored step can still show that a call was
// handed over and has no result yet.
constexpr auto toolStepFields = [](auto&& f, auto& r) {
  f.field("call", r.call)
      .field("toolID", r.toolID)
      .field("binding", r.binding)
      .field("label", r.label)
      .field("dispatched", r.dispatched)
      .field("result", r.result)
      .field("images", r.images);
};
QUORL_JSON_FIELDS(ToolStep, toolStepFields);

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
QUORL_JSON_FIELDS(ToolRound, toolRoundFields);

} // namespace quorl
