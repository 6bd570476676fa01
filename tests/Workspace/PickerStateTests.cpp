/*
 * Checks how the picker's state notifies, picks the current match and records an origin, and how
 * search results are located and matched. The tests build small results with the two helpers
 * below, hand them to a picker through its setters, and read back what it derives from them. The
 * selected row, the match numbers and the results are set separately, so several cases put them
 * out of step on purpose. The last two tests need no picker.
 */
#include "Quorl/Workspace/PickerState.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorl {
namespace QUORL_FILE_SCOPE {

SearchHit hitIn(const std::string& chat, std::optional<std::string> message = std::nullopt) {
  return SearchHit{.chat = chat, .title = chat, .message = std::move(message)};
}

// A row of `chat` whose passages are its messages m0, m1, ...
SearchRow rowOf(const std::string& chat, int passages) {
  // With passages, the first hit names the same message as passage 0; with none, it names only the
  // chat and the passage list stays empty.
  SearchRow row{
      .first = hitIn(chat, passages ? std::optional<std::string>(chat + "-m0") : std::nullopt)};
  for (int i = 0; i < passages; ++i)
    row.passages.push_back(hitIn(chat, chat + "-m" + std::to_string(i)));
  return row;
}

// Counts the signals sent while `change` runs. The watch ends on return, so successive calls on
// one picker don't add up, and connecting must not itself send a signal or the zero counts below
// would fail.
template <class Value> int notifications(const Value& value, const std::function<void()>& change) {
  int count = 0;
  ScopedConnection watch = value.changed.connect([&](const auto&) { ++count; });
  change();
  return count;
}

TEST(PickerState, ComparableFieldsNotifyOnlyOnChangeAndTheOthersOnEveryAssignment) {
  // Each comparable field gets a value first, so that the assignments expected to stay silent
  // repeat what is already there.
  PickerState picker;
  picker.setQuery("tea");
  picker.setRow(2);
  picker.setLead({"m"});
  picker.setSearchSelections({"A"});
  picker.setMatchIndex({{"A", 1}});
  picker.setSelection(PickerSelection::ticking("tea"));
  picker.setListFocus(true);

  EXPECT_EQ(notifications(picker.query(), [&] { picker.setQuery("tea"); }), 0);
  EXPECT_EQ(notifications(picker.row(), [&] { picker.setRow(2); }), 0);
  EXPECT_EQ(notifications(picker.lead(), [&] { picker.setLead({"m"}); }), 0);
  EXPECT_EQ(notifications(picker.searchSelections(), [&] { picker.setSearchSelections({"A"}); }),
            0);
  EXPECT_EQ(notifications(picker.matchIndex(), [&] { picker.setMatchIndex({{"A", 1}}); }), 0);
  EXPECT_EQ(notifications(picker.selection(),
                          [&] { picker.setSelection(PickerSelection::ticking("tea")); }),
            0);
  EXPECT_EQ(notifications(picker.selection(),
                          [&] { picker.setSelection(PickerSelection::ticking("te")); }),
            1);
  EXPECT_EQ(notifications(picker.listFocus(), [&] { picker.setListFocus(true); }), 0);
  EXPECT_EQ(notifications(picker.query(), [&] { picker.setQuery("teas"); }), 1);

  // These four notify even when nothing was set before and the new value is empty.
  EXPECT_EQ(notifications(picker.search(), [&] { picker.setSearch({}); }), 1);
  EXPECT_EQ(notifications(picker.preview(), [&] { picker.setPreview(std::nullopt); }), 1);
  EXPECT_EQ(notifications(picker.origin(), [&] { picker.setOrigin(std::nullopt); }), 1);
  EXPECT_EQ(notifications(picker.tagDeletion(), [&] { picker.setTagDeletion(std::nullopt); }), 1);
}

TEST(PickerState, TheCurrentMatchOfARowStaysWithinItsPassages) {
  PickerState picker;
  picker.setSearch(SearchResults{.rows = {rowOf("A", 3), rowOf("B", 0)}});
  struct Case {
    int entry;
    std::size_t index;
  };
  // Row A has passages 0 to 2, so 7 is pulled down to 2, -4 is raised to 0, and 1 stays as it is.
  for (const Case& c : {Case{7, 2}, Case{-4, 0}, Case{1, 1}}) {
    picker.setMatchIndex({{"A", c.entry}});
    const auto [index, hit] = picker.preview(picker.search().get().rows[0]);
    EXPECT_EQ(index, c.index) << c.entry;
    EXPECT_EQ(hit.message, "A-m" + std::to_string(c.index)) << c.entry;
  }
  // Without passages, the row's own hit.
  const auto [index, hit] = picker.preview(picker.search().get().rows[1]);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(hit.chat, "B");
  EXPECT_FALSE(hit.message);
}

TEST(PickerState, NoRowIsSelectedOutsideTheRows) {
  PickerState picker;
  EXPECT_FALSE(picker.selectedSearchRow());
  picker.setSearch(SearchResults{.rows = {rowOf("A", 2), rowOf("B", 0)}});
  // Two rows make 0 and 1 the valid positions; 2 is the first one past the end.
  for (int row : {-1, 2, 9}) {
    picker.setRow(row);
    EXPECT_FALSE(picker.selectedSearchRow()) << row;
  }
  // The selected hit follows the match number: passage 1, not the row's first hit A-m0.
  picker.setMatchIndex({{"A", 1}});
  picker.setRow(0);
  EXPECT_EQ(picker.selectedSearchRow()->message, "A-m1");
}

TEST(PickerState, AnOriginTakenWhileASearchRunsKeepsOnlyTheMatchNumbers) {
  PickerState picker;
  picker.setQuery("tea");
  // The results carry the same query as the picker, which makes them the answer to the current
  // text.
  picker.setSearch(SearchResults{.query = "tea", .rows = {rowOf("A", 2), rowOf("B", 0)}});
  picker.setRow(1);
  picker.setSearchSelections({"A"});
  picker.setMatchIndex({{"A", 1}});

  const PickerState::Origin answered = picker.origin(Drawer{.kind = Drawer::Kind::trash});
  EXPECT_EQ(answered.kind.kind, Drawer::Kind::trash);
  EXPECT_EQ(answered.text, "tea");
  EXPECT_EQ(answered.hit()->chat, "B");
  EXPECT_EQ(answered.selected, std::set<std::string>{"A"});
  // Ticked chats win over the highlight.
  EXPECT_EQ(answered.chatIDs(), std::set<std::string>{"A"});

  // The text is now "teas" while the results still answer "tea", so the highlight and the ticks
  // are left out of the origin.
  picker.setQuery("teas");
  const PickerState::Origin running = picker.origin(Drawer{.kind = Drawer::Kind::chats});
  EXPECT_FALSE(running.hit());
  EXPECT_TRUE(running.selected.empty());
  EXPECT_EQ(running.matches, (std::map<std::string, int>{{"A", 1}}));
  EXPECT_TRUE(running.chatIDs().empty());

  // With nothing ticked, the highlighted hit supplies the chat.
  PickerState::Origin highlighted(Drawer{}, "", hitIn("C"));
  EXPECT_EQ(highlighted.chatIDs(), std::set<std::string>{"C"});
}

TEST(SearchResults, APositionIsFoundByChatAndMessage) {
  const SearchResults results{.rows = {rowOf("A", 0), rowOf("B", 3), rowOf("C", 0)}};
  // The pair is the row, then the passage within it: B is row 1 and B-m2 its passage 2.
  EXPECT_EQ(results.position(hitIn("B", "B-m2")),
            std::pair(std::size_t{1}, std::optional<std::size_t>(2)));
  EXPECT_EQ(results.position(hitIn("A")), std::pair(std::size_t{0}, std::optional<std::size_t>()));
  // A message that its row doesn't list gives no position at all, rather than the row alone.
  EXPECT_FALSE(results.position(hitIn("B", "B-m9")));
  EXPECT_FALSE(results.position(hitIn("A", "A-m0")));
  EXPECT_EQ(SearchResults::elsewhereNote(1), "1 match elsewhere in this chat");
  EXPECT_EQ(SearchResults::elsewhereNote(3), "3 matches elsewhere in this chat");
}

TEST(SearchResults, ASubsequenceMatchesLettersInOrderWithAnythingBetween) {
  struct Case {
    const char* query;
    const char* text;
    bool matches;
  };
  // Blank queries match anything, and the space in "GPT 4" needs no counterpart in "gpt-4o". Case
  // is ignored, while order counts: "ba" has no b after its a.
  for (const Case& c :
       {Case{"", "anything", true}, Case{"   ", "anything", true}, Case{"ab", "a-b", true},
        Case{"ab", "ba", false}, Case{"GPT 4", "gpt-4o", true}, Case{"éa", "Écla", true},
        Case{"abc", "ab", false}}) {
    EXPECT_EQ(subsequenceMatch(c.query, c.text), c.matches) << c.query << " in " << c.text;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
