// A streamed event's data on any bytes, as a chat service might send it: it decodes to a chunk or
// fails with a sentence, folding it into a reply never fails and leaves metadata that stores and
// reads back, and no failure sentence ever shows the key in use. The same bytes sent twice in a
// stream hand on content that is UTF-8 throughout, however a character was cut. The same bytes as
// the body of a failed answer, with the first line as its Retry-After, give a finished failure.

#include "QuorlCore/Providers/ChatHTTP.hpp"
#include "QuorlCore/Providers/StreamChunk.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view key = "sk-fuzz-0123456789";

void mustHideKey(const std::string& message) {
  if (message.find(key) != std::string::npos || message.empty()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (bool allowFinishedEOF : {false, true}) {
    ChatHTTP::EventStream stream("Box", allowFinishedEOF, std::string(key));
    try {
      std::optional<StreamChunk> chunk = stream.event(text);
      if (!chunk) continue;
      for (bool inToolRounds : {false, true}) {
        MessageInfo info;
        if (inToolRounds) info.toolRounds.emplace();
        receive(info, *chunk);
        receive(info, *chunk); // a repeated chunk folds without failing too
        if (!(decodeJSON<MessageInfo>(encodeJSON(info)) == info)) std::abort();
      }
      if (chunk->error) (void)chunk->error->explained();
      stream.delivered(*chunk);
    } catch (const AppError& e) {
      mustHideKey(e.message());
    }
  }

  ChatHTTP::EventStream twice("Box", true, std::string(key));
  auto mustBeText = [](const std::optional<StreamChunk>& chunk) {
    if (!chunk || !chunk->choices || chunk->choices->empty()) return;
    const auto& delta = chunk->choices->front().delta;
    if (!delta || !delta->content) return;
    // The writer replaces what is not UTF-8, so only UTF-8 reads back the same.
    if (*parseJSON(encodeJSON(JSONValue(*delta->content))).string() != *delta->content) {
      std::abort();
    }
  };
  try {
    mustBeText(twice.event(text));
    mustBeText(twice.event(text));
  } catch (const AppError& e) {
    mustHideKey(e.message());
  }
  mustBeText(twice.rest());

  const std::size_t lineEnd = text.find('\n');
  ChatHTTP::Answer answer{429, std::string(text.substr(0, lineEnd))};
  try {
    ChatHTTP::check(answer, text, "Box", key, Date{0});
    std::abort(); // a 429 never passes
  } catch (const RouterFailure& e) {
    mustHideKey(e.message());
    if (e.retryAfter() && !std::isfinite(e.retryAfter()->sinceReferenceDate)) std::abort();
  }
  return 0;
}
