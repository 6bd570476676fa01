// A minimal MCP server over stdio for the round-trip benchmark: it echoes a call's text, returns
// a text of a requested size, and reports the time it spent on each message itself ("stats"), so
// the client's own share of a round trip can be told apart.
#include "QuorlCore/Platform/JSON.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

void write(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(1, bytes.data() + at, bytes.size() - at);
    if (n <= 0) std::exit(0);
    at += static_cast<std::size_t>(n);
  }
}

void send(const std::string& message) {
  write(message);
  write("\n");
}

std::string reply(const quorl::JSONValue& id, const std::string& result) {
  return R"({"jsonrpc":"2.0","id":)" + quorl::encodeJSON(id) + R"(,"result":)" + result + "}";
}

} // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::int64_t nanos = 0, messages = 0;
  // Large results are made once per size, so their cost is the transfer, not the making.
  std::map<std::int64_t, std::string> large;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto start = std::chrono::steady_clock::now();
    const quorl::JSONValue message = quorl::parseJSON(line);
    const quorl::JSONObject& object = *message.object();
    const quorl::JSONValue* id = object.find("id");
    const std::string method = *object.find("method")->string();
    if (!id) continue;
    if (method == "server/discover") {
      send(reply(*id, R"({"supportedVersions":["2026-07-28"],"capabilities":{"tools":{}}})"));
    } else if (method == "initialize") {
      send(reply(*id, R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{}},)"
                      R"("serverInfo":{"name":"echo","version":"1"}})"));
    } else if (method == "tools/list") {
      send(reply(*id, R"({"ttlMs":3600000,"tools":[)"
                      R"({"name":"echo","inputSchema":{"type":"object"}},)"
                      R"({"name":"big","inputSchema":{"type":"object"}}]})"));
    } else if (method == "stats") {
      send(reply(*id, R"({"nanos":)" + std::to_string(nanos) + R"(,"messages":)" +
                          std::to_string(messages) + "}"));
      nanos = messages = 0;
      continue;
    } else if (method == "tools/call") {
      const quorl::JSONObject& params = *object.find("params")->object();
      const quorl::JSONObject& arguments = *params.find("arguments")->object();
      if (*params.find("name")->string() == "big") {
        const std::int64_t bytes = *arguments.find("bytes")->number()->int64();
        std::string& text = large[bytes];
        if (text.empty())
          text = R"({"content":[{"type":"text","text":")" +
                 std::string(static_cast<std::size_t>(bytes), 'x') + "\"}]}}\n";
        // Written from the kept copy, so the server's share stays the pipe's, not copying.
        write(R"({"jsonrpc":"2.0","id":)" + quorl::encodeJSON(*id) + R"(,"result":)");
        write(text);
      } else {
        std::string result = R"({"content":[{"type":"text","text":)";
        quorl::appendJSONString(result, *arguments.find("text")->string());
        result += "}]}";
        send(reply(*id, result));
      }
    } else {
      send(R"({"jsonrpc":"2.0","id":)" + quorl::encodeJSON(*id) +
           R"(,"error":{"code":-32601,"message":"Method not found"}})");
    }
    nanos += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                 .count();
    ++messages;
  }
}
