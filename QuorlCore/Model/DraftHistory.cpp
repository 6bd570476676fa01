#include "QuorlCore/Model/DraftHistory.hpp"

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <cstring>

namespace quorl::DraftHistory {

namespace {

// Whole blocks go through memcmp first, so a small edit in a long draft costs one pass of memory
// comparison before the byte-by-byte tail.
constexpr std::size_t blockSize = 4096;

bool continuationAt(std::string_view text, std::size_t i) {
  return i < text.size() && isUTF8Continuation(static_cast<unsigned char>(text[i]));
}

} // namespace

constexpr auto stepFields = [](auto&& f, auto& r) {
  f.field("at", r.at).field("old", r.old).field("new", r.replacement);
};
QUORL_JSON_FIELDS(Step, stepFields);

std::optional<Step> between(std::string_view a, std::string_view b) {
  const std::size_t m = std::min(a.size(), b.size());

  std::size_t p = 0;
  while (m - p >= blockSize && std::memcmp(a.data() + p, b.data() + p, blockSize) == 0) {
    p += blockSize;
  }
  while (p < m && a[p] == b[p]) ++p;
  // Back off to a character boundary. In well-formed text a boundary of `a` is one of `b` too;
  // checking `b` as well keeps ill-formed input (a truncated sequence that the change completes)
  // from splitting a sequence, so that `at` means the same in both texts.
  while (p > 0 && (continuationAt(a, p) || continuationAt(b, p))) --p;

  // The shared end never overlaps the shared start in the shorter text.
  const std::size_t limit = m - p;
  std::size_t s = 0;
  while (limit - s >= blockSize &&
         std::memcmp(a.data() + a.size() - s - blockSize, b.data() + b.size() - s - blockSize,
                     blockSize) == 0) {
    s += blockSize;
  }
  while (s < limit && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  while (s > 0 && continuationAt(a, a.size() - s)) --s;

  if (p == a.size() && p == b.size()) return std::nullopt;
  return Step{static_cast<std::int64_t>(utf16Offset(a, p)),
              std::string(a.substr(p, a.size() - s - p)),
              std::string(b.substr(p, b.size() - s - p))};
}

std::optional<std::string> apply(const Step& step, std::string_view text, bool back) {
  const std::string& expected = back ? step.replacement : step.old;
  const std::string& replacement = back ? step.old : step.replacement;
  if (step.at < 0) return std::nullopt;
  // None beyond the end or between the halves of a surrogate pair.
  const std::optional<std::size_t> start = byteOffset(text, static_cast<std::size_t>(step.at));
  if (!start) return std::nullopt;
  if (text.size() - *start < expected.size() ||
      text.compare(*start, expected.size(), expected) != 0) {
    return std::nullopt;
  }
  // The span must also end on a character boundary: decoding from its start has to land exactly
  // on its end, or the span would cut the character that straddles it.
  const std::size_t end = *start + expected.size();
  std::size_t pos = *start;
  while (pos < end) decodeCodePoint(text, pos);
  if (pos != end) return std::nullopt;

  std::string result;
  result.reserve(text.size() - expected.size() + replacement.size());
  result.append(text.substr(0, *start)).append(replacement).append(text.substr(end));
  return result;
}

} // namespace quorl::DraftHistory

namespace quorl {

void Draft::recordEdit(std::string_view before) {
  std::optional<DraftHistory::Step> step = DraftHistory::between(before, text);
  if (!step) return;
  if (!past) past.emplace();
  past->push_back(std::move(*step));

  // Walk from the newest step back. A UTF-16 length never exceeds the byte length, so when the
  // bytes of the walked steps fit the budget their units do too and nothing needs decoding.
  const std::size_t walked = std::min(past->size(), DraftHistory::maxSteps);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < walked; ++i) {
    const DraftHistory::Step& s = (*past)[past->size() - 1 - i];
    bytes += s.old.size() + s.replacement.size();
  }
  std::size_t keep = walked;
  if (bytes > DraftHistory::maxUnits) {
    std::size_t units = 0;
    keep = 0;
    while (keep < walked) {
      const DraftHistory::Step& s = (*past)[past->size() - 1 - keep];
      units += utf16Length(s.old) + utf16Length(s.replacement);
      if (units > DraftHistory::maxUnits) break;
      ++keep;
    }
  }
  past->erase(past->begin(), past->end() - static_cast<std::ptrdiff_t>(keep));
}

} // namespace quorl
