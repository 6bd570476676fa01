#include "mcp-server/Server.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Tools/JSONRPCErrors.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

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

// A request whose envelope passed.
struct Request {
  JSONValue id;
  std::string method;
  // A request may carry megabytes of prompt: its params are moved out of it, never copied.
  JSONObject params;
  // The protocol version came in `_meta`, not from the handshake.
  bool perRequest = false;

  // params._meta when it is an object; one of another type counts as none.
  const JSONObject& meta() const {
    static const JSONObject none;
    const JSONObject* given = objectAt(params, "_meta");
    return given ? *given : none;
  }
};

// What a method gives: its result, or the error it fails with.
struct Outcome {
  Outcome(JSONObject value) : result(std::move(value)) {}
  Outcome(Failure refusal) : failure(std::move(refusal)) {}
  JSONObject result;
  std::optional<Failure> failure;
};

// What the methods act on besides the request.
struct Session {
  ToolContext& context;
  const ToolRunner& tools;
};

// The request a line holds once its envelope is checked (JSON-RPC version, method, id, params and
// a per-request protocol version), or the response the line gets instead: an error, or none for a
// notification. Until the id is known good, an error carries a null id.
std::variant<Request, std::optional<JSONObject>> envelope(std::string_view line) {
  JSONValue id;
  auto fail = [&](std::int64_t code, std::string message,
                  std::optional<JSONObject> data = std::nullopt) {
    return std::optional<JSONObject>(
        errorResponse(id, Failure{code, std::move(message), std::move(data)}));
  };

  JSONValue parsed;
  try {
    parsed = parseJSON(line);
  } catch (const JSONError&) {
    return fail(jsonrpc::parseError, "Parse error");
  }
  JSONObject* object = parsed.object();
  if (!object) return fail(jsonrpc::invalidRequest, "Invalid request");
  const std::string* version = textAt(*object, "jsonrpc");
  const std::string* method = textAt(*object, "method");
  if (!version || *version != "2.0" || !method)
    return fail(jsonrpc::invalidRequest, "Invalid request");
  const JSONValue* given = object->find("id");
  if (!given) return std::optional<JSONObject>();
  if (!validID(*given)) return fail(jsonrpc::invalidRequest, "Invalid request id");
  id = *given;

  Request request;
  request.id = id;
  request.method = *method;
  if (JSONValue* params = object->find("params")) {
    if (!params->object()) return fail(jsonrpc::invalidParams, "Expected params object");
    request.params = std::move(*params->object());
  }
  const JSONObject& meta = request.meta();
  const std::string* requested = textAt(meta, "io.modelcontextprotocol/protocolVersion");
  request.perRequest = requested != nullptr;
  if (request.perRequest) {
    if (*requested != Server::modern) {
      return fail(jsonrpc::unsupportedProtocolVersion, "Unsupported protocol version",
                  JSONObject{{"supported", supportedVersions()}, {"requested", *requested}});
    }
    if (!objectAt(meta, "io.modelcontextprotocol/clientCapabilities"))
      return fail(jsonrpc::invalidParams, "Missing clientCapabilities");
  }
  return request;
}

Outcome discover(Request& request, Session&) {
  if (!request.perRequest) return Failure{jsonrpc::invalidParams, "Missing protocolVersion"};
  return JSONObject{{"supportedVersions", supportedVersions()},
                    {"capabilities", capabilities()},
                    {"instructions", Server::instructions}};
}

Outcome initialize(Request& request, Session& session) {
  if (session.context.client) return Failure{jsonrpc::invalidRequest, "Already initialized"};
  const JSONObject& params = request.params;
  const std::string* asked = textAt(params, "protocolVersion");
  const JSONObject* clientInfo = objectAt(params, "clientInfo");
  if (!asked || !objectAt(params, "capabilities") || !clientInfo || !textAt(*clientInfo, "name") ||
      !textAt(*clientInfo, "version")) {
    return Failure{jsonrpc::invalidParams, "Expected protocolVersion, capabilities and clientInfo"};
  }
  // The first source that has a "cwd" decides, even when its value is not a text.
  std::optional<std::string> cwd;
  for (const JSONObject* source :
       std::initializer_list<const JSONObject*>{&params, &request.meta(), clientInfo}) {
    if (const JSONValue* value = source->find("cwd")) {
      if (const std::string* text = value->string()) cwd = *text;
      break;
    }
  }
  session.context.client = AgentSource{*textAt(*clientInfo, "name"), std::move(cwd)};
  std::string_view agreed = Server::handshake.front();
  for (auto known : Server::handshake) {
    if (*asked == known) agreed = known;
  }
  return JSONObject{{"protocolVersion", agreed},
                    {"capabilities", capabilities()},
                    {"serverInfo", Server::info()},
                    {"instructions", Server::instructions}};
}

Outcome ping(Request&, Session&) {
  return JSONObject{};
}

// The tools need the handshake made, or a per-request version.
std::optional<Failure> toolsRefused(const Request& request, const Session& session) {
  if (request.perRequest || session.context.client) return std::nullopt;
  return Failure{jsonrpc::invalidParams, "Initialize or send per-request MCP metadata"};
}

Outcome listTools(Request& request, Session& session) {
  if (auto refused = toolsRefused(request, session)) return std::move(*refused);
  return JSONObject{{"tools", ReaderTools::definitions()}};
}

// Takes the call's arguments out of the request. Whatever goes wrong inside the tool is a result
// with "isError": true, not an error.
Outcome callTool(Request& request, Session& session) {
  if (auto refused = toolsRefused(request, session)) return std::move(*refused);
  JSONObject& params = request.params;
  const std::string* name = textAt(params, "name");
  auto tool = name ? ReaderTools::named(*name) : std::nullopt;
  if (!tool) return Failure{jsonrpc::invalidParams, "Unknown or missing tool name"};
  const JSONValue* arguments = params.find("arguments");
  if (arguments && !arguments->object())
    return Failure{jsonrpc::invalidParams, "Expected arguments object"};

  const JSONObject& meta = request.meta();
  ToolRequest call;
  call.tool = *tool;
  call.meta = meta;
  call.perRequest = request.perRequest;
  try {
    if (JSONValue* given = params.find("arguments"); given && given->object())
      call.arguments = std::move(*given->object());
    ReaderTools::validate(call.tool, call.arguments);
    if (const std::string* cursor = textAt(call.arguments, "cursor")) call.cursor = *cursor;
    call.arguments.erase("cursor");
    if (const std::string* origin = textAt(meta, Server::originChatKey)) call.originChat = *origin;
    call.signature = ToolRequest::signatureOf(call.tool, call.arguments, call.originChat);
    ToolAnswer answer = session.tools(call, session.context);
    JSONObject result{{"content", JSONArray{JSONValue(std::move(answer.content))}},
                      {"isError", false}};
    if (answer.receipt) result.set("structuredContent", std::move(*answer.receipt));
    return result;
  } catch (const std::exception& failure) {
    return JSONObject{{"content", JSONArray{JSONValue(textContent(failure.what()))}},
                      {"isError", true}};
  }
}

struct Method {
  std::string_view name;
  Outcome (*run)(Request&, Session&);
  // A per-request answer to a listing says that it may not be cached.
  bool listing;
  // Known only after a classic handshake; a per-request call of it is an unknown method.
  bool classicOnly;
};

constexpr Method methods[] = {
    {"server/discover", discover, true, false},
    {"initialize", initialize, false, true},
    {"ping", ping, false, false},
    {"tools/list", listTools, true, false},
    {"tools/call", callTool, false, false},
};

} // namespace

Server::Server(std::optional<std::filesystem::path> file, ToolRunner tools, std::string program)
    : tools_(std::move(tools)) {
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
  auto checked = envelope(line);
  if (auto* response = std::get_if<std::optional<JSONObject>>(&checked))
    return std::move(*response);
  Request& request = std::get<Request>(checked);

  const Method* method = std::find_if(std::begin(methods), std::end(methods), [&](const Method& m) {
    return m.name == request.method && !(m.classicOnly && request.perRequest);
  });
  if (method == std::end(methods)) {
    return errorResponse(request.id,
                         Failure{jsonrpc::methodNotFound, "Unknown method " + request.method});
  }
  Session session{context_, tools_};
  Outcome outcome = method->run(request, session);
  if (outcome.failure) return errorResponse(request.id, *outcome.failure);

  JSONObject& result = outcome.result;
  if (request.perRequest) {
    result.set("resultType", "complete");
    result.set("_meta", JSONObject{{"io.modelcontextprotocol/serverInfo", info()}});
    if (method->listing) {
      result.set("ttlMs", 0);
      result.set("cacheScope", "private");
    }
  }
  return JSONObject{{"jsonrpc", "2.0"}, {"id", request.id}, {"result", std::move(result)}};
}

} // namespace quorl
