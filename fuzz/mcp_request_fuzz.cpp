// Lines an agent writes to quorl-mcp, as its server decodes them: each line of the input goes to
// one server in turn, so handshakes and the calls after them are reached. Every line is answered
// with one JSON-RPC 2.0 response on one line, or with nothing for a notification, never a crash;
// a tool error carries a finished sentence. The same line also goes, as an agent's cursor, to the
// page cache and, as a day, to search_chats' date filter: those read arguments the server's checks
// only know as texts, past a library this target never opens.

#include "fuzz/FuzzCheck.hpp"
#include "mcp-server/SearchChats.hpp"
#include "mcp-server/Server.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using quorl::fuzzing::check;

// The cursor names a page of the one saved reading, or fails with the sentence agents read.
void resumeCursor(const quorl::PageCache& pages, std::string_view cursor) {
  try {
    const quorl::JSONObject page = pages.resume(cursor, "signature");
    const std::string* text = page.find("text") ? page.find("text")->string() : nullptr;
    check(text && text->starts_with("page "));
  } catch (const quorl::AppError& error) {
    check(error.message() == quorl::PageCache::unknownCursor);
  }
}

// A day is ten characters and starts a UTC day; anything else fails with a sentence.
void readDay(std::string_view day) {
  try {
    const std::int64_t start = quorl::SearchChats::dayStart(day, "after");
    check(day.size() == 10 && start % 86400 == 0);
  } catch (const quorl::AppError& error) {
    check(error.message() == "after needs YYYY-MM-DD (UTC)");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // No handlers: the fuzzer must never reach a library on disk.
  quorl::Server server(std::nullopt, quorl::ToolDispatch{});
  quorl::PageCache pages("s");
  (void)pages.start({"page 0", "page 1", "page 2"}, "signature");
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    resumeCursor(pages, line);
    readDay(line);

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
