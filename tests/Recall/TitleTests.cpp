/*
 * Tests the naming of a new chat from its first prompt: the request that asks for a title, the
 * cleaning of the answer, the job that streams it, and the record of what it cost. The job tests
 * replace the service with a scripted transport and time with a manual scheduler, so nothing
 * happens after a job starts until the test drives the scheduler. One test sends the same job
 * through a real HTTP client to a local server. The last tests work on the library alone, where a
 * prompt is claimed for titling, its cost is stored and a note sums up recent chats.
 */
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Providers/CustomEndpoint.hpp"
#include "QuorlCore/Providers/Transport.hpp"
#include "QuorlCore/Recall/ChatTitle.hpp"
#include "QuorlCore/Recall/SendCosts.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Providers/ScriptedServer.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A custom model's name is "@", the id of its connection, "/" and the model. The HTTP test gives
// its endpoint the same id, so the two must change together.
const std::string customA = "@0F8FAD5B-D9CB-469F-A165-70867728950E/local-a";
const std::string customB = "@0F8FAD5B-D9CB-469F-A165-70867728950E/local-b";

CatalogModel entry(const std::string& json) {
  return decodeJSON<CatalogModel>(json);
}

TEST(ChatTitleTest, TheCheapestServiceModelWritesTheTitleWithTheLeastEffort) {
  // Prices, output kinds and reasoning rules are each varied on their own: b and c tie on price, d
  // also draws images, e and f cannot turn reasoning off, and g can.
  const std::vector<CatalogModel> catalog = {
      entry(
          R"({"id":"a/dear","name":"A","pricing":{"prompt":"0.000002","completion":"0.000004"}})"),
      entry(
          R"({"id":"b/cheap","name":"B","pricing":{"prompt":"0.000001","completion":"0.000001"}})"),
      entry(
          R"({"id":"c/same","name":"C","pricing":{"prompt":"0.000001","completion":"0.000001"}})"),
      entry(R"({"id":"d/draws","name":"D","architecture":{"output_modalities":["image","text"]}})"),
      entry(R"({"id":"e/thinks","name":"E","supported_parameters":["reasoning"],
                "reasoning":{"mandatory":true,"supported_efforts":["high","medium","low","none"]}})"),
      entry(
          R"({"id":"f/thinks","name":"F","reasoning":{"mandatory":true,"supported_efforts":[]}})"),
      entry(R"({"id":"g/optional","name":"G","supported_parameters":["tools"],
                "reasoning":{"mandatory":false}})"),
  };
  // An empty model means that no request at all is expected. The effort and token limit are
  // compared even when empty, so a value set without need fails too.
  struct Case {
    std::vector<std::string> models;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::int64_t> maxTokens;
  };
  // A tie or a lack of known prices goes to the first model listed, while two custom models give
  // the second. Model e lists "none" but its reasoning is mandatory, so "low" is its least effort;
  // f lists no efforts and gets "minimal". The limit of 40 tokens comes only with effort "none".
  const Case cases[] = {
      {{"a/dear", "b/cheap"}, "b/cheap", std::nullopt, std::nullopt},
      {{"b/cheap", "c/same"}, "b/cheap", std::nullopt, std::nullopt},
      {{"x/unknown", "y/unknown"}, "x/unknown", std::nullopt, std::nullopt},
      {{"d/draws", customA}, std::nullopt, std::nullopt, std::nullopt},
      {{customA, customB}, customB, "none", 40},
      {{customA, "x/unknown"}, "x/unknown", std::nullopt, std::nullopt},
      {{"e/thinks"}, "e/thinks", "low", std::nullopt},
      {{"f/thinks"}, "f/thinks", "minimal", std::nullopt},
      {{"g/optional"}, "g/optional", "none", 40},
      {{}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<RequestBody> body =
        ChatTitle::request("Plan a trip", Recipe{.models = c.models}, catalog);
    // Stops the test on a mismatch, because the lines below read both the body and the expected
    // model without checking them again.
    ASSERT_EQ(body.has_value(), c.model.has_value()) << ::testing::PrintToString(c.models);
    if (!body) continue;
    EXPECT_EQ(body->model, c.model);
    EXPECT_EQ(body->generation.effort, c.effort) << *c.model;
    EXPECT_EQ(body->max_tokens, c.maxTokens) << *c.model;
    EXPECT_TRUE(body->stream);
    ASSERT_EQ(body->messages.size(), 2u);
    EXPECT_EQ(body->messages[0].role, Role::system);
    EXPECT_EQ(body->messages[0].content, ChatTitle::titleInstruction);
    EXPECT_EQ(body->messages[1].content, "<message>\nPlan a trip\n</message>");
  }
  // Pins the length of the instruction, so an edit that changes it has to be made here as well.
  EXPECT_EQ(ChatTitle::titleInstruction.size(), 592u);
  // The prompt is cut to 4,000 characters, "é" being one.
  const std::string prompt = std::string(3999, 'a') + "é" + std::string(1000, 'b');
  // The "é" is character 4,000 but takes more than one byte, so a cut at 4,000 bytes would break
  // it. The closing tag is added after the cut and is not lost with the tail. An empty catalog
  // still lets the only model be chosen.
  EXPECT_EQ(ChatTitle::request(prompt, Recipe{.models = {"x/y"}}, {})->messages[1].content,
            "<message>\n" + std::string(3999, 'a') + "é\n</message>");
}

TEST(ChatTitleTest, AnswersAreCleanedIntoOneShortLine) {
  // Thinking that never closes leaves no title, and neither does an answer of dots or white space.
  // The limit is 80 characters before the ellipsis: in the last row these are 79 x and a space,
  // and the space is dropped, so the ellipsis follows the 79th x directly.
  const std::pair<std::string, std::string> cases[] = {
      {"Title: \u201CTrip planning for Oslo.\u201D", "Trip planning for Oslo"},
      {"<think>Let me see</think>\n\nOslo trip budget", "Oslo trip budget"},
      {"<think>\nweighing\n</think>\nBudget   review", "Budget review"},
      {"<think>never closed", ""},
      {"\n\n**Garden   watering plan**\nsecond line", "Garden watering plan"},
      {"...", ""},
      {"TITLE:  `x_y`  ", "x_y"},
      {"   \t\u2028  ", ""},
      {std::string(100, 'x'), std::string(80, 'x') + "…"},
      {std::string(79, 'x') + " tail of the title", std::string(79, 'x') + "…"},
  };
  for (const auto& [answer, title] : cases)
    EXPECT_EQ(ChatTitle::cleanTitle(answer), title) << answer;
}

// A service that streams scripted chunks and answers cost questions from a list.
class ScriptedTransport : public Transport {
 public:
  using Transport::Transport;
  // JSON text of the chunks, decoded when the posted work runs rather than when the stream is
  // asked for, so they must stay in place until the scheduler has run.
  std::vector<std::string> chunks;
  // Breaks the stream after its chunks have been delivered, so the job has already seen part of an
  // answer when it fails.
  bool fails = false;
  // One entry is used up by each cost question, from the front. An empty entry and an exhausted
  // list both answer successfully with no usage.
  std::vector<std::optional<double>> costs;
  std::vector<Instant> askedAt;
  int streams = 0;

  bool ready() const override { return true; }
  void catalog(CancellationToken, Done<std::vector<CatalogModel>> done) override {
    done(std::vector<CatalogModel>{});
  }
  void events(RequestBody, Receive receive, CancellationToken cancel, Done<void> done) override {
    ++streams;
    // Posting keeps the answer from arriving inside the call, which leaves a test room to cancel
    // between starting a job and its first chunk.
    scheduler().post([this, receive, cancel, done] {
      // Every chunk is delivered even after a cancel; the token matters only to finish. This is
      // how a cost can still arrive for a job that is no longer wanted.
      for (const std::string& chunk : chunks) receive(StreamChunk::decode(chunk));
      finish(cancel, done,
             fails ? Result<void>::failure(std::make_exception_ptr(AppError("Stream broke")))
                   : Result<void>());
    });
  }
  void spent(std::string, CancellationToken cancel, Done<std::optional<Usage>> done) override {
    askedAt.push_back(scheduler().now());
    std::optional<Usage> usage;
    if (!costs.empty()) {
      if (costs.front()) usage = Usage{.cost = costs.front()};
      costs.erase(costs.begin());
    }
    finish(cancel, done, Result<std::optional<Usage>>(usage));
  }
};

class TitleJobTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  // Must be declared before the transport, which is constructed with it, since members are
  // initialised in the order of declaration.
  ManualScheduler scheduler;
  ScriptedTransport transport{scheduler};
  std::vector<std::string> titles;
  // Counts the calls of the job's second callback, which the tests expect once for a stored cost
  // and not at all without one.
  int recorded = 0;
  std::vector<std::string> outcomes;
  // The prompt that run and storedCost act on. A test that titles a second chat assigns its prompt
  // here first.
  Message prompt{.text = "Plan a trip to Oslo"};

  void SetUp() override {
    ChatStore(*library).save(Chat{.id = "C"}, false, TitleSource::manual);
    ChatStore(*library).insert(prompt, "C");
  }
  // Only starts the job; the caller then moves the scheduler. The waits are the pauses before each
  // cost question, and none means that no question is asked.
  void run(const std::string& model, std::vector<Duration> waits = {},
           CancellationToken cancel = {}) {
    ChatTitle::TitleJob job{prompt.id, RequestBody{.model = model}, std::move(waits),
                            [this](const std::string& title) { titles.push_back(title); },
                            [this] { ++recorded; }};
    ChatTitle::generate(
        std::move(job), *library, transport, scheduler, cancel, [this](Result<void> result) {
          // Asking a failed result for its value throws, and messageOf turns that into text, so
          // one list holds both successes and failures.
          outcomes.push_back(result.ok() ? "done" : testing::messageOf([&] { result.value(); }));
        });
  }
  std::optional<double> storedCost() {
    return ChatStore(*library).message(prompt.id)->info.titleCost;
  }
};

TEST_F(TitleJobTest, ATitleIsAskedOncePerPromptAndItsStreamedCostKept) {
  // The label and the text are split over two chunks, so cleaning must work on the joined answer,
  // "Title: Oslo trip.". The cost comes in the last chunk, which is why the waits of 2 and 5
  // seconds lead to no question.
  transport.chunks = {R"({"id":"gen-1","choices":[{"delta":{"content":"Title: Oslo "}}]})",
                      R"({"choices":[{"delta":{"content":"trip."}}],"usage":{"cost":0.0002}})"};
  // Puts the prompt in the list of recent chats, so that the title's cost has an entry to land in
  // when it is read back below.
  SendCosts(*library).recordChatOpening(prompt.id, {"R1"}, true);
  run("vendor/model", {2s, 5s});
  scheduler.runUntilIdle();
  EXPECT_THAT(titles, ElementsAre("Oslo trip"));
  EXPECT_EQ(recorded, 1);
  EXPECT_THAT(transport.askedAt, IsEmpty());
  EXPECT_EQ(storedCost(), 0.0002);
  EXPECT_EQ(SendCosts(*library).recentChatCosts().at(0).title, 0.0002);
  EXPECT_THAT(outcomes, ElementsAre("done"));

  // Another window, later: the claim is taken, nothing is asked.
  run("vendor/model");
  scheduler.runUntilIdle();
  // The count stays at one from the first run, yet the second job still ends as a success: a claim
  // already taken is no error.
  EXPECT_EQ(transport.streams, 1);
  EXPECT_THAT(outcomes, ElementsAre("done", "done"));
}

TEST_F(TitleJobTest, AMissingCostIsAskedAfterEachWaitThenGivenUp) {
  transport.chunks = {R"({"id":"gen-1","choices":[{"delta":{"content":"Oslo"}}]})"};
  transport.costs = {std::nullopt, std::nullopt};
  const Instant start = scheduler.now();
  run("vendor/model", {2s, 5s});
  scheduler.advance(10s);
  // The waits follow one another: the first question comes at 2 s and the second at 2 + 5 = 7 s.
  // Ten seconds would leave room for a third, but the list of waits is used up.
  EXPECT_THAT(transport.askedAt, ElementsAre(start + 2s, start + 7s));
  EXPECT_EQ(recorded, 0);
  EXPECT_EQ(storedCost(), std::nullopt);
  EXPECT_THAT(outcomes, ElementsAre("done"));
}

TEST_F(TitleJobTest, ACostArrivingDuringTheWaitsIsRecorded) {
  transport.chunks = {R"({"id":"gen-1","choices":[{"delta":{"content":"Oslo"}}]})"};
  // The question at 2 s finds nothing and the one at 7 s finds the cost, which is then stored and
  // reported once.
  transport.costs = {std::nullopt, 0.0003};
  run("vendor/model", {2s, 5s});
  scheduler.advance(10s);
  EXPECT_EQ(storedCost(), 0.0003);
  EXPECT_EQ(recorded, 1);
}

TEST_F(TitleJobTest, AFailedOrCutTitleLeavesTheChatUntitledAndUsable) {
  transport.chunks = {R"({"id":"g","choices":[{"delta":{"content":"Half a ti"}}]})"};
  transport.fails = true;
  run("vendor/model", {2s});
  scheduler.advance(5s);
  EXPECT_THAT(titles, IsEmpty());
  // The broken stream is not passed on as a failure of the job; its half title is simply dropped.
  EXPECT_THAT(outcomes, ElementsAre("done"));

  // A custom endpoint that stopped for length gives no title and no cost question.
  Message second{.text = "Another chat"};
  ChatStore(*library).save(Chat{.id = "D"}, false, TitleSource::manual);
  ChatStore(*library).insert(second, "D");
  prompt = second;
  transport.fails = false;
  // Forgets any question from the first job, so the check at the end speaks for the second alone.
  transport.askedAt.clear();
  transport.chunks = {
      R"({"id":"g","choices":[{"delta":{"content":"Cut"},"finish_reason":"length"}],"usage":{"cost":1}})"};
  run(customA, {2s});
  scheduler.advance(5s);
  EXPECT_THAT(titles, IsEmpty());
  EXPECT_THAT(transport.askedAt, IsEmpty());
  // The stream did carry a cost of 1, but none is stored for this custom endpoint's prompt.
  EXPECT_EQ(storedCost(), std::nullopt);
  EXPECT_THAT(outcomes, ElementsAre("done", "done"));
}

TEST_F(TitleJobTest, CancellingEndsTheWaitWithoutACostButKeepsAStreamedOne) {
  transport.chunks = {R"({"id":"gen-1","choices":[{"delta":{"content":"Oslo"}}]})"};
  CancellationToken cancel;
  run("vendor/model", {2s}, cancel);
  // Delivers the title but does not move time to the 2 s question, so the cancel below falls
  // within the wait.
  scheduler.runUntilIdle();
  cancel.cancel();
  scheduler.advance(3s);
  EXPECT_THAT(transport.askedAt, IsEmpty());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_NE(outcomes[0], "done");

  // A cost that came with the stream is kept even when the title is no longer wanted.
  Message second{.text = "Another chat"};
  ChatStore(*library).save(Chat{.id = "D"}, false, TitleSource::manual);
  ChatStore(*library).insert(second, "D");
  prompt = second;
  transport.chunks = {
      R"({"id":"g","choices":[{"delta":{"content":"Late"}}],"usage":{"cost":0.5}})"};
  CancellationToken later;
  run("vendor/model", {}, later);
  // Cancels after the job has started but before its posted chunks are delivered.
  later.cancel();
  scheduler.runUntilIdle();
  // Only the first job's title is there: "Late" was dropped although its cost was kept.
  EXPECT_THAT(titles, ElementsAre("Oslo"));
  EXPECT_EQ(storedCost(), 0.5);
}

// The whole road over HTTP: a local OpenAI-compatible server streams the title, or fails.
TEST(TitleOverHTTPTest, ALocalServerNamesTheChatAndAFailingOneLeavesItUntitled) {
  auto library = Library::open(std::nullopt);
  ManualScheduler scheduler;
  testing::ScriptedServer server;
  HTTPClient client; // after the server, so it closes its connections first
  CustomEndpoint endpoint(
      scheduler, client,
      ChatConnection{"0F8FAD5B-D9CB-469F-A165-70867728950E", "Box", server.url("/v1"), {}}, "");
  struct Case {
    std::string chat;
    testing::Script answer;
    std::vector<std::string> titles;
  };
  testing::Script streamed;
  // The quotation mark opens in the first piece and never closes, and cleaning must still remove
  // it. The server reports timings but no cost.
  streamed.pieces = {
      testing::event(R"({"id":"c1","choices":[{"index":0,"delta":{"content":"Title: \"Oslo "}}]})"),
      testing::event(
          R"({"id":"c1","choices":[{"index":0,"delta":{"content":"trip."},"finish_reason":"stop"}],"timings":{"prompt_n":40,"predicted_n":3}})"),
      "data: [DONE]\n\n"};
  const std::vector<Case> cases = {
      {"C", streamed, {"Oslo trip"}},
      {"D", testing::json(R"({"error":{"message":"model is loading"}})", 503), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chat);
    server.serve("/v1/chat/completions", c.answer);
    Message prompt{.text = "Plan a trip to Oslo"};
    ChatStore(*library).save(Chat{.id = c.chat}, false, TitleSource::manual);
    ChatStore(*library).insert(prompt, c.chat);
    std::vector<std::string> titles;
    // Stays empty until the job calls back, which is what the wait below looks for.
    std::optional<bool> ok;
    ChatTitle::TitleJob job{prompt.id,
                            RequestBody{.model = customA},
                            {},
                            [&](const std::string& title) { titles.push_back(title); },
                            [] {}};
    ChatTitle::generate(std::move(job), *library, endpoint, scheduler, {},
                        [&](Result<void> result) { ok = result.ok(); });
    // The answer comes over a real connection, so the scheduler is driven until the callback has
    // run. The job must end within this round, because its callbacks refer to the round's own
    // variables.
    ASSERT_TRUE(testing::runUntil(scheduler, [&] { return ok.has_value(); }));
    EXPECT_TRUE(*ok); // a title that fails never fails the chat
    EXPECT_EQ(titles, c.titles);
    EXPECT_TRUE(ChatStore(*library).message(prompt.id)); // the chat stays usable
  }
  // One request for each chat: the 503 answer is not tried again.
  EXPECT_EQ(server.requests().size(), 2u);
  // The connection's prefix is taken off, and the server sees only its own name for the model.
  EXPECT_NE(server.requests()[0].body.find("\"model\":\"local-a\""), std::string::npos);
}

class SendCostsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  // Returns the id of the new message. Without a cost the message has no usage at all, which the
  // note treats as an incomplete reply cost, not as zero.
  std::string add(const std::string& chat, Role role, std::optional<double> cost = std::nullopt,
                  std::optional<std::string> owner = std::nullopt) {
    if (!ChatStore(*library).chat(chat)) {
      ChatStore(*library).save(Chat{.id = chat}, false, TitleSource::manual);
    }
    Message message{.role = role};
    if (cost) message.info.usage = Usage{.cost = cost};
    ChatStore(*library).insert(message, chat, owner);
    return message.id;
  }
};

TEST_F(SendCostsTest, OnlyTheOwnerClaimsAPromptAndOnlyOnce) {
  const std::string mine = add("C", Role::user);
  const std::string theirs = add("D", Role::user, std::nullopt, std::string("peer"));
  EXPECT_TRUE(SendCosts(*library).claimTitle(mine));
  EXPECT_FALSE(SendCosts(*library).claimTitle(mine));
  EXPECT_FALSE(SendCosts(*library).claimTitle(theirs));
  // The two refused claims wrote no row of their own.
  EXPECT_EQ(library->query("SELECT count(*) FROM title_started").at(0).at(0), "1");

  const std::string rolledBack = add("E", Role::user);
  EXPECT_EQ(testing::messageOf([&] {
              library->transaction([&] {
                EXPECT_TRUE(SendCosts(*library).claimTitle(rolledBack));
                throw AppError("undo");
              });
            }),
            "undo");
  // The claim was undone with the transaction that threw, so the prompt can be claimed again.
  EXPECT_TRUE(SendCosts(*library).claimTitle(rolledBack));
}

TEST_F(SendCostsTest, TheListKeepsFiftyOpeningsAndTheCostSavesThePromptOnce) {
  for (int i = 0; i < 50; ++i) {
    SendCosts(*library).recordChatOpening("P" + std::to_string(i), {}, i % 2 == 0);
  }
  // The 51st opening pushes out the oldest, P0, so the list now runs from P1 to "new".
  SendCosts(*library).recordChatOpening("new", {"R"}, false);
  std::vector<SendCost> list = SendCosts(*library).recentChatCosts();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().prompt, "P1");
  EXPECT_EQ(list.back(), (SendCost{"new", {"R"}, 0.0}));
  // P1 was recorded with false, so no title charge is expected and its cost is 0. P2 was recorded
  // with true and stays empty until its cost is known.
  EXPECT_EQ(list[0].title, 0.0);
  EXPECT_EQ(list[1].title, std::nullopt);
  EXPECT_EQ(encodeJSON(SendCost{"p", {}, std::nullopt}), R"({"prompt":"p","replies":[]})");

  const std::string prompt = add("C", Role::user);
  SendCosts(*library).recordChatOpening(prompt, {}, true);
  const auto revision = [&] {
    return library->query("SELECT revision FROM turn_version WHERE id=?", {prompt}).at(0).at(0);
  };
  const SQLValue before = revision();
  SendCosts(*library).recordTitleCost(0.001, prompt);
  const SQLValue once = revision();
  // Storing the same cost again must not save the prompt again, so its revision stays as it was
  // after the first time.
  SendCosts(*library).recordTitleCost(0.001, prompt);
  EXPECT_NE(once, before);
  EXPECT_EQ(revision(), once);
  EXPECT_EQ(SendCosts(*library).recentChatCosts().back().title, 0.001);
  // A prompt not in the list changes only the prompt.
  const std::string other = add("D", Role::user);
  SendCosts(*library).recordTitleCost(0.002, other);
  EXPECT_EQ(ChatStore(*library).message(other)->info.titleCost, 0.002);
  EXPECT_EQ(SendCosts(*library).recentChatCosts().size(), 50u);
}

TEST_F(SendCostsTest, TheNoteComparesTitlesWithTheReplies) {
  const auto note = [&] { return SendCosts(*library).titleCostNote("en_US"); };
  // Writes the list directly, so its prompts need not exist in the library; the replies do, since
  // their costs are read from there.
  const auto store = [&](const std::vector<SendCost>& list) {
    library->set("recentChatCosts", list);
  };
  EXPECT_EQ(note(), "No new chats tracked yet.");
  const std::string r1 = add("C", Role::assistant, 0.01);
  const std::string r2 = add("C", Role::assistant, 0.005);
  const std::string r3 = add("C", Role::assistant, 0.02);
  const std::string uncosted = add("C", Role::assistant);
  // The replies cost 0.01 + 0.005 = 0.015, and 0.00015 of that is 1%.
  store({{"p", {r1, r2}, 0.00015}});
  EXPECT_EQ(note(), "$0.00015 for titles · last new chat · 1% overhead");
  store({{"p", {r3}, 0.0}, {"q", {}, 0.0}, {"s", {}, 0.0}});
  EXPECT_EQ(note(), "$0.00 for titles · last 3 new chats · 0% overhead");
  // Amounts too small to show are given as bounds: 0.0000004 is below a millionth of a dollar, and
  // against a reply of 0.02 it is 0.002%.
  store({{"p", {r3}, 0.0000004}});
  EXPECT_EQ(note(), "<$0.000001 for titles · last new chat · <0.1% overhead");
  // One reply has no known cost, so a percentage would come out too high and is left out.
  store({{"p", {r3, uncosted}, 0.001}});
  EXPECT_EQ(note(), "$0.001 for titles · last new chat · reply costs incomplete");
  std::vector<SendCost> twelve;
  // The first three entries have no title cost; the other nine share 0.0004 equally, so the sum
  // reported is $0.0004 with 3 charges unavailable.
  for (int i = 0; i < 12; ++i) {
    twelve.push_back(
        {"p" + std::to_string(i), {}, i < 3 ? std::nullopt : std::optional(0.0004 / 9)});
  }
  store(twelve);
  EXPECT_EQ(note(), "Title costs · last 12 new chats · $0.0004 reported · 3 charges unavailable");
  store({{"p", {}, std::nullopt}});
  EXPECT_EQ(note(), "Title costs · last new chat · 1 charge unavailable");
}

TEST_F(SendCostsTest, AnOlderListCountsOnlyPromptsThatOpenedTheirChats) {
  const std::string a = add("A", Role::user);
  const std::string a2 = add("A", Role::user);
  const std::string b = add("B", Role::user);
  // Of the five entries, a2 is the second prompt of its chat and the last two are not in the
  // library, so only a and b remain.
  std::vector<SendCost> older = {
      {a, {}, 0.0}, {a2, {}, 0.0}, {b, {}, 0.0}, {"gone", {}, 0.0}, {"gone2", {}, 0.0}};
  // Stored under another key than the current list, which does not exist in this library, so the
  // entries are taken from here.
  library->set("recentSendCosts", older);
  EXPECT_EQ(SendCosts(*library).recentChatCosts(),
            (std::vector<SendCost>{{a, {}, 0.0}, {b, {}, 0.0}}));
  EXPECT_EQ(SendCosts(*library).titleCostNote("en_US"), "$0.00 for titles · last 2 new chats");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
