// The streaming parse on any bytes. A text fed to a StreamingMarkdown in growing chunks, with its
// background parses run and their results applied at points the input chooses, always shows the
// blocks of one parse of the text it last parsed, and ends with the blocks of one parse of the
// whole text. The parses keep blocks before cuts and read only the text after them, so this checks
// every cut against a parse of the whole text.
//
// Input: the first four bytes are the plan (each picks one chunk's size and what happens after
// it, in turn); the rest is the text.

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/StreamingMarkdown.hpp"
#include "fuzz/FuzzCheck.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using quorl::fuzzing::check;

// At most this many chunks, so a long text costs a bounded number of parses.
constexpr std::size_t kMostChunks = 24;

void checkSettled(quorl::ManualScheduler& scheduler, const quorl::StreamingMarkdown& stream) {
  scheduler.runUntilIdle();
  check(!stream.isParsing() && stream.parsedSource() && stream.blocks());
  check(*stream.blocks() == quorl::MarkdownDocument::parse(*stream.parsedSource()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t planSize = std::min<std::size_t>(size, 4);
  const std::uint8_t* plan = data;
  const std::string_view text(reinterpret_cast<const char*>(data) + planSize, size - planSize);

  quorl::ManualScheduler scheduler;
  const auto stream = quorl::StreamingMarkdown::create(scheduler);
  stream->follow(std::make_shared<const quorl::GrowingText>(), {});
  // The text a view would hand over, grown in place while it only grows.
  std::shared_ptr<quorl::GrowingText> shown;
  std::size_t end = 0;
  for (std::size_t i = 0; end < text.size() && i < 2 * kMostChunks; ++i) {
    const std::uint8_t step = planSize > 0 ? plan[i % planSize] : 0;
    const std::size_t length =
        std::max<std::size_t>(1 + (step >> 3), text.size() / kMostChunks + 1);
    const std::size_t next = std::min(text.size(), end + length);
    switch (step & 7) {
    case 0: // more text arrives before the parse under way ends
      stream->append(text.substr(end, next - end));
      break;
    case 1: // the parse ends, its result waits for the main queue
      stream->append(text.substr(end, next - end));
      scheduler.runBackground();
      break;
    case 2: // the whole text handed over again, grown
      if (!shown || shown->size() > next) shown = std::make_shared<quorl::GrowingText>();
      shown->append(text.substr(shown->size(), next - shown->size()));
      stream->follow(shown);
      break;
    case 3: { // the text replaced by a shorter one: its end changed, or all of it
      const std::size_t back = std::min<std::size_t>(end, 1 + (step >> 3) * 3);
      stream->follow(
          std::make_shared<const quorl::GrowingText>(std::string(text.substr(0, end - back))));
      checkSettled(scheduler, *stream);
      end -= back;
      continue;
    }
    default: // everything settles: the blocks are those of the text last parsed
      stream->append(text.substr(end, next - end));
      checkSettled(scheduler, *stream);
      break;
    }
    end = next;
  }
  stream->follow(std::make_shared<const quorl::GrowingText>(std::string(text)));
  checkSettled(scheduler, *stream);
  check(stream->parsedSource() == text);
  return 0;
}
