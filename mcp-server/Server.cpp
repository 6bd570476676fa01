#include "mcp-server/Server.hpp"

#include "QuorlCore/Platform/AppError.hpp"

namespace quorl {
namespace {

JSONArray supportedVersions() {
  JSONArray versions{JSONValue(Server::modern)};
  for (auto version : Server::handshake) versions.emplace_back(version);
  return versions;
}

JSONObject capabilities() {
  return {{"tools", JSONObject{}}};
}

const std::string* textAt(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  return value ? value->string() : nullptr;
}

const JSONObject* objectAt(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  return value ? value->object() : nullptr;
}

// A request id is a text or a whole number; true, false, null and fractions are not.
bool validID(const JSONValue& id) {
  if (id.string()) return true;
  const Decimal* number = id.number();
  return number && number->int64();
}

struct Failure {
  std::int64_t code;
  std::string message;
  std::optional<JSONObject> data;
};

JSONObject errorResponse(const JSONValue& id, const Failure& failure) {
  JSONObject error{{"code", failure.code}, {"message", failure.message}};
  if (failure.data) error.set("data", *failure.data);
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

} // namespace

Server::Server(std::optional<std::filesystem::path> file, ToolDispatch dispatch,
               std::string program)
    : dispatch_(std::move(dispatch)) {
  context_.file = std::move(file);
  context_.program = std::move(program);
  context_.pages = &pages_;
}

JSONObject Server::info() {
  return {{"name", "quorl-mcp"}, {"version", "0.2"}};
}

std::optional<std::string> Server::respond(std::string_view line) {
  auto response = receive(line);
  if (!response) return std::nullopt;
  return encodeJSON(*response);
}

std::optional<JSONObject> Server::receive(std::string_view line) {
  JSONValue id;
  auto fail = [&](std::int64_t code, std::string message,
                  std::optional<JSONObject> data = std::nullopt) {
    return errorResponse(id, Failure{code, std::move(message), std::move(data)});
  };

  JSONValue parsed;
  try {
    parsed = parseJSON(line);
  } catch (const JSONError&) {
    return fail(-32700, "Parse error");
  }
  JSONObject* request = parsed.object();
  if (!request) return fail(-32600, "Invalid request");
  const std::string* version = textAt(*request, "jsonrpc");
  const std::string* method = textAt(*request, "method");
  if (!version || *version != "2.0" || !method) return fail(-32600, "Invalid request");
  const JSONValue* requestID = request->find("id");
  if (!requestID) return std::nullopt;
  if (!validID(*requestID)) return fail(-32600, "Invalid request id");
  id = *requestID;

  // A request may carry megabytes of prompt: its params are moved out, never copied.
  JSONObject params;
  if (JSONValue* given = request->find("params")) {
    if (!given->object()) return fail(-32602, "Expected params object");
    params = std::move(*given->object());
  }
  static const JSONObject none;
  const JSONObject* given = objectAt(params, "_meta");
  const JSONObject& meta = given ? *given : none;

  const std::string* requested = textAt(meta, "io.modelcontextprotocol/protocolVersion");
  const bool perRequest = requested != nullptr;
  if (perRequest) {
    if (*requested != modern) {
      return fail(-32022, "Unsupported protocol version",
                  JSONObject{{"supported", supportedVersions()}, {"requested", *requested}});
    }
    if (!objectAt(meta, "io.modelcontextprotocol/clientCapabilities"))
      return fail(-32602, "Missing clientCapabilities");
  }

  JSONObject result;
  bool listing = false;
  if (*method == "server/discover") {
    if (!perRequest) return fail(-32602, "Missing protocolVersion");
    result = {{"supportedVersions", supportedVersions()},
              {"capabilities", capabilities()},
              {"instructions", instructions}};
    listing = true;
  } else if (*method == "initialize" && !perRequest) {
    if (context_.client) return fail(-32600, "Already initialized");
    const std::string* asked = textAt(params, "protocolVersion");
    const JSONObject* clientInfo = objectAt(params, "clientInfo");
    if (!asked || !objectAt(params, "capabilities") || !clientInfo ||
        !textAt(*clientInfo, "name") || !textAt(*clientInfo, "version")) {
      return fail(-32602, "Expected protocolVersion, capabilities and clientInfo");
    }
    // The first source that has a "cwd" decides, even when its value is not a text.
    std::optional<std::string> cwd;
    for (const JSONObject* source :
         std::initializer_list<const JSONObject*>{&params, &meta, clientInfo}) {
      if (const JSONValue* value = source->find("cwd")) {
        if (const std::string* text = value->string()) cwd = *text;
        break;
      }
    }
    context_.client = AgentSource{*textAt(*clientInfo, "name"), std::move(cwd)};
    std::string_view agreed = handshake.front();
    for (auto known : handshake) {
      if (*asked == known) agreed = known;
    }
    result = {{"protocolVersion", agreed},
              {"capabilities", capabilities()},
              {"serverInfo", info()},
              {"instructions", instructions}};
  } else if (*method == "ping") {
  } else if (*method == "tools/list" || *method == "tools/call") {
    if (!perRequest && !context_.client)
      return fail(-32602, "Initialize or send per-request MCP metadata");
    if (*method == "tools/list") {
      result = {{"tools", ReaderTools::definitions()}};
      listing = true;
    } else {
      const std::string* name = textAt(params, "name");
      auto tool = name ? ReaderTools::named(*name) : std::nullopt;
      if (!tool) return fail(-32602, "Unknown or missing tool name");
      const JSONValue* arguments = params.find("arguments");
      if (arguments && !arguments->object()) return fail(-32602, "Expected arguments object");
      result = callTool(params, meta, perRequest);
    }
  } else {
    return fail(-32601, "Unknown method " + *method);
  }

  if (perRequest) {
    result.set("resultType", "complete");
    result.set("_meta", JSONObject{{"io.modelcontextprotocol/serverInfo", info()}});
    if (listing) {
      result.set("ttlMs", 0);
      result.set("cacheScope", "private");
    }
  }
  return JSONObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

JSONObject Server::callTool(JSONObject& params, const JSONObject& meta, bool perRequest) {
  ToolRequest call;
  call.tool = *ReaderTools::named(*textAt(params, "name"));
  call.meta = meta;
  call.perRequest = perRequest;
  try {
    if (JSONValue* arguments = params.find("arguments"); arguments && arguments->object())
      call.arguments = std::move(*arguments->object());
    ReaderTools::validate(call.tool, call.arguments);
    if (const std::string* cursor = textAt(call.arguments, "cursor")) call.cursor = *cursor;
    call.arguments.erase("cursor");
    if (const std::string* origin = textAt(meta, originChatKey)) call.originChat = *origin;
    call.signature = ToolRequest::signatureOf(call.tool, call.arguments, call.originChat);
    ToolAnswer answer = dispatch_.run(call, context_);
    JSONObject result{{"content", JSONArray{JSONValue(std::move(answer.content))}},
                      {"isError", false}};
    if (answer.receipt) result.set("structuredContent", std::move(*answer.receipt));
    return result;
  } catch (const std::exception& failure) {
    return {{"content", JSONArray{JSONValue(textContent(failure.what()))}}, {"isError", true}};
  }
}

} // namespace quorl
