// Lines an agent writes to quorl-mcp, as its server decodes them: each line of the input goes to
// one server in turn, so handshakes and the calls after them are reached. Every line is answered
// with one JSON-RPC 2.0 response on one line, or with nothing for a notification, never a crash;
// a tool error carries a finished sentence.

#include "mcp-server/Server.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // No handlers: the fuzzer must never reach a library on disk.
  quorl::Server server(std::nullopt, quorl::ToolDispatch{});
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;

    const std::optional<std::string> response = server.respond(line);
    if (!response) continue;
    check(response->find('\n') == std::string::npos);
    const quorl::JSONValue parsed = quorl::parseJSON(*response);
    const quorl::JSONObject* object = parsed.object();
    check(object && object->find("jsonrpc") && *object->find("jsonrpc") == "2.0");
    check(object->contains("id"));
    const quorl::JSONValue* result = object->find("result");
    const quorl::JSONValue* error = object->find("error");
    check((result != nullptr) != (error != nullptr));
    if (error) {
      const quorl::JSONValue* message = error->object()->find("message");
      check(message && message->string() && !message->string()->empty());
    } else if (const quorl::JSONValue* isError = result->object()->find("isError")) {
      const quorl::JSONArray& content = *result->object()->find("content")->array();
      check(content.size() == 1);
      const std::string& text = *content[0].object()->find("text")->string();
      check(!text.empty());
      check(isError->boolean() != nullptr);
    }
  }
  return 0;
}
