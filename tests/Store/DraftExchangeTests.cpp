/*
 * Tests how draft revisions travel between libraries: what a receiver makes of a batch, what a
 * sender still has to upload, and where two devices end up after editing apart. A revision carries
 * a clock that maps lanes to counters; it covers another whose counters it has reached, and
 * revisions that do not cover each other stay side by side as heads of their slot. Most tests feed
 * hand-made peer revisions to one library and read back heads, shown draft and checkpoint. The
 * last one runs two libraries through upload, which delivers a batch before confirming it.
 */
#include "QuorlCore/Fields/TurnStore.hpp"
#include "QuorlCore/Fields/TurnVersions.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftExchange.hpp"
#include "QuorlCore/Store/DraftRecovery.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using testing::TemporaryFolder;

// The lane is the clock's first key, so the clock must not be empty. Braced members are
// initialised in order, which lets lane read the map before it is moved into clock.
DraftRevision peerRevision(std::string id, std::map<std::string, std::int64_t> clock,
                           std::optional<std::string> text, std::string chat = "C") {
  DraftRevision r{.id = std::move(id),
                  .chat = std::move(chat),
                  .slot = "composer",
                  .author = "peer",
                  .lane = clock.begin()->first,
                  .clock = std::move(clock)};
  // Without text the revision has no content but is still a head, standing for an emptied slot.
  if (text) r.content = DraftContent(Draft{.text = *text}, DraftTarget::root());
  return r;
}

class ReceivingDrafts : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  ReceivingDrafts() { ChatStore(*library).save(Chat{.id = "C"}, false, TitleSource::manual); }

  void receive(const std::vector<DraftRevision>& batch, const std::string& token = "t") {
    DraftExchange(*library).receiveDraftRevisions(batch, "cloudkit", token);
  }
  std::optional<std::string> checkpoint() {
    SQLRows rows = library->query("SELECT token FROM sync_checkpoint WHERE peer='cloudkit'");
    if (rows.empty()) return std::nullopt;
    return rows[0][0];
  }
  std::vector<std::string> heads(const std::string& chat = "C") {
    std::vector<std::string> ids;
    for (const DraftRevision& r : DraftStore(*library).draftRevisions(chat, "composer"))
      ids.push_back(r.id);
    return ids;
  }
  // Reads the local draft, which is separate from the heads: a head can exist without being shown.
  // An empty optional means no draft, not empty text.
  std::optional<std::string> shownText(const std::string& chat = "C") {
    std::optional<Draft> draft = LocalDrafts(*library).draft(chat, "composer");
    if (!draft) return std::nullopt;
    return draft->text;
  }
};

TEST_F(ReceivingDrafts, AKnownOrCoveredRevisionOnlyMovesTheCheckpoint) {
  const DraftRevision a2 = peerRevision("A2", {{"a", 2}}, "two");
  receive({a2}, "1");
  // A2 is stored already, and A1 stands at 1 in lane a where A2 stands at 2, so neither adds a
  // head. The token still moves.
  receive({a2, peerRevision("A1", {{"a", 1}}, "one")}, "2");
  EXPECT_EQ(heads(), std::vector<std::string>{"A2"});
  EXPECT_EQ(shownText(), "two");
  EXPECT_EQ(checkpoint(), "2");
  receive({}, "3");
  EXPECT_EQ(checkpoint(), "3");
}

TEST_F(ReceivingDrafts, ARevisionCoveringTheShownHeadIsShownInItsPlace) {
  DraftStore(*library).saveDraft(Draft{.text = "mine"}, "C", "composer", DraftTarget::root());
  DraftRevision mine = *DraftStore(*library).selectedDraftRevision("C", "composer");
  // Starting from the local clock and adding lane peer at 1 gives a revision that contains the
  // local one plus one step, so it is a successor and not a rival.
  DraftRevision next = peerRevision("N", mine.clock, "mine, continued");
  next.clock["peer"] = 1;
  next.lane = "peer";
  receive({next});
  EXPECT_EQ(heads(), std::vector<std::string>{"N"});
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), "N");
  EXPECT_EQ(shownText(), "mine, continued");
  EXPECT_EQ(*library->query("SELECT dirty FROM draft_head")[0][0], "0");
}

TEST_F(ReceivingDrafts, AConcurrentRevisionWaitsBesideTheShownDraft) {
  DraftStore(*library).saveDraft(Draft{.text = "mine", .caret = 4}, "C", "composer",
                                 DraftTarget::root());
  const std::string mine = *DraftStore(*library).selectedDraftID("C", "composer");
  // Neither clock contains the other's lane, so neither revision covers the other and both remain
  // as heads.
  receive({peerRevision("T", {{"peer", 1}}, "theirs")});
  EXPECT_EQ(heads().size(), 2u);
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), mine);
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer"), (Draft{.text = "mine", .caret = 4}));
}

TEST_F(ReceivingDrafts, WithoutAChoiceTheFirstHeadWithContentIsShown) {
  receive({peerRevision("B", {{"b", 1}}, "has words")});
  // Removing both the choice and the local draft leaves B as a head that nothing shows, so the
  // next arrival has to pick one.
  library->query("DELETE FROM local_draft_choice");
  LocalDrafts(*library).storeLocalDraft(std::nullopt, "C", "composer");
  receive({peerRevision("A", {{"a", 1}}, std::nullopt)});
  EXPECT_EQ(heads(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), "B");
  EXPECT_EQ(shownText(), "has words");

  // A chosen head without content gives way too.
  receive({peerRevision("B2", {{"b", 2}}, std::nullopt)});
  // B2 has replaced B, as lane b went from 1 to 2, so neither remaining head has content. Choosing
  // A shows that Z wins even over an explicit choice, although Z sorts last.
  DraftStore(*library).chooseDraftRevision("A", "C", "composer");
  receive({peerRevision("Z", {{"z", 1}}, "fresh")});
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), "Z");
  EXPECT_EQ(shownText(), "fresh");
}

TEST_F(ReceivingDrafts, ADraftOfAnUnknownChatBringsTheChatUnlessItWasPurged) {
  // The purge has to be on record before the batch arrives: it is what tells a deleted chat from
  // one this library has not seen yet.
  library->transaction([&] { FieldStore(*library).record(SharedValue::Purge{}, "purged"); });
  receive({peerRevision("N", {{"peer", 1}}, "hello", "new"),
           peerRevision("P", {{"peer", 1}}, "lost", "purged")},
          "5");
  EXPECT_EQ(ChatStore(*library).chat("new"), (Chat{.id = "new", .title = "New chat"}));
  EXPECT_EQ(shownText("new"), "hello");
  EXPECT_EQ(heads("purged"), std::vector<std::string>{});
  EXPECT_EQ(ChatStore(*library).chat("purged"), std::nullopt);
  // Dropping the purged chat's revision is not an error, so it does not hold the token back.
  EXPECT_EQ(checkpoint(), "5");
}

TEST_F(ReceivingDrafts, OneBadRevisionRefusesTheWholeBatch) {
  receive({}, "before");
  DraftRevision bad = peerRevision("X", {{"x", 1}}, "x");
  bad.version = 2;
  // Y claims counter 1 in lane a, which A in the same batch holds too, but with another id and
  // other words. One place in a lane can belong to one revision only.
  DraftRevision conflicting = peerRevision("Y", {{"a", 1}}, "other words");
  const std::pair<DraftRevision, const char*> cases[] = {
      {bad, "Unsupported or invalid draft revision"},
      {conflicting, "Conflicting draft revision identity"},
  };
  for (const auto& [third, error] : cases) {
    // The faulty revision comes third, after two that would be accepted alone, so nothing of those
    // two may remain. The init capture turns the structured binding into an ordinary reference
    // that the lambda can hold.
    EXPECT_EQ(messageOf([&, &third = third] {
                receive({peerRevision("A", {{"a", 1}}, "one"),
                         peerRevision("B", {{"b", 1}}, "two", "D"), third},
                        "after");
              }),
              error);
    // Accepting B would also have created chat D, so heads, chats and token are all checked. The
    // second case then starts from the same state.
    EXPECT_EQ(*library->query("SELECT count(*) FROM draft_head")[0][0], "0");
    EXPECT_EQ(ChatStore(*library).chat("D"), std::nullopt);
    EXPECT_EQ(checkpoint(), "before");
  }
}

TEST_F(ReceivingDrafts, PendingRevisionsGoOutOldestFirstUntilAcknowledged) {
  for (const char* chat : {"C1", "C2", "C3", "C4"}) {
    ChatStore(*library).save(Chat{.id = chat}, false, TitleSource::manual);
    DraftStore(*library).saveDraft(Draft{.text = chat}, chat, "composer", DraftTarget::root());
  }
  receive({peerRevision("R", {{"peer", 1}}, "received", "C5")});
  // Returns chats because the store makes the ids of local saves, which the expectations cannot
  // know.
  auto pending = [&](std::int64_t limit, const std::vector<std::string>& excluding = {}) {
    std::vector<std::string> chats;
    for (const DraftRevision& r : DraftExchange(*library).pendingDraftRevisions(limit, excluding)) {
      chats.push_back(r.chat);
    }
    return chats;
  };
  const std::string c1 = *DraftStore(*library).selectedDraftID("C1", "composer");
  EXPECT_EQ(pending(2), (std::vector<std::string>{"C1", "C2"}));
  // Excluded ids do not use up the limit: without C1 there are still two results. An id that
  // matches no head is ignored.
  EXPECT_EQ(pending(2, {c1, "not a head"}), (std::vector<std::string>{"C2", "C3"}));
  std::vector<std::string> sent;
  for (const DraftRevision& r : DraftExchange(*library).pendingDraftRevisions(2, {}))
    sent.push_back(r.id);
  DraftExchange(*library).acknowledgeDraftRevisions(sent);
  EXPECT_EQ(pending(2), (std::vector<std::string>{"C3", "C4"}));

  // A later save is a new revision and waits again; acknowledging an old id changes nothing.
  DraftStore(*library).saveDraft(Draft{.text = "changed"}, "C1", "composer", DraftTarget::root());
  // c1 names the revision that the new save replaced, so this must not mark the newer text as
  // sent.
  DraftExchange(*library).acknowledgeDraftRevisions({c1});
  EXPECT_EQ(pending(10), (std::vector<std::string>{"C3", "C4", "C1"}));
}

TEST_F(ReceivingDrafts, TurnsAndTheDraftsThatCameWithThemLandTogether) {
  ReplicaTurn turn{.chat = "T",
                   .message = Message{.id = "M", .text = "hi"},
                   .owner = "peer",
                   .ordinal = 1,
                   .revision = 1};
  DraftRevision draft = peerRevision("D1", {{"peer", 1}}, "an answer", "T");
  draft.content->aim = "reply:M";
  TurnStore(*library).receive({turn}, {draft}, "cloudkit", "9");
  EXPECT_TRUE(ChatStore(*library).message("M"));
  EXPECT_EQ(shownText("T"), "an answer");
  EXPECT_EQ(checkpoint(), "9");

  ReplicaTurn next = turn;
  next.message = Message{.id = "M2", .parent = "M", .text = "more"};
  next.ordinal = 2;
  DraftRevision bad = peerRevision("D2", {{"peer", 2}}, "later", "T");
  bad.version = 2;
  // The turn itself is valid, but the refused draft takes it down too; otherwise M2 would be
  // stored and its draft lost.
  EXPECT_EQ(messageOf([&] { TurnStore(*library).receive({next}, {bad}, "cloudkit", "10"); }),
            "Unsupported or invalid draft revision");
  EXPECT_FALSE(ChatStore(*library).message("M2"));
  EXPECT_EQ(checkpoint(), "9");
}

// ---- Two devices -------------------------------------------------------------------------------

struct Device {
  std::unique_ptr<Library> library;
  std::vector<std::string> heads(const std::string& slot) {
    std::vector<std::string> ids;
    for (const DraftRevision& r : DraftStore(*library).draftRevisions("C", slot))
      ids.push_back(r.id);
    return ids;
  }
  std::string shown(const std::string& slot = "composer") {
    std::optional<Draft> draft = LocalDrafts(*library).draft("C", slot);
    return draft ? draft->text : "(none)";
  }
};

// What the replica does with one upload: read the pending revisions, deliver them, confirm them.
void upload(Device& from, Device& to, const std::string& checkpoint) {
  std::vector<DraftRevision> batch = DraftExchange(*from.library).pendingDraftRevisions(16, {});
  DraftExchange(*to.library).receiveDraftRevisions(batch, "cloudkit", checkpoint);
  std::vector<std::string> ids;
  for (const DraftRevision& r : batch) ids.push_back(r.id);
  // Confirming comes last: if the delivery throws, the revisions stay pending and go out with the
  // next upload.
  DraftExchange(*from.library).acknowledgeDraftRevisions(ids);
}

TEST(DraftExchange, TwoDevicesKeepEditsMadeApartAndEachItsOwnChoice) {
  TemporaryFolder folder;
  Device a{Library::open(folder / "a.sqlite3")};
  Device b{Library::open(folder / "b.sqlite3")};
  ASSERT_NE(a.library->replicaID(), b.library->replicaID());
  ChatStore(*a.library).save(Chat{.id = "C", .title = "Plans"}, false, TitleSource::manual);
  DraftStore(*a.library)
      .saveDraft(Draft{.text = "Dear team"}, "C", "composer", DraftTarget::root());

  upload(a, b, "1");
  EXPECT_EQ(b.shown(), "Dear team");
  EXPECT_EQ(b.heads("composer"), a.heads("composer"));
  EXPECT_TRUE(DraftExchange(*a.library).pendingDraftRevisions(16, {}).empty());
  upload(b, a, "1"); // nothing of b's own yet
  EXPECT_EQ(a.shown(), "Dear team");

  // Both edit while apart.
  DraftStore(*a.library)
      .saveDraft(Draft{.text = "Dear team, from a"}, "C", "composer", std::nullopt);
  DraftStore(*b.library)
      .saveDraft(Draft{.text = "Dear team, from b"}, "C", "composer", std::nullopt);
  DraftStore(*b.library)
      .saveDraft(Draft{.text = "Go on", .recipeSelected = true}, "C", "reply:view/s/composer",
                 DraftTarget::root());
  // Both edits build on the same uploaded revision, so each replaces it but not the other. That
  // leaves two heads below, not three.
  upload(a, b, "2");
  upload(b, a, "2");

  // Side by side on both, each showing its own.
  EXPECT_EQ(a.heads("composer").size(), 2u);
  EXPECT_EQ(a.heads("composer"), b.heads("composer"));
  EXPECT_EQ(a.shown(), "Dear team, from a");
  EXPECT_EQ(b.shown(), "Dear team, from b");
  EXPECT_EQ(a.shown("reply:view/s/composer"), "Go on");

  // a's recovery list offers b's drafts; a resumes the scoped one in its main editor.
  std::vector<DraftRevision> offered = DraftRecovery(*a.library).recoverableDrafts("C", "composer");
  // a's own composer draft is left out because the asking slot shows it. The scoped draft is
  // offered although a shows it in its own slot, since only the asking slot counts.
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].content->text, "Dear team, from b");
  EXPECT_EQ(offered[1].slot, "reply:view/s/composer");
  // Resuming makes two revisions on a: the text becomes a new one in composer, and the scoped slot
  // gets one without content.
  ChatEditor editor =
      DraftRecovery(*a.library).resumeDraft(offered[1], LocalDrafts(*a.library).savedEditor("C"));
  EXPECT_EQ(editor.draftKey(), "composer");
  EXPECT_EQ(a.shown(), "Go on");
  EXPECT_EQ(a.shown("reply:view/s/composer"), "(none)");

  upload(a, b, "3");
  // b has saved nothing since its last upload, so this batch is empty and just moves a's token.
  upload(b, a, "3");
  for (const char* slot : {"composer", "reply:view/s/composer"}) {
    EXPECT_EQ(a.heads(slot), b.heads(slot)) << slot;
  }
  // Three drafts in a's composer now: its own, b's, and the resumed one it shows.
  EXPECT_EQ(a.heads("composer").size(), 3u);
  EXPECT_EQ(a.shown(), "Go on");
  EXPECT_EQ(b.shown(), "Dear team, from b");
  // The emptied revision covers the draft b wrote here, so it disappears on b as well.
  EXPECT_EQ(b.shown("reply:view/s/composer"), "(none)");
  EXPECT_EQ(DraftRecovery(*b.library).recoverableDrafts("C", "composer").size(), 2u);
  EXPECT_TRUE(DraftExchange(*a.library).pendingDraftRevisions(16, {}).empty());
  EXPECT_TRUE(DraftExchange(*b.library).pendingDraftRevisions(16, {}).empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
