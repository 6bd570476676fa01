#include "QuorlCore/Rendering/StyledText.hpp"

#include <algorithm>
#include <cassert>

namespace quorl {

bool TextAttributes::equalBeyondIntents(const TextAttributes& other) const {
  if (link != other.link || footnoteReference != other.footnoteReference) return false;
  if (formula == other.formula) return true;
  return formula && other.formula && *formula == *other.formula;
}

StyledText::StyledText(std::string text, TextAttributes attributes) : text_(std::move(text)) {
  if (!text_.empty()) runs_.push_back(Run{0, text_.size(), std::move(attributes)});
}

const StyledText::Run& StyledText::runAt(std::size_t position) const {
  assert(position < text_.size());
  const auto found = std::upper_bound(runs_.begin(), runs_.end(), position,
                                      [](std::size_t p, const Run& run) { return p < run.end; });
  return *found;
}

void StyledText::pushRun(std::size_t length, const TextAttributes& attributes) {
  if (length == 0) return;
  if (runs_.empty()) {
    runs_.push_back(Run{0, length, attributes});
    return;
  }
  Run& last = runs_.back();
  if (last.attributes == attributes) {
    last.end += length;
    return;
  }
  const std::size_t begin = last.end;
  runs_.push_back(Run{begin, begin + length, attributes});
}

void StyledText::append(std::string_view text, const TextAttributes& attributes) {
  text_.append(text);
  pushRun(text.size(), attributes);
}

void StyledText::append(const StyledText& other) {
  text_.append(other.text_);
  for (const Run& run : other.runs_) pushRun(run.length(), run.attributes);
}

void StyledText::replace(std::size_t begin, std::size_t end, const StyledText& replacement) {
  assert(begin <= end && end <= text_.size());
  if (begin == end && replacement.empty()) return;
  // Rebuild the runs from the first one touched; those before it stay as they are.
  const auto touched = std::partition_point(runs_.begin(), runs_.end(),
                                            [&](const Run& run) { return run.end < begin; });
  const auto first = static_cast<std::size_t>(touched - runs_.begin());
  // A run ending exactly at `begin` may merge with the replacement, so it is rebuilt too.
  std::vector<Run> tail(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.end());
  runs_.resize(first);

  text_.replace(begin, end - begin, replacement.text_);
  for (const Run& run : tail) {
    if (run.begin < begin) pushRun(std::min(run.end, begin) - run.begin, run.attributes);
  }
  for (const Run& run : replacement.runs_) pushRun(run.length(), run.attributes);
  for (const Run& run : tail) {
    if (run.end > end) pushRun(run.end - std::max(run.begin, end), run.attributes);
  }
}

StyledText StyledText::slice(std::size_t begin, std::size_t end) const {
  assert(begin <= end && end <= text_.size());
  StyledText part;
  part.text_.assign(text_, begin, end - begin);
  if (begin == end) return part;
  for (auto run = std::upper_bound(runs_.begin(), runs_.end(), begin,
                                   [](std::size_t p, const Run&r) { return p < r.end; });
       run != runs_.end() && run->begin < end; ++run) {
    part.pushRun(std::min(run->end, end) - std::max(run->begin, begin), run->attributes);
  }
  return part;
}

void StyledText::updateAttributes(std::size_t begin, std::size_t end,
                                  const std::function<void(TextAttributes&)>& update) {
  assert(begin <= end && end <= text_.size());
  if (begin == end) return;
  std::vector<Run> old = std::move(runs_);
  runs_.clear();
  for (const Run& run : old) {
    if (run.end <= begin || run.begin >= end) {
      pushRun(run.length(), run.attributes);
      continue;
    }
    if (run.begin < begin) pushRun(begin - run.begin, run.attributes);
    TextAttributes changed = run.attributes;
    update(changed);
    pushRun(std::min(run.end, end) - std::max(run.begin, begin), changed);
    if (run.end > end) pushRun(run.end - end, run.attributes);
  }
}

} // namespace quorl
