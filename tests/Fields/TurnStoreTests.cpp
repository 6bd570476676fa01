/*
 * Tests how turns received from another replica are checked, ordered, merged and stored, and how
 * local turns are read out for upload or claimed for dispatch. Most tests feed batches through the
 * fixture's receive into a fresh library, then read the outcome back through ChatStore and through
 * direct SQL on tables such as turn_version and incoming_turn. A turn is either owned by a
 * replica, where the revision decides, or historical, where the content decides. Two tests look at
 * claims from another side: one counts SQLite steps to bound their work, the other lets two
 * threads compete for the same replies.
 */
#include "QuorlCore/Fields/TurnStore.hpp"
#include "QuorlCore/Fields/TurnVersions.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/RecordName.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;

// The ceiling is exclusive for both ordinals and revisions: a turn at this value is refused, one
// at int64Max - 1 is stored.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
const std::string peerReplica = "0123456789abcdef0123456789abcdef";

// The defaults carry meaning in the tests below: turnOf(message, peerReplica, 3) is revision 1 in
// chat C. The version field is left at its own default, so a test that needs another one sets it
// afterwards.
ReplicaTurn turnOf(Message message, std::string owner = peerReplica, std::int64_t ordinal = 1,
                   std::int64_t revision = 1, std::string chat = "C") {
  return ReplicaTurn{.chat = std::move(chat),
                     .message = std::move(message),
                     .owner = std::move(owner),
                     .ordinal = ordinal,
                     .revision = revision};
}

// GoogleTest builds a new fixture object for each test, so rows, checkpoints and claims never
// carry over from one test to the next.
class TurnVersionsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  // owner, ordinal, revision, dirty of the stored version; empty when there is none.
  SQLRow version(const std::string& id) {
    // Columns come back as text, so callers compare with strings such as "4", and index 2 is the
    // revision.
    SQLRows rows =
        library->query("SELECT owner,ordinal,revision,dirty FROM turn_version WHERE id=?", {id});
    return rows.empty() ? SQLRow{} : rows.front();
  }
  std::int64_t inboxRows() {
    // count(*) yields one row even for an empty table, which is why both front() calls and the
    // dereference need no check.
    return std::stoll(*library->query("SELECT count(*) FROM incoming_turn").front().front());
  }
  // Peer name and token are fixed. A batch that succeeds leaves the token in sync_checkpoint, so
  // that table tells a test whether the batch was accepted as a whole.
  void receive(const std::vector<ReplicaTurn>& turns) {
    TurnStore(*library).receive(turns, {}, "peer", "token");
  }
  void makeChat(const std::string& id) {
    ChatStore(*library).save(Chat{.id = id}, false, TitleSource::manual);
  }
  // Writes the purge record by SQL, so the chat need not exist first. The chat id goes both into
  // the subject column and into the encoded value.
  void purge(const std::string& chat) {
    SharedField field{.subject = chat, .value = SharedValue::Purge{}, .author = peerReplica};
    library->query("INSERT INTO shared_field(kind,subject,value,dirty) VALUES('purge',?,?,0)",
                   {chat, library->encode(field)});
  }
};

// ---- The travelling form ---------------------------------------------------------------------

TEST(ReplicaTurnTest, CodesAllSixKeysAndRequiresEachOfThem) {
  ReplicaTurn turn = turnOf(messageNamed("M", "P", Role::assistant), "owner", 7, 3);
  std::string json = encodeJSON(turn);
  EXPECT_EQ(decodeJSON<ReplicaTurn>(json), turn);
  // The version is in the list although the struct has a default for it: a missing key must fail
  // and not fall back to that default. Each round starts from a freshly parsed copy, so exactly
  // one key is absent.
  for (std::string_view key : {"version", "chat", "message", "owner", "ordinal", "revision"}) {
    JSONValue value = parseJSON(json);
    value.object()->erase(key);
    EXPECT_THROW(decodeJSON<ReplicaTurn>(encodeJSON(value)), JSONError) << key;
  }
}

// The inbox key of an owned turn is built from message id, owner and whether the state is live or
// terminal. Streaming counts as live and failed as terminal, while revisions 9 and 2 of the failed
// turn give the same key.
TEST(ReplicaTurnTest, InboxKeysSeparateLiveAndFinishedStatesOfOwnedTurns) {
  ReplicaTurn live = turnOf(messageNamed("M", "P", Role::assistant, RunState::streaming), "R");
  ReplicaTurn finished = live;
  finished.message.state = RunState::failed;
  finished.revision = 9;
  EXPECT_EQ(live.inboxKey(), recordName("pending", {"M", "R", "live"}));
  EXPECT_EQ(finished.inboxKey(), recordName("pending", {"M", "R", "terminal"}));
  // Revisions of one state share a key, so the inbox can keep the higher one.
  ReplicaTurn older = finished;
  older.revision = 2;
  EXPECT_EQ(older.inboxKey(), finished.inboxKey());
  EXPECT_EQ(live.stamp(), "R-1");
}

// The owner "history" selects a key made from content: the stamp is the SHA-256 of the whole
// canonical JSON. Changing only the text therefore gives a new inbox key, where an owned turn
// would keep its old one.
TEST(ReplicaTurnTest, HistoricalStampIsTheDigestOfCanonicalJSON) {
  ReplicaTurn turn = turnOf(messageNamed("M", std::nullopt, Role::user), "history");
  // The slash and the accented letters are characters that JSON writers may escape in different
  // ways. One differing byte would change the digest, so their form has to be fixed.
  turn.message.text = "a/b ünï";
  std::string canonical = canonicalJSON(turn);
  // Sorted keys, "/" unescaped: what every device computes alike.
  EXPECT_TRUE(canonical.starts_with(R"({"chat":"C","message":{)")) << canonical;
  EXPECT_NE(canonical.find("a/b"), std::string::npos);
  EXPECT_EQ(turn.stamp(), sha256Hex(canonical));
  EXPECT_EQ(turn.inboxKey(), "history-" + turn.stamp());
  ReplicaTurn changed = turn;
  changed.message.text = "other";
  EXPECT_NE(changed.inboxKey(), turn.inboxKey());
}

// ---- Validating a batch ----------------------------------------------------------------------

TEST_F(TurnVersionsTest, AMalformedTurnFailsTheWholeBatch) {
  // A valid turn placed ahead of the bad one. That A is absent after the failure shows that the
  // batch is stored completely or not at all.
  ReplicaTurn good = turnOf(messageNamed("A", std::nullopt, Role::user));
  struct Case {
    const char* name;
    std::function<void(ReplicaTurn&)> change;
  };
  const Case cases[] = {
      {"version 2", [](ReplicaTurn& t) { t.version = 2; }},
      {"ordinal 0", [](ReplicaTurn& t) { t.ordinal = 0; }},
      {"revision 0", [](ReplicaTurn& t) { t.revision = 0; }},
      {"ordinal at the ceiling", [](ReplicaTurn& t) { t.ordinal = int64Max; }},
      {"revision at the ceiling", [](ReplicaTurn& t) { t.revision = int64Max; }},
      {"no owner", [](ReplicaTurn& t) { t.owner.clear(); }},
      {"no chat", [](ReplicaTurn& t) { t.chat.clear(); }},
      {"no message id", [](ReplicaTurn& t) { t.message.id.clear(); }},
      {"its own parent", [](ReplicaTurn& t) { t.message.parent = t.message.id; }},
  };
  for (const Case& c : cases) {
    // B gets ordinal 2 so that it does not collide with A's ordinal 1, and the changed field is
    // the only reason for refusal. All cases share one library, which works because each failed
    // batch leaves nothing behind.
    ReplicaTurn bad = turnOf(messageNamed("B", std::nullopt, Role::user), peerReplica, 2);
    c.change(bad);
    EXPECT_EQ(messageOf([&] { receive({good, bad}); }), "Invalid synced turn") << c.name;
    EXPECT_FALSE(ChatStore(*library).message("A")) << c.name;
    // The checkpoint must not advance for a refused batch, or its token would stand for turns that
    // were never stored.
    EXPECT_TRUE(library->query("SELECT 1 FROM sync_checkpoint").empty()) << c.name;
  }
  // One below the ceiling is still a turn.
  ReplicaTurn highest =
      turnOf(messageNamed("B", std::nullopt, Role::user), peerReplica, int64Max - 1, int64Max - 1);
  receive({good, highest});
  EXPECT_EQ(version("B"),
            (SQLRow{peerReplica, std::to_string(int64Max - 1), std::to_string(int64Max - 1), "0"}));
}

TEST_F(TurnVersionsTest, TurnsOfAPurgedChatAreDroppedUnchecked) {
  // The purge has to be in place before the turns arrive. Version 5 would otherwise fail the batch
  // with "Invalid synced turn", so the test also fixes the order: purged chats are filtered out
  // before validation.
  purge("C");
  ReplicaTurn malformed = turnOf(messageNamed("A", std::nullopt, Role::user));
  malformed.version = 5;
  receive({malformed, turnOf(messageNamed("B", std::nullopt, Role::user))});
  EXPECT_FALSE(ChatStore(*library).chat("C"));
  EXPECT_FALSE(ChatStore(*library).message("B"));
  EXPECT_EQ(inboxRows(), 0);
  // Dropping every turn still counts as receiving the batch, so the token is saved.
  EXPECT_EQ(library->query("SELECT token FROM sync_checkpoint WHERE peer='peer'"),
            (SQLRows{{"token"}}));
}

// ---- New turns and their order ---------------------------------------------------------------

TEST_F(TurnVersionsTest, ANewTurnMakesItsChatWithoutRecordingFields) {
  Message prompt = messageNamed("A", std::nullopt, Role::user);
  prompt.info.images = std::vector<std::string>{"picture"};
  // Ordinal 4 and revision 2 are stored exactly as sent, even though the library has no earlier
  // turns, and dirty is 0 because the peer already has this version.
  receive({turnOf(prompt, peerReplica, 4, 2)});
  EXPECT_EQ(ChatStore(*library).chat("C"), (Chat{.id = "C"}));
  EXPECT_EQ(ChatStore(*library).message("A"), prompt);
  EXPECT_EQ(version("A"), (SQLRow{peerReplica, "4", "2", "0"}));
  // A chat made only to hold a received turn leaves no shared field, so nothing is recorded as
  // though it had been set on this device.
  EXPECT_TRUE(library->query("SELECT 1 FROM shared_field").empty());
  EXPECT_FALSE(ChatStore(*library).ownsRun("A"));
}

TEST_F(TurnVersionsTest, RepliesInOneBatchFollowTheirParentsWhateverTheOrder) {
  ReplicaTurn prompt = turnOf(messageNamed("A", std::nullopt, Role::user), peerReplica, 1);
  ReplicaTurn reply = turnOf(messageNamed("B", "A", Role::assistant), peerReplica, 2);
  ReplicaTurn next = turnOf(messageNamed("D", "B", Role::user), peerReplica, 3);
  // The reverse of the needed order: D replies to B and B replies to A. An empty inbox afterwards
  // shows that no turn was left waiting for a parent that came later in the same batch.
  receive({next, reply, prompt});
  EXPECT_EQ(ChatStore(*library).messages("C").size(), 3u);
  EXPECT_EQ(inboxRows(), 0);
}

TEST_F(TurnVersionsTest, ATurnWaitsInTheInboxUntilItsParentArrives) {
  ReplicaTurn prompt = turnOf(messageNamed("A", std::nullopt, Role::user), peerReplica, 1);
  ReplicaTurn reply = turnOf(messageNamed("B", "A", Role::assistant), peerReplica, 2);
  ReplicaTurn grandchild = turnOf(messageNamed("D", "B", Role::user), peerReplica, 3);
  receive({grandchild});
  receive({reply});
  EXPECT_EQ(inboxRows(), 2);
  EXPECT_FALSE(ChatStore(*library).message("B"));
  // An empty batch drains nothing while the parents are still missing.
  receive({});
  EXPECT_EQ(inboxRows(), 2);

  // The prompt releases a chain: storing A makes B storable, and only then does D become storable.
  // One call has to keep draining until nothing more fits, not just look for direct replies to A.
  receive({prompt});
  EXPECT_EQ(inboxRows(), 0);
  std::vector<std::string> order;
  for (const Message& m : ChatStore(*library).messages("C")) order.push_back(m.id);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "D"}));
}

TEST_F(TurnVersionsTest, TwoVersionsOfOneTurnInABatchGoThroughTheInbox) {
  // The parent is stored first, so B never has to wait for it and the test is only about B's
  // competing versions.
  receive({turnOf(messageNamed("A", std::nullopt, Role::user))});
  Message reply = messageNamed("B", "A", Role::assistant, RunState::streaming, "par");
  // Revision 1 is live and gets its own inbox key, while revisions 3 and 2 are terminal and
  // compete for another. Of the two keys' survivors, 1 and 3, the higher revision must end up
  // stored.
  ReplicaTurn streaming = turnOf(reply, peerReplica, 2, 1);
  reply.state = RunState::complete;
  reply.text = "partial and done";
  ReplicaTurn done3 = turnOf(reply, peerReplica, 2, 3);
  ReplicaTurn done2 = turnOf(reply, peerReplica, 2, 2);
  done2.message.text = "older";

  // The lower finished revision arrives last but cannot displace the higher one under its key.
  receive({streaming, done3, done2});
  EXPECT_EQ(inboxRows(), 0);
  EXPECT_EQ(ChatStore(*library).message("B"), done3.message);
  EXPECT_EQ(version("B"), (SQLRow{peerReplica, "2", "3", "0"}));
}

// ---- Known turns -----------------------------------------------------------------------------

TEST_F(TurnVersionsTest, OnlyAHigherRevisionReplacesAStoredTurnAndNeverRestartsIt) {
  Message reply = messageNamed("B", std::nullopt, Role::assistant, RunState::streaming, "one");
  receive({turnOf(reply, peerReplica, 5, 3)});

  Message update = reply;
  update.text = "changed";
  // An equal revision (3 against 3) and a lower one (2 against 3) are both skipped without an
  // error, so receiving the same turn again does no harm.
  receive({turnOf(update, peerReplica, 5, 3), turnOf(update, peerReplica, 5, 2)});
  EXPECT_EQ(ChatStore(*library).message("B")->text, "one");

  update.state = RunState::complete;
  receive({turnOf(update, peerReplica, 5, 4)});
  EXPECT_EQ(ChatStore(*library).message("B"), update);
  EXPECT_EQ(version("B"), (SQLRow{peerReplica, "5", "4", "0"}));

  Message restarted = update;
  restarted.state = RunState::streaming;
  restarted.text = "again";
  // Revision 9 is higher than the stored 4, yet the turn is ignored because a finished reply may
  // not go back to streaming. The stored revision stays at 4 as well, so it keeps describing the
  // text that is really there.
  receive({turnOf(restarted, peerReplica, 5, 9)});
  EXPECT_EQ(ChatStore(*library).message("B"), update);
  EXPECT_EQ(version("B")[2], "4");
}

TEST_F(TurnVersionsTest, IncompatibleTurnsFailTheBatch) {
  makeChat("D");
  receive({turnOf(messageNamed("A", std::nullopt, Role::user), peerReplica, 1)});
  receive({turnOf(messageNamed("E", std::nullopt, Role::user), peerReplica, 2, 1, "D")});
  receive({turnOf(messageNamed("B", "A", Role::assistant), peerReplica, 3)});
  struct Case {
    ReplicaTurn turn;
    std::string error;
  };
  // Stored so far are A in C, E in D, and B under A with ordinal 3 and revision 1. The changed
  // versions of B carry revision 2, since a revision that is not higher could be skipped as old.
  // They differ in owner, ordinal, chat, parent and role in turn. F is new, but sits in C while
  // its parent E lies in D.
  const Case cases[] = {
      {turnOf(messageNamed("B", "A", Role::assistant), "another", 3, 2),
       "Conflicting turn ownership or order"},
      {turnOf(messageNamed("B", "A", Role::assistant), peerReplica, 4, 2),
       "Conflicting turn ownership or order"},
      {turnOf(messageNamed("B", "A", Role::assistant), peerReplica, 3, 2, "D"),
       "Two incompatible turns have the same ID"},
      {turnOf(messageNamed("B", std::nullopt, Role::assistant), peerReplica, 3, 2),
       "Two incompatible turns have the same ID"},
      {turnOf(messageNamed("B", "A", Role::user), peerReplica, 3, 2),
       "Two incompatible turns have the same ID"},
      {turnOf(messageNamed("F", "E", Role::assistant), peerReplica, 5),
       "Synced turn belongs to a different branch"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageOf([&] { receive({c.turn}); }), c.error) << encodeJSON(c.turn);
  }
  // A stored revision that is not a number stops the batch. The incoming turn has ordinal 1
  // against the stored 3, so the damaged row is reported ahead of the ordering conflict.
  library->query("UPDATE turn_version SET revision='many' WHERE id='B'");
  EXPECT_EQ(messageOf([&] { receive({turnOf(messageNamed("B", "A", Role::assistant))}); }),
            "Invalid stored turn");
}

// A batch stores what the same turns received one by one store, whatever their mix: new turns
// of known and new chats, a chain within the batch, an update of a stored turn between them.
TEST_F(TurnVersionsTest, ABatchStoresWhatItsTurnsReceivedAloneStore) {
  auto one = Library::open(std::nullopt);
  // Both libraries need the same starting point, chat D holding S at revision 1, so that later
  // differences can only come from how the batch was delivered.
  for (Library* target : {library.get(), one.get()}) {
    ChatStore(*target).save(Chat{.id = "D"}, false, TitleSource::manual);
    TurnStore(*target).receive(
        {turnOf(messageNamed("S", std::nullopt, Role::user), peerReplica, 1, 1, "D")}, {}, "peer",
        "token");
  }
  Message edited = messageNamed("S", std::nullopt, Role::user, RunState::complete, "edited");
  edited.info.images = std::vector<std::string>{"picture"};
  Message reply = messageNamed("R", "P1", Role::assistant, RunState::complete, "answer");
  reply.model = "vendor/model";
  // Each parent comes before its replies, because the second library receives the turns one at a
  // time and should need no waiting. P1 opens the new chat C, R and P2 extend it, and the update
  // of S falls between turns of D. P2 is historical under an owned parent.
  const std::vector<ReplicaTurn> batch = {
      turnOf(messageNamed("P1", std::nullopt, Role::user), peerReplica, 2),
      turnOf(reply, peerReplica, 3),
      turnOf(messageNamed("T", "S", Role::assistant), peerReplica, 4, 1, "D"),
      turnOf(edited, peerReplica, 1, 2, "D"),
      turnOf(messageNamed("P2", "R", Role::user), "history", 5),
      turnOf(messageNamed("U", "T", Role::user), peerReplica, 6, 1, "D"),
  };
  receive(batch);
  for (const ReplicaTurn& turn : batch) TurnStore(*one).receive({turn}, {}, "peer", "token");

  // Collects the messages with their versions, then the tables that follow from them, including a
  // full-text match on R's body. The fixed ORDER BY keeps insertion order from showing up as a
  // difference.
  auto contents = [](Library& target) {
    SQLRows rows = target.query(
        "SELECT m.id,m.chat,m.parent,m.role,m.body,m.model,m.state,i.value,v.owner,v.ordinal,"
        "v.revision,v.dirty FROM message m JOIN message_info i ON i.id=m.id JOIN turn_version v "
        "ON v.id=m.id ORDER BY m.id");
    for (const char* sql : {"SELECT chat,id,ordinal FROM chat_turn ORDER BY 1,2",
                            "SELECT chat,id FROM chat_message_info ORDER BY 1,2",
                            "SELECT chat,turn,prompt,reply FROM recall_docs ORDER BY 1,2",
                            "SELECT turn FROM recall_docs WHERE doc IN (SELECT rowid FROM recall "
                            "WHERE recall MATCH 'answer')"}) {
      for (SQLRow& row : target.query(sql)) rows.push_back(std::move(row));
    }
    return rows;
  };
  EXPECT_EQ(contents(*library), contents(*one));
  EXPECT_EQ(ChatStore(*library).message("S"), edited);
  EXPECT_EQ(ChatStore(*library).message("R"), reply);
  EXPECT_EQ(inboxRows(), 0);

  // A turn whose parent lies in another chat fails the whole batch, the turns before it too.
  EXPECT_EQ(messageOf([&] {
              // The outer transaction lets the exception pass through it, so the check covers a
              // receive nested in a caller's transaction.
              library->transaction([&] {
                // X, Y and V have parents in their own chats. W claims chat D although its parent
                // V belongs to C, and it comes last so that three acceptable turns precede the
                // failure.
                receive({turnOf(messageNamed("X", "U", Role::assistant), peerReplica, 7, 1, "D"),
                         turnOf(messageNamed("Y", "P2", Role::assistant), peerReplica, 8),
                         turnOf(messageNamed("V", "Y", Role::user), peerReplica, 9),
                         turnOf(messageNamed("W", "V", Role::assistant), peerReplica, 10, 1, "D")});
              });
            }),
            "Synced turn belongs to a different branch");
  for (const char* id : {"X", "Y", "V", "W"})
    EXPECT_EQ(ChatStore(*library).message(id), std::nullopt);
}

// ---- Historical turns ------------------------------------------------------------------------

TEST(PreferredHistoryTest, PrefersFinishedThenLongerThenTheGreaterDigest) {
  auto reply = [](RunState state, std::string text) {
    return messageNamed("H", std::nullopt, Role::assistant, state, std::move(text));
  };
  struct Case {
    Message winner;
    Message loser;
  };
  // State is compared before length: a finished "a" beats a longer interrupted or streaming text.
  // With equal states length counts in UTF-8 bytes: "ééé" has 6 and beats "abcde" with 5, though
  // it has fewer characters.
  const Case cases[] = {
      {reply(RunState::complete, "a"), reply(RunState::interrupted, "a much longer text")},
      {reply(RunState::stopped, "a"), reply(RunState::streaming, "a much longer text")},
      {reply(RunState::complete, "ééé"), reply(RunState::complete, "abcde")},
  };
  for (const Case& c : cases) {
    // Both argument orders must give the same winner. Each device passes its own copy and the
    // peer's, and the two would drift apart if position mattered.
    EXPECT_EQ(TurnStore::preferredHistory(c.winner, c.loser), c.winner) << c.winner.text;
    EXPECT_EQ(TurnStore::preferredHistory(c.loser, c.winner), c.winner) << c.winner.text;
  }
  Message a = reply(RunState::complete, "same");
  // Same state and same length of 4, so only the digest is left to decide. The expected winner is
  // computed here because it cannot be seen from the text.
  Message b = reply(RunState::complete, "SAME");
  const Message& greater =
      Library::digest(canonicalJSON(a)) > Library::digest(canonicalJSON(b)) ? a : b;
  EXPECT_EQ(TurnStore::preferredHistory(a, b), greater);
  EXPECT_EQ(TurnStore::preferredHistory(b, a), greater);
  // Comparing addresses shows that the result refers to the argument and is not a copy, so it is
  // valid only as long as the message passed in.
  EXPECT_EQ(&TurnStore::preferredHistory(a, a), &a);
}

TEST_F(TurnVersionsTest, HistoricalTurnsMergeToThePreferredVersionAndTheSmallerOrdinal) {
  makeChat("C");
  Message stored = messageNamed("H", std::nullopt, Role::assistant, RunState::interrupted, "cut");
  ChatStore(*library).insertHistorical(stored, "C", 4);
  // Clears the mark left by the local insert. From here on a dirty value of 1 can only come from
  // receive.
  library->query("UPDATE turn_version SET dirty=0");

  // The same state at the same place changes nothing.
  receive({turnOf(stored, "history", 4)});
  EXPECT_EQ(version("H"), (SQLRow{"history", "4", "1", "0"}));

  // A better version from a peer at a smaller ordinal: taken, and the peer already has it.
  Message better = stored;
  better.state = RunState::complete;
  // Model and instruction change together with the state, so the check on the stored message shows
  // that the whole message is taken and not only its text and state.
  better.model = "vendor/other";
  better.instruction = Instruction{.id = "I", .name = "Terse", .body = "Be terse."};
  receive({turnOf(better, "history", 2)});
  EXPECT_EQ(ChatStore(*library).message("H"), better);
  // The ordinal becomes min(4, 2) = 2. The revision remains 1, as historical versions are chosen
  // by content and not by number.
  EXPECT_EQ(version("H"), (SQLRow{"history", "2", "1", "0"}));

  // A worse version at a greater ordinal: ours stays, and goes up so the peer converges.
  receive({turnOf(stored, "history", 6)});
  EXPECT_EQ(ChatStore(*library).message("H"), better);
  EXPECT_EQ(version("H"), (SQLRow{"history", "2", "1", "1"}));
}

TEST_F(TurnVersionsTest, OwnedTurnsOutrankHistoricalOnes) {
  makeChat("C");
  Message stored = messageNamed("H", std::nullopt, Role::user, RunState::complete, "old");
  ChatStore(*library).insertHistorical(stored, "C", 1);
  Message taken = stored;
  taken.text = "taken over";
  // Ownership decides here: the peer's turn replaces text, owner and revision, and its ordinal 8
  // is taken although the historical one had the smaller 1.
  receive({turnOf(taken, peerReplica, 8, 2)});
  EXPECT_EQ(ChatStore(*library).message("H"), taken);
  EXPECT_EQ(version("H"), (SQLRow{peerReplica, "8", "2", "0"}));

  // The historical version arriving again changes nothing and does not mark the row dirty, unlike
  // a worse version meeting a historical row.
  receive({turnOf(stored, "history", 1)});
  EXPECT_EQ(ChatStore(*library).message("H"), taken);
  EXPECT_EQ(version("H"), (SQLRow{peerReplica, "8", "2", "0"}));
}

// ---- Upload ----------------------------------------------------------------------------------

TEST_F(TurnVersionsTest, PendingTurnsComeInOrderAndAcknowledgingKeepsLaterChanges) {
  makeChat("C");
  Message prompt = messageNamed("A", std::nullopt, Role::user);
  Message reply = messageNamed("B", "A", Role::assistant, RunState::streaming);
  Message old = messageNamed("H", std::nullopt, Role::user);
  ChatStore(*library).insert(prompt, "C");
  ChatStore(*library).insert(reply, "C");
  ChatStore(*library).insertHistorical(old, "C", 9);
  // R comes from the peer and is stored with dirty 0, so it must not appear among the turns to
  // upload. That leaves three: A and B with local ordinals 1 and 2, and H at 9.
  receive({turnOf(messageNamed("R", "A", Role::assistant), peerReplica, 3)});

  EXPECT_EQ(TurnStore(*library).pendingTurns(2),
            (std::vector<ReplicaTurn>{turnOf(prompt, library->replicaID(), 1, 1),
                                      turnOf(reply, library->replicaID(), 2, 1)}));
  std::vector<ReplicaTurn> sent = TurnStore(*library).pendingTurns(10);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], turnOf(old, "history", 9, 1));

  // B and H change after they were read for upload but before the acknowledgement. Only A may be
  // cleared. B is now at revision 2, while H is still at revision 1 with new text, so comparing
  // revisions alone would lose the edit of H.
  reply.state = RunState::complete;
  ChatStore(*library).update(reply);
  Message edited = old;
  edited.text = "edited since";
  TurnStore(*library).replaceHistoricalMessage(edited);
  TurnStore(*library).acknowledgeTurns(sent);

  std::vector<ReplicaTurn> left = TurnStore(*library).pendingTurns(10);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], turnOf(reply, library->replicaID(), 2, 2));
  EXPECT_EQ(left[1], turnOf(edited, "history", 9, 1));
  EXPECT_TRUE(TurnStore(*library).pendingTurns(0).empty());
}

// ---- Dispatch claims -------------------------------------------------------------------------

TEST_F(TurnVersionsTest, OnlyThisDevicesQueuedUnprunedReplyCanBeClaimedAndOnce) {
  makeChat("C");
  makeChat("D");
  ChatStore(*library).insert(messageNamed("P", std::nullopt, Role::user, RunState::complete), "C");
  ChatStore(*library).insert(messageNamed("Q", "P", Role::assistant, RunState::queued), "C");
  ChatStore(*library).insert(messageNamed("U", std::nullopt, Role::user, RunState::queued), "C");
  ChatStore(*library).insert(messageNamed("S", "P", Role::assistant, RunState::streaming), "C");
  ChatStore(*library).insert(messageNamed("F", "P", Role::assistant, RunState::complete), "C");
  ChatStore(*library).insert(messageNamed("O", "P", Role::assistant, RunState::queued), "C",
                             "someone else");
  ChatStore(*library).insert(messageNamed("X", std::nullopt, Role::user), "C");
  ChatStore(*library).insert(messageNamed("Y", "X", Role::assistant, RunState::queued), "C");
  // Only X is marked as pruned. Y is refused because it lies below X, so the check has to follow
  // the parents and not just look at the reply itself.
  SharedField pruned{.subject = "X",
                     .value = SharedValue::Branch{.chat = "C", .pruned = true},
                     .author = library->replicaID()};
  library->query("INSERT INTO shared_field(kind,subject,value,dirty) VALUES('branch','X',?,1)",
                 {library->encode(pruned)});

  EXPECT_TRUE(ChatStore(*library).ownsRun("Q"));
  EXPECT_FALSE(ChatStore(*library).ownsRun("O"));
  // Each pair fails for one reason: U is a user turn, S is already streaming, F is finished, O has
  // another owner, Y is in a pruned branch, Q is asked for under the wrong chat, and the last id
  // does not exist.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"U", "C"}, {"S", "C"}, {"F", "C"}, {"O", "C"}, {"Y", "C"}, {"Q", "D"}, {"missing", "C"}};
  for (const auto& [reply, chat] : refused) {
    EXPECT_FALSE(TurnStore(*library).canDispatch(reply, chat)) << reply << " in " << chat;
    EXPECT_FALSE(TurnStore(*library).claimDispatch(reply, chat)) << reply << " in " << chat;
  }
  // A refused claim must leave no row, since a leftover row would block a later valid claim.
  EXPECT_TRUE(library->query("SELECT 1 FROM local_dispatch").empty());

  // canDispatch only asks and takes nothing, so the claim after it succeeds. The second claim
  // fails because the first one is still recorded.
  EXPECT_TRUE(TurnStore(*library).canDispatch("Q", "C"));
  EXPECT_TRUE(TurnStore(*library).claimDispatch("Q", "C"));
  EXPECT_FALSE(TurnStore(*library).claimDispatch("Q", "C"));
  // Going back to the queue drops the claim; then it can be claimed again.
  library->query("DELETE FROM local_dispatch WHERE id='Q'");
  EXPECT_TRUE(TurnStore(*library).claimDispatch("Q", "C"));
}

// The virtual-machine steps the library's statements take for `action`: a count of work that does
// not depend on the machine's speed. The action runs once beforehand, so cached statements start
// from zero.
std::int64_t stepsOf(Library& library, const std::function<void()>& action) {
  sqlite3* db = nullptr;
  // The connection is reached through a throwaway statement, because sqlite3_db_handle returns the
  // connection a statement belongs to.
  library.withStatement("SELECT 1",
                        [&](sqlite3_stmt* statement) { db = sqlite3_db_handle(statement); });
  std::int64_t steps = 0;
  // A lambda without captures converts to the plain function pointer SQLite expects, so the total
  // travels through the context pointer. For a profile event the third argument is the finished
  // statement. The final 1 resets its counter after reading, so a cached statement that runs again
  // is not counted twice.
  auto count = [](unsigned, void* total, void* statement, void*) {
    *static_cast<std::int64_t*>(total) +=
        sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 1);
    return 0;
  };
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, count, &steps);
  action();
  steps = 0;
  action();
  // Tracing has to stop before the return, because the callback holds the address of the local
  // steps.
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  return steps;
}

// A claim reads its own chat's deleted branches, not every deleted branch of the library.
TEST_F(TurnVersionsTest, AClaimsWorkDoesNotGrowWithOtherChatsDeletedBranches) {
  makeChat("C");
  ChatStore(*library).insert(messageNamed("P", std::nullopt, Role::user), "C");
  ChatStore(*library).insert(messageNamed("Q", "P", Role::assistant, RunState::queued), "C");
  // Kept outside the lambda so that names continue between calls: the first call makes D0 to D4,
  // the second D5 to D204.
  int chats = 0;
  auto addPrunedChats = [&](int count) {
    library->transaction([&] {
      for (int end = chats + count; chats < end; ++chats) {
        const std::string chat = "D" + std::to_string(chats);
        makeChat(chat);
        std::optional<std::string> parent;
        // Builds one chain of 20 turns, with user turns at even positions. Pruning its first turn
        // puts the whole chain into a deleted branch.
        for (int i = 0; i < 20; ++i) {
          const std::string id = chat + "-" + std::to_string(i);
          ChatStore(*library).insert(messageNamed(id, parent, i % 2 ? Role::assistant : Role::user),
                                     chat);
          parent = id;
        }
        PrunedBranches(*library).setPruned(true, chat + "-0", chat);
      }
    });
  };
  addPrunedChats(5);
  auto check = [&] { EXPECT_TRUE(TurnStore(*library).canDispatch("Q", "C")); };
  const std::int64_t few = stepsOf(*library, check);
  addPrunedChats(200);
  // Deleted chats grow from 5 to 205. Exact equality can be asked for because steps are counted
  // and not time, and a scan over other chats' branches would raise the number.
  EXPECT_EQ(stepsOf(*library, check), few);
}

TEST(DispatchClaimTest, TwoThreadsNeverBothClaimAReply) {
  testing::TemporaryFolder folder;
  // Uses a file, unlike the fixture, and both threads share this one Library object. The folder is
  // declared first, so it is destroyed after the library.
  auto library = Library::open(folder / "a.sqlite3");
  ChatStore(*library).save(Chat{.id = "C"}, false, TitleSource::manual);
  ChatStore(*library).insert(messageNamed("P", std::nullopt, Role::user), "C");
  std::vector<std::string> replies;
  for (int i = 0; i < 64; ++i) {
    replies.push_back("R" + std::to_string(i));
    ChatStore(*library).insert(messageNamed(replies.back(), "P", Role::assistant, RunState::queued),
                               "C");
  }
  // Sized at construction, because atomics can be neither copied nor moved and the vector could
  // not grow later. Both threads may add to the same entry.
  std::vector<std::atomic<int>> wins(replies.size());
  auto claimAll = [&] {
    // Both threads walk the replies in the same order, which makes them meet at the same reply as
    // often as possible. The list of names is only read while they run.
    for (std::size_t i = 0; i < replies.size(); ++i) {
      if (TurnStore(*library).claimDispatch(replies[i], "C")) ++wins[i];
    }
  };
  std::thread first(claimAll);
  std::thread second(claimAll);
  first.join();
  second.join();
  // Exactly 1 rules out both failures: 2 would mean that both threads got the reply, 0 that a
  // queued reply was given to neither. The counts are read only after both joins.
  for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(wins[i].load(), 1) << replies[i];
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
