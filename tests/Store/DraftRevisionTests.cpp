/*
 * Checks how drafts are kept as revisions with a clock per lane, from the plain values up to the
 * rows of an in-memory library. The value tests cover clock comparison, the JSON form and what a
 * draft's content leaves out. The fixture tests store received heads through `merge`, or local
 * ones through `saveDraft`, then read back the heads, this device's choice and the local draft
 * row, which must agree. `merge` and `materialize` run inside a transaction here and `merge` is
 * handed the slot's present heads, whereas saving and choosing are also called on their own. The
 * last test follows a save into the upload schedule and through a rollback.
 */
#include "QuorlCore/Store/Library.hpp"

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using Vector = std::map<std::string, std::int64_t>;

// The highest counter a clock may hold. One of the refused cases computes `ceiling + 1`, so this
// has to stay below the 64-bit maximum or that sum would overflow.
constexpr std::int64_t ceiling = DraftRevision::largestCounter;

// Builds a revision by hand, without any store. The clock must not be empty, because the lane
// falls back to its first key: with author "P", the clock {a:2, c:1} gives lane "a". No text means
// no content, which is how an emptied slot is recorded.
DraftRevision revisionOf(std::string id, Vector clock, std::optional<std::string> text,
                         std::string author = "P", std::string slot = "composer",
                         std::string chat = "C") {
  DraftRevision r{.id = std::move(id),
                  .chat = std::move(chat),
                  .slot = std::move(slot),
                  .author = std::move(author),
                  .clock = std::move(clock)};
  // The parameters have been moved from by now, so author and clock are read from the members. The
  // lane has to be a key of the clock, or validation would refuse the revision on merging.
  r.lane = r.clock.count(r.author) ? r.author : r.clock.begin()->first;
  if (text) r.content = DraftContent(Draft{.text = *text}, DraftTarget::root());
  return r;
}

// Gives each test a fresh library that already holds chat "C", the default chat of `revisionOf`.
class DraftRevisions : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  // Declared after `library` because members are initialised in declaration order and this one
  // reads from it.
  const std::string me = library->replicaID();

  // The chat needs a row: a save that finds no aim elsewhere reads it from the chat's saved
  // position and fails when the chat is missing.
  DraftRevisions() { addChat("C"); }

  void addChat(const std::string& id) {
    ChatStore(*library).save(Chat{.id = id}, false, TitleSource::manual);
  }
  // Stores heads as received ones, and makes `chosen` this device's choice.
  void seed(const std::vector<DraftRevision>& heads,
            const std::optional<std::string>& chosen = {}) {
    library->transaction([&] {
      for (const DraftRevision& head : heads) {
        // The heads are read again for each merge, so a revision later in the list is compared
        // with those stored just before it, not with a list taken at the start. The last argument
        // leaves the row clean, as for something received.
        DraftStore(*library).merge(head, DraftStore(*library).draftRevisions(head.chat, head.slot),
                                   false);
        // With `chosen` empty the comparison is false for every head, so a seed without a choice
        // leaves an earlier choice row as it was.
        if (head.id == chosen) DraftStore(*library).selectRevision(head);
      }
    });
  }
  std::vector<Vector> clocks(const std::string& slot = "composer") {
    std::vector<Vector> result;
    for (const DraftRevision& head : DraftStore(*library).draftRevisions("C", slot))
      result.push_back(head.clock);
    // Heads come back ordered by id, and ids of saved revisions are random. Sorting by clock makes
    // the expected lists stable: {a:2, c:1} comes before {b:1} because maps compare key by key.
    std::sort(result.begin(), result.end());
    return result;
  }
  std::int64_t rows(const std::string& table) {
    return std::stoll(*library->query("SELECT count(*) FROM " + table)[0][0]);
  }
  // Passes the root as the aim, so tests that use this helper don't depend on the position saved
  // for the chat.
  void save(const std::string& text, const std::string& slot = "composer") {
    DraftStore(*library).saveDraft(Draft{.text = text}, "C", slot, DraftTarget::root());
  }
};

// One clock covers another when it has at least the same counter for each lane of the other. {a:2,
// b:1} covers {a:1} since 2 >= 1, while {a:1} and {b:1} each lack the other's lane and are
// concurrent. Equal clocks cover each other, so covering alone doesn't tell which of two revisions
// is newer.
TEST(DraftRevisionValues, CoveringComparesEveryLaneOfTheOtherClock) {
  struct Case {
    Vector a, b;
    bool aCoversB, bCoversA;
  };
  const Case cases[] = {
      {{{"a", 2}, {"b", 1}}, {{"a", 1}}, true, false},
      {{{"a", 1}}, {{"a", 1}, {"b", 1}}, false, true},
      {{{"a", 1}}, {{"b", 1}}, false, false},
      {{{"a", 3}, {"b", 1}}, {{"a", 3}, {"b", 1}}, true, true},
  };
  for (const Case& c : cases) {
    // Ids and texts differ on purpose: the fourth case still covers both ways, which shows that
    // only the clocks count.
    DraftRevision a = revisionOf("A", c.a, "x"), b = revisionOf("B", c.b, "y");
    EXPECT_EQ(a.covers(b), c.aCoversB);
    EXPECT_EQ(b.covers(a), c.bCoversA);
    EXPECT_TRUE(a.covers(a));
  }
}

TEST(DraftRevisionValues, JSONKeepsTheWireKeysAndRequiresAllButContent) {
  DraftRevision r = revisionOf("I", {{"P", 2}, {"Q", 1}}, "hi");
  // Set explicitly so that the JSON carries an empty list; the check on `absent` further down
  // relies on this being different from no list.
  r.content->images = std::vector<std::string>{};
  // Compares the whole string, so key order counts as well as the names. The recipe's part comes
  // from its own encoder, which keeps this test independent of the recipe's fields.
  EXPECT_EQ(encodeJSON(r),
            R"({"version":1,"id":"I","chat":"C","slot":"composer","author":"P","lane":"P",)"
            R"("clock":{"P":2,"Q":1},"content":{"text":"hi","images":[],"recipe":)" +
                encodeJSON(Recipe{}) + R"(,"aim":"root"}})");
  EXPECT_EQ(decodeJSON<DraftRevision>(encodeJSON(r)), r);
  // An empty list is not an absent one.
  DraftRevision absent = r;
  absent.content->images.reset();
  EXPECT_NE(absent, r);

  DraftRevision emptied = revisionOf("I", {{"P", 3}}, std::nullopt);
  // Missing content leaves the key out altogether instead of writing null. A plain text search is
  // enough because no other key or value of this revision contains the word.
  EXPECT_EQ(encodeJSON(emptied).find("content"), std::string::npos);
  EXPECT_EQ(decodeJSON<DraftRevision>(encodeJSON(emptied)), emptied);
  // Each round starts from a complete value and drops one key, so a key that became optional shows
  // up under its own name. The revision without content is used here to show that `content` isn't
  // the cause of a failure.
  for (const char* key : {"version", "id", "chat", "slot", "author", "lane", "clock"}) {
    JSONValue value = toJSONValue(emptied);
    value.object()->erase(key);
    EXPECT_THROW(decodeJSON<DraftRevision>(encodeJSON(value)), JSONError) << key;
  }
  // `images` isn't among these keys, being an optional part of the content.
  for (const char* key : {"text", "recipe", "aim"}) {
    JSONValue value = toJSONValue(r);
    value.object()->find("content")->object()->erase(key);
    EXPECT_THROW(decodeJSON<DraftRevision>(encodeJSON(value)), JSONError) << key;
  }
}

TEST(DraftRevisionValues, ContentCarriesNeitherCaretNorHistory) {
  // Sets local editing state next to the shared parts. Converting to content and back has to
  // return text, images and recipe with its selection flag, and drop caret, selection length, undo
  // steps and edit mode. That is why moving the caret alone makes no new revision.
  Draft draft{.text = "t",
              .images = std::vector<std::string>{"p"},
              .caret = 1,
              .selectionLength = 0,
              .past = std::vector<DraftHistory::Step>{{0, "", "t"}},
              .editMode = Mode::insert,
              .recipeSelected = true,
              .recipe = Recipe{.models = {"m/a"}}};
  DraftContent content(draft, DraftTarget::edit("M"));
  EXPECT_EQ(content.aim, "edit:M");
  EXPECT_EQ(content.draft(), (Draft{.text = "t",
                                    .images = std::vector<std::string>{"p"},
                                    .recipeSelected = true,
                                    .recipe = Recipe{.models = {"m/a"}}}));
}

// Starts each case from a valid revision and changes it in one respect. A refusal has to come
// before any write, so the error and the row count are checked together.
TEST_F(DraftRevisions, ValidationRefusesMalformedRevisionsAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(DraftRevision&)> change;
    bool accepted;
  };
  // Counters run from 1 to `ceiling` in each clock entry, not just the lane's: -1 is placed on "Q"
  // while the lane stays "P". The accepted cases share one library, so they must not meet in a
  // slot. "largest counter" takes the composer, and the others, all with clock {P:1}, use a slot
  // of their own.
  const Case cases[] = {
      {"counter 0", [](DraftRevision& r) { r.clock["P"] = 0; }, false},
      {"negative counter", [](DraftRevision& r) { r.clock["Q"] = -1; }, false},
      {"64-bit maximum", [](DraftRevision& r) { r.clock["P"] = ceiling + 1; }, false},
      {"no entry for the lane", [](DraftRevision& r) { r.lane = "Q"; }, false},
      {"empty clock", [](DraftRevision& r) { r.clock.clear(); }, false},
      {"version 2", [](DraftRevision& r) { r.version = 2; }, false},
      {"empty author", [](DraftRevision& r) { r.author.clear(); }, false},
      {"empty id", [](DraftRevision& r) { r.id.clear(); }, false},
      {"empty chat", [](DraftRevision& r) { r.chat.clear(); }, false},
      {"slot Composer", [](DraftRevision& r) { r.slot = "Composer"; }, false},
      {"empty aim", [](DraftRevision& r) { r.content->aim = ""; }, false},
      {"aim Root", [](DraftRevision& r) { r.content->aim = "Root"; }, false},
      {"largest counter", [](DraftRevision& r) { r.clock["P"] = ceiling; }, true},
      {"scoped slot", [](DraftRevision& r) { r.slot = "reply:view/s/composer"; }, true},
      {"scoped edit slot", [](DraftRevision& r) { r.slot = "reply:view/s/edit:M"; }, true},
      {"edit slot", [](DraftRevision& r) { r.slot = "edit:M"; }, true},
      {"no content",
       [](DraftRevision& r) {
         r.content.reset();
         // Moved away from the composer, where the head {P:ceiling} would already cover {P:1}, and
         // from "edit:M", where an equal clock with different content would be refused as a
         // conflict.
         r.slot = "edit:N";
       },
       true},
  };
  int id = 0;
  for (const Case& c : cases) {
    DraftRevision r = revisionOf("V" + std::to_string(++id), {{"P", 1}}, "x");
    c.change(r);
    // Counts rows of all slots and is taken anew per case, since accepted revisions from earlier
    // cases stay in the library.
    const std::int64_t before = rows("draft_head");
    std::string error = messageOf([&] {
      library->transaction([&] {
        // Uses `r.slot` as changed by the case, so the heads passed in belong to the slot the
        // revision names.
        DraftStore(*library).merge(r, DraftStore(*library).draftRevisions("C", r.slot), false);
      });
    });
    EXPECT_EQ(error, c.accepted ? "(no error)" : "Unsupported or invalid draft revision") << c.name;
    EXPECT_EQ(rows("draft_head"), before + (c.accepted ? 1 : 0)) << c.name;
  }
}

// Walks through the outcomes of a merge: an already known or outdated revision returns false, an
// equal clock with a different draft throws, and a newer one returns true and takes the place of
// the heads it covers. What remains is a set in which no head covers another.
TEST_F(DraftRevisions, MergingKeepsOnlyConcurrentHeads) {
  const DraftRevision a1 = revisionOf("A1", {{"a", 1}}, "one");
  const DraftRevision b1 = revisionOf("B1", {{"b", 1}}, "other");
  seed({a1, b1});
  auto merge = [&](const DraftRevision& r) {
    return library->transaction([&] {
      return DraftStore(*library).merge(r, DraftStore(*library).draftRevisions("C", "composer"),
                                        false);
    });
  };

  // Known, or covered by a head with a later clock: nothing written.
  EXPECT_FALSE(merge(a1));
  // {a:2, c:1} covers A1's {a:1}, so A1 goes and B1 stays. The next line then offers {a:2}, which
  // this head covers in turn.
  seed({revisionOf("A2x", {{"a", 2}, {"c", 1}}, "later")});
  EXPECT_FALSE(merge(revisionOf("A2", {{"a", 2}}, "two")));
  EXPECT_EQ(clocks(), (std::vector<Vector>{{{"a", 2}, {"c", 1}}, {{"b", 1}}}));

  // One clock, two drafts: refused, nothing written.
  EXPECT_EQ(messageOf([&] {
              // The clock {b:1} equals B1's, so each covers the other and a check for covering
              // alone would drop "changed" without a word. The differing id and text have to be
              // caught as a conflict.
              merge(revisionOf("Z", {{"b", 1}}, "changed"));
            }),
            "Conflicting draft revision identity");
  EXPECT_EQ(DraftStore(*library).draftRevisions("C", "composer").size(), 2u);

  // A revision covering both heads replaces them.
  EXPECT_TRUE(merge(revisionOf("AB", {{"a", 2}, {"b", 1}, {"c", 1}}, "joined")));
  EXPECT_EQ(clocks(), (std::vector<Vector>{{{"a", 2}, {"b", 1}, {"c", 1}}}));
}

TEST_F(DraftRevisions, MergingReplacesOnlyTheHeadsItCovers) {
  // {a:2} covers {a:1} but has no entry for lane "b", so B1 survives beside it.
  seed({revisionOf("A1", {{"a", 1}}, "one"), revisionOf("B1", {{"b", 1}}, "other")});
  library->transaction([&] {
    EXPECT_TRUE(DraftStore(*library).merge(revisionOf("A2", {{"a", 2}}, "two"),
                                           DraftStore(*library).draftRevisions("C", "composer"),
                                           false));
  });
  EXPECT_EQ(clocks(), (std::vector<Vector>{{{"a", 2}}, {{"b", 1}}}));
  // One flag per row: two heads, both clean because `merge` was called with false. Rows that count
  // as this device's own changes carry 1 instead.
  EXPECT_EQ(*library->query("SELECT group_concat(dirty) FROM draft_head")[0][0], "0,0");
  // The heads come back ordered by id.
  std::vector<DraftRevision> heads = DraftStore(*library).draftRevisions("C", "composer");
  EXPECT_EQ(heads[0].id, "A2");
  EXPECT_EQ(heads[1].id, "B1");
}

// Follows one slot through four saves. The counter on this device's lane goes 1, then stays for
// unchanged content, then 2, then 3 for the emptied slot. Each new clock covers the one before, so
// there is one head throughout.
TEST_F(DraftRevisions, SavingRecordsOneRevisionPerChangeOnThisDevicesLane) {
  save("hello");
  std::vector<DraftRevision> heads = DraftStore(*library).draftRevisions("C", "composer");
  ASSERT_EQ(heads.size(), 1u);
  const DraftRevision first = heads[0];
  EXPECT_EQ(first.clock, (Vector{{me, 1}}));
  EXPECT_EQ(first.lane, me);
  EXPECT_EQ(first.author, me);
  EXPECT_TRUE(isUUID(first.id));
  // SQLite's `upper` leaves the id unchanged, so it is written in capitals.
  EXPECT_EQ(first.id, *library->query("SELECT upper(?)", {first.id})[0][0]);
  EXPECT_EQ(first.content, DraftContent(Draft{.text = "hello"}, DraftTarget::root()));
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), first.id);
  EXPECT_EQ(DraftStore(*library).selectedDraftRevision("C", "composer"), first);
  // Marked 1 because the revision was made here and still has to be uploaded.
  EXPECT_EQ(*library->query("SELECT dirty FROM draft_head")[0][0], "1");

  // The same content again records nothing, whatever the caret or history do.
  DraftStore(*library).saveDraft(Draft{.text = "hello", .caret = 3}, "C", "composer",
                                 DraftTarget::root());
  EXPECT_EQ(DraftStore(*library).draftRevisions("C", "composer"),
            std::vector<DraftRevision>{first});
  // The local row is written even when no revision is: it keeps the caret, which the content
  // doesn't carry.
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer")->caret, 3);

  save("hello there");
  heads = DraftStore(*library).draftRevisions("C", "composer");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].clock, (Vector{{me, 2}}));
  EXPECT_NE(heads[0].id, first.id);

  // Emptying the slot records a revision without content, which replaces the head.
  DraftStore(*library).saveDraft(std::nullopt, "C", "composer", std::nullopt);
  heads = DraftStore(*library).draftRevisions("C", "composer");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].clock, (Vector{{me, 3}}));
  EXPECT_FALSE(heads[0].content);
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer"), std::nullopt);
}

// A list of models without `recipeSelected` isn't worth a revision while the slot has no head, so
// neither a head nor a choice appears. The local row is stored regardless, which keeps the setting
// on this device.
TEST_F(DraftRevisions, ADraftWithoutWorkInAnEmptySlotRecordsNothing) {
  DraftStore(*library).saveDraft(Draft{.recipe = Recipe{.models = {"m/a"}}}, "C", "composer",
                                 std::nullopt);
  EXPECT_EQ(rows("draft_head"), 0);
  EXPECT_EQ(rows("local_draft_choice"), 0);
  // The row keeps the recipe all the same.
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer")->recipe.models,
            (std::vector<std::string>{"m/a"}));
  // A chosen recipe is work.
  DraftStore(*library).saveDraft(Draft{.recipeSelected = true}, "C", "composer", std::nullopt);
  EXPECT_EQ(rows("draft_head"), 1);
}

// Saves in an order that lets each source win once. The saved position stays at "reply:M"
// throughout, so the third save shows the base revision going before it, and the last one shows
// the same for a slot that names its own target.
TEST_F(DraftRevisions, TheAimComesFromTheCallerTheBaseTheSlotOrTheSavedEditor) {
  ChatStore(*library).savePosition(
      ChatEditor{.chat = Chat{.id = "C"}, .target = DraftTarget::reply("M")});
  // Expects the slot to have a chosen revision with content; both are dereferenced without a
  // check.
  auto aim = [&](const std::string& slot) {
    return DraftStore(*library).selectedDraftRevision("C", slot)->content->aim;
  };
  DraftStore(*library).saveDraft(Draft{.text = "a"}, "C", "composer", std::nullopt);
  EXPECT_EQ(aim("composer"), "reply:M"); // the saved editor
  DraftStore(*library).saveDraft(Draft{.text = "b"}, "C", "composer", DraftTarget::edit("E"));
  EXPECT_EQ(aim("composer"), "edit:E"); // the caller
  DraftStore(*library).saveDraft(Draft{.text = "c"}, "C", "composer", std::nullopt);
  EXPECT_EQ(aim("composer"), "edit:E"); // the base
  DraftStore(*library).saveDraft(Draft{.text = "d"}, "C", "edit:P", std::nullopt);
  EXPECT_EQ(aim("edit:P"), "edit:P"); // the slot

  // With nothing to settle the aim on, a chat without a row fails even without a draft.
  EXPECT_EQ(messageOf([&] {
              // The composer of "gone" has no base, the slot names no target and no caller's aim
              // is given, which leaves the missing chat row as the last source.
              DraftStore(*library).saveDraft(std::nullopt, "gone", "composer", std::nullopt);
            }),
            "That chat is no longer in the library");
}

// The base is the chosen head, here {P:3}. The save keeps its entry and adds this device's lane at
// 1, so {P:3, me:1} covers and replaces P3. Without the P entry the two would stand side by side
// as concurrent.
TEST_F(DraftRevisions, ASaveOnAnotherDevicesHeadContinuesItsClock) {
  seed({revisionOf("P3", {{"P", 3}}, "theirs")}, "P3");
  save("mine now");
  std::vector<DraftRevision> heads = DraftStore(*library).draftRevisions("C", "composer");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].clock, (Vector{{"P", 3}, {me, 1}}));
  EXPECT_EQ(heads[0].lane, me);
}

// The base {P:1} lacks this device's lane, yet R2 has already used `me` up to 2. Continuing with
// me:1 would reuse a taken counter, and me:3 would cover R2 and delete a draft that was never
// looked at. A new lane with a random name avoids both: {P:1, new:1} is concurrent with R2.
TEST_F(DraftRevisions, ASaveBesideThisDevicesOwnLaterHeadOpensAFreshLane) {
  seed({revisionOf("R2", {{me, 2}}, "mine", me), revisionOf("P1", {{"P", 1}}, "theirs")}, "P1");
  save("from theirs");
  std::vector<DraftRevision> heads = DraftStore(*library).draftRevisions("C", "composer");
  ASSERT_EQ(heads.size(), 2u);
  // The new revision's id is random, so its place in the id order isn't known; it is found as the
  // head that isn't R2.
  const DraftRevision& made = heads[0].id == "R2" ? heads[1] : heads[0];
  EXPECT_TRUE(isUUID(made.lane));
  EXPECT_NE(made.lane, me);
  EXPECT_EQ(made.clock, (Vector{{"P", 1}, {made.lane, 1}}));
  EXPECT_EQ(clocks().size(), 2u);
  EXPECT_TRUE(std::ranges::any_of(heads, [](const DraftRevision& h) { return h.id == "R2"; }));

  // The fresh lane is this device's own from then on.
  save("from theirs, again");
  // The base now holds the new lane, so that lane counts on to 2 instead of a third one being
  // opened.
  EXPECT_EQ(DraftStore(*library).selectedDraftRevision("C", "composer")->clock,
            (Vector{{"P", 1}, {made.lane, 2}}));
}

// A counter at the ceiling can't go up, as the next value would be refused. The save keeps both
// full entries and adds a new lane at 1, so the clock still covers TOP and replaces it. From then
// on the new lane counts.
TEST_F(DraftRevisions, ALaneAtItsCeilingGivesWayToAFreshLaneSoSavesKeepWorking) {
  seed({revisionOf("TOP", {{me, ceiling}, {"P", ceiling}}, "full", me)}, "TOP");
  save("one more");
  DraftRevision next = *DraftStore(*library).selectedDraftRevision("C", "composer");
  EXPECT_NE(next.lane, me);
  EXPECT_TRUE(isUUID(next.lane));
  EXPECT_EQ(next.clock, (Vector{{me, ceiling}, {"P", ceiling}, {next.lane, 1}}));
  EXPECT_EQ(DraftStore(*library).draftRevisions("C", "composer"), std::vector<DraftRevision>{next});
  save("and another");
  EXPECT_EQ(DraftStore(*library).selectedDraftRevision("C", "composer")->clock[next.lane], 2);
}

TEST_F(DraftRevisions, ChoosingAHeadShowsItsContentWithoutLocalState) {
  seed({revisionOf("A", {{"a", 1}}, "first"), revisionOf("B", {{"b", 1}}, "second")}, "A");
  LocalDrafts(*library).storeLocalDraft(
      Draft{.text = "first", .caret = 2, .editMode = Mode::insert}, "C", "composer");
  // An id that isn't among the slot's heads is refused, and the two checks below show that the
  // choice and the local row with its caret are left as they were.
  EXPECT_EQ(messageOf([&] { DraftStore(*library).chooseDraftRevision("gone", "C", "composer"); }),
            "That draft was superseded");
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), "A");
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer")->caret, 2);

  DraftStore(*library).chooseDraftRevision("B", "C", "composer");
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), "B");
  // The row is rebuilt from the chosen content, so the caret and edit mode that belonged to
  // "first" don't carry over to "second".
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer"), Draft{.text = "second"});
}

// The second seed makes no choice, so the choice row still names "A" after A2 has replaced it.
// Reading a choice looks the id up among the present heads, and a leftover id therefore reads as
// none.
TEST_F(DraftRevisions, AChoiceWhoseHeadWasReplacedCountsAsNone) {
  seed({revisionOf("A", {{"a", 1}}, "first")}, "A");
  seed({revisionOf("A2", {{"a", 2}}, "second")});
  EXPECT_EQ(rows("local_draft_choice"), 1);
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), std::nullopt);
  EXPECT_EQ(DraftStore(*library).selectedDraftRevision("C", "composer"), std::nullopt);
}

// Putting a revision on show writes the local draft row and, if needed, the chat row. Without
// content there is nothing to show: an unknown chat isn't created, and an existing draft row of
// that slot is removed.
TEST_F(DraftRevisions, ShowingARevisionOfAnUnknownChatCreatesItOnlyWithContent) {
  library->transaction([&] {
    DraftStore(*library).materialize(revisionOf("N", {{"P", 1}}, "hello", "P", "composer", "new"));
    DraftStore(*library).materialize(
        revisionOf("E", {{"P", 1}}, std::nullopt, "P", "composer", "empty"));
  });
  EXPECT_EQ(ChatStore(*library).chat("new"), (Chat{.id = "new"}));
  EXPECT_EQ(LocalDrafts(*library).draft("new", "composer"), Draft{.text = "hello"});
  EXPECT_EQ(ChatStore(*library).chat("empty"), std::nullopt);

  LocalDrafts(*library).storeLocalDraft(Draft{.text = "local"}, "C", "edit:M");
  library->transaction([&] {
    DraftStore(*library).materialize(revisionOf("X", {{"P", 1}}, std::nullopt, "P", "edit:M"));
  });
  EXPECT_EQ(LocalDrafts(*library).draft("C", "edit:M"), std::nullopt);

  // The purge mark outlives the chat, so a revision that arrives late is refused instead of
  // bringing a deleted chat back.
  library->transaction([&] { FieldStore(*library).record(SharedValue::Purge{}, "purged"); });
  EXPECT_EQ(messageOf([&] {
              library->transaction([&] {
                DraftStore(*library).materialize(
                    revisionOf("Y", {{"P", 1}}, "x", "P", "composer", "purged"));
              });
            }),
            "This chat was permanently deleted");
}

// The last argument is the id of the revision the edit started from, and it has to equal the
// slot's current choice, with none matching none. This keeps an editor that holds an old draft
// from overwriting a newer one.
TEST_F(DraftRevisions, AnEditSavesOnlyOnTheRevisionItWasMadeOn) {
  // No base and no choice: saved.
  DraftStore(*library).saveEditedDraft(Draft{.text = "a"}, "C", "composer", std::nullopt,
                                       std::nullopt);
  const std::string chosen = *DraftStore(*library).selectedDraftID("C", "composer");
  // No base while the slot has a choice: refused, nothing written.
  EXPECT_EQ(messageOf([&] {
              DraftStore(*library).saveEditedDraft(Draft{.text = "b"}, "C", "composer",
                                                   std::nullopt, std::nullopt);
            }),
            "The draft changed before this edit could be saved");
  EXPECT_EQ(messageOf([&] {
              DraftStore(*library).saveEditedDraft(Draft{.text = "b"}, "C", "composer",
                                                   std::nullopt, std::string("other"));
            }),
            "The draft changed before this edit could be saved");
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer")->text, "a");
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), chosen);
  // The chosen id: saved.
  DraftStore(*library).saveEditedDraft(Draft{.text = "b"}, "C", "composer", std::nullopt, chosen);
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer")->text, "b");
  // Saving makes a new revision and chooses it, so the old id can't be used for a second edit; the
  // caller has to read the new one first.
  EXPECT_NE(DraftStore(*library).selectedDraftID("C", "composer"), chosen);
}

// An empty draft in a scoped slot removes its row, whereas the composer keeps an empty one. The
// row "old" is stored first so that the removal can be seen.
TEST_F(DraftRevisions, AnEmptyScopedDraftLosesItsRowWhileTheComposerKeepsIt) {
  const std::string scoped = "reply:view/s/composer";
  LocalDrafts(*library).storeLocalDraft(Draft{.text = "old"}, "C", scoped);
  DraftStore(*library).saveDraft(Draft{}, "C", scoped, std::nullopt);
  EXPECT_EQ(LocalDrafts(*library).draft("C", scoped), std::nullopt);
  DraftStore(*library).saveDraft(Draft{}, "C", "composer", std::nullopt);
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer"), Draft{});
  // Undo history keeps a scoped row.
  Draft withHistory{.future = std::vector<DraftHistory::Step>{{0, "x", ""}}};
  DraftStore(*library).saveDraft(withHistory, "C", scoped, std::nullopt);
  EXPECT_EQ(LocalDrafts(*library).draft("C", scoped), withHistory);
}

// Ties a save to the upload side: a committed save puts the chosen revision under its chat and
// slot, and observers are told once. A manual clock is set before the first save, so the schedule
// doesn't depend on real time.
TEST_F(DraftRevisions, ASaveHandsItsSlotToTheUploadScheduleAndRollsBackWhole) {
  auto clock = std::make_shared<ManualClock>();
  library->setUploadClock(clock);
  int notices = 0;
  library->observeUploads([&] { ++notices; });
  save("up");
  const std::string id = *DraftStore(*library).selectedDraftID("C", "composer");
  UploadSchedule schedule = library->uploadSchedule();
  ASSERT_EQ(schedule.drafts.size(), 1u);
  EXPECT_EQ(schedule.drafts.begin()->first, (UploadChanges::Slot{"C", "composer"}));
  EXPECT_EQ(schedule.drafts.begin()->second.id, id);
  EXPECT_EQ(notices, 1);

  // A failure later in the transaction takes the revision and the row with it.
  EXPECT_THROW(library->transaction([&] {
    // `save` succeeds here, but inside the outer transaction. The later error undoes its head,
    // choice and draft row, and the count of notices stays at 1.
    save("lost");
    throw AppError("stop");
  }),
               AppError);
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), id);
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer")->text, "up");
  EXPECT_EQ(rows("draft_head"), 1);
  EXPECT_EQ(notices, 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
