/*
 * Exercises asking for another answer to a message and stopping the answers that run. A retry adds
 * a new reply beside the old one, moves the cursor to it and queues a run, which opens its stream
 * once the scheduler has been let run. The tests therefore check the store and the tree right
 * after a retry, but count streams and stopped runs only after runUntilIdle(). Others cover
 * retries that are refused, when the transcript scrolls, and which window's replies a stop
 * reaches.
 */
#include "Quorl/Workspace/Workspace.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::messageNamed;
using testing::storedText;
using testing::type;

// The chat "A" (prompt A-p, reply A-r of "vendor/model") shown in the first window, its cursor
// on the reply.
class RetryingTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  RetryingTest() {
    window = startOnOneChat();
    moveTo(*window, "A-r");
  }
  Library& lib() { return window->store().library(); }
  // Counts every message of the chat in the library, prompts too: two at the start, three after
  // one retry.
  std::size_t stored() { return ChatStore(lib()).messages("A").size(); }
  // Moves the cursor and the draft's target together, as a retry does. Static, so it serves a
  // second window as well.
  static void moveTo(Workspace& w, const std::string& message) {
    ChatEditor next = w.editor().get();
    next.cursor = message;
    next.target = DraftTarget::reply(message);
    w.setEditor(std::move(next));
  }
  // The id must be in the window's tree, since the result of the search is dereferenced.
  const Message& shown(const std::string& id) { return *window->tree().get().find(id); }
  // Writes the message twice: to the library, which stored() counts, and to the open store, from
  // which the window's tree gets it.
  void add(const Message& message) {
    ChatStore(lib()).insert(message, "A");
    window->store().appendMessages({message}, "A");
  }
  std::vector<std::string> ids(const std::vector<Message>& messages) {
    std::vector<std::string> result;
    for (const Message& message : messages) result.push_back(message.id);
    return result;
  }
  // The newest reply under `prompt` in the window's tree.
  std::string newest(const std::string& prompt) {
    // Takes the last child, so the prompt needs at least one reply.
    return window->tree().get().children(prompt).back().id;
  }

  std::shared_ptr<Workspace> window;
};

TEST_F(RetryingTest, ARetryAddsASiblingThatRunsAndTheCursorFollows) {
  window->sending().retry(shown("A-r"));
  ASSERT_EQ(window->notice().get(), "");
  ASSERT_EQ(stored(), 3U);
  const std::string added = newest("A-p");
  ASSERT_NE(added, "A-r");
  EXPECT_EQ(shown(added).model, "vendor/model");
  EXPECT_EQ(window->editor().get().cursor, added);
  EXPECT_EQ(window->editor().get().target, DraftTarget::reply(added));
  scheduler.runUntilIdle();
  ASSERT_EQ(transport.open().size(), 1U);
  EXPECT_EQ(window->sending().activeReplies().size(), 1U);
}

TEST_F(RetryingTest, TypingThenRetryingAtOnceKeepsTheTextAndRaisesNoFalseConflict) {
  type(*window, "half a thought");
  // Makes sure the typed text is still waiting to be written, or the retry would not meet an
  // unsaved draft at all.
  ASSERT_TRUE(window->draftSaving().draftSavePending());
  window->sending().retry(shown("A-r"));
  ASSERT_EQ(window->notice().get(), "");
  EXPECT_EQ(window->draft().get().text, "half a thought");
  // Lets the delayed save run. A conflict with the draft the retry wrote would show up as a notice
  // now.
  advance(DraftSaving::draftDelay);
  EXPECT_EQ(window->notice().get(), "");
  EXPECT_EQ(storedText(lib(), "A"), "half a thought");
}

TEST_F(RetryingTest, WhatARetryRefusesAndWhatItAsksInstead) {
  // A reply still streaming, and one its service asked to wait for.
  add(messageNamed("A-q", std::string("A-p"), Role::assistant, RunState::queued, ""));
  Message limited = messageNamed("A-l", std::string("A-p"), Role::assistant);
  limited.model = "vendor/limited";
  // An hour ahead, so the wait cannot run out during the test.
  limited.info.retryAfter = Date::now().adding(3600);
  add(limited);

  // Its own model is still answering it.
  window->sending().retry(shown("A-q"));
  // The two first messages and the two added here make four; the refused retry adds none and gives
  // no notice.
  EXPECT_EQ(stored(), 4U);
  EXPECT_EQ(window->notice().get(), "");
  // Another model may answer beside it.
  window->sending().retry(shown("A-q"), {.models = std::vector<std::string>{"vendor/other"}});
  EXPECT_EQ(stored(), 5U);
  EXPECT_EQ(shown(newest("A-p")).model, "vendor/other");

  window->sending().retry(shown("A-l"));
  // Searching from position 0 tests only how the notice begins; the rest of its text is left open.
  EXPECT_EQ(window->notice().get().rfind("Retry after ", 0), 0U) << window->notice().get();
  EXPECT_EQ(stored(), 5U);
  // Other models need not wait.
  window->sending().retry(shown("A-l"), {.models = std::vector<std::string>{"vendor/a"}});
  EXPECT_EQ(stored(), 6U);

  // No model: the models drawer opens to answer that message.
  window->sending().retry(shown("A-r"), {.models = std::vector<std::string>{}});
  // An empty list is not the same as no list: without one the reply's own model answers, with an
  // empty one the user is asked to pick.
  ASSERT_TRUE(window->drawer().get());
  EXPECT_EQ(window->drawer().get()->kind, Drawer::Kind::models);
  EXPECT_EQ(window->sending().answering().get(), "A-r");
  EXPECT_EQ(stored(), 6U);

  // Nothing at the cursor, or the chat in the Trash: nothing at all.
  ChatEditor nowhere = window->editor().get();
  nowhere.cursor.reset();
  window->setEditor(nowhere);
  window->sending().retry();
  // The cursor goes back on a reply first, so that the Trash is the only thing left to stop the
  // second call.
  moveTo(*window, "A-r");
  testing::moveToTrash(*window, "A");
  window->sending().retry();
  EXPECT_EQ(stored(), 6U);
}

TEST_F(RetryingTest, TheTranscriptScrollsToTheNewReplyOnlyWhenTheOldOneIsOutOfSight) {
  struct Case {
    std::string name;
    bool installed;
    std::optional<TranscriptPosition> position;
    bool reveals;
  };
  // The view stays still only if the hook gives a position that is not above the top. A missing
  // hook or no position at all leads to a scroll, while a position without rowY counts as on
  // screen.
  const std::vector<Case> cases = {
      {"no transcript", false, std::nullopt, true},
      {"row not laid out", true, std::nullopt, true},
      {"row above the view", true, TranscriptPosition{.rowY = -4}, true},
      {"row on screen", true, TranscriptPosition{.rowY = 12}, false},
      {"row without a place", true, TranscriptPosition{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    // The hook of the round before refers to that round's list of ids, which is gone by now, so it
    // is taken out first.
    testing::install(*window, &WindowHooks::positionAtRow, nullptr);
    if (c.installed) {
      testing::install(*window, &WindowHooks::positionAtRow, [&](const std::string& id) {
        asked.push_back(id);
        return c.position;
      });
    }
    // Each retry moves the cursor, so every round works on the reply the round before added. The
    // id is copied because the cursor changes during the call.
    const std::string onPath = *window->editor().get().cursor;
    const auto request = window->transcriptRequest().get().id;
    window->sending().retry(shown(onPath));
    ASSERT_EQ(window->notice().get(), "");
    const bool revealed = window->transcriptRequest().get().id != request;
    EXPECT_EQ(revealed, c.reveals);
    if (revealed) {
      EXPECT_EQ(window->transcriptRequest().get().destination,
                TranscriptRequest::Destination(TranscriptRequest::Cursor{}));
    }
    // The reply asked about is the earlier one on the reading path, not the new one.
    if (c.installed) {
      EXPECT_EQ(asked, std::vector<std::string>{onPath});
    }
    // The new reply must finish here. The next round retries it with the same model, which would
    // be refused while it still streams.
    finishStreams();
  }

  // A prompt with no reply on the path yet: nothing keeps the view still.
  add(messageNamed("A-p2", std::string(*window->editor().get().cursor), Role::user));
  moveTo(*window, "A-p2");
  testing::install(*window, &WindowHooks::positionAtRow,
                   [](const std::string&) { return TranscriptPosition{.rowY = 5}; });
  // The position given above would have kept the view still in the table, so a new request here
  // can only come from the missing reply.
  const auto request = window->transcriptRequest().get().id;
  window->sending().retry(shown("A-p2"), {.models = std::vector<std::string>{"vendor/a"}});
  ASSERT_EQ(window->notice().get(), "");
  EXPECT_NE(window->transcriptRequest().get().id, request);
}

TEST_F(RetryingTest, StoppingInOneOfTwoWindowsStopsOnlyTheRepliesItAnswers) {
  // The path is now A-p, A-r, A-p2, A-r2. One window retries under A-p and the other under A-p2,
  // so newest() can tell the two new replies apart.
  add(messageNamed("A-p2", std::string("A-r"), Role::user));
  add(messageNamed("A-r2", std::string("A-p2"), Role::assistant));
  auto other = Workspace::further(*window, "A");
  ASSERT_TRUE(other->editor().get().draftScope);

  window->sending().retry(shown("A-r"));
  const std::string mine = newest("A-p");
  moveTo(*other, "A-r2");
  other->sending().retry(*other->tree().get().find("A-r2"));
  const std::string theirs = newest("A-p2");
  ASSERT_NE(theirs, "A-r2");
  scheduler.runUntilIdle();
  ASSERT_EQ(transport.open().size(), 2U);
  EXPECT_EQ(ids(window->sending().activeReplies()), std::vector<std::string>{mine});
  EXPECT_EQ(ids(other->sending().activeReplies()), std::vector<std::string>{theirs});

  other->sending().stopReplies();
  scheduler.runUntilIdle();
  RunQueue& runs = window->store().runQueue();
  // The stop has to reach both the run queue and the message itself, whose state the first window
  // sees through the shared store.
  EXPECT_FALSE(runs.hasReplies("A", theirs));
  EXPECT_EQ(shown(theirs).state, RunState::stopped);
  EXPECT_TRUE(runs.hasReplies("A", mine));
  // A reply that already finished is simply not found.
  window->sending().stopReply(shown("A-r"));
  scheduler.runUntilIdle();
  EXPECT_TRUE(runs.hasReplies("A", mine));

  // Alone on the chat and without a scope, the window stops every running reply of it.
  other.reset();
  window->sending().retry(shown("A-r2"));
  const std::string third = newest("A-p2");
  scheduler.runUntilIdle();
  EXPECT_EQ(ids(window->sending().activeReplies()), (std::vector<std::string>{mine, third}));
  window->sending().stopReplies();
  scheduler.runUntilIdle();
  EXPECT_FALSE(runs.hasReplies("A"));
  EXPECT_TRUE(window->sending().activeReplies().empty());
}

TEST_F(RetryingTest, StoppingOneReplyLeavesTheOthers) {
  window->sending().retry(shown("A-r"),
                          {.models = std::vector<std::string>{"vendor/a", "vendor/b"}});
  scheduler.runUntilIdle();
  // A copy of the list, so running[1] can still be read after the first reply has stopped.
  const auto running = window->sending().activeReplies();
  ASSERT_EQ(running.size(), 2U);
  window->sending().stopReply(running[0]);
  scheduler.runUntilIdle();
  EXPECT_EQ(ids(window->sending().activeReplies()), std::vector<std::string>{running[1].id});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
