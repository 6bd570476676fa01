/*
 * Exercises hiding a branch of a chat's message tree and bringing it back. Messages are added
 * through ChatStore, a BranchDeletion is made from a Tree of them, and its commit, or setPruned
 * directly, records one mark in `shared_field` for the root of the branch. No message row is
 * removed: the chat's messages, summaries and search leave out whatever lies at or beneath a
 * marked root. The later tests write rows by SQL to reach states the stores refuse to create, such
 * as parent cycles and damaged marks.
 */
#include "QuorlCore/Store/BranchPruning.hpp"

#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::messageOf;

class BranchPruningTest : public ::testing::Test {
 protected:
  // GoogleTest constructs the fixture anew for each test, so marks and messages from one test do
  // not reach the next.
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  // The chat has to be there before the first message, because `add` files messages under "chat"
  // unless told otherwise.
  BranchPruningTest() {
    ChatStore(*library).save(Chat{.id = "chat", .title = "Stars"}, false, TitleSource::manual);
  }

  // Returns the message so that its id can serve as the parent of the next one; a tree is
  // therefore built from the top down. Without a parent the message is top-level. Only assistant
  // messages get a model.
  Message add(Role role, const std::string& text, std::optional<std::string> parent = std::nullopt,
              const std::string& chat = "chat") {
    Message m{.parent = std::move(parent), .role = role, .text = text};
    if (role == Role::assistant) m.model = "vendor/m";
    ChatStore(*library).insert(m, chat);
    return m;
  }
  std::vector<std::string> ids(const std::vector<Message>& messages) {
    std::vector<std::string> result;
    for (const Message& m : messages) result.push_back(m.id);
    return result;
  }
  // Takes a snapshot of the branch as the chat reads now, which commit later compares with the
  // library. The optional is dereferenced unchecked, so the root must be among the messages the
  // chat currently shows.
  BranchDeletion request(const std::string& root) {
    return *BranchDeletion::make("chat", root, Tree(ChatStore(*library).messages("chat")));
  }
  // Sums up the stored mark as "revision pruned dirty": "1 1 1" is a first revision that hides the
  // branch and is dirty, "2 0 1" a second one that shows it again. "(none)" means no row at all.
  // In SQL, joining with NULL gives NULL, so a row lacking one of the parts reads as an empty
  // string instead.
  std::string branchRow(const std::string& root) {
    SQLRows rows = library->query("SELECT json_extract(value,'$.revision')||' "
                                  "'||json_extract(value,'$.value.branch.pruned')||"
                                  "' '||dirty "
                                  "FROM shared_field WHERE kind='branch' AND subject=?",
                                  {root});
    return rows.empty() ? "(none)" : rows.front().at(0).value_or("");
  }
};

// The root counts as part of its branch. Under `prompt` lie a, b and follow, so the deletion holds
// 4 messages while the wording speaks of the 3 beneath it. One message beneath is worded as "the
// reply", and none leaves just "this message".
TEST_F(BranchPruningTest, RequestsCountTheBranchAndWordTheirTexts) {
  Message prompt = add(Role::user, "prompt");
  Message a = add(Role::assistant, "a", prompt.id);
  Message b = add(Role::assistant, "b", prompt.id);
  Message follow = add(Role::user, "follow", a.id);
  Message lone = add(Role::user, "lone");
  Message answered = add(Role::user, "answered");
  add(Role::assistant, "answer", answered.id);

  struct Case {
    std::string root;
    std::size_t count;
    std::string part;
    std::string notice;
  } cases[] = {
      {lone.id, 1, "this message", "Deleted 1 message"},
      {follow.id, 1, "this message", "Deleted 1 message"},
      {answered.id, 2, "this message and the reply beneath it", "Deleted 2 messages"},
      {prompt.id, 4, "this message and all 3 messages beneath it", "Deleted 4 messages"},
  };
  for (const Case& c : cases) {
    BranchDeletion deletion = request(c.root);
    EXPECT_EQ(deletion.chat, "chat");
    EXPECT_EQ(deletion.messages.size(), c.count) << c.part;
    EXPECT_EQ(deletion.confirmation(),
              "This hides " + c.part +
                  " from the chat and search. You can restore the branch later.");
    EXPECT_EQ(deletion.notice(), c.notice);
  }
  EXPECT_EQ(request(prompt.id).messages, (std::set<std::string>{prompt.id, a.id, b.id, follow.id}));
  // A root that is not in the tree yields no deletion instead of an empty one.
  EXPECT_FALSE(BranchDeletion::make("chat", "missing", Tree(ChatStore(*library).messages("chat"))));

  // A parent cycle from received data ends the walk.
  Message x{.id = "X", .parent = "Y", .text = "x"};
  Message y{.id = "Y", .parent = "X", .text = "y"};
  // The tree is built straight from two messages that name each other as parent, without the
  // store. Going down from X reaches Y and then X again, which is already in the set, so the
  // result is the two messages once each.
  auto cyclic = BranchDeletion::make("chat", "X", Tree({x, y}));
  ASSERT_TRUE(cyclic);
  EXPECT_EQ(cyclic->messages, (std::set<std::string>{"X", "Y"}));
}

TEST_F(BranchPruningTest, CommitHidesTheBranchFromEveryReadingUntilRestored) {
  Message prompt = add(Role::user, "Which telescope to buy?");
  Message reply = add(Role::assistant, "A reflector", prompt.id);
  Message kept = add(Role::user, "Kept question", reply.id);
  Message branch = add(Role::user, "Nebula filters please", reply.id);
  add(Role::assistant, "Filters answer", branch.id);
  // The snapshot holds the question and its answer; making it writes nothing, as the next check
  // shows.
  BranchDeletion deletion = request(branch.id);
  EXPECT_FALSE(PrunedBranches(*library).hasPrunedBranches("chat"));

  deletion.commit(*library);
  // Only the root gets a mark. The answer beneath it has none of its own and is hidden because a
  // message above it is marked.
  EXPECT_EQ(branchRow(branch.id), "1 1 1");
  EXPECT_TRUE(PrunedBranches(*library).hasPrunedBranches("chat"));
  EXPECT_TRUE(PrunedBranches(*library).isPruned(branch.id));
  EXPECT_FALSE(PrunedBranches(*library).isPruned(kept.id));
  EXPECT_THAT(ids(ChatStore(*library).messages("chat")), ElementsAre(prompt.id, reply.id, kept.id));
  // The summary's prompt comes from the visible messages, so with the newest question hidden it
  // falls back to the one before. Restoring the branch brings the newer question back.
  EXPECT_EQ(ChatStore(*library).chatSummaries(std::nullopt).at("chat").prompt, "Kept question");
  EXPECT_THAT(RecallSearch(*library).search("nebula"), IsEmpty());
  EXPECT_THAT(ids(PrunedBranches(*library).prunedRoots("chat")), ElementsAre(branch.id));

  // Restoring keeps the field, so the latest decision wins on every device.
  PrunedBranches(*library).setPruned(false, branch.id, "chat");
  // The restore raises the revision from 1 to 2 and stores 0 for pruned. A deleted row would read
  // "(none)" here.
  EXPECT_EQ(branchRow(branch.id), "2 0 1");
  EXPECT_EQ(ChatStore(*library).messages("chat").size(), 5u);
  EXPECT_EQ(ChatStore(*library).chatSummaries(std::nullopt).at("chat").prompt,
            "Nebula filters please");
  EXPECT_EQ(RecallSearch(*library).search("nebula").size(), 1u);
  EXPECT_FALSE(PrunedBranches(*library).hasPrunedBranches("chat"));
  EXPECT_THAT(PrunedBranches(*library).prunedRoots("chat"), IsEmpty());
}

// The confirmed set was the prompt and one reply. When commit runs, the branch has a third message
// the user never agreed to hide, so the sets differ and commit throws before it writes a mark.
TEST_F(BranchPruningTest, ACommitRefusesABranchThatChangedAndWritesNothing) {
  Message prompt = add(Role::user, "prompt");
  add(Role::assistant, "reply", prompt.id);
  BranchDeletion deletion = request(prompt.id);
  // A reply arrived beneath the root after the user confirmed.
  add(Role::assistant, "late", prompt.id);
  EXPECT_EQ(messageOf([&] { deletion.commit(*library); }),
            "The branch changed. Review it and try again.");
  EXPECT_EQ(branchRow(prompt.id), "(none)");

  // Filled in by hand, since `make` returns nothing for a missing root. Commit must therefore
  // check the root itself and not rely on how the request was made.
  BranchDeletion gone{"chat", "missing", {"missing"}};
  EXPECT_EQ(messageOf([&] { gone.commit(*library); }),
            "The branch changed. Review it and try again.");

  // Inside a caller's transaction the failure rolls the whole transaction back.
  EXPECT_EQ(messageOf([&] {
              // The chat "other" is saved successfully before commit throws. The exception has to
              // leave the transaction's callback for that save to be undone too, so it is caught
              // only outside the transaction.
              library->transaction([&] {
                ChatStore(*library).save(Chat{.id = "other", .title = "Other"}, false,
                                         TitleSource::manual);
                deletion.commit(*library);
              });
            }),
            "The branch changed. Review it and try again.");
  EXPECT_FALSE(ChatStore(*library).chat("other"));
}

// Marks can nest, and then only the outermost one is listed as a root, because the inner one
// already lies in a hidden branch.
TEST_F(BranchPruningTest, MarksNeedALiveBranchOfTheChatAndRestoreOutsideIn) {
  Message outer = add(Role::user, "outer");
  Message reply = add(Role::assistant, "reply", outer.id);
  Message inner = add(Role::user, "inner", reply.id);
  PrunedBranches(*library).setPruned(true, inner.id, "chat");
  PrunedBranches(*library).setPruned(true, outer.id, "chat");
  EXPECT_THAT(ids(PrunedBranches(*library).prunedRoots("chat")), ElementsAre(outer.id));

  // Clearing the inner mark now would show nothing, as the outer one still hides the message. The
  // call is refused and leaves the row at revision 1.
  EXPECT_EQ(messageOf([&] { PrunedBranches(*library).setPruned(false, inner.id, "chat"); }),
            "Restore the parent branch first");
  EXPECT_EQ(branchRow(inner.id), "1 1 1");
  // Restoring the outer branch does not touch marks inside it, so the inner branch stays hidden by
  // its own mark and becomes the listed root.
  PrunedBranches(*library).setPruned(false, outer.id, "chat");
  EXPECT_THAT(ids(PrunedBranches(*library).prunedRoots("chat")), ElementsAre(inner.id));
  PrunedBranches(*library).setPruned(false, inner.id, "chat");
  EXPECT_EQ(ChatStore(*library).messages("chat").size(), 3u);

  // Recording the same decision again writes nothing.
  PrunedBranches(*library).setPruned(false, inner.id, "chat");
  // The revision stays at 2 when the same decision is repeated; a needless write would have made
  // it 3.
  EXPECT_EQ(branchRow(inner.id), "2 0 1");

  ChatStore(*library).save(Chat{.id = "other", .title = "Other"}, false, TitleSource::manual);
  // The message exists but belongs to "other". Marking it on behalf of "chat" fails with the same
  // text as a message that does not exist.
  Message foreign = add(Role::user, "foreign", std::nullopt, "other");
  EXPECT_EQ(messageOf([&] { PrunedBranches(*library).setPruned(true, foreign.id, "chat"); }),
            "This branch is no longer available");
  EXPECT_EQ(messageOf([&] { PrunedBranches(*library).setPruned(true, "missing", "chat"); }),
            "This branch is no longer available");

  // A chat in the trash can still be read, so the request itself is made. It is commit that
  // refuses, and no mark is left behind.
  ChatStore(*library).save(Place{.status = ChatStatus::trash, .trashedAt = Date::now()}, "chat");
  EXPECT_EQ(messageOf([&] { request(outer.id).commit(*library); }),
            "This branch is no longer available");
  EXPECT_FALSE(PrunedBranches(*library).isPruned(outer.id));
}

// A mark counts only as the chat's own readings count it: a field that is not JSON marks nothing,
// wherever it lies, and a mark naming another chat hides nothing here.
TEST_F(BranchPruningTest, OnlyReadableMarksOfTheChatCountAsDeletedBranches) {
  Message prompt = add(Role::user, "prompt");
  Message reply = add(Role::assistant, "reply", prompt.id);
  Message branch = add(Role::user, "branch", reply.id);
  Message damaged = add(Role::user, "damaged", reply.id);
  Message foreign = add(Role::user, "foreign", reply.id);
  ChatStore(*library).save(Chat{.id = "other", .title = "Other"}, false, TitleSource::manual);
  Message elsewhere = add(Role::user, "elsewhere", std::nullopt, "other");
  // Writes the row by SQL, because setPruned would refuse a subject of another chat and would
  // never produce broken JSON.
  auto mark = [&](const std::string& subject, const std::string& value) {
    library->query("INSERT INTO shared_field(kind,subject,value,dirty) VALUES('branch',?,?,0)",
                   {subject, value});
  };
  // The text breaks off before its three closing braces. It names the right chat and says pruned,
  // so a reader that searched the text instead of parsing it would wrongly hide the message.
  mark(damaged.id, R"({"value":{"branch":{"pruned":1,"chat":"chat")");
  mark(elsewhere.id, "not json");
  // Valid JSON on a message of "chat", but the mark names "other". It hides nothing in either
  // chat, since the chat in the mark and the chat of the message must agree.
  mark(foreign.id, R"({"value":{"branch":{"pruned":1,"chat":"other"}}})");

  EXPECT_FALSE(PrunedBranches(*library).hasPrunedBranches("chat"));
  EXPECT_FALSE(PrunedBranches(*library).hasPrunedBranches("other"));
  EXPECT_THAT(PrunedBranches(*library).prunedRoots("chat"), IsEmpty());
  // The five are prompt, reply, branch, damaged and foreign; `elsewhere` belongs to the other
  // chat.
  EXPECT_EQ(ChatStore(*library).messages("chat").size(), 5u);

  // A proper mark still takes effect while the unreadable and misdirected rows lie beside it.
  PrunedBranches(*library).setPruned(true, branch.id, "chat");
  EXPECT_TRUE(PrunedBranches(*library).hasPrunedBranches("chat"));
  EXPECT_FALSE(PrunedBranches(*library).hasPrunedBranches("other"));
  EXPECT_THAT(ids(PrunedBranches(*library).prunedRoots("chat")), ElementsAre(branch.id));
  EXPECT_THAT(PrunedBranches(*library).prunedRoots("other"), IsEmpty());
}

// The per-row test reads only the tested chat's marks through `branch_marks`, whatever the
// caller names its own tables: an outer `message m`, `shared_field f` or `pruned p` neither
// captures its columns nor widens the walk to every mark of the library.
TEST_F(BranchPruningTest, TheRowTestReadsItsChatsMarksUnderAnyOuterNames) {
  Message prompt = add(Role::user, "prompt");
  Message reply = add(Role::assistant, "reply", prompt.id);
  Message hidden = add(Role::user, "hidden", reply.id);
  add(Role::assistant, "beneath", hidden.id);
  ChatStore(*library).save(Chat{.id = "other", .title = "Other"}, false, TitleSource::manual);
  Message elsewhere = add(Role::user, "elsewhere", std::nullopt, "other");
  PrunedBranches(*library).setPruned(true, hidden.id, "chat");
  PrunedBranches(*library).setPruned(true, elsewhere.id, "other");
  // The constants are the same SQL as the functions give for the aliases f and m, so the two forms
  // cannot drift apart.
  EXPECT_EQ(PrunedBranches::prunedMarkOf("f", "m"), PrunedBranches::prunedMark);
  EXPECT_EQ(PrunedBranches::markedChatOf("f"), PrunedBranches::markedChat);

  // The first three are names the condition's own SQL might use, and t is an ordinary one. If an
  // inner table took over the outer name, the condition would compare a row with itself and the
  // wrong messages would show.
  for (const std::string outer : {"m", "f", "p", "t"}) {
    SCOPED_TRACE(outer);
    const std::string sql = "SELECT " + outer + ".body FROM message " + outer + " WHERE " + outer +
                            ".chat='chat' AND " +
                            PrunedBranches::outsidePrunedBranches(outer + ".chat", outer + ".id") +
                            " ORDER BY " + outer + ".rowid";
    std::vector<std::string> shown;
    for (const SQLRow& row : library->query(sql)) shown.push_back(row.at(0).value_or(""));
    EXPECT_THAT(shown, ElementsAre("prompt", "reply"));
    std::string plan;
    // The last column of EXPLAIN QUERY PLAN holds the readable description of a step, and the
    // steps are joined so that one search covers them all.
    for (const SQLRow& row : library->query("EXPLAIN QUERY PLAN " + sql)) {
      plan += row.back().value_or("") + "\n";
    }
    // The marks are looked up by the tested chat, never read whole.
    EXPECT_NE(plan.find("USING INDEX branch_marks (<expr>=?)"), std::string::npos) << plan;
    // With f as the outer name this check covers the message table as well, which then also has to
    // be found through an index.
    EXPECT_EQ(plan.find("SCAN f"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN pb_f"), std::string::npos) << plan;
  }
}

// `top` leads to `answer`, which has two children: `edited`, with `deep` beneath it, and
// `visible`. Marking `edited` hides `deep` too.
TEST_F(BranchPruningTest, EditorsInsideHiddenBranchesMoveToTheNearestVisibleAncestor) {
  Message top = add(Role::user, "top");
  Message answer = add(Role::assistant, "answer", top.id);
  Message edited = add(Role::user, "edited", answer.id);
  Message deep = add(Role::assistant, "deep", edited.id);
  Message visible = add(Role::user, "visible", answer.id);
  PrunedBranches(*library).setPruned(true, edited.id, "chat");

  const Chat chat = *ChatStore(*library).chat("chat");
  // The cursor climbs from deep over edited to answer, the first message still shown. An edit of a
  // hidden message cannot go on, so the target turns into a reply to that same ancestor.
  ChatEditor editor{chat, deep.id, DraftTarget::edit(edited.id)};
  PrunedBranches(*library).positionOutsidePrunedBranches(editor);
  EXPECT_EQ(editor, (ChatEditor{chat, answer.id, DraftTarget::reply(answer.id)}));

  ChatEditor outside{chat, visible.id, DraftTarget::edit(visible.id)};
  PrunedBranches(*library).positionOutsidePrunedBranches(outside);
  EXPECT_EQ(outside, (ChatEditor{chat, visible.id, DraftTarget::edit(visible.id)}));

  // Cursor and target are handled separately: the cursor moves up to answer, while a target at the
  // root names no message and stays as it is.
  ChatEditor atRoot{chat, deep.id, DraftTarget::root()};
  PrunedBranches(*library).positionOutsidePrunedBranches(atRoot);
  EXPECT_EQ(atRoot, (ChatEditor{chat, answer.id, DraftTarget::root()}));

  // A hidden branch that starts at a top-level message leaves nothing to stand on.
  PrunedBranches(*library).setPruned(true, top.id, "chat");
  ChatEditor gone{chat, deep.id, DraftTarget::reply(visible.id)};
  PrunedBranches(*library).positionOutsidePrunedBranches(gone);
  EXPECT_EQ(gone, (ChatEditor{chat, std::nullopt, DraftTarget::root()}));
}

// Walking up from one message agrees with the library-wide set of hidden messages, nested marks,
// marks naming another chat and parent cycles included.
TEST_F(BranchPruningTest, WalkingUpAgreesWithEveryHiddenMessage) {
  // A fixed seed gives the same tree on each run with the same standard library, so a failure can
  // be repeated.
  std::mt19937 random(7);
  // Gives 0 to n - 1. It must not be called with 0, where n - 1 would wrap around, hence the check
  // for an empty list before a parent is picked.
  auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) {
    const std::string id = "m" + std::to_string(i);
    std::optional<std::string> parent;
    // About one message in five starts a new top level; the others hang below an earlier one.
    // Parents come only from ids already made, so this step cannot create a cycle.
    if (!ids.empty() && below(5) != 0) parent = ids[below(ids.size())];
    library->query("INSERT INTO message(id,chat,parent,role,body,model,state,error) "
                   "VALUES(?,'chat',?,'user','','','complete','')",
                   {id, parent});
    ids.push_back(id);
  }
  // Three messages whose parents close a cycle, below an ordinary one.
  library->query("UPDATE message SET parent=CASE id WHEN 'm100' THEN 'm101' WHEN 'm101' THEN "
                 "'m102' ELSE 'm100' END WHERE id IN ('m100','m101','m102')");
  // Puts m103 just below the cycle. With m101 marked further down, the whole cycle and m103 are
  // hidden, and walking up from m103 must still end.
  library->query("UPDATE message SET parent='m101' WHERE id='m103'");
  for (const char* id : {"m3", "m17", "m40", "m41", "m77", "m101"}) {
    library->query("INSERT INTO shared_field(kind,subject,value,dirty) VALUES('branch',?,?,0)",
                   {id, R"({"value":{"branch":{"pruned":1,"chat":"chat"}}})"});
  }
  library->query("INSERT INTO shared_field(kind,subject,value,dirty) VALUES('branch','m9',?,0)",
                 {R"({"value":{"branch":{"pruned":1,"chat":"elsewhere"}}})"});

  std::set<std::string> hidden;
  for (const SQLRow& row : library->query("SELECT id FROM pruned_turn")) hidden.insert(*row.at(0));
  // Six messages carry a mark naming this chat. More than six hidden ones prove that marks reach
  // messages beneath them, so the comparison below is not an empty one.
  ASSERT_GT(hidden.size(), 6u);
  for (const std::string& id : ids) {
    EXPECT_EQ(PrunedBranches(*library).isPruned(id), hidden.contains(id)) << id;
    // UNION drops rows already found, which ends the recursion on a cycle; UNION ALL would run
    // forever. The walk starts with the message itself, so a visible message is its own nearest
    // visible ancestor.
    SQLRows nearest = library->query(
        "WITH RECURSIVE ancestors(id,parent) AS (SELECT id,parent FROM message WHERE id=? UNION "
        "SELECT m.id,m.parent FROM message m JOIN ancestors a ON m.id=a.parent) "
        "SELECT id FROM ancestors WHERE id NOT IN pruned_turn LIMIT 1",
        {id});
    EXPECT_EQ(PrunedBranches(*library).survivingAncestor(id),
              nearest.empty() ? std::nullopt : nearest[0].at(0))
        << id;
  }
}

TEST_F(BranchPruningTest, WalksUpAParentCycleEnd) {
  // Received rows whose parents form a cycle, the whole cycle hidden.
  for (const char* id : {"X", "Y", "Z"}) {
    library->query("INSERT INTO message(id,chat,role,body,model,state,error) "
                   "VALUES(?,'chat','user','','','complete','')",
                   {std::string(id)});
  }
  // Sets all three parents at once: X to Y, Y to Z and Z to X. Without a WHERE it changes the
  // whole table, which holds only these rows.
  library->query(
      "UPDATE message SET parent=CASE id WHEN 'X' THEN 'Y' WHEN 'Y' THEN 'Z' ELSE 'X' END");
  PrunedBranches(*library).setPruned(true, "X", "chat");
  EXPECT_TRUE(PrunedBranches(*library).isPruned("Z"));
  // From Y the walk passes Z and X and is back at Y without meeting a visible message, so there is
  // no ancestor to stand on.
  EXPECT_EQ(PrunedBranches(*library).survivingAncestor("Y"), std::nullopt);
  ChatEditor editor{*ChatStore(*library).chat("chat"), "Y", DraftTarget::edit("Z")};
  PrunedBranches(*library).positionOutsidePrunedBranches(editor);
  EXPECT_EQ(editor.cursor, std::nullopt);
  EXPECT_EQ(editor.target, DraftTarget::root());
  // X carries the mark but also lies beneath itself by way of the cycle, so it does not count as
  // an outermost root.
  EXPECT_THAT(PrunedBranches(*library).prunedRoots("chat"), IsEmpty());
  EXPECT_THAT(ChatStore(*library).messages("chat"), IsEmpty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
