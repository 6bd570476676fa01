#include "QuorlCore/Rendering/MarkdownLines.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorl {

namespace {

#if defined(__SSE2__)
// Which of the sixteen bytes at `at` are a line feed or a carriage return, one bit each.
inline unsigned lineBreakBits(const char* at) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
      _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')))));
}
#endif

} // namespace

std::vector<std::size_t> markdownLineStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  // Room for lines of eight bytes on average, so that the list rarely grows: growing copies it,
  // and each large allocation makes the allocator sweep the small blocks freed before it.
  starts.reserve(text.size() / 8 + 1);
  starts.push_back(0);
  const char* const data = text.data();
  const std::size_t size = text.size();
  // A terminator at `i` starts a line at i + 1, but for a carriage return before a line feed:
  // the line feed starts it.
  const auto terminator = [&](std::size_t i) {
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') return;
    starts.push_back(i + 1);
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, both terminators in one pass: lines are short, so a search call per
  // line costs more than the scan itself.
  for (; i + 16 <= size; i += 16) {
    for (unsigned found = lineBreakBits(data + i); found != 0; found &= found - 1) {
      terminator(i + static_cast<std::size_t>(__builtin_ctz(found)));
    }
  }
#endif
  for (; i < size; ++i) {
    if (data[i] == '\n' || data[i] == '\r') terminator(i);
  }
  return starts;
}

std::size_t markdownLineBreak(std::string_view text, std::size_t from) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) {
    if (const unsigned found = lineBreakBits(data + i))
      return i + static_cast<std::size_t>(__builtin_ctz(found));
  }
#endif
  for (; i < size; ++i) {
    if (data[i] == '\n' || data[i] == '\r') return i;
  }
  return std::string_view::npos;
}

std::size_t occurrencesUpTo(std::string_view text, std::string_view what, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos && count < limit;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

std::vector<std::string_view> markdownLines(std::string_view text) {
  const std::vector<std::size_t> starts = markdownLineStarts(text);
  std::vector<std::string_view> lines;
  lines.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    lines.push_back(text.substr(starts[i], markdownLineEnd(text, starts, i) - starts[i]));
  }
  return lines;
}

} // namespace quorl
