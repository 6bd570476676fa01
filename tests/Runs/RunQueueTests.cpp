/*
 * Drives a RunQueue against an in-memory setup: a virtual-time scheduler, a library opened without
 * a path, and fake transports whose streams the tests feed by hand. Tests insert a queued reply
 * into the library, add a run for it, let the scheduler go idle, then push chunks or an end into
 * the opened stream and compare stored messages, signals and held writes. Virtual time moves when
 * a test advances the queue, so the pacing checks hold to the millisecond; the tests that involve
 * work outside the queue poll with runUntil instead. Two derived fixtures add a performance trace
 * read back from disk and a scripted tool round that parks replies for approval.
 */
#include "QuorlCore/Runs/RunQueue.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Providers/ChatHTTP.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"
#include "tests/Platform/QueueRunning.hpp"
#include "tests/Runs/FakeTransport.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Trace/TraceTestSupport.hpp"

#include "QuorlCore/Runs/RunAttachments.hpp"
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;
using testing::FakeTransport;
using ::testing::IsEmpty;

// The id inside custom model names. custom() puts it between "@" and "/", and queued() gives a run
// with such a model the separate endpoint transport.
constexpr std::string_view connection = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Holds one chat named "chat" and records what the queue signals, so a test can check both the
// library's rows and the order and number of notifications.
class RunQueueTest : public ::testing::Test {
 protected:
  // The signals are connected before a run is added, so the vectors hold the notifications from
  // the first one on. Tests that need a clean baseline clear changes themselves.
  RunQueueTest() {
    addChat("chat");
    watches.emplace_back(runs.changes().messageChanged.connect(
        [this](const Message& m, const std::string&) { changes.push_back(m); }));
    watches.emplace_back(
        runs.changes().runReport.connect([this](const std::string& s) { reports.push_back(s); }));
    watches.emplace_back(runs.changes().runsSettled.connect(
        [this](const std::vector<RunQueue::Ended>& list) { settled.push_back(list); }));
    // Dates stored in replies follow virtual time: a queue time of 2 s becomes the Unix date
    // 1,900,000,002. Start and end times are therefore repeatable.
    runs.services.clock = [this] {
      return Date::fromUnix(1.9e9 + std::chrono::duration<double>(queue.now()).count());
    };
  }

  // Stores the chat together with a complete user message whose id is "p-" plus the chat's id.
  // queued() uses that id as the reply's parent, so a chat must be added here before a reply is
  // queued in it.
  void addChat(const std::string& chat) {
    library->transaction([&] {
      ChatStore(*library).save(Chat{chat, "Talk", std::nullopt}, true, TitleSource::provisional);
      ChatStore(*library).insert(
          testing::messageNamed("p-" + chat, std::nullopt, Role::user, RunState::complete, "Hi"),
          chat);
    });
  }

  // Inserts a fresh assistant reply in state queued and returns a matching run, without handing it
  // to the queue. The row has to exist first because admission checks the stored reply. A plain
  // model leaves connection unset and goes out through transport; a custom one carries endpoint.
  QueuedRun queued(std::string model = "vendor/m", std::string chat = "chat") {
    Message reply =
        testing::messageNamed(newID(), "p-" + chat, Role::assistant, RunState::queued, "");
    reply.model = model;
    ChatStore(*library).insert(reply, chat);
    QueuedRun run;
    run.reply = reply;
    run.chat = chat;
    run.body.model = model;
    if (ModelID::custom(model)) run.connection = endpoint;
    return run;
  }
  static std::string custom(std::string_view model = "m") {
    return "@" + std::string(connection) + "/" + std::string(model);
  }

  // Reads the library, not the queue's live copy, so a difference between the two shows up. The
  // message must exist, since the result is dereferenced unchecked.
  Message stored(const std::string& id) { return *ChatStore(*library).message(id); }
  // Tests count writes by subtracting two revisions of the same reply. The row must exist, because
  // the first result row is read directly.
  std::int64_t revision(const std::string& id) {
    return std::stoll(
        *library->query("SELECT revision FROM turn_version WHERE id=?", {id}).front().at(0));
  }
  // Writes of the given reply (or of every reply, "*") fail until lifted.
  void failWrites(const std::string& id) {
    // The trigger fires on updates but not inserts, so queued() still works while writes fail. It
    // is created once and consults the table of failing ids, so repeated calls add ids instead of
    // replacing them. The abort text is what the tests later expect in reports and exceptions.
    library->script("CREATE TABLE IF NOT EXISTS temp.failing(id TEXT);"
                    "CREATE TEMP TRIGGER IF NOT EXISTS failing_write BEFORE UPDATE ON main.message "
                    "WHEN EXISTS (SELECT 1 FROM temp.failing WHERE id=OLD.id OR id='*') "
                    "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
    library->query("INSERT INTO temp.failing(id) VALUES(?)", {id});
  }
  // Emptying the table is enough: the trigger stays, but its condition no longer matches. This
  // lifts the failure for all ids at once, so a test that wants one of them to go on failing must
  // name it again.
  void healWrites() { library->script("DELETE FROM temp.failing;"); }

  // Streams `pieces` into the stream, one every `gap`, then ends it.
  void play(FakeTransport& service, std::size_t index, std::vector<StreamChunk> pieces,
            Duration gap = 10ms, Result<void> end = {}) {
    // The index counts streams in the order they were opened, ended ones included, so it does not
    // shift when an earlier stream finishes. Time also advances after the last piece, before the
    // end is sent.
    for (const auto& piece : pieces) {
      service.send(*service.streams.at(index), piece);
      queue.advance(gap);
    }
    // With the default result the stream ends in success; a failure passed here becomes the
    // reply's error. Running until idle lets the queue finish the reply and start what waited for
    // its place.
    service.end(*service.streams.at(index), std::move(end));
    queue.runUntilIdle();
  }

  // Declaration order matters: the scheduler, library and transport come before runs, which is
  // built from them, so they are destroyed after it. The signal connections come after runs and go
  // before it.
  ManualScheduler queue;
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  FakeTransport transport{queue};
  std::shared_ptr<FakeTransport> endpoint = std::make_shared<FakeTransport>(queue);
  RunQueue runs{*library, transport, queue};
  std::vector<ScopedConnection> watches;
  std::vector<Message> changes;
  std::vector<std::string> reports;
  std::vector<std::vector<RunQueue::Ended>> settled;
};

// ---- Admission ---------------------------------------------------------------------------------

TEST_F(RunQueueTest, FourRepliesRunAtOnceAndTheFifthStartsWhenOneEnds) {
  // Checks the limit of four replies running at once, with five identical runs on the shared
  // transport.
  std::vector<QueuedRun> five;
  for (int i = 0; i < 5; ++i) five.push_back(queued());
  runs.add(five);
  queue.runUntilIdle();
  EXPECT_EQ(transport.open().size(), 4u);
  EXPECT_EQ(runs.waiting().size(), 1u);
  EXPECT_EQ(stored(five[0].reply.id).state, RunState::streaming);

  // Ending the first stream leaves three, and the waiting fifth reply takes the free place, so the
  // open count is four again.
  play(transport, 0, {FakeTransport::text("Done.")});
  EXPECT_EQ(transport.open().size(), 4u);
  EXPECT_TRUE(runs.waiting().empty());
  EXPECT_EQ(stored(five[0].reply.id).state, RunState::complete);
  EXPECT_EQ(transport.streams.back()->body.model, "vendor/m");
  EXPECT_TRUE(settled.empty()) << "settled waits until nothing runs";

  // An empty list of pieces just ends the stream. Index 4 is the fifth reply's stream, opened
  // after the first one ended.
  for (std::size_t i = 1; i < 5; ++i) play(transport, i, {});
  // One settled signal covers the whole busy period and lists the five replies, the first to end
  // at the front.
  ASSERT_EQ(settled.size(), 1u);
  ASSERT_EQ(settled[0].size(), 5u);
  EXPECT_EQ(settled[0][0].reply.id, five[0].reply.id);
  EXPECT_FALSE(runs.busy());
}

TEST_F(RunQueueTest, OneCustomEndpointServesOneReplyAtATimeWithoutHoldingUpOthers) {
  // Two runs share the custom endpoint and one uses the common transport. With two of four places
  // taken, the second custom run still waits because its endpoint is busy, and the third overtakes
  // it.
  QueuedRun first = queued(custom()), second = queued(custom()), other = queued();
  runs.add({first, second, other});
  queue.runUntilIdle();
  EXPECT_EQ(endpoint->open().size(), 1u);
  EXPECT_EQ(transport.open().size(), 1u);
  ASSERT_EQ(runs.waiting().size(), 1u);
  EXPECT_EQ(runs.waiting()[0].reply.id, second.reply.id);

  play(*endpoint, 0, {FakeTransport::text("One")});
  EXPECT_EQ(endpoint->open().size(), 1u);
  EXPECT_TRUE(runs.waiting().empty());
}

TEST_F(RunQueueTest, AddingSkipsKnownRepliesAndRepliesThisDeviceMayNotSend) {
  // Of the runs added here one gets through. The others are the same reply repeated within a call
  // and again in a later call, one stored as complete, one owned by another device, and one whose
  // chat is not the one its reply is stored in.
  QueuedRun run = queued();
  QueuedRun finished = queued();
  finished.reply.state = RunState::complete;
  ChatStore(*library).update(finished.reply);
  QueuedRun foreign = queued();
  library->query("UPDATE turn_version SET owner='other' WHERE id=?", {foreign.reply.id});
  QueuedRun wrongChat = queued();
  wrongChat.chat = "elsewhere";
  runs.add({run, run, finished, foreign, wrongChat});
  runs.add({run});
  queue.runUntilIdle();
  EXPECT_EQ(transport.streams.size(), 1u);
  // Skipping is silent: these cases are not reported as errors.
  EXPECT_THAT(reports, IsEmpty());
}

// A title request gives way to replies on the same endpoint, both to those already waiting and to
// those added while it runs.
TEST_F(RunQueueTest, ATitleRequestRunsAfterItsReplyWhenTheEndpointIsFree) {
  int titlesAsked = 0;
  std::vector<CancellationToken> titleTokens;
  std::vector<std::function<void()>> titleDone;
  QueuedRun run = queued(custom());
  // The callbacks are kept but titleDone is not called in this test, so the title request stays
  // open until something cancels it.
  run.title = [&](CancellationToken cancel, std::function<void()> done) {
    ++titlesAsked;
    titleTokens.push_back(cancel);
    titleDone.push_back(std::move(done));
  };
  QueuedRun behind = queued(custom());
  runs.add({run, behind});
  queue.runUntilIdle();
  play(*endpoint, 0, {FakeTransport::text("Answer")});
  EXPECT_EQ(titlesAsked, 0) << "the title waits for the reply queued behind on its endpoint";
  // Stream 1 belongs to the run queued behind. With it finished the endpoint is free, and the
  // title kept from the first run is asked for.
  play(*endpoint, 1, {FakeTransport::text("Answer")});
  EXPECT_EQ(titlesAsked, 1);
  EXPECT_TRUE(runs.titling());

  // A new reply on the endpoint cancels the title request and runs once it has ended.
  QueuedRun next = queued(custom());
  runs.add({next});
  // The token is cancelled inside add, before the scheduler runs. The new reply opens its stream
  // once the queue has been processed, so the endpoint does not serve both together.
  EXPECT_TRUE(titleTokens[0].isCancelled());
  queue.runUntilIdle();
  EXPECT_FALSE(runs.titling());
  EXPECT_EQ(endpoint->open().size(), 1u);
}

// ---- Streaming ---------------------------------------------------------------------------------

TEST_F(RunQueueTest, TheScreenAndTheLibraryFollowAStreamAtTheirPace) {
  // Display and storage are throttled separately: changes are signalled at most once per 90 ms and
  // streaming writes made at most once per 450 ms, while the first chunk skips both waits.
  QueuedRun run = queued();
  runs.add({run});
  queue.runUntilIdle();
  changes.clear();
  // Starting the run already wrote to the row, so writes are counted from this revision and not
  // from zero.
  const std::int64_t opened = revision(run.reply.id);
  auto& stream = *transport.streams[0];

  // Two chunks 10 ms apart: the first at once; the second with the display's and write's pace.
  transport.send(stream, FakeTransport::text("A"));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].text, "A");
  EXPECT_EQ(revision(run.reply.id), opened + 1);
  queue.advance(10ms);
  transport.send(stream, FakeTransport::text("B"));
  // B arrived 10 ms after A, so 79 ms more makes 89 ms and nothing is shown yet. One further
  // millisecond reaches 90 and the change carries both letters.
  queue.advance(79ms);
  EXPECT_EQ(changes.size(), 1u);
  queue.advance(1ms);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].text, "AB");
  // 90 ms have passed since the first write, and 359 more make 449, one short of the write
  // interval. The next millisecond brings the second write, with the text gathered so far.
  queue.advance(359ms);
  EXPECT_EQ(revision(run.reply.id), opened + 1);
  queue.advance(1ms);
  EXPECT_EQ(revision(run.reply.id), opened + 2);
  EXPECT_EQ(stored(run.reply.id).text, "AB");

  // A steady stream of 2 s at a chunk per 10 ms.
  changes.clear();
  const std::int64_t before = revision(run.reply.id);
  for (int i = 0; i < 200; ++i) {
    transport.send(stream, FakeTransport::text("x"));
    queue.advance(10ms);
  }
  // Integer division gives 2000 / 90 = 22 and 2000 / 450 = 4, so 21 to 23 changes and 3 to 5
  // writes are accepted. The margin of one covers a measured span that starts partway through an
  // interval.
  const auto shown = changes.size();
  const auto written = revision(run.reply.id) - before;
  EXPECT_LE(shown, 2000u / 90 + 1);
  EXPECT_GE(shown, 2000u / 90 - 1);
  EXPECT_LE(written, 2000 / 450 + 1);
  EXPECT_GE(written, 2000 / 450 - 1);

  // The end writes and shows the whole reply; nothing throttled follows it.
  transport.end(stream);
  queue.runUntilIdle();
  const auto final = stored(run.reply.id);
  EXPECT_EQ(final.state, RunState::complete);
  EXPECT_EQ(final.text, "AB" + std::string(200, 'x'));
  const auto endRevision = revision(run.reply.id);
  const auto endChanges = changes.size();
  // One second is longer than both intervals, so a timer left over from the stream would fire here
  // and alter one of the counts.
  queue.advance(1s);
  EXPECT_EQ(revision(run.reply.id), endRevision);
  EXPECT_EQ(changes.size(), endChanges);
}

TEST_F(RunQueueTest, ARepliesEndsAsItsStreamSays) {
  // One row per way of ending. retryAfter comes last with a default, so the rows without a retry
  // date can leave it out.
  struct Case {
    std::string name;
    std::vector<StreamChunk> chunks;
    Result<void> end;
    RunState state;
    std::string error;
    bool retryAfter = false;
  };
  // This chunk carries reasoning and no text. It must set the time of the first thought without
  // adding to the reply's text, which stays "Hi".
  StreamChunk reasoning;
  reasoning.choices = std::vector<StreamChunk::Choice>{{}};
  reasoning.choices->front().delta = StreamChunk::Choice::Delta{};
  reasoning.choices->front().delta->reasoning_content = "x";
  const std::vector<Case> cases{
      {"complete", {reasoning, FakeTransport::text("Hi", "stop")}, {}, RunState::complete, ""},
      {"truncated", {FakeTransport::text("Hi", "length")}, {}, RunState::truncated, ""},
      {"failed",
       {FakeTransport::text("Hi")},
       Result<void>::failure(std::make_exception_ptr(
           RouterFailure("OpenRouter: 429 Too Many Requests", Date::fromUnix(2e9)))),
       RunState::failed,
       "OpenRouter: 429 Too Many Requests",
       true},
  };
  // Each case opens exactly one stream on the transport, so the case number doubles as the stream
  // index.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    QueuedRun run = queued();
    runs.add({run});
    queue.runUntilIdle();
    play(transport, i, cases[i].chunks, 10ms, cases[i].end);
    const Message reply = stored(run.reply.id);
    EXPECT_EQ(reply.state, cases[i].state);
    // The text is kept in the failed case too: what arrived before the error stays in the reply
    // beside the error's message.
    EXPECT_EQ(reply.text, "Hi");
    EXPECT_EQ(reply.error, cases[i].error);
    EXPECT_EQ(reply.info.retryAfter.has_value(), cases[i].retryAfter);
    EXPECT_TRUE(reply.info.ended && reply.info.started && reply.info.firstOutput);
    // Case 0 is the one with a reasoning chunk; the other two must leave the first-thought time
    // unset.
    EXPECT_EQ(reply.info.firstThought.has_value(), i == 0);
  }
}

TEST_F(RunQueueTest, ACustomModelWithoutItsConnectionFailsBeforeAnyRequest) {
  QueuedRun run = queued(custom());
  // The model name still says custom, but the run has no transport for it. The reply must fail and
  // not fall back to the shared transport, which would receive a request meant for another
  // endpoint.
  run.connection.reset();
  runs.add({run});
  queue.runUntilIdle();
  EXPECT_TRUE(endpoint->streams.empty() && transport.streams.empty());
  EXPECT_EQ(stored(run.reply.id).error, "This model’s connection is unavailable.");
}

TEST_F(RunQueueTest, AttachmentPartsJoinTheirMessagesBeforeTheRequestGoesOut) {
  QueuedRun run = queued();
  run.body.messages = {WireMessage{Role::user, "Read this"}};
  int made = 0;
  // This part is delivered later through the scheduler, while the broken one below fails inside
  // its own call. The queue has to cope with both timings.
  PendingPart note = [&](std::function<void(Result<WirePart>)> done) {
    ++made;
    queue.post([done] { done(WirePart{WirePart::Text{"notes"}}); });
  };
  // The key is the index of the message in body.messages that receives the parts; here the part
  // lands in message 0.
  run.pendingAttachments[0] = {note};
  QueuedRun broken = queued();
  broken.pendingAttachments[0] = {[&](std::function<void(Result<WirePart>)> done) {
    done(Result<WirePart>::failure(std::make_exception_ptr(AppError("Missing attachment x"))));
  }};
  runs.add({run, broken});
  queue.runUntilIdle();
  // One stream for two runs: the run whose part failed ends with that error and sends no request.
  ASSERT_EQ(transport.streams.size(), 1u);
  // The text part is appended to the message's own text after a blank line.
  EXPECT_EQ(transport.streams[0]->body.messages[0].content, "Read this\n\nnotes");
  EXPECT_EQ(stored(broken.reply.id).state, RunState::failed);
  EXPECT_EQ(stored(broken.reply.id).error, "Missing attachment x");
}

TEST_F(RunQueueTest, TwoRepliesOfOneSendShareOneMakingOfAnAttachment) {
  // The counter is atomic so that the closure may run on a thread other than the test's. The test
  // also polls with runUntil below instead of relying on virtual time alone.
  std::atomic<int> made = 0;
  auto capture = std::make_shared<RunAttachment>([&] {
    ++made;
    return WirePart{WirePart::Text{"notes"}};
  });
  QueuedRun first = queued();
  QueuedRun second = queued();
  for (QueuedRun* run : {&first, &second}) {
    run->body.messages = {WireMessage{Role::user, "Read this"}};
    // Both runs wrap the same capture, so the first need for the part makes it and the other run
    // reuses the result.
    run->pendingAttachments[0] = {pendingPart(capture, queue)};
  }
  runs.add({first, second});
  ASSERT_TRUE(testing::runUntil(queue, [&] { return transport.streams.size() == 2; }));
  EXPECT_EQ(made, 1);
  for (const auto& stream : transport.streams) {
    EXPECT_EQ(stream->body.messages[0].content, "Read this\n\nnotes");
  }
}

TEST_F(RunQueueTest, AnImageModelStoresItsPicturesInOrder) {
  QueuedRun run = queued();
  // With draws set, the reply comes from the transport's drawing result and not from streamed
  // text, which is why its text stays empty at the end.
  run.body.draws = true;
  transport.drawing = Drawn{{"first", "second"}, Usage{}};
  // The added "!" proves that the stored bytes are what this hook returned and not the raw
  // picture.
  runs.services.keepPicture = [](std::string bytes) { return bytes + "!"; };
  runs.add({run});
  queue.runUntilIdle();
  const Message reply = stored(run.reply.id);
  EXPECT_EQ(reply.state, RunState::complete);
  ASSERT_TRUE(reply.info.images);
  ASSERT_EQ(reply.info.images->size(), 2u);
  EXPECT_EQ(AttachmentStore(*library).bytes(reply.info.images->at(0)), "first!");
  EXPECT_EQ(AttachmentStore(*library).bytes(reply.info.images->at(1)), "second!");
  EXPECT_TRUE(reply.info.usage && reply.info.firstOutput);
  EXPECT_EQ(reply.text, "");
}

// ---- Held writes -------------------------------------------------------------------------------

TEST_F(RunQueueTest, AReplyWhoseWriteFailsIsHeldShownAndWrittenOnceTheLibraryRecovers) {
  QueuedRun run = queued();
  runs.add({run});
  queue.runUntilIdle();
  // Writes start to fail after the run has begun, so the library keeps the streaming state while
  // the finished reply exists in memory alone.
  failWrites("*");
  play(transport, 0, {FakeTransport::text("Kept")});
  ASSERT_EQ(runs.held().count(run.reply.id), 1u);
  EXPECT_EQ(runs.held().at(run.reply.id).state, RunState::complete);
  EXPECT_EQ(reports.back(), "Reply held in memory: disk I/O error");
  EXPECT_EQ(stored(run.reply.id).state, RunState::streaming);

  Tree tree(ChatStore(*library).messages("chat"));
  // The tree is built from the stored rows, which lack the text. The overlay replaces the reply
  // with the held copy, so a reader sees "Kept" although it has not been written.
  runs.overlayLiveReplies(tree, "chat");
  EXPECT_EQ(tree.find(run.reply.id)->text, "Kept");

  // Two seconds are enough for a retry to take place. The first one still fails and must keep the
  // reply; the one after healing writes it and lets it go.
  queue.advance(2s);
  EXPECT_EQ(runs.held().size(), 1u) << "still failing";
  healWrites();
  queue.advance(2s);
  EXPECT_THAT(runs.held(), IsEmpty());
  EXPECT_EQ(stored(run.reply.id).text, "Kept");
  EXPECT_EQ(stored(run.reply.id).state, RunState::complete);
  EXPECT_EQ(queue.pendingCount(), 0u) << "recovery ends when nothing is held";
}

TEST_F(RunQueueTest, WritesOnTheWriterThreadNeverLandAfterTheReplysEnd) {
  // Streaming writes now leave the test's thread, so their results come back at a moment virtual
  // time does not control. The waits below therefore use runUntil.
  runs.writeInBackground(true);
  QueuedRun run = queued();
  runs.add({run});
  queue.runUntilIdle();
  auto& stream = *transport.streams[0];
  for (int i = 0; i < 50; ++i) {
    transport.send(stream, FakeTransport::text("x"));
    queue.advance(10ms);
  }
  // The first write happens at the first chunk and the next is due 450 ms later, when 45 chunks
  // have been sent (at 0, 10, up to 440 ms). That explains 45 and not 50.
  ASSERT_TRUE(testing::runUntil(queue, [&] { return stored(run.reply.id).text.size() >= 45; }));

  // A streaming write fails on the writer thread; the end's own write fails too.
  failWrites("*");
  transport.send(stream, FakeTransport::text("y"));
  // At least one write interval passes, so a streaming write is made and fails before the end
  // arrives with its own failing write.
  queue.advance(450ms);
  transport.end(stream);
  ASSERT_TRUE(testing::runUntil(queue, [&] { return !runs.busy(); }));
  // Gives the report of the failed streaming write a chance to arrive after the end. If it
  // replaced the held reply, the complete state would be lost.
  queue.runUntilIdle();
  ASSERT_EQ(runs.held().count(run.reply.id), 1u);
  EXPECT_EQ(runs.held().at(run.reply.id).state, RunState::complete)
      << "the late report of the streaming write must not replace the ended reply";

  healWrites();
  queue.advance(2s);
  EXPECT_THAT(runs.held(), IsEmpty());
  EXPECT_EQ(stored(run.reply.id).state, RunState::complete);
  EXPECT_EQ(stored(run.reply.id).text, std::string(50, 'x') + "y");
}

TEST_F(RunQueueTest, RetryingTriesEveryHeldReplyAndThrowsTheFirstFailureAfterThePass) {
  // One retry pass meets a reply that still fails and one that can be written. Held replies are
  // keyed by id, hence the swap that gives the failing one the smaller id.
  QueuedRun stuck = queued(), fine = queued();
  // The failing reply comes first in memory, so a pass that stopped there would keep the other.
  if (fine.reply.id < stuck.reply.id) std::swap(stuck, fine);
  failWrites("*");
  runs.hold(stuck.reply);
  runs.hold(fine.reply);
  // Both replies were held while all writes failed. From here the failure applies to the stuck one
  // alone.
  healWrites();
  failWrites(stuck.reply.id);
  // A second copy of the same reply must win over the one held before, so the library has to end
  // up with "newer".
  Message newer = fine.reply;
  newer.text = "newer";
  runs.hold(newer);
  // The exception is thrown after the pass: the other reply is already stored when it arrives, and
  // the stuck one remains held for a later attempt.
  EXPECT_EQ(testing::messageOf([&] { runs.retryWrites(); }), "disk I/O error");
  EXPECT_EQ(stored(fine.reply.id).text, "newer");
  EXPECT_EQ(runs.held().size(), 1u);
  EXPECT_EQ(runs.held().count(stuck.reply.id), 1u);
}

TEST_F(RunQueueTest, AReplyAnotherDeviceOwnsIsDroppedWithOneSentence) {
  QueuedRun taken = queued(), mine = queued();
  runs.add({taken, mine});
  queue.runUntilIdle();
  // The owner changes while the reply is streaming, so the run was admitted properly and loses the
  // right to write midway.
  library->query("UPDATE turn_version SET owner='other' WHERE id=?", {taken.reply.id});
  // The chunks lie a second apart, more than the write interval, so writing comes up for both of
  // them and again at the end. The refusals must still yield one report.
  transport.send(*transport.streams[0], FakeTransport::text("a"));
  queue.advance(1s);
  transport.send(*transport.streams[0], FakeTransport::text("b"));
  play(transport, 0, {});
  play(transport, 1, {FakeTransport::text("Mine")});
  EXPECT_THAT(runs.held(), IsEmpty());
  EXPECT_THAT(reports, ElementsAre("A reply now belongs to another device, so its changes on this "
                                   "device were not saved."));
  EXPECT_EQ(stored(mine.reply.id).state, RunState::complete);
  // A reply lost to another device is not held, so quitting has no failed write to throw about.
  EXPECT_NO_THROW(runs.quit());
}

// ---- Approvals ---------------------------------------------------------------------------------

// ---- Chunk statistics --------------------------------------------------------------------------

// The trace reads the queue's virtual time.
class QueueClock final : public Clock {
 public:
  explicit QueueClock(const Scheduler& scheduler) : scheduler_(scheduler) {}
  Instant now() const override { return scheduler_.now(); }

 private:
  const Scheduler& scheduler_;
};

// Connects a real trace to the queue and reads its records back from the files, so the checks
// cover what ends up on disk.
class ChunkStatisticsTest : public RunQueueTest {
 protected:
  ChunkStatisticsTest() {
    runs.services.trace = &trace;
    trace.configure(true);
  }

  std::vector<TraceRecord> chunkRecords() { return records({"reply.chunks"}); }
  // The sync comes first because the records are read from the files. They are returned in the
  // order of parts and lines, which lets tests check the sequence of events.
  std::vector<TraceRecord> records(const std::set<std::string>& events) {
    trace.files().sync();
    std::vector<TraceRecord> result;
    for (const auto& part : testing::traceParts(folder / "Performance")) {
      for (const auto& line : testing::jsonLines(testing::readFile(part))) {
        if (events.count(testing::textOf(line, "event"))) {
          result.push_back(decodeJSON<TraceRecord>(encodeJSON(line)));
        }
      }
    }
    return result;
  }
  // The stream of a run just started.
  FakeTransport::Stream& started(const QueuedRun& run) {
    // Returns the newest stream, so the run must use the shared transport and find a free place;
    // otherwise this would be some earlier reply's stream.
    runs.add({run});
    queue.runUntilIdle();
    return *transport.streams.back();
  }
  // Times are sums of virtual seconds, so they match only to rounding.
  static void expectValues(const TraceRecord& record, const TraceValues& expected) {
    // Equal sizes plus a lookup of every expected name mean that the record has exactly these
    // values and no extra ones.
    ASSERT_EQ(record.values.size(), expected.size());
    for (const auto& [name, value] : expected) {
      ASSERT_TRUE(record.values.count(name)) << name;
      EXPECT_NEAR(record.values.at(name), value, 1e-6) << name;
    }
  }
  double seconds() const { return std::chrono::duration<double>(queue.now()).count(); }

  // Declared before the trace that writes into it, so the folder is there first and outlives the
  // trace.
  testing::TemporaryFolder folder;
  // The first clock follows the queue, which is why a record's uptime can be compared with
  // seconds(). The other two are manual clocks that no test here moves.
  PerformanceTrace trace{
      folder / "Performance",
      {std::make_shared<QueueClock>(queue),
       std::make_shared<ManualClock>(Instant(std::chrono::seconds(1'900'000'000))),
       std::make_shared<ManualClock>()}};
};

TEST_F(ChunkStatisticsTest, AStreamIsSummedUpAtLeastEveryTwoSecondsAndOnceMoreAtItsEnd) {
  const QueuedRun run = queued();
  auto& stream = started(run);
  const double opened = seconds();

  // 30 chunks in under 5 s, 160 ms apart but for a stall of 420 ms right after the first record;
  // the last chunk has no text.
  for (int i = 0; i < 30; ++i) {
    // Chunk i is sent at 160 × i ms up to chunk 13 at 2080 ms. The stall puts chunk 14 at 2500 ms,
    // and chunk 29 follows at 4900 ms.
    if (i > 0) queue.advance(i == 14 ? 420ms : 160ms);
    transport.send(stream, i == 29 ? FakeTransport::text("", "stop") : FakeTransport::text("né"));
    // A record is made by the first chunk that finds its window at least 2 s old. Chunk 12 comes
    // at 1920 ms, too early, and chunk 13 at 2080. The second window opens at 2500, so chunk 27 at
    // 4580 closes it, again after 2080 ms.
    EXPECT_EQ(chunkRecords().size(), std::size_t(i >= 13) + std::size_t(i >= 27)) << "chunk " << i;
  }
  queue.advance(100ms);
  transport.end(stream);
  queue.runUntilIdle();

  struct Window {
    // deltaBytes counts the window alone, textBytes the whole reply so far. "né" takes 3 bytes in
    // UTF-8, so 14 chunks give 42 bytes and two windows 84. The last window has chunk 28 with 3
    // bytes and an empty one, making 87; it lasts from 4740 ms to the end at 5000, which is 260.
    double chunks, deltaBytes, textBytes, maxGapMs, ms, end;
  };
  // Each window after the first opens with its first chunk but counts the gap before it.
  const std::vector<Window> expected = {
      {14, 42, 42, 160, 2080, 2.08}, {14, 42, 84, 420, 2080, 4.58}, {2, 3, 87, 160, 260, 5.0}};
  const auto records = chunkRecords();
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& record = records[i];
    const auto& window = expected[i];
    EXPECT_EQ(record.place, (TracePlace{.chat = run.chat, .message = run.reply.id}));
    EXPECT_EQ(record.session, trace.files().session());
    expectValues(record, {{"chunks", window.chunks},
                          {"deltaBytes", window.deltaBytes},
                          {"textBytes", window.textBytes},
                          {"maxGapMs", window.maxGapMs}});
    ASSERT_TRUE(record.ms);
    EXPECT_NEAR(*record.ms, window.ms, 1e-6);
    EXPECT_NEAR(record.uptime, opened + window.end, 1e-9);
  }
}

TEST_F(ChunkStatisticsTest, NothingIsSummedUpWithoutChunksOrWhileTheTraceIsOff) {
  // A stream that ends before its first chunk.
  auto& empty = started(queued());
  // Three seconds exceed the summing interval, so this shows that time alone, without chunks,
  // produces no record.
  queue.advance(3s);
  transport.end(empty);
  queue.runUntilIdle();
  EXPECT_THAT(chunkRecords(), IsEmpty());

  // A stream that runs its whole length while the trace is off.
  trace.configure(false);
  auto& unrecorded = started(queued());
  // 30 chunks at 160 ms span 4.8 s, enough for records if the trace were on.
  for (int i = 0; i < 30; ++i) {
    transport.send(unrecorded, FakeTransport::text("x"));
    queue.advance(160ms);
  }
  transport.end(unrecorded);
  queue.runUntilIdle();
  EXPECT_THAT(chunkRecords(), IsEmpty());

  // Recording turned on mid-stream counts from the first chunk after it, and a stop records
  // what the stream got until then.
  const QueuedRun run = queued();
  auto& stream = started(run);
  // These 5 bytes arrive while the trace is off. They do not count in deltaBytes but are part of
  // the reply's text, so textBytes is 5 + 3 × 2 = 11.
  transport.send(stream, FakeTransport::text("early"));
  queue.advance(1s);
  trace.configure(true);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) queue.advance(300ms);
    transport.send(stream, FakeTransport::text("ab"));
  }
  queue.advance(50ms);
  // The stop comes 50 ms after the third chunk. The window opened with the first recorded chunk,
  // so it lasts 300 + 300 + 50 = 650 ms.
  ASSERT_TRUE(runs.stop(run.reply.id));
  queue.runUntilIdle();
  const auto records = chunkRecords();
  ASSERT_EQ(records.size(), 1u);
  // The gap from the chunk before recording began is not counted.
  expectValues(records[0],
               {{"chunks", 3}, {"deltaBytes", 6}, {"textBytes", 11}, {"maxGapMs", 300}});
  ASSERT_TRUE(records[0].ms);
  EXPECT_NEAR(*records[0].ms, 650, 1e-6);
}

TEST_F(ChunkStatisticsTest, TheQueueRecordsAReplysStepsWhereTheReplyRecordsItsTimings) {
  const QueuedRun run = queued();
  auto& stream = started(run);
  transport.send(stream, FakeTransport::text("Hi", "stop"));
  transport.end(stream);
  queue.runUntilIdle();
  std::vector<std::string> steps;
  for (const auto& record : records({"reply.queued", "reply.start", "reply.complete"})) {
    EXPECT_EQ(record.place, (TracePlace{.chat = run.chat, .message = run.reply.id}));
    steps.push_back(record.event);
  }
  // Comparing whole vectors checks the order and also that no step is recorded twice.
  EXPECT_EQ(steps, (std::vector<std::string>{"reply.queued", "reply.start", "reply.complete"}));
}

// Tools that are never called: the rounds below stand in for the real ones.
class IdleTools final : public ReplyTools {
 public:
  std::string label(const OfferedTool&) const override { return "tool"; }
  bool trusts(const OfferedTool&) const override { return false; }
  MCPOperation call(const OfferedTool&, std::string_view, std::optional<std::string>,
                    std::function<void()>, CancellationToken,
                    MCPConnection::Done<MCPResult>) override {
    // Marks the test as failed without ending it, so the function can still return an empty
    // operation to its caller.
    ADD_FAILURE() << "no tool runs here";
    return {};
  }
};

// Replaces the queue's tool rounds with a scripted one, so that replies can be parked, approved
// and declined without a real tool or model answer.
class ApprovalTest : public RunQueueTest {
 protected:
  ApprovalTest() {
    // Tool rounds stand-in: records one round with calls "a" and "b", runs the call the run was
    // allowed, and waits on the last call that has no result yet; finishes once all have one.
    runs.services.toolRounds = [this](LiveReply& live, Transport&, const LiveReply::ImageURL&,
                                      const LiveReply::StoreImage&,
                                      Transport::Done<std::optional<std::string>> done) {
      auto& info = live.answer().info;
      // The function runs again after each decision. The round is made on the first pass alone;
      // later passes must find the results already given.
      if (!info.toolRounds || info.toolRounds->empty()) {
        ToolRound round;
        for (std::string id : {"a", "b"}) {
          ToolStep step;
          step.call.id = id;
          step.call.function.name = "tool";
          round.calls.push_back(step);
        }
        info.toolRounds = std::vector<ToolRound>{round};
      }
      // Copies the run as it stands at the start of the pass, so a test can see what a decision
      // changed before the loop below touches it.
      seen.push_back(live.run());
      auto& calls = info.toolRounds->back().calls;
      // Walks backwards, so "b" is asked about before "a". That way the call in question is not
      // the first open one, and code that confused the two would be caught.
      for (auto step = calls.rbegin(); step != calls.rend(); ++step) {
        const std::string ticket = "0/" + step->call.id;
        // A call that was declined already has its result, so it is passed over like one that ran.
        if (step->result) continue;
        // The approval covers a single ticket. After running that call the loop goes on and parks
        // on the next open one, if there is one.
        if (live.run().approved == ticket) {
          step->result = "ran";
          continue;
        }
        live.answer().state = RunState::awaitingTool;
        // Saved before the ticket is handed over, so the library already shows the reply as
        // awaiting a tool when the queue parks it.
        live.save();
        done(std::optional<std::string>(ticket));
        return;
      }
      // No ticket means that nothing is left to decide, and the reply can complete.
      done(std::optional<std::string>());
    };
  }

  // Adds a run that offers a tool and lets it reach its first question, ticket "0/b". It opens no
  // stream on the transport, so streams[0] belongs to the next plain run.
  QueuedRun parked() {
    QueuedRun run = queued();
    run.registry = std::make_shared<IdleTools>();
    run.body.tools.push_back(OfferedTool{});
    runs.add({run});
    queue.runUntilIdle();
    return run;
  }

  std::vector<QueuedRun> seen;
};

TEST_F(ApprovalTest, AParkedReplyKeepsTheQueueBusyUntilDecided) {
  QueuedRun run = parked();
  ASSERT_EQ(runs.approvals().count(run.reply.id), 1u);
  EXPECT_EQ(runs.approvals().at(run.reply.id).ticket, "0/b");
  EXPECT_EQ(stored(run.reply.id).state, RunState::awaitingTool);
  EXPECT_TRUE(runs.busy());
  EXPECT_TRUE(settled.empty());

  // Approval starts a second pass with approved set to "0/b". That call runs, and the reply parks
  // again on "0/a".
  runs.decide(run.reply.id, true);
  queue.runUntilIdle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].approved, "0/b");
  EXPECT_EQ(runs.approvals().at(run.reply.id).ticket, "0/a");

  // An id without a parked reply is ignored. Declining "0/a" then writes a fixed sentence as that
  // call's result, and the third pass finds both calls answered.
  runs.decide("unknown", true);
  runs.decide(run.reply.id, false);
  queue.runUntilIdle();
  const Message reply = stored(run.reply.id);
  EXPECT_EQ(reply.state, RunState::complete);
  ASSERT_TRUE(reply.info.toolRounds);
  EXPECT_EQ(reply.info.toolRounds->at(0).calls.at(0).result, "The user declined this call.");
  EXPECT_EQ(reply.info.toolRounds->at(0).calls.at(1).result, "ran");
  ASSERT_EQ(settled.size(), 1u);
}

TEST_F(ApprovalTest, DecliningAnswersTheCallOfTheTicketNotTheFirstOpenOne) {
  QueuedRun run = parked();
  ASSERT_EQ(runs.approvals().at(run.reply.id).ticket, "0/b");
  runs.decide(run.reply.id, false);
  queue.runUntilIdle();
  // The last snapshot was taken as the second pass began, so it shows the decision alone: "b"
  // holds the refusal and "a" is still open.
  const auto& calls = seen.back().reply.info.toolRounds->at(0).calls;
  EXPECT_FALSE(calls.at(0).result);
  EXPECT_EQ(calls.at(1).result, "The user declined this call.");
  EXPECT_EQ(runs.approvals().at(run.reply.id).ticket, "0/a");
}

TEST_F(ApprovalTest, ADecisionThatCannotBeWrittenStaysParked) {
  QueuedRun run = parked();
  failWrites("*");
  runs.decide(run.reply.id, true);
  // The reply must remain parked, since dropping it here would lose a decision that the library
  // does not have. The write error is reported instead of thrown.
  EXPECT_EQ(runs.approvals().count(run.reply.id), 1u);
  EXPECT_EQ(reports.back(), "disk I/O error");
}

// ---- Stopping and interrupting -----------------------------------------------------------------

TEST_F(ApprovalTest, StopsEndWaitingParkedAndRunningRepliesEachTheirWay) {
  EXPECT_FALSE(runs.stop("unknown"));
  EXPECT_TRUE(changes.empty());

  // These four take the four running places, because the parked reply does not occupy one. The run
  // added as behind is the one that really waits.
  QueuedRun waiting[4] = {queued(), queued(), queued(), queued()};
  QueuedRun approval = parked();
  runs.add({waiting[0], waiting[1], waiting[2], waiting[3]});
  queue.runUntilIdle();
  QueuedRun behind = queued();
  runs.add({behind});
  changes.clear();

  // A waiting reply is stored stopped at once, with an end time.
  EXPECT_TRUE(runs.stop(behind.reply.id));
  EXPECT_EQ(stored(behind.reply.id).state, RunState::stopped);
  EXPECT_TRUE(stored(behind.reply.id).info.ended);
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_TRUE(settled.empty());

  // A running reply ends stopped on its own road, with an empty error.
  transport.send(*transport.streams[0], FakeTransport::text("Part"));
  EXPECT_TRUE(runs.stop(waiting[0].reply.id));
  // Stopping a running reply is a request: the stored state stays streaming until the scheduler
  // has processed the end. The waiting reply above changed without that step.
  EXPECT_EQ(stored(waiting[0].reply.id).state, RunState::streaming);
  queue.runUntilIdle();
  EXPECT_EQ(stored(waiting[0].reply.id).state, RunState::stopped);
  EXPECT_EQ(stored(waiting[0].reply.id).text, "Part");
  EXPECT_EQ(stored(waiting[0].reply.id).error, "");

  // Stopping the chat's other runs: the parked one joins the ended runs, settled last.
  runs.stopReplies(std::string("chat"));
  queue.runUntilIdle();
  EXPECT_EQ(stored(approval.reply.id).state, RunState::stopped);
  // A decision that comes after the stop finds nothing parked and has no effect.
  runs.decide(approval.reply.id, true);
  EXPECT_FALSE(runs.busy());
  ASSERT_EQ(settled.size(), 1u);
  // The five are the four that ran and the parked one. The reply stopped while it was still
  // waiting never started and is not in the list.
  EXPECT_EQ(settled[0].size(), 5u);
}

TEST_F(RunQueueTest, FiledChatsAndPrunedBranchesStopRunning) {
  addChat("trashed");
  addChat("deleted");
  addChat("pruned");
  addChat("beneath");
  QueuedRun a = queued("vendor/m", "trashed"), b = queued("vendor/m", "deleted"),
            c = queued("vendor/m", "pruned"), d = queued("vendor/m", "chat"),
            e = queued("vendor/m", "beneath");
  // With four places, the first four runs stream and the one in "beneath" waits, so the call below
  // has to end both kinds.
  runs.add({a, b, c, d, e});
  queue.runUntilIdle();
  // Nothing is filed or pruned yet, so this call must neither stop a run nor name a chat.
  EXPECT_EQ(runs.stopFiledConversations(), std::set<std::string>{});
  Place place;
  place.status = ChatStatus::trash;
  ChatStore(*library).save(place, "trashed");
  ChatStore(*library).removeConversation("deleted", false);
  PrunedBranches(*library).setPruned(true, c.reply.id, "pruned");
  // A reply beneath a hidden branch is hidden with it.
  PrunedBranches(*library).setPruned(true, "p-beneath", "beneath");
  // The returned set names the trashed and the deleted chat. Runs on pruned branches are stopped
  // too, but their chats are still in use and are not named.
  EXPECT_EQ(runs.stopFiledConversations(), (std::set<std::string>{"deleted", "trashed"}));
  queue.runUntilIdle();
  EXPECT_EQ(stored(a.reply.id).state, RunState::stopped);
  EXPECT_EQ(stored(c.reply.id).state, RunState::stopped);
  EXPECT_EQ(stored(e.reply.id).state, RunState::stopped);
  EXPECT_EQ(stored(d.reply.id).state, RunState::streaming);
}

TEST_F(ApprovalTest, AChatsRepliesCountWhetherTheyWaitRunOrAreParked) {
  addChat("other");
  QueuedRun approval = parked();
  QueuedRun running[4] = {queued(), queued(), queued("vendor/m", "other"), queued()};
  runs.add({running[0], running[1], running[2], running[3]});
  QueuedRun waiting = queued();
  runs.add({waiting});
  queue.runUntilIdle();
  ASSERT_EQ(runs.approvals().count(approval.reply.id), 1u);
  ASSERT_EQ(runs.waiting().size(), 1u);
  // Five in "chat": the parked reply, three of the four running ones and the waiting one. The
  // fourth running reply belongs to "other".
  EXPECT_EQ(runs.replyCount("chat"), 5u);
  EXPECT_EQ(runs.replyCount("other"), 1u);
  EXPECT_EQ(runs.replyCount("absent"), 0u);
  for (const auto& id : {approval.reply.id, running[0].reply.id, waiting.reply.id}) {
    EXPECT_TRUE(runs.hasReplies("chat", id)) << id;
  }
  EXPECT_TRUE(runs.hasReplies("other"));
  // Given a message id, the answer is about that reply within the named chat, so a running reply
  // of another chat does not count.
  EXPECT_FALSE(runs.hasReplies("other", running[0].reply.id));
  EXPECT_FALSE(runs.hasReplies("absent"));
}

TEST_F(ApprovalTest, QuitInterruptsEveryRunBeforeRetryingHeldWrites) {
  QueuedRun approval = parked();
  QueuedRun running[4] = {queued(), queued(), queued(), queued()};
  runs.add({running[0], running[1], running[2], running[3]});
  queue.runUntilIdle();
  QueuedRun waiting = queued();
  runs.add({waiting});
  transport.send(*transport.streams[0], FakeTransport::text("Half"));

  // One of the four running replies cannot be written. Quitting must still deal with the rest
  // before it throws, which the loop below confirms for a parked, a running and a waiting reply.
  failWrites(running[1].reply.id);
  EXPECT_EQ(testing::messageOf([&] { runs.quit(); }), "disk I/O error");
  EXPECT_EQ(runs.held().at(running[1].reply.id).state, RunState::interrupted)
      << "the retried write carries the interrupted state";
  for (const auto& id : {approval.reply.id, running[0].reply.id, waiting.reply.id}) {
    EXPECT_EQ(stored(id).state, RunState::interrupted);
    // An interrupted reply gets no end time, unlike a stopped one.
    EXPECT_FALSE(stored(id).info.ended);
  }
  EXPECT_EQ(stored(running[0].reply.id).text, "Half");
  // Runs whatever the streams left on the scheduler; a late end must not overwrite the interrupted
  // state.
  queue.runUntilIdle();
  EXPECT_EQ(stored(running[0].reply.id).state, RunState::interrupted);
  EXPECT_TRUE(runs.waiting().empty() && runs.approvals().empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
