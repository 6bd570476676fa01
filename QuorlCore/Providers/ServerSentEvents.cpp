#include "QuorlCore/Providers/ServerSentEvents.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorl {

namespace {

[[noreturn]] void tooLarge() {
  throw AppError("The server sent an event larger than 16 MB.");
}

// Where a line's bytes that are not ASCII lie: none when `first` is null; otherwise from `first`
// through `last` (to the line's end when `last` is null). Only those need decoding, and in a
// line of JSON they are few or none.
struct HighBytes {
  const char* first = nullptr;
  const char* last = nullptr;

  void note(const char* at, unsigned mask) { // bit i of `mask` stands for at[i]
    if (mask == 0) return;
    if (!first) first = at + __builtin_ctz(mask);
    last = at + (31 - __builtin_clz(mask));
  }
};

// The first line feed in [at, end), or end, noting the bytes before it that are not ASCII.
// Finding lines is most of what reading a stream costs, so one pass over the bytes does both.
const char* findLineFeedSSE2(const char* at, const char* end, HighBytes& high) {
#if defined(__x86_64__)
  const __m128i feed = _mm_set1_epi8('\n');
  while (end - at >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, feed)));
    auto highs = static_cast<unsigned>(_mm_movemask_epi8(block));
    if (feeds != 0) highs &= (feeds & -feeds) - 1; // only those before the line feed
    high.note(at, highs);
    if (feeds != 0) return at + __builtin_ctz(feeds);
    at += 16;
  }
  for (; at < end; ++at) {
    if (*at == '\n') return at;
    if (static_cast<unsigned char>(*at) >= 0x80) high.note(at, 1);
  }
  return end;
#else
  const auto* found = static_cast<const char*>(std::memchr(at, '\n', end - at));
  high = {at, nullptr}; // not looked at: the whole line is checked when its data is taken
  return found ? found : end;
#endif
}

#if defined(__x86_64__)
// The same with 32-byte blocks, two at a time while they hold neither a line feed nor a byte that
// is not ASCII, for processors that have them.
__attribute__((target("avx2"))) const char* findLineFeedAVX2(const char* at, const char* end,
                                                             HighBytes& high) {
  const __m256i feed = _mm256_set1_epi8('\n');
  while (end - at >= 64) {
    const auto* blocks = reinterpret_cast<const __m256i*>(at);
    const __m256i b0 = _mm256_loadu_si256(blocks);
    const __m256i b1 = _mm256_loadu_si256(blocks + 1);
    const __m256i feeds = _mm256_or_si256(_mm256_cmpeq_epi8(b0, feed), _mm256_cmpeq_epi8(b1, feed));
    if ((_mm256_movemask_epi8(feeds) | _mm256_movemask_epi8(_mm256_or_si256(b0, b1))) != 0) break;
    at += 64;
  }
  while (end - at >= 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const auto feeds = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, feed)));
    auto highs = static_cast<unsigned>(_mm256_movemask_epi8(block));
    if (feeds != 0) highs &= (feeds & -feeds) - 1;
    high.note(at, highs);
    if (feeds != 0) return at + __builtin_ctz(feeds);
    at += 32;
  }
  return findLineFeedSSE2(at, end, high);
}

const auto findLineFeed = [] {
  __builtin_cpu_init(); // static initialisers may run before the compiler's runtime sets it up
  return __builtin_cpu_supports("avx2") ? findLineFeedAVX2 : findLineFeedSSE2;
}();
#else
const auto findLineFeed = findLineFeedSSE2;
#endif

// Whether `value`, a part of the line whose bytes that are not ASCII `high` notes, is valid UTF-8.
bool isValidText(std::string_view value, const HighBytes& high) {
  if (!high.first) return true;
  const char* const from = std::max(high.first, value.data());
  const char* const to = high.last ? std::min(high.last + 1, value.data() + value.size())
                                   : value.data() + value.size();
  // Only ASCII lies around [from, to): a sequence can neither begin before it nor go on after.
  return from >= to || isValidUTF8(std::string_view(from, static_cast<std::size_t>(to - from)));
}

// What a "data:" line (its line feed and one carriage return already dropped) adds.
std::string_view dataValue(std::string_view line) {
  line.remove_prefix(5);
  if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

bool isDataLine(std::string_view line) {
  return line.size() >= 5 && std::memcmp(line.data(), "data:", 5) == 0;
}

std::string_view withoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

} // namespace

std::size_t ServerSentEvents::receive(std::string_view bytes,
                                      FunctionRef<bool(std::string_view)> event) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* at = begin;
  while (at < end) {
    HighBytes high;
    const char* const feed = findLineFeed(at, end, high);
    if (feed == end) {
      if (line_.size() + (end - at) > kMostEventBytes) tooLarge();
      line_.append(at, end);
      return bytes.size();
    }
    std::string_view line(at, feed - at);
    const char* next = feed + 1;
    if (!line_.empty()) {
      if (line_.size() + line.size() > kMostEventBytes) tooLarge();
      line_.append(line);
      line = line_;
      high = {line_.data(), nullptr}; // the part read before was not looked at
    } else {
      if (line.size() > kMostEventBytes) tooLarge();
      // The common case: an event of one data line right before its blank line, all in this
      // buffer. Its data is handed over where it lies, without a copy.
      const char* blank = next < end && *next == '\r' ? next + 1 : next;
      const std::string_view stripped = withoutCarriageReturn(line);
      if (!hasData_ && blank < end && *blank == '\n' && isDataLine(stripped)) {
        const std::string_view value = dataValue(stripped);
        if (isValidText(value, high)) {
          at = blank + 1;
          endEvent();
          if (!event(value)) return static_cast<std::size_t>(at - begin);
          continue;
        }
      }
    }
    line = withoutCarriageReturn(line);
    const bool goOn = finishLine(line, !isDataLine(line) || isValidText(line, high), event);
    line_.clear();
    at = next;
    if (!goOn) return static_cast<std::size_t>(at - begin);
  }
  return bytes.size();
}

std::optional<std::string> ServerSentEvents::receive(char byte) {
  std::optional<std::string> result;
  receive(std::string_view(&byte, 1), [&](std::string_view data) {
    result.emplace(data);
    return true;
  });
  return result;
}

bool ServerSentEvents::finishLine(std::string_view line, bool valid,
                                  FunctionRef<bool(std::string_view)> event) {
  if (line.empty()) {
    endEvent();
    if (!hasData_) return true;
    hasData_ = false;
    const bool goOn = event(data_);
    data_.clear();
    return goOn;
  }
  // Only the data's bytes need decoding: "data:" is ASCII, and an ASCII byte never belongs to an
  // ill-formed sequence, so decoding the value alone gives what decoding the whole line would.
  if (!isDataLine(line)) {
    if (line == "id" || line.starts_with("id:")) {
      std::string_view value = line.substr(std::min<std::size_t>(line.size(), 3));
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (value.find('\0') == std::string_view::npos) {
        id_ = repairUTF8(value); // not looked at when the line was found
        idChanged_ = true;
      }
    }
    return true;
  }
  const std::string_view value = dataValue(line);
  // Decoding never shrinks bytes, so this refuses before copying what could only fail after.
  if (data_.size() + hasData_ + value.size() > kMostEventBytes) tooLarge();
  if (hasData_) data_.push_back('\n');
  hasData_ = true;
  if (valid) {
    data_.append(value);
  } else {
    forEachCodePoint(value, [&](char32_t c) { appendUTF8(data_, c); });
    if (data_.size() > kMostEventBytes) tooLarge();
  }
  return true;
}

} // namespace quorl
