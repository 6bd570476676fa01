/*
 * Exercises the message tree and what is built on it. Tree keeps messages in the order they were
 * appended, links them by parent id, and renews revision stamps as they change. BranchMemory
 * records which child and which run were visited, and those choices steer Tree::path from a root
 * down to a leaf. ReadingPath remembers a computed path until something it depends on changes, and
 * Place carries the choices through JSON. The ids helpers reduce messages to their ids so that
 * results can be compared as lists.
 */
#include "QuorlCore/Model/BranchMemory.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Leaving out the parent makes a root message, which the tree lists under std::nullopt.
Message prompt(std::string id, std::optional<std::string> parent = std::nullopt) {
  return Message{.id = std::move(id), .parent = std::move(parent), .role = Role::user};
}

Message reply(std::string id, std::string parent, std::string model,
              std::optional<std::string> instruction = std::nullopt) {
  Message m{.id = std::move(id),
            .parent = std::move(parent),
            .role = Role::assistant,
            .model = std::move(model)};
  // The id is enough for grouping and for run keys, which join parent, model and instruction id
  // with \x1F.
  if (instruction) m.instruction = Instruction{.id = *instruction, .name = "", .body = ""};
  return m;
}

std::vector<std::string> ids(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id);
  return out;
}

// A path holds pointers to messages stored in the tree, not copies, so it must not outlive the
// tree it came from.
std::vector<std::string> ids(const Tree::Path& messages) {
  std::vector<std::string> out;
  for (const Message* m : messages) out.push_back(m->id);
  return out;
}

std::vector<std::string> ids(const Tree::Children& messages) {
  return ids(messages.messages());
}

using Ids = std::vector<std::string>;

TEST(TreeTest, EmptyTreeHasDistinctStampsAndNoPath) {
  Tree tree;
  EXPECT_EQ(tree.size(), 0u);
  EXPECT_TRUE(tree.children(std::nullopt).empty());
  EXPECT_TRUE(tree.path(std::string("x"), {}).empty());
  EXPECT_TRUE(tree.path(std::nullopt, {}).empty());
  // An empty tree starts with three different stamps, while one built from messages starts with
  // all three equal, as the next test shows.
  EXPECT_NE(tree.revision(), tree.nonLeafRevision());
  EXPECT_NE(tree.revision(), tree.costRevision());
  EXPECT_NE(tree.nonLeafRevision(), tree.costRevision());
  std::string before = tree.revision();
  // Appending nothing is no change, so the stamp stays and whatever was remembered under it still
  // holds.
  tree.append({});
  EXPECT_EQ(tree.revision(), before);
}

TEST(TreeTest, AppendingKeepsOrderSiblingsAndEqualStamps) {
  Tree tree({prompt("p"), reply("a", "p", "m1"), reply("b", "p", "m2")});
  EXPECT_EQ(tree.revision(), tree.nonLeafRevision());
  EXPECT_EQ(tree.revision(), tree.costRevision());
  std::string before = tree.revision();
  tree.update(reply("a", "p", "m1"));
  // The id is set even though the updated message equals the stored one.
  EXPECT_TRUE(tree.lastUpdatedID());
  tree.append({reply("c", "p", "m3")});
  EXPECT_NE(tree.revision(), before);
  // An append clears the id again, since the latest change is no longer an update of one message.
  EXPECT_FALSE(tree.lastUpdatedID());
  EXPECT_EQ(ids(tree.children(std::string("p"))), (Ids{"a", "b", "c"}));
  EXPECT_EQ(tree[3].id, "c");
  // Positions count from 0 in the order of appending, across separate appends.
  EXPECT_EQ(tree.position("b"), 2u);
  Ids inOrder;
  for (const Message& m : tree) inOrder.push_back(m.id);
  EXPECT_EQ(inOrder, (Ids{"p", "a", "b", "c"}));
  EXPECT_EQ(tree.find("b")->model, "m2");
  EXPECT_EQ(tree.find("zz"), nullptr);
}

TEST(TreeTest, OrphansStayUnderTheirMissingParent) {
  Tree tree({prompt("p"), reply("o", "gone", "m")});
  EXPECT_EQ(ids(tree.children(std::string("gone"))), Ids{"o"});
  // The walk starts with the message itself and stops where a parent id is not found, so an orphan
  // is its own only ancestor.
  EXPECT_EQ(ids(tree.ancestors(std::string("o"))), Ids{"o"});
  // An orphan is not treated as a root, so the default path does not reach it.
  EXPECT_EQ(ids(tree.path(std::nullopt, {})), Ids{"p"});
}

TEST(TreeTest, LookupsHoldAsTheTreeGrowsAndIsCopied) {
  // Appended a few at a time, so the lookups are rebuilt several times over; each prompt's
  // replies are split across appends, and one id comes twice (the first stays).
  Tree tree;
  for (int turn = 0; turn < 300; ++turn) {
    const std::string p = "p" + std::to_string(turn);
    // Every turn adds a prompt and its first reply, then a second reply to the prompt before. Turn
    // 4 appends p4, p4a and p3b, so the children of p3 end up as p3a, p4, p3b.
    std::vector<Message> batch{
        prompt(p, turn ? std::optional("p" + std::to_string(turn - 1)) : std::nullopt),
        reply(p + "a", p, "m1")};
    if (turn > 0)
      batch.push_back(
          reply("p" + std::to_string(turn - 1) + "b", "p" + std::to_string(turn - 1), "m2"));
    tree.append(std::move(batch));
  }
  // The id p5a is already taken by a reply under p5. Looking it up still gives that first one,
  // with model m1, yet the newcomer is listed among the children of p7.
  tree.append({reply("p5a", "p7", "late")});
  const Tree copy = tree;
  // The copy has to answer every lookup just as the tree it was taken from does.
  for (const Tree* t : std::initializer_list<const Tree*>{&tree, &copy}) {
    for (int turn = 0; turn < 300; ++turn) {
      const std::string p = "p" + std::to_string(turn);
      ASSERT_EQ(t->find(p)->id, p);
      // Turn 299 is the last, so its prompt has neither a following prompt nor a second reply;
      // turn 7 also has the repeated id at its end.
      const Ids expected = turn == 299 ? Ids{"p299a"}
                           : turn == 7 ? Ids{p + "a", "p8", p + "b", "p5a"}
                                       : Ids{p + "a", "p" + std::to_string(turn + 1), p + "b"};
      ASSERT_EQ(ids(t->children(p)), expected) << p;
    }
    EXPECT_EQ(t->find("p5a")->model, "m1");
    EXPECT_EQ(t->find("p300"), nullptr);
    EXPECT_TRUE(t->children(std::string("p300")).empty());
    EXPECT_EQ(ids(t->children(std::nullopt)), Ids{"p0"});
  }
}

TEST(TreeTest, UpdateRenewsOnlyTheStampsItShould) {
  Tree tree({prompt("p"), reply("a", "p", "m")});
  std::string nonLeaf = tree.nonLeafRevision(), cost = tree.costRevision();

  // An update finds its message by id and cannot move it: the parent stays p and no new stamp is
  // given.
  Message moved = reply("a", "elsewhere", "m");
  std::string revision = tree.revision();
  tree.update(moved);
  EXPECT_EQ(tree.revision(), revision);
  EXPECT_EQ(tree.find("a")->parent, "p");
  // An id the tree does not hold is ignored rather than added.
  tree.update(reply("unknown", "p", "m"));
  EXPECT_EQ(tree.revision(), revision);

  // The reply has no children and its usage is unchanged, so growing text and reasoning renew the
  // general stamp alone. That lets work tied to the other two stamps survive streaming.
  Message streamed = reply("a", "p", "m");
  streamed.text = "more text";
  streamed.info.reasoning = "thinking";
  tree.update(streamed);
  EXPECT_NE(tree.revision(), revision);
  EXPECT_EQ(tree.lastUpdatedID(), "a");
  EXPECT_EQ(tree.nonLeafRevision(), nonLeaf);
  EXPECT_EQ(tree.costRevision(), cost);
  EXPECT_EQ(tree.find("a")->text, "more text");

  // New usage renews the cost stamp, which then equals the general one; the reply is still a leaf,
  // so the non-leaf stamp stays.
  streamed.info.usage = Usage{.prompt_tokens = 5};
  tree.update(streamed);
  EXPECT_EQ(tree.costRevision(), tree.revision());
  EXPECT_EQ(tree.nonLeafRevision(), nonLeaf);

  // The prompt has a child, so changing it renews the non-leaf stamp as well.
  Message edited = prompt("p");
  edited.text = "changed";
  tree.update(edited);
  EXPECT_EQ(tree.nonLeafRevision(), tree.revision());
}

TEST(TreeTest, PathsFollowRememberedChoicesUnderTheRightParent) {
  // Two roots, p1 and p2. Under p1 one branch runs b1, q1 and the other b2, q2, c.
  Tree tree({prompt("p1"), prompt("p2"), reply("b1", "p1", "m"), reply("b2", "p1", "n"),
             prompt("q1", "b1"), prompt("q2", "b2"), reply("c", "q2", "m")});
  // Without a remembered choice the first child is taken at every step.
  EXPECT_EQ(ids(tree.path(std::nullopt, {})), (Ids{"p1", "b1", "q1"}));
  EXPECT_EQ(ids(tree.path(std::nullopt, {{"p1", "b2"}})), (Ids{"p1", "b2", "q2", "c"}));
  // A choice naming a message under another parent, or nothing, is ignored.
  EXPECT_EQ(ids(tree.path(std::nullopt, {{"p1", "q2"}})), (Ids{"p1", "b1", "q1"}));
  EXPECT_EQ(ids(tree.path(std::nullopt, {{"p1", "nope"}})), (Ids{"p1", "b1", "q1"}));
  // The key "root" stands for the missing parent of the top messages. As p2 has no children, the
  // path ends there.
  EXPECT_EQ(ids(tree.path(std::nullopt, {{"root", "p2"}})), (Ids{"p2"}));
  // The given message's ancestors stay even when the choices name other branches above it.
  EXPECT_EQ(ids(tree.path(std::string("q2"), {{"p1", "b1"}, {"root", "p2"}})),
            (Ids{"p1", "b2", "q2", "c"}));
  // Ancestors come root first and include the message asked for.
  EXPECT_EQ(ids(tree.ancestors(std::string("c"))), (Ids{"p1", "b2", "q2", "c"}));
  EXPECT_TRUE(tree.ancestors(std::nullopt).empty());
}

TEST(TreeTest, ParentCyclesEndTheWalks) {
  // Records from another device can name each other as parents.
  Tree tree({prompt("top"), prompt("a", "b"), prompt("b", "a"), prompt("c", "b")});
  // From a the walk goes to b, whose parent a has been seen already, so it stops; turned root
  // first this gives b, a.
  EXPECT_EQ(ids(tree.ancestors(std::string("a"))), (Ids{"b", "a"}));
  // From c it visits b and a, then meets b again.
  EXPECT_EQ(ids(tree.ancestors(std::string("c"))), (Ids{"a", "b", "c"}));
  EXPECT_EQ(ids(tree.path(std::string("a"), {})), (Ids{"b", "a"}));
  // Neither a nor b lacks a parent, so nothing in the cycle can be reached from the roots.
  EXPECT_EQ(ids(tree.path(std::nullopt, {})), Ids{"top"});
  BranchMemory memory;
  // Visiting a message whose ancestors form a cycle has to end too, and still records c as the
  // choice under b.
  memory.visit(std::string("c"), tree);
  EXPECT_EQ(memory.children.at("b"), "c");
}

TEST(TreeTest, SiblingGroupsAndRuns) {
  std::vector<Message> replies = {reply("A", "p", "m1", "i1"), reply("B", "p", "m2", "i1"),
                                  reply("C", "p", "m1", "i2"), reply("D", "p", "m1", "i1")};
  // Replies are grouped by model, and within a group those with the same instruction form a run. A
  // and D share m1 and i1, C has m1 with i2, and B is alone with m2. Groups and runs are ordered
  // by their first member.
  auto groups = Tree::siblingGroups(replies);
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(groups[0].runs.size(), 2u);
  EXPECT_EQ(ids(groups[0].runs[0]), (Ids{"A", "D"}));
  EXPECT_EQ(ids(groups[0].runs[1]), Ids{"C"});
  EXPECT_EQ(ids(groups[1].runs[0]), Ids{"B"});
  EXPECT_EQ(groups[1].first().id, "B");
  // Runs come group by group, so C precedes B here although B was the earlier reply.
  auto runs = Tree::runs(replies);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(ids(runs[0]), (Ids{"A", "D"}));
  EXPECT_EQ(ids(runs[1]), Ids{"C"});
  EXPECT_EQ(ids(runs[2]), Ids{"B"});

  // The system message joins the first group as a third run and opens no group of its own.
  Message system = reply("S", "p", "m1");
  system.role = Role::system;
  replies.push_back(system);
  groups = Tree::siblingGroups(replies);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].runs.size(), 3u);

  // Prompts are not gathered by model: each edit gets its own group.
  auto edits = Tree::siblingGroups({prompt("u1", "r"), prompt("u2", "r")});
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].runs.size(), 1u);
  EXPECT_TRUE(Tree::siblingGroups({}).empty());
}

TEST(TreeTest, RepliesComeOnePerModelAndInstruction) {
  Instruction x{.id = "x", .name = "X", .body = "bx"}, y{.id = "y", .name = "Y", .body = "by"};
  Recipe recipe{.models = {"a/m", "b/m"},
                .instructions = {x, y},
                .generation = Generation{.effort = "high", .web = true, .trim = true}};
  Tree tree({prompt("p")});
  std::string revision = tree.revision();
  // The replies are only built, not added, so the tree's revision stays the same. Two models times
  // two instructions give four.
  auto replies = tree.replies(std::string("p"), recipe);
  EXPECT_EQ(tree.revision(), revision);
  ASSERT_EQ(replies.size(), 4u);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& r : replies) {
    pairs.emplace_back(r.model, r.instruction->id);
    EXPECT_EQ(r.parent, "p");
    EXPECT_EQ(r.role, Role::assistant);
    EXPECT_EQ(r.state, RunState::queued);
    EXPECT_TRUE(r.text.empty());
    EXPECT_TRUE(r.error.empty());
    EXPECT_TRUE(r.info.created);
    EXPECT_EQ(r.info.generation, recipe.generation);
    EXPECT_EQ(r.id.size(), 36u);
  }
  // The model varies slowest: both instructions for a/m come before those for b/m.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"a/m", "x"}, {"a/m", "y"}, {"b/m", "x"}, {"b/m", "y"}}));
  EXPECT_NE(replies[0].id, replies[1].id);

  // For a custom model, whose name starts with "@", a generation that sets nothing but web is left
  // out, while o/m keeps it. With no instructions there is one reply per model and its instruction
  // is unset.
  std::string custom = "@0F8FAD5B-D9CB-469F-A165-70867728950E/llama";
  Recipe webOnly{.models = {custom, "o/m"}, .generation = Generation{.web = true}};
  replies = tree.replies(std::nullopt, webOnly);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[0].info.generation);
  EXPECT_EQ(replies[1].info.generation, webOnly.generation);
  EXPECT_FALSE(replies[0].instruction);
  // An OpenRouter model keeps even an empty generation.
  replies = tree.replies(std::nullopt, Recipe{.models = {"o/m"}});
  EXPECT_EQ(replies[0].info.generation, Generation{});
  // Without a model there is nothing to reply, even if an instruction is given.
  EXPECT_TRUE(tree.replies(std::nullopt, Recipe{.instructions = {x}}).empty());
}

TEST(PlaceTest, TrashLifetime) {
  Date t{1000};
  Place trashed{.status = ChatStatus::trash, .trashedAt = t};
  // The limit is inclusive: the place has expired exactly at trashedAt plus 2'592'000, but not one
  // earlier.
  EXPECT_EQ(trashed.expiresAt(), t.adding(2'592'000));
  EXPECT_TRUE(trashed.expired(t.adding(2'592'000)));
  EXPECT_FALSE(trashed.expired(t.adding(2'591'999)));
  // Both the trash status and a date are needed; with either one missing the place has no expiry,
  // however late it gets.
  Place active{.trashedAt = t};
  EXPECT_FALSE(active.expiresAt());
  EXPECT_FALSE(active.expired(t.adding(1e9)));
  Place noDate{.status = ChatStatus::trash};
  EXPECT_FALSE(noDate.expiresAt());
  EXPECT_FALSE(noDate.expired(t.adding(1e9)));
}

TEST(PlaceTest, JSONForm) {
  // Unset optional fields are left out, but marks and remembered are written even when empty.
  EXPECT_EQ(encodeJSON(Place{}), R"({"marks":[],"remembered":{},"status":"active"})");
  // The run key ends in \x1F because its instruction part is empty.
  Place full{.origin = Origin{"c", "m", "k"},
             .remembered = {{"root", "a"}},
             .runs = std::map<std::string, std::string>{{"p\x1Fm\x1F", "r"}},
             .mode = Mode::visual,
             .status = ChatStatus::trash,
             .trashedAt = Date{12.5}};
  EXPECT_EQ(decodeJSON<Place>(encodeJSON(full)), full);
  // Marks are dropped on reading and unknown keys are ignored, so neither comes back when the
  // place is encoded again.
  Place read = decodeJSON<Place>(R"({"marks":["x"],"remembered":{},"status":"trash","extra":1})");
  EXPECT_TRUE(read.marks.empty());
  EXPECT_EQ(read.status, ChatStatus::trash);
  EXPECT_FALSE(read.runs || read.mode || read.origin || read.trashedAt);
  EXPECT_EQ(encodeJSON(read), R"({"marks":[],"remembered":{},"status":"trash"})");
  // Both remembered and status are required, and a remembered choice must be a string.
  EXPECT_THROW(decodeJSON<Place>(R"({"status":"active"})"), JSONError);
  EXPECT_THROW(decodeJSON<Place>(R"({"remembered":{}})"), JSONError);
  EXPECT_THROW(decodeJSON<Place>(R"({"remembered":{"a":1},"status":"active"})"), JSONError);

  // Storing an empty set of runs unsets the field, so its key disappears from the JSON; reading
  // the branches turns it back into an empty map.
  full.setBranches(BranchMemory{{{"root", "b"}}, {}});
  EXPECT_FALSE(full.runs);
  EXPECT_EQ(encodeJSON(full).find("runs"), std::string::npos);
  EXPECT_TRUE(full.branches().runs.empty());
  EXPECT_EQ(full.branches().children.at("root"), "b");
}

TEST(BranchMemoryTest, VisitsRecordChoicesAndRuns) {
  Tree tree({prompt("p"), reply("r1", "p", "m", "i"), reply("r2", "p", "m", "i"),
             reply("solo", "p", "n", "i")});
  BranchMemory memory;
  memory.visit(std::string("p"), tree);
  EXPECT_EQ(memory.children, (RememberedChoices{{"root", "p"}}));
  // r1 and r2 share model and instruction, so visiting r2 records it both as the child chosen
  // under p and as the one chosen in its run.
  memory.visit(std::string("r2"), tree);
  EXPECT_EQ(memory.children.at("p"), "r2");
  EXPECT_EQ(memory.runs, (std::map<std::string, std::string>{{"p\x1Fm\x1Fi", "r2"}}));
  memory.visit(std::string("solo"), tree);
  EXPECT_EQ(memory.children.at("p"), "solo");
  // solo is the sole member of its run, so it replaces the choice under p but adds no run entry.
  EXPECT_EQ(memory.runs.size(), 1u);
  BranchMemory before = memory;
  // Visiting an id the tree does not know changes nothing.
  memory.visit(std::string("nowhere"), tree);
  EXPECT_EQ(memory, before);
}

TEST(BranchMemoryTest, ShownMessageOfARun) {
  std::vector<Message> run = {reply("a", "p", "m"), reply("b", "p", "m"), reply("c", "p", "m")};
  BranchMemory memory;
  // With nothing remembered the last message of the run is shown.
  EXPECT_EQ(memory.shown(run)->id, "c");
  memory.runs[run[0].runSlot()] = "a";
  EXPECT_EQ(memory.shown(run)->id, "a");
  // A remembered id that is not in the run falls back to the last message; an empty run gives a
  // null pointer.
  memory.runs[run[0].runSlot()] = "gone";
  EXPECT_EQ(memory.shown(run)->id, "c");
  EXPECT_EQ(memory.shown({}), nullptr);
}

TEST(ReadingPathTest, RecomputesOnlyWhenSomethingItReadsChanged) {
  Tree tree({prompt("p"), reply("a", "p", "m"), reply("b", "p", "n")});
  ReadingPath reading;
  EXPECT_EQ(ids(reading.nodes(tree, std::nullopt, {})), (Ids{"p", "a"}));
  // walked tells whether the latest call to nodes had to walk the tree, so it has to be read
  // before the next call.
  EXPECT_TRUE(reading.walked());
  EXPECT_EQ(ids(reading.nodes(tree, std::nullopt, {})), (Ids{"p", "a"}));
  EXPECT_FALSE(reading.walked());
  // A copy of the same revision is answered from memory, pointing into the copy.
  Tree copy = tree;
  Tree::Path fromCopy = reading.nodes(copy, std::nullopt, {});
  EXPECT_FALSE(reading.walked());
  EXPECT_EQ(fromCopy.front(), &copy[0]);

  // The tree is the same but the choices differ, and that alone forces a new walk.
  EXPECT_EQ(ids(reading.nodes(tree, std::nullopt, {{"p", "b"}})), (Ids{"p", "b"}));
  EXPECT_TRUE(reading.walked());
  // A message's update moves nothing: the path is answered from memory, with the new text.
  Message changed = reply("b", "p", "n");
  changed.text = "new";
  tree.update(changed);
  EXPECT_EQ(reading.nodes(tree, std::nullopt, {{"p", "b"}}).back()->text, "new");
  EXPECT_FALSE(reading.walked());
  // This time the edited message has a child. The test fixes the path and the new text but not
  // whether the tree was walked again.
  Message edited = tree[0];
  edited.text = "edited";
  tree.update(edited);
  EXPECT_EQ(ids(reading.nodes(tree, std::nullopt, {{"p", "b"}})), (Ids{"p", "b"}));
  EXPECT_EQ(reading.nodes(tree, std::nullopt, {{"p", "b"}}).front()->text, "edited");
  // A message added under the path's end lengthens it.
  tree.append({reply("c", "b", "m")});
  EXPECT_EQ(ids(reading.nodes(tree, std::nullopt, {{"p", "b"}})), (Ids{"p", "b", "c"}));
  EXPECT_TRUE(reading.walked());
  // The named message wins over the remembered choice of b, and as a has no children the path ends
  // with it.
  EXPECT_EQ(ids(reading.nodes(tree, std::string("a"), {{"p", "b"}})), (Ids{"p", "a"}));
  EXPECT_TRUE(reading.walked());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
