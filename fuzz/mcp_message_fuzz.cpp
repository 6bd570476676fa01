// JSON-RPC messages from an MCP server, as the client decodes them: any bytes either decode to an
// object whose "jsonrpc" is "2.0" or fail with a finished sentence; a decoded message's result,
// and a "tools/call" result's shaping, also end in a value or such a sentence; and lines cut from
// the bytes come back whole whatever the reads.

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Tools/MCPConnection.hpp"
#include "fuzz/FuzzCheck.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorl::fuzzing::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  try {
    const quorl::JSONObject message = quorl::MCPConnection::decode(bytes);
    const quorl::JSONValue* version = message.find("jsonrpc");
    check(version && version->string() && *version->string() == "2.0");
    try {
      const quorl::JSONObject result = quorl::MCPConnection::result(message);
      const quorl::MCPResult shaped = quorl::MCPConnection::shapeResult(result);
      check(shaped.text.size() <= quorl::MCPConnection::textLimit + 32);
    } catch (const quorl::AppError& e) {
      check(!e.message().empty());
    }
  } catch (const quorl::AppError& e) {
    check(!e.message().empty());
  }

  // Lines in reads of the first byte's size give the lines of the whole.
  const std::size_t step = size > 0 ? 1 + data[0] % 17 : 1;
  quorl::LineBuffer buffer;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    buffer.append(bytes.substr(at, step));
    while (auto line = buffer.nextLine()) lines.emplace_back(*line);
  }
  std::vector<std::string> expected;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    expected.emplace_back(bytes.substr(start, end - start));
  }
  check(lines == expected);
  check(buffer.pending() == bytes.size() - start);
  return 0;
}
