/*
 * Edits a byte string and its attribute runs in step, so that the runs still cover the text after
 * each edit. Most edits change the bytes first and then feed run lengths to `pushRun`, which
 * merges equal neighbours and skips empty pieces; `erase` compacts the existing runs in place
 * instead. `slice` is `appendRange` into an empty text.
 */
#include "QuorlCore/Rendering/StyledText.hpp"

#include <algorithm>
#include <cassert>

namespace quorl {

bool TextAttributes::equalBeyondIntents(const TextAttributes& other) const {
  if (link != other.link || footnoteReference != other.footnoteReference) return false;
  // Two null formulas settle here as equal. Different pointers still compare by value below, so
  // equal formulas built separately let their runs merge.
  if (formula == other.formula) return true;
  return formula && other.formula && *formula == *other.formula;
}

void StyledText::Runs::push_back(Run run) {
  // Once `many_` holds runs it stays the only storage, even if cut back to one run. Cut back to
  // none, the next run goes to `one_` again.
  if (!many_.empty()) {
    many_.push_back(std::move(run));
  } else if (single_) {
    many_.reserve(std::max<std::size_t>(wanted_, 2));
    many_.push_back(std::move(one_));
    many_.push_back(std::move(run));
    one_ = Run();
    single_ = false;
  } else {
    one_ = std::move(run);
    single_ = true;
  }
}

StyledText::Run& StyledText::Runs::spilled() {
  many_.reserve(std::max<std::size_t>(wanted_, 2));
  // Moving out empties what `one_` shares; nothing else of it is read while `many_` holds runs.
  many_.push_back(std::move(one_));
  single_ = false;
  return many_.emplace_back();
}

void StyledText::Runs::truncate(std::size_t count) {
  if (!many_.empty()) {
    many_.erase(many_.begin() + static_cast<std::ptrdiff_t>(std::min(count, many_.size())),
                many_.end());
  } else if (count == 0 && single_) {
    one_ = Run();
    single_ = false;
  }
}

StyledText::StyledText(std::string text, TextAttributes attributes) : text_(std::move(text)) {
  // An empty text gets no run and its attributes are dropped, because no run may be empty.
  if (!text_.empty()) runs_.push_back(Run{0, text_.size(), std::move(attributes)});
}

const StyledText::Run& StyledText::runAt(std::size_t position) const {
  assert(position < text_.size());
  // Finds the first run ending beyond `position`: with runs [0,3) and [3,5), position 3 gives the
  // second, as 3 < 3 fails.
  const auto found = std::upper_bound(runs_.begin(), runs_.end(), position,
                                      [](std::size_t p, const Run& run) { return p < run.end; });
  return *found;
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
  // Kept as an index, and the tail as copies, because `truncate` destroys the runs that `touched`
  // points to.
  const auto first = static_cast<std::size_t>(touched - runs_.begin());
  // A run ending exactly at `begin` may merge with the replacement, so it is rebuilt too.
  std::vector<Run> tail(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.end());
  runs_.truncate(first);

  text_.replace(begin, end - begin, replacement.text_);
  // With A over [0,4) and B over [4,10), replacing [2,6) by 3 bytes of C pushes A 2, C 3 and B 10
  // - 6 = 4, in all 9 bytes. A run reaching past both ends is pushed in both loops.
  for (const Run& run : tail) {
    if (run.begin < begin) pushRun(std::min(run.end, begin) - run.begin, run.attributes);
  }
  for (const Run& run : replacement.runs_) pushRun(run.length(), run.attributes);
  for (const Run& run : tail) {
    if (run.end > end) pushRun(run.end - std::max(run.begin, end), run.attributes);
  }
}

void StyledText::erase(std::size_t begin, std::size_t end) {
  assert(begin <= end && end <= text_.size());
  if (begin == end) return;
  text_.erase(begin, end - begin);
  // Maps an old offset to its new place: erasing [3,5) sends 2 to 2, 4 to 3 and 8 to 6.
  const auto kept = [&](std::size_t at) {
    return at <= begin ? at : at >= end ? at - (end - begin) : begin;
  };
  // Runs ending before `begin` stay as they are (so erasing the end of a long text costs little).
  // The others keep what lies outside [begin, end), moved down in place rather than copied out as
  // `replace` does, and the runs on either side of the erased bytes merge when their attributes
  // agree.
  Run* const runs = runs_.data();
  const auto first = std::partition_point(runs, runs + runs_.size(),
                                          [&](const Run& run) { return run.end < begin; });
  std::size_t count = static_cast<std::size_t>(first - runs);
  for (std::size_t r = count; r < runs_.size(); ++r) {
    const std::size_t runBegin = kept(runs[r].begin), runEnd = kept(runs[r].end);
    // Both ends fell on `begin`, so the run lay wholly inside the erased bytes.
    if (runBegin == runEnd) continue;
    if (count > 0 && runs[count - 1].attributes == runs[r].attributes) {
      runs[count - 1].end = runEnd;
      continue;
    }
    // `count` never passes `r`, so a move overwrites no run still to be read.
    if (count != r) runs[count] = std::move(runs[r]);
    runs[count].begin = runBegin;
    runs[count].end = runEnd;
    ++count;
  }
  runs_.truncate(count);
}

StyledText StyledText::slice(std::size_t begin, std::size_t end) const {
  StyledText part;
  part.appendRange(*this, begin, end);
  return part;
}

void StyledText::appendRange(const StyledText& other, std::size_t begin, std::size_t end) {
  assert(begin <= end && end <= other.text_.size() && &other != this);
  if (begin == end) return;
  text_.append(other.text_, begin, end - begin);
  for (auto run = std::upper_bound(other.runs_.begin(), other.runs_.end(), begin,
                                   [](std::size_t p, const Run&r) { return p < r.end; });
       run != other.runs_.end() && run->begin < end; ++run) {
    // Clips the run to the range: taking [3,8) from runs [0,5) and [5,9) pushes lengths 2 and 3.
    pushRun(std::min(run->end, end) - std::max(run->begin, begin), run->attributes);
  }
}

void StyledText::updateAttributes(std::size_t begin, std::size_t end,
                                  const std::function<void(TextAttributes&)>& update) {
  assert(begin <= end && end <= text_.size());
  if (begin == end) return;
  Runs old = std::move(runs_);
  runs_.clear();
  for (const Run& run : old) {
    if (run.end <= begin || run.begin >= end) {
      pushRun(run.length(), run.attributes);
      continue;
    }
    if (run.begin < begin) pushRun(begin - run.begin, run.attributes);
    // `update` works on a copy, since the untouched piece after the range still needs the old
    // attributes.
    TextAttributes changed = run.attributes;
    update(changed);
    pushRun(std::min(run.end, end) - std::max(run.begin, begin), changed);
    if (run.end > end) pushRun(run.end - end, run.attributes);
  }
}

} // namespace quorl
