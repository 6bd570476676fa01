#pragma once

#include "QuorlCore/Model/Usage.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// One tool as its MCP server lists it.
struct MCPTool {
  struct Annotations {
    // The server's statement that the tool only reads.
    std::optional<bool> readOnlyHint;
    friend bool operator==(const Annotations&, const Annotations&) = default;
  };

  std::string name;
  std::optional<std::string> description;
  // The JSON Schema of the arguments, kept exactly as listed.
  JSONValue inputSchema;
  std::optional<Annotations> annotations;

  friend bool operator==(const MCPTool&, const MCPTool&) = default;
};

// One tool offered to a reply, under the function name the model sees.
struct OfferedTool {
  // The id of the server that offers the tool.
  std::string server;
  MCPTool tool;
  // The function name the model calls: up to 64 ASCII letters, digits, "-" or "_".
  std::string alias;
  // Appended to the description in the definition, without a separator.
  std::optional<std::string> serverGuide;
  // The server's local binding when the tool was offered.
  std::optional<std::string> binding;

  // The tool identifier: server, "/" and the tool's name.
  std::string id() const;
  // The chat-completions definition: {"type":"function","function":{name, description,
  // parameters}}.
  JSONValue definition() const;

  friend bool operator==(const OfferedTool&, const OfferedTool&) = default;
};

// One call as the model asked for it, in the chat-completions form.
struct ToolCall {
  struct Function {
    std::string name;
    // Exactly as the model wrote them: JSON text meant to hold an object.
    std::string arguments;
    friend bool operator==(const Function&, const Function&) = default;
  };

  std::string id;
  Function function;
  std::string type = "function";
  // Whatever the service attached to the call; sent back unchanged.
  std::optional<JSONValue> extra_content;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// One call and what became of it.
struct ToolStep {
  // The result of a call handed to its server whose outcome was never recorded.
  static constexpr std::string_view unknownOutcome =
      "Tool outcome unknown. Check the server before repeating this action.";

  ToolCall call;
  // The matching offered tool's id; absent when no offered tool has the called name.
  std::optional<std::string> toolID;
  std::optional<std::string> binding;
  std::string label;
  bool dispatched = false;
  // What goes back to the model; absent while the call is pending.
  std::optional<std::string> result;
  // Attachment identifiers of the pictures the tool returned.
  std::optional<std::vector<std::string>> images;

  friend bool operator==(const ToolStep&, const ToolStep&) = default;
};

// One finished round of a reply: what the model produced before asking for tools, and the calls.
struct ToolRound {
  std::string text;
  std::optional<std::string> reasoning;
  std::optional<std::vector<JSONObject>> details;
  std::optional<std::vector<JSONObject>> annotations;
  // The reasoning goes back under "reasoning_content" rather than "reasoning".
  std::optional<bool> reasoningContentField;
  std::vector<ToolStep> calls;
  std::optional<std::string> remoteID;
  std::optional<Usage> usage;
  // Copied in by a retry; left out of the reply's usage total.
  std::optional<bool> reused;

  friend bool operator==(const ToolRound&, const ToolRound&) = default;
};

void writeJSON(JSONWriter& w, const MCPTool::Annotations& value);
void readJSON(const JSONValue& v, MCPTool::Annotations& out);
void writeJSON(JSONWriter& w, const MCPTool& value);
void readJSON(const JSONValue& v, MCPTool& out);
void writeJSON(JSONWriter& w, const OfferedTool& value);
void readJSON(const JSONValue& v, OfferedTool& out);
void writeJSON(JSONWriter& w, const ToolCall::Function& value);
void readJSON(const JSONValue& v, ToolCall::Function& out);
void writeJSON(JSONWriter& w, const ToolCall& value);
void readJSON(const JSONValue& v, ToolCall& out);
void writeJSON(JSONWriter& w, const ToolStep& value);
void readJSON(const JSONValue& v, ToolStep& out);
void writeJSON(JSONWriter& w, const ToolRound& value);
void readJSON(const JSONValue& v, ToolRound& out);

} // namespace quorl
