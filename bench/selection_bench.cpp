// Selection and search highlighting over long texts: the copied text of a selection running
// through 1,000 to 4,000 passages (a long transcript selected end to end), beside the floor of
// joining the same characters converted to UTF-8; and the highlight ranges of two terms over a
// 100 to 400 KB passage, beside ICU's collation search at primary strength (case- and
// diacritic-insensitive too) finding the same terms. Sizes double, so the growth reads directly.

#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/SearchablePassage.hpp"

#include <benchmark/benchmark.h>

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>

#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace {

// Stands in for an on-screen passage in a PassageSelection: it reports a fixed text as selected
// from end to end and has no layout behind it, so no rectangle is visible and no point maps to a
// range.
class Member final : public PassageMember {
 public:
  // The index becomes a two-part key, so index 1234 gives {123, 4}. Compared part by part, the
  // keys sort as the indices do.
  Member(std::shared_ptr<PassageSelection> group, int index, const std::u16string& text)
      : order_{index / 10, index % 10} {
    passage_.append(text, PassageAttributes{});
    // The length is read after the append, so the share covers the whole text. Joining the group
    // comes last, when text and share are already in place.
    share_ = {0, passage_.length()};
    setGroup(std::move(group));
  }
  const std::vector<int>& order() const override { return order_; }
  const std::string& separator() const override { return separator_; }
  const StyledPassage& passage() const override { return passage_; }
  bool inWindow() const override { return true; }
  UTF16Range memberSelection() const override { return share_; }
  void showSelection(UTF16Range range) override { share_ = range; }
  std::optional<PassageRect> visibleWindowRect() const override { return std::nullopt; }
  UTF16Range selectionRange(PassagePoint, SelectionGranularity) const override { return {}; }

 private:
  std::vector<int> order_;
  // The same two newlines that BM_CopiedTextFloor puts between texts, so both build comparable
  // strings.
  std::string separator_ = "\n\n";
  StyledPassage passage_;
  UTF16Range share_;
};

const std::u16string kParagraph =
    u"The r\u00e9sum\u00e9 lists each step once, so the cost grows linearly with the text; "
    u"a second sentence carries the thought on to its end.";

void BM_CopiedText(benchmark::State& state) {
  auto group = std::make_shared<PassageSelection>();
  std::vector<std::unique_ptr<Member>> members;
  const auto count = static_cast<int>(state.range(0));
  // Joined in reverse so that the order has work to do.
  for (int i = count - 1; i >= 0; --i) {
    // Each member is allocated on its own, so its address stays the same while the vector grows.
    members.push_back(std::make_unique<Member>(group, i, kParagraph));
  }
  // Overwritten on every pass, so the counter gives the size of one copy and not a sum.
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = group->text();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CopiedText)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_CopiedTextFloor(benchmark::State& state) {
  std::vector<std::u16string> texts(static_cast<std::size_t>(state.range(0)), kParagraph);
  for (auto _ : state) {
    std::string text;
    for (const std::u16string& each : texts) {
      // Adds the separator only between texts: 1,000 paragraphs get 999.
      if (!text.empty()) text += "\n\n";
      text += utf8(each);
    }
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_CopiedTextFloor)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Sizes count UTF-16 storage at two bytes a unit. The paragraph and its space take 128 units, or
// 256 bytes, so 100 KB is exactly 400 copies, with 800 occurrences of the two terms.
std::u16string longPassage(std::size_t kilobytes) {
  std::u16string text;
  while (text.size() * 2 < kilobytes * 1024) text += kParagraph + u" ";
  return text;
}

void BM_HighlightRanges(benchmark::State& state) {
  const std::u16string text = longPassage(static_cast<std::size_t>(state.range(0)));
  // Neither term is spelled as in the paragraph: one lacks the accents, the other has a capital.
  const std::vector<std::string> terms{"resume", "Cost"};
  std::size_t found = 0;
  for (auto _ : state) {
    const std::vector<UTF16Range> ranges = SearchablePassage::matches(text, terms);
    found = ranges.size();
    benchmark::DoNotOptimize(ranges.data());
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_HighlightRanges)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_HighlightRangesICUSearch(benchmark::State& state) {
  const std::u16string text = longPassage(static_cast<std::size_t>(state.range(0)));
  // This constructor aliases the characters without copying them, so `text` must outlive
  // `haystack` and stay unchanged.
  const icu::UnicodeString haystack(false, text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale::getRoot(), status));
  // Set before any search is built, because a search prepares its pattern with the collator's
  // strength at that time.
  collator->setStrength(icu::Collator::PRIMARY);
  // StringSearch takes a rule-based collator and does not own it; `collator` keeps ownership.
  auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const char16_t* term : {u"resume", u"Cost"}) {
      // Built anew for each term and pass, so the timing includes preparing the pattern.
      icu::StringSearch search(icu::UnicodeString(term), haystack, rules, nullptr, status);
      for (int32_t at = search.first(status); at != USEARCH_DONE; at = search.next(status)) {
        ++found;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  // ICU calls given a failed status leave it as it is, so one check after the loop sees an error
  // from any search.
  if (U_FAILURE(status)) state.SkipWithError("ICU search failed");
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_HighlightRangesICUSearch)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
