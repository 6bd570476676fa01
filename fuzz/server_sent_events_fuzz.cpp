// The event-stream reader on any bytes, fed in chunks the input chooses: it yields the events of a
// plain line-by-line reading of the whole body, as valid UTF-8, whatever the chunks; and a reader
// stopped at an event resumes where it stopped.
//
// Input: the first two bytes are the plan (chunk sizes, in turn); the rest is the body.

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/ServerSentEvents.hpp"
#include "fuzz/FuzzCheck.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorl::fuzzing::check;

// The rules read one line at a time, the slow and obvious way.
std::vector<std::string> plainReading(std::string_view body) {
  std::vector<std::string> events;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t feed; (feed = body.find('\n', start)) != std::string_view::npos;
       start = feed + 1) {
    std::string_view line = body.substr(start, feed - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string text = quorl::repairUTF8(line);
    if (text.empty()) {
      if (!lines.empty()) {
        std::string joined = lines.front();
        for (std::size_t i = 1; i < lines.size(); ++i) joined += "\n" + lines[i];
        events.push_back(std::move(joined));
        lines.clear();
      }
    } else if (text.starts_with("data:")) {
      std::string value = text.substr(5);
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      lines.push_back(std::move(value));
    }
  }
  return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t planSize = std::min<std::size_t>(size, 2);
  const std::string_view body(reinterpret_cast<const char*>(data) + planSize, size - planSize);
  const std::vector<std::string> expected = plainReading(body);

  // In the plan's chunks.
  quorl::ServerSentEvents chunked;
  std::vector<std::string> events;
  std::size_t at = 0;
  for (std::size_t i = 0; at < body.size(); ++i) {
    const std::size_t length = planSize > 0 ? 1 + data[i % planSize] % 64 : body.size();
    const std::string_view chunk = body.substr(at, length);
    const std::size_t used = chunked.receive(chunk, [&](std::string_view event) {
      check(quorl::isValidUTF8(event));
      events.emplace_back(event);
      return true;
    });
    check(used == chunk.size());
    at += chunk.size();
  }
  check(events == expected);

  // Stopping at every event, then handing over the rest of that chunk again.
  quorl::ServerSentEvents stopping;
  events.clear();
  std::string_view rest = body;
  while (!rest.empty()) {
    const std::size_t used = stopping.receive(rest, [&](std::string_view event) {
      events.emplace_back(event);
      return false;
    });
    check(used > 0 && used <= rest.size());
    rest.remove_prefix(used);
  }
  check(events == expected);
  return 0;
}
