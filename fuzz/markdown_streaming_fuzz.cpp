// The streaming parse on any bytes. A text fed to a StreamingMarkdown in growing chunks, with its
// background parses run and their results applied at points the input chooses, always shows the
// blocks of one parse of the text it last parsed, and ends with the blocks of one parse of the
// whole text.
//
// Input: the first four bytes are the plan (each picks one chunk's size and what happens after
// it, in turn); the rest is the text.

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/StreamingMarkdown.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// At most this many chunks, so a long text costs a bounded number of parses.
constexpr std::size_t kMostChunks = 24;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t planSize = std::min<std::size_t>(size, 4);
  const std::uint8_t* plan = data;
  const std::string text(reinterpret_cast<const char*>(data) + planSize, size - planSize);

  quorl::ManualScheduler scheduler;
  const auto stream = quorl::StreamingMarkdown::create(scheduler);
  stream->follow(std::string(), {});
  std::size_t end = 0;
  for (std::size_t i = 0; end < text.size(); ++i) {
    const std::uint8_t step = planSize > 0 ? plan[i % planSize] : 0;
    end = std::min(text.size(),
                   end + std::max<std::size_t>(1 + (step >> 2), text.size() / kMostChunks + 1));
    stream->follow(text.substr(0, end));
    switch (step & 3) {
    case 0: // more text arrives before the parse under way ends
      break;
    case 1: // the parse ends, its result waits for the main queue
      scheduler.runBackground();
      break;
    default: // everything settles: the blocks are those of the text last parsed
      scheduler.runUntilIdle();
      check(!stream->isParsing() && stream->parsedSource() && stream->blocks());
      check(*stream->blocks() == quorl::MarkdownDocument::parse(*stream->parsedSource()));
      break;
    }
  }
  stream->follow(text);
  scheduler.runUntilIdle();
  check(!stream->isParsing() && stream->parsedSource() == text && stream->blocks());
  check(*stream->blocks() == quorl::MarkdownDocument::parse(text));
  return 0;
}
