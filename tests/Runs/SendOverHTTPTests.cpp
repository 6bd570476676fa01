/*
 * Takes composer drafts from the library to finished replies over HTTP. A draft is saved, prepared
 * into an exchange with one reply for each chosen model, committed by send and handed to the run
 * queue, which a local server answers. The fixture supplies the two callbacks this needs: routing
 * while the exchange is prepared, and queueing once it is stored. The selected draft's ID has to
 * be read before send, which refuses the draft when another revision has been selected since. One
 * test follows two models to their answers, the other lets a newer revision in between.
 */
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Providers/CustomEndpoint.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "QuorlCore/Runs/PreparedExchange.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftExchange.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "tests/Providers/ScriptedRouter.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::event;
using testing::Script;

// A model named "@" plus this ID plus "/local" goes to the custom connection, while "vendor/a"
// goes to OpenRouter, so the ID here and the one in `connections` must stay the same.
constexpr std::string_view connectionID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// A send from the composer of a library on disk, routed to OpenRouter and to a custom connection,
// both served by a local OpenAI-compatible server, and run by the queue.
class SendOverHTTPTest : public ::testing::Test, protected testing::ScriptedRouter {
 protected:
  SendOverHTTPTest() {
    ChatStore(*library).save(chat, true, TitleSource::manual);
    reportWatch = runs.changes().runReport.connect(
        [this](const std::string& text) { reports.push_back(text); });
  }

  // Builds the exchange and resolves a run for a reply by its model name; the inner lambda makes
  // the endpoint when that name picks a custom connection. No message is stored yet: after a
  // refused send the chat is still empty.
  PreparedExchange prepare(const Draft& draft) {
    return PreparedExchange(
        draft, chat, Tree(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        [this](const Message& reply, const Tree& tree, RunAttachments& captures) {
          return RunRouting(*library, queue)
              .routedRun(reply, chat.id, tree, {}, connections, router.ready(),
                         RunRouting::missingKey, modelLabel(connections, reply.model), nullptr,
                         captures, [this](const ChatConnection& connection) {
                           return std::make_shared<CustomEndpoint>(queue, client, connection, "");
                         });
        });
  }
  // Moves the runs out of the exchange, so an exchange can be queued just once.
  PreparedExchange::Start queueRuns() {
    return [this](PreparedExchange& exchange, const Chat&) { runs.add(std::move(exchange.runs)); };
  }
  // The ID of the draft selected at the moment of the call. Call it after the draft is saved and
  // before send; a value read earlier makes send refuse.
  std::optional<std::string> consumed() {
    return DraftStore(*library).selectedDraftID(chat.id, editor.draftKey());
  }

  testing::TemporaryFolder folder;
  // Members are destroyed in reverse order, so the run queue goes before the library it was built
  // on, and the library before the folder that holds its file.
  std::unique_ptr<Library> library = Library::open(folder / "library.sqlite");
  RunQueue runs{*library, router, queue};
  ScopedConnection reportWatch;
  std::vector<ChatConnection> connections{
      ChatConnection{std::string(connectionID), "Box", server.url("/v1"), {}}};
  Chat chat{"chat", std::string(Chat::untitled), std::nullopt};
  ChatEditor editor{chat, std::nullopt, DraftTarget::root(), std::nullopt};
  std::vector<std::string> reports;
};

TEST_F(SendOverHTTPTest, ADraftSentToTwoModelsIsStoredOnceAndAnsweredByBoth) {
  server.serve("/api/v1/chat/completions", testing::streamedAnswer("From ", "OpenRouter"));
  server.serve("/v1/chat/completions", testing::streamedAnswer("From ", "the box"));
  Draft draft{.text = "Say where you are."};
  // The order of the models is the order of the replies: replies[0] is OpenRouter's and replies[1]
  // the box's.
  draft.recipe.models = {"vendor/a", "@" + std::string(connectionID) + "/local"};
  DraftStore(*library).saveDraft(draft, chat.id, editor.draftKey(), editor.target);
  const std::optional<std::string> read = consumed();

  PreparedExchange exchange = prepare(draft);
  const std::vector<Message> replies = exchange.replies();
  int commits = 0;
  // Watching starts after the draft was saved, so that write is not counted and the single commit
  // seen in the callback is the send's own.
  library->observeUploads([&] { ++commits; });
  bool started = false;
  const PreparedExchange::Sent sent =
      exchange.send(editor, draft, *library, read, [&](PreparedExchange& e, const Chat& c) {
        started = true;
        // One commit stored the prompt and both queued replies before the runs were handed over.
        EXPECT_EQ(commits, 1);
        const std::vector<Message> stored = ChatStore(*library).messages(chat.id);
        EXPECT_EQ(stored.size(), 3U);
        // Starts at 1 because message 0 is the prompt; the other two are the replies.
        for (std::size_t i = 1; i < stored.size(); ++i) {
          EXPECT_EQ(stored[i].state, RunState::queued);
        }
        EXPECT_EQ(c.title, "Say where you are.");
        queueRuns()(e, c);
      });
  ASSERT_TRUE(started);
  EXPECT_EQ(sent.draft.text, "");
  // Sending empties the text both in the returned draft and in the stored one, but keeps the
  // recipe for the next prompt.
  EXPECT_EQ(LocalDrafts(*library).draft(chat.id, "composer")->text, "");
  EXPECT_EQ(LocalDrafts(*library).draft(chat.id, "composer")->recipe, draft.recipe.kept());

  ASSERT_TRUE(testing::runUntil(queue, [&] { return !runs.busy(); }));
  EXPECT_TRUE(reports.empty());
  const Message first = *ChatStore(*library).message(replies[0].id);
  const Message second = *ChatStore(*library).message(replies[1].id);
  EXPECT_EQ(first.state, RunState::complete);
  EXPECT_EQ(first.text, "From OpenRouter");
  EXPECT_EQ(second.state, RunState::complete);
  EXPECT_EQ(second.text, "From the box");
  // Each service was asked once, with the prompt.
  std::vector<std::string> paths;
  for (const testing::Seen& seen : server.requests()) {
    paths.push_back(seen.path);
    EXPECT_NE(seen.body.find("Say where you are."), std::string::npos) << seen.body;
  }
  // The two requests may reach the server in either order, so the paths are sorted before they are
  // compared.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/chat/completions", "/v1/chat/completions"}));
}

TEST_F(SendOverHTTPTest, ADraftChangedOnAnotherDeviceMeanwhileIsNotSentAndNothingIsLost) {
  server.serve("/api/v1/chat/completions", testing::streamedAnswer("Fine", "."));
  Draft draft{.text = "Mine"};
  draft.recipe.models = {"vendor/a"};
  DraftStore(*library).saveDraft(draft, chat.id, editor.draftKey(), editor.target);
  const std::optional<std::string> read = consumed();
  PreparedExchange exchange = prepare(draft);

  // The laptop carried on with the same draft, and its revision arrives before the send.
  const DraftRevision mine = *DraftStore(*library).selectedDraftRevision(chat.id, "composer");
  DraftRevision laptop{.id = newID(),
                       .chat = chat.id,
                       .slot = "composer",
                       .author = "laptop",
                       .lane = "laptop",
                       .clock = mine.clock};
  // The clock starts as a copy of this device's and gains an entry for the laptop, so it is ahead
  // of the stored revision in one entry and behind in none. That makes it a successor that
  // replaces the draft, not a rival beside it.
  laptop.clock["laptop"] = 1;
  laptop.content = DraftContent(
      Draft{.text = "Mine, continued on the laptop", .recipe = draft.recipe}, editor.target);
  DraftExchange(*library).receiveDraftRevisions({laptop}, "cloudkit", "t1");

  // The refusal is thrown before queueRuns is reached, hence no message, no run and no request
  // below.
  EXPECT_EQ(testing::messageOf([&] { exchange.send(editor, draft, *library, read, queueRuns()); }),
            "The draft changed before it could be sent.");
  EXPECT_TRUE(ChatStore(*library).messages(chat.id).empty());
  EXPECT_FALSE(runs.busy());
  EXPECT_EQ(LocalDrafts(*library).draft(chat.id, "composer")->text,
            "Mine, continued on the laptop");
  EXPECT_TRUE(server.requests().empty());

  // Read again, the newer draft goes out.
  const Draft newer = *LocalDrafts(*library).draft(chat.id, "composer");
  PreparedExchange again = prepare(newer);
  // Here consumed is asked anew and returns the laptop's revision, which matches the draft being
  // sent.
  again.send(editor, newer, *library, consumed(), queueRuns());
  ASSERT_TRUE(testing::runUntil(queue, [&] { return !runs.busy(); }));
  const std::vector<Message> stored = ChatStore(*library).messages(chat.id);
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[0].text, "Mine, continued on the laptop");
  EXPECT_EQ(stored[1].text, "Fine.");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
