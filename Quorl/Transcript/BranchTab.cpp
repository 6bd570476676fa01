/*
 * Turns sibling messages into named tabs with named segments. `BranchTab::tabs` groups the
 * siblings, names each group after its first message, lets `disambiguatePrompts` separate prompts
 * that share a name, and then moves the runs into segments named by `segmentNames`. The vectors
 * `names`, `firsts` and `groups` run parallel by index, so none of them may be reordered or
 * filtered alone.
 */
#include "Quorl/Transcript/BranchTab.hpp"

#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

namespace quorl {

namespace {

// Segment names are instruction names, unique within the tab: a repeated name is numbered,
// skipping numbers another segment already bears as its own name.
std::vector<std::string> segmentNames(const std::vector<std::vector<Message>>& runs) {
  std::vector<std::string> names;
  names.reserve(runs.size());
  for (const auto& run : runs) {
    // Needs a run list with at least one message.
    const Message& first = run.front();
    names.push_back(first.instruction ? first.instruction->name : std::string("none"));
  }
  std::map<std::string, int> occurrences;
  for (const auto& name : names) ++occurrences[name];
  // Starts with all the original names, so a numbered candidate cannot take one of them: "A", "A",
  // "A 1" become "A 2", "A 3", "A 1".
  std::set<std::string> taken(names.begin(), names.end());
  std::map<std::string, int> counters;
  for (auto& name : names) {
    if (occurrences[name] < 2) continue;
    int& counter = counters[name];
    for (int n = counter + 1;; ++n) {
      std::string candidate = name + " " + std::to_string(n);
      if (taken.insert(candidate).second) {
        counter = n;
        name = std::move(candidate);
        break;
      }
    }
  }
  return names;
}

// Characters (grapheme clusters) the two lines share from their start.
std::int64_t commonPrefix(std::string_view a, std::string_view b) {
  // Bytes are compared, so "é" and "è" agree in their first UTF-8 byte; the next one is a
  // continuation byte, and the count goes back from 1 to 0.
  std::size_t bytes = 0;
  while (bytes < a.size() && bytes < b.size() && a[bytes] == b[bytes]) ++bytes;
  // Back off to the start of a whole character of both.
  while (bytes > 0 && bytes < a.size() && (static_cast<unsigned char>(a[bytes]) & 0xC0) == 0x80)
    --bytes;
  return static_cast<std::int64_t>(graphemeCount(a.substr(0, bytes)));
}

// Works in two stages: prompts sharing a name first get an excerpt chosen by how much of their
// line they share with others, and those still equal get a number. Names of replies are neither
// changed nor compared.
void disambiguatePrompts(std::vector<std::string>& names, const std::vector<Message>& firsts,
                         std::int64_t limit) {
  std::vector<std::size_t> prompts;
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    if (firsts[i].role == Role::user) prompts.push_back(i);
  }
  if (prompts.size() < 2) return;

  // Groups by the names as they stand at the call, so it has to be called again after each round
  // of renaming.
  const auto sharedSets = [&] {
    std::map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t at : prompts) byName[names[at]].push_back(at);
    std::vector<std::vector<std::size_t>> sets;
    for (auto& [name, members] : byName) {
      if (members.size() > 1) sets.push_back(std::move(members));
    }
    return sets;
  };

  for (const auto& members : sharedSets()) {
    std::vector<std::pair<std::size_t, std::string>> lines;
    for (std::size_t at : members) lines.emplace_back(at, promptLine(firsts[at]));
    // Once sorted, a line shares its longest prefix with a direct neighbour, so comparing
    // neighbours is enough. "fix a", "fix b", "run" give `withNext` 4, 0, 0 and thus `shared` 4,
    // 4, 0.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::int64_t> withNext(lines.size(), 0);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      withNext[i] = commonPrefix(lines[i].second, lines[i + 1].second);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // An empty line has nothing to excerpt; it keeps its name and is left to the numbering
      // below.
      if (lines[i].second.empty()) continue;
      const std::int64_t before = i > 0 ? withNext[i - 1] : 0;
      const std::int64_t shared = std::max(before, withNext[i]);
      names[lines[i].first] = promptTabExcerpt(lines[i].second, shared, limit);
    }
  }

  // Whatever still collides is numbered by its place among the prompt tabs.
  for (auto sets = sharedSets(); !sets.empty(); sets = sharedSets()) {
    // A new "Variant 2" may equal the name another prompt already had, so the sets are formed
    // again until none is left. It ends because a prompt's ordinal is fixed and differs from the
    // others'.
    for (const auto& members : sets) {
      for (std::size_t at : members) {
        const auto ordinal = std::find(prompts.begin(), prompts.end(), at) - prompts.begin() + 1;
        names[at] = "Variant " + std::to_string(ordinal);
      }
    }
  }
}

} // namespace

std::vector<Message> BranchTab::allRuns() const {
  std::vector<Message> all;
  for (const auto& segment : segments)
    all.insert(all.end(), segment.runs.begin(), segment.runs.end());
  return all;
}

std::vector<BranchTab> BranchTab::tabs(const std::vector<Message>& siblings,
                                       std::int64_t promptLimit,
                                       const std::map<std::string, std::string>& labels) {
  // A negative limit counts as 0.
  const std::int64_t limit = std::max<std::int64_t>(promptLimit, 0);
  std::vector<Tree::SiblingGroup> groups = Tree::siblingGroups(siblings);
  std::vector<std::string> names;
  std::vector<Message> firsts;
  names.reserve(groups.size());
  firsts.reserve(groups.size());
  for (const auto& group : groups) {
    const Message& first = group.first();
    firsts.push_back(first);
    const auto label = labels.find(first.model);
    // Only replies take a label; a prompt goes to `branchLabel` even if its `model` has one.
    if (first.role == Role::assistant && label != labels.end()) {
      names.push_back(label->second);
    } else {
      names.push_back(branchLabel(first, limit));
    }
  }
  disambiguatePrompts(names, firsts, limit);

  std::vector<BranchTab> tabs;
  tabs.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    BranchTab tab{.name = std::move(names[i]), .segments = {}};
    // Has to be read before the loop below moves the runs out of the group.
    const std::vector<std::string> segmentNamesOfTab = segmentNames(groups[i].runs);
    for (std::size_t s = 0; s < groups[i].runs.size(); ++s) {
      tab.segments.push_back(
          Segment{.name = segmentNamesOfTab[s], .runs = std::move(groups[i].runs[s])});
    }
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

} // namespace quorl
