/*
 * Keeps a passage as UTF-16 text, runs that partition it and a table of attribute sets that the
 * runs name by index. Appending adds characters, finds or adds their set, then extends the last
 * run or starts another; updating rebuilds the run list and leaves the text alone. Comparisons
 * rely on neighbours with equal attributes having been merged. Table entries are neither removed
 * nor edited in place, so indices stay valid, though a set may outlive its last run.
 */
#include "Quorl/Passage/StyledPassage.hpp"

#include "Quorl/Passage/FormulaImages.hpp"

#include <algorithm>
#include <cassert>

namespace quorl {

namespace {

// The shifted seed makes order count, so the same values mixed in another order usually give
// another hash.
void mix(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void mix(std::size_t& seed, double value) {
  mix(seed, std::hash<double>()(value));
}

void mix(std::size_t& seed, const PassageColor& color) {
  mix(seed, static_cast<std::size_t>(color.role));
  if (color.fixed) mix(seed, std::size_t{color.fixed->hex()});
  mix(seed, color.alpha);
}

// Hashes the characters, not the pointer; a missing text counts as 0.
void mix(std::size_t& seed, const SharedText& text) {
  mix(seed, text ? std::hash<std::string>()(*text) + 1 : 0);
}

} // namespace

// Fields that tell sets apart in practice; equal sets hash equal.
std::size_t hashValue(const PassageAttributes& a) {
  // Fields left out, such as the alignment and the underline colour, only cost collisions, because
  // a lookup compares the full sets afterwards. Mixing in something that equality ignores would
  // break the table, as equal sets could get different hashes.
  std::size_t seed = std::hash<std::string>()(a.font.spec.family);
  mix(seed, a.font.spec.size);
  // The three flags take the low bits and the weight sits above them: a weight value of 4 with
  // bold and italic gives 32 + 4 + 2 = 38.
  mix(seed, static_cast<std::size_t>(a.font.spec.weight) << 3 | std::size_t{a.font.bold} << 2 |
                std::size_t{a.font.italic} << 1 | std::size_t{a.font.monospacedDigits});
  mix(seed, a.foreground);
  mix(seed, a.paragraph.lineSpacing);
  mix(seed, a.paragraph.firstLineHeadIndent);
  mix(seed, a.paragraph.headIndent);
  mix(seed, a.paragraph.paragraphSpacing);
  mix(seed, a.paragraph.tabStops.size());
  mix(seed, a.kern);
  mix(seed, a.link);
  mix(seed, std::size_t{a.underline} << 1 | std::size_t{a.strikethrough});
  mix(seed, a.baselineOffset);
  // The address is enough, as shared pointers compare by address too.
  mix(seed, reinterpret_cast<std::uintptr_t>(a.attachment.get()));
  mix(seed, a.passageBreak);
  mix(seed, a.tableRule.value_or(-1));
  if (a.inlineCode) mix(seed, *a.inlineCode);
  if (a.background) mix(seed, *a.background);
  mix(seed, a.footnoteLabel);
  return seed;
}

const StyledPassage::Run& StyledPassage::runAt(std::size_t index) const {
  assert(index < text_.size());
  // Finds the first run ending after the index: with runs [0,3) and [3,5), index 3 skips the first
  // and lands in the second. An index equal to the length has no run, and the assertion is gone in
  // release builds.
  const auto found = std::upper_bound(runs_.begin(), runs_.end(), index,
                                      [](std::size_t at, const Run& run) { return at < run.end; });
  return *found;
}

void StyledPassage::reserve(std::size_t characters, std::size_t runs) {
  text_.reserve(characters);
  runs_.reserve(runs);
  // A block's passage holds a few sets: room for them at once, not grown one by one.
  table_.reserve(std::min(runs, kLinearTable / 4));
}

// Returns the index of an equal set, adding one if there is none. Adding may move the table's
// storage, so don't hold a reference into it across this call.
std::uint32_t StyledPassage::intern(const PassageAttributes& attributes) {
  // Runs mostly repeat the set just used.
  if (!runs_.empty() && table_[runs_.back().attributes] == attributes) {
    return runs_.back().attributes;
  }
  // A block's passage holds a few sets: comparing them costs less than hashing one.
  if (table_.size() < kLinearTable) {
    for (std::size_t i = 0; i < table_.size(); ++i) {
      if (table_[i] == attributes) return static_cast<std::uint32_t>(i);
    }
    table_.push_back(attributes);
    return static_cast<std::uint32_t>(table_.size() - 1);
  }
  // Built on the first full lookup that finds 16 sets in the table; from then on each added set
  // must be entered here too, or it would be stored again.
  if (index_.empty()) {
    for (std::size_t i = 0; i < table_.size(); ++i) {
      index_.emplace(hashValue(table_[i]), static_cast<std::uint32_t>(i));
    }
  }
  const std::size_t hash = hashValue(attributes);
  const auto [first, last] = index_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (table_[it->second] == attributes) return it->second;
  }
  table_.push_back(attributes);
  const auto index = static_cast<std::uint32_t>(table_.size() - 1);
  index_.emplace(hash, index);
  return index;
}

// The characters must already be in the text, since the run's end is read from its length: 5
// characters pushed at length 12 cover [7,12).
void StyledPassage::pushRun(std::size_t length, std::uint32_t attributes) {
  if (length == 0) return;
  const auto end = static_cast<std::uint32_t>(text_.size());
  const auto begin = static_cast<std::uint32_t>(end - length);
  if (!runs_.empty()) {
    Run& last = runs_.back();
    if (last.attributes == attributes || table_[last.attributes] == table_[attributes]) {
      last.end = end;
      return;
    }
  }
  runs_.push_back(Run{begin, end, attributes});
}

void StyledPassage::append(std::u16string_view text, const PassageAttributes& attributes) {
  if (text.empty()) return;
  const std::uint32_t index = intern(attributes);
  text_.append(text);
  pushRun(text.size(), index);
}

void StyledPassage::appendUTF8(std::string_view text, const PassageAttributes& attributes) {
  if (text.empty()) return;
  const std::size_t before = text_.size();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      text_.push_back(static_cast<char16_t>(byte));
      ++pos;
      continue;
    }
    // The decoder moves the position itself, so only the ASCII branch steps it.
    char32_t c = decodeCodePoint(text, pos);
    if (c < 0x10000) {
      text_.push_back(static_cast<char16_t>(c));
    } else {
      // Code points past the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, giving
      // 0xD83D and 0xDE00. Such a character counts as two in every offset.
      c -= 0x10000;
      text_.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      text_.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  pushRun(text_.size() - before, intern(attributes));
}

void StyledPassage::append(const StyledPassage& other) {
  if (other.empty()) return;
  text_.reserve(text_.size() + other.text_.size());
  for (const Run& run : other.runs_) {
    // The other passage's indices mean nothing in this table, so each set is looked up again here.
    const std::uint32_t index = intern(other.table_[run.attributes]);
    text_.append(other.text_, run.begin, run.length());
    pushRun(run.length(), index);
  }
  awaitsFormulas_ = awaitsFormulas_ || other.awaitsFormulas_;
}

void StyledPassage::update(std::size_t begin, std::size_t end,
                           const std::function<void(PassageAttributes&)>& change) {
  end = std::min(end, text_.size());
  if (begin >= end) return;
  std::vector<Run> rebuilt;
  // Each edge of the range can split one run, which adds at most two.
  rebuilt.reserve(runs_.size() + 2);
  const auto push = [&](std::uint32_t from, std::uint32_t to, std::uint32_t attributes) {
    if (from == to) return;
    // Merges a piece back when the change left its attributes equal to the neighbour's, keeping
    // the run list in its one normal form.
    if (!rebuilt.empty() && table_[rebuilt.back().attributes] == table_[attributes]) {
      rebuilt.back().end = to;
      return;
    }
    rebuilt.push_back(Run{from, to, attributes});
  };
  const auto b = static_cast<std::uint32_t>(begin);
  const auto e = static_cast<std::uint32_t>(end);
  for (const Run& run : runs_) {
    if (run.end <= b || run.begin >= e) {
      push(run.begin, run.end, run.attributes);
      continue;
    }
    const std::uint32_t from = std::max(run.begin, b);
    const std::uint32_t to = std::min(run.end, e);
    push(run.begin, from, run.attributes);
    // Works on a copy because other runs may share this table entry. The callback runs once for
    // each overlapped run, not for each character: updating [3,5) of a run [0,10) calls it once
    // and leaves [0,3), [3,5) and [5,10).
    PassageAttributes changed = table_[run.attributes];
    change(changed);
    push(from, to, intern(changed));
    push(to, run.end, run.attributes);
  }
  // Replaced only at the end, because the loop reads the old runs and the set lookup looks at the
  // last of them.
  runs_ = std::move(rebuilt);
}

void StyledPassage::setLastKern(double kern) {
  if (text_.empty()) return;
  update(text_.size() - 1, text_.size(), [&](PassageAttributes& a) { a.kern = kern; });
}

bool StyledPassage::isPrefixOf(const StyledPassage& longer) const {
  if (text_.size() > longer.text_.size()) return false;
  if (std::u16string_view(longer.text_).substr(0, text_.size()) != text_) return false;
  // Run by run, the longer text's run that holds the same characters carries equal attributes;
  // only this passage's last run may end inside one of the longer's.
  std::size_t j = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const Run& mine = runs_[i];
    while (j < longer.runs_.size() && longer.runs_[j].end <= mine.begin) ++j;
    if (j == longer.runs_.size()) return false;
    const Run& theirs = longer.runs_[j];
    const bool last = i + 1 == runs_.size();
    // A last run [0,4) matches a longer run [0,6) with equal attributes, but an earlier run must
    // end at the same place. An empty passage has no runs and is a prefix of any other.
    if (theirs.begin != mine.begin || (last ? theirs.end < mine.end : theirs.end != mine.end)) {
      return false;
    }
    if (!(table_[mine.attributes] == longer.table_[theirs.attributes])) return false;
  }
  return true;
}

std::size_t StyledPassage::sharedPrefix(const StyledPassage& other) const {
  const auto differs =
      std::mismatch(text_.begin(), text_.end(), other.text_.begin(), other.text_.end());
  const auto shared = static_cast<std::size_t>(differs.first - text_.begin());
  // Both passages' runs partition their texts: walk them side by side up to the first stretch
  // whose attributes differ.
  std::size_t i = 0;
  std::size_t j = 0;
  // Everything before this position is known to match. With one text split at 5 and the other at
  // 3, the steps are 0, 3, 5, and a difference found at 3 returns 3.
  for (std::size_t at = 0; at < shared && i < runs_.size() && j < other.runs_.size();) {
    if (!(table_[runs_[i].attributes] == other.table_[other.runs_[j].attributes])) return at;
    at = std::min(runs_[i].end, other.runs_[j].end);
    if (runs_[i].end == at) ++i;
    if (other.runs_[j].end == at) ++j;
  }
  return shared;
}

StyledPassage StyledPassage::tail(std::size_t begin) const {
  StyledPassage result;
  if (begin >= text_.size()) return result;
  result.text_.reserve(text_.size() - begin);
  // Subtracting the start of the run array turns the reference into an index; the first run is
  // then cut at the start offset.
  for (std::size_t i = runs_.empty() ? 0 : &runAt(begin) - runs_.data(); i < runs_.size(); ++i) {
    const Run& run = runs_[i];
    const std::size_t from = std::max<std::size_t>(run.begin, begin);
    result.text_.append(text_, from, run.end - from);
    result.pushRun(run.end - from, result.intern(table_[run.attributes]));
  }
  // The flag belongs to the passage as a whole, so the tail keeps it even if the waiting formula
  // lies before the cut.
  result.awaitsFormulas_ = awaitsFormulas_;
  return result;
}

std::string StyledPassage::copiedText(UTF16Range range) const {
  std::string copied;
  const std::size_t end = std::min(range.location + range.length, text_.size());
  if (range.location >= end) return copied;
  for (std::size_t i = &runAt(range.location) - runs_.data(); i < runs_.size(); ++i) {
    const Run& run = runs_[i];
    if (run.begin >= end) break;
    const std::size_t from = std::max<std::size_t>(run.begin, range.location);
    const std::size_t to = std::min<std::size_t>(run.end, end);
    const PassageAttributes& a = table_[run.attributes];
    // The order decides when a run carries several keys: label, then break, then image. A label is
    // written once for its run, even if the range covers only part of the number.
    if (a.footnoteLabel) {
      copied += "[^" + *a.footnoteLabel + "]";
    } else if (a.passageBreak) {
      for (std::size_t k = from; k < to; ++k) copied += *a.passageBreak;
    } else if (a.attachment) {
      for (std::size_t k = from; k < to; ++k) copied += a.attachment->source;
    } else {
      copied += utf8(std::u16string_view(text_).substr(from, to - from));
    }
  }
  return copied;
}

bool StyledPassage::operator==(const StyledPassage& other) const {
  if (text_ != other.text_ || runs_.size() != other.runs_.size()) return false;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const Run& a = runs_[i];
    const Run& b = other.runs_[i];
    if (a.begin != b.begin || a.end != b.end) return false;
    // Compares the sets, not their indices, since two tables may hold the same sets in different
    // order. The flag for waiting formulas does not take part.
    if (!(table_[a.attributes] == other.table_[b.attributes])) return false;
  }
  return true;
}

} // namespace quorl
