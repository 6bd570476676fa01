/*
 * Runs ChargeRecovery against an in-memory library, a clock moved by hand and a transport that
 * reveals costs on a chosen attempt. A test stores replies with reply(), sets the ledger's costs,
 * starts recover() and then advances the queue. The callbacks record what was written, when the
 * recovery ended and with which error. They also put written messages back into the tree, which is
 * how a later pass learns that a cost is no longer missing.
 */
#include "QuorlCore/Runs/ChargeRecovery.hpp"

#include "QuorlCore/Model/Spend.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "tests/Runs/RunTestSupport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A service that knows what each generation cost only from a given attempt on, and notes when it
// was asked.
class Ledger final : public Transport {
 public:
  explicit Ledger(Scheduler& scheduler) : Transport(scheduler), scheduler_(scheduler) {}

  bool ready() const override { return true; }
  // This and events drop their callbacks unanswered; the recovery under test needs only spent.
  void catalog(CancellationToken, Done<std::vector<CatalogModel>>) override {}
  void events(RequestBody, Receive, CancellationToken, Done<void>) override {}
  void spent(std::string generation, CancellationToken cancel,
             Done<std::optional<Usage>> done) override {
    asked.push_back({generation, scheduler_.now()});
    // A new map entry starts at 0, so the first request is attempt 1. With costs set to {2,
    // usage}, attempt 1 answers without a value and attempt 2 returns the usage.
    const int attempt = ++attempts[generation];
    Result<std::optional<Usage>> answer(std::nullopt);
    // A listed failure wins over a known cost, but only on attempt 1; the second attempt falls
    // through to costs.
    if (failing.count(generation) && attempt == 1) {
      answer = Result<std::optional<Usage>>::failure(
          std::make_exception_ptr(AppError("The service is unreachable.")));
    } else if (auto known = costs.find(generation);
               known != costs.end() && attempt >= known->second.first) {
      answer = Result<std::optional<Usage>>(known->second.second);
    }
    finish(std::move(cancel), std::move(done), std::move(answer));
  }

  // The usage of a generation and the attempt from which the service knows it.
  std::map<std::string, std::pair<int, Usage>> costs;
  // Generations whose first request fails.
  std::set<std::string> failing;
  std::vector<std::pair<std::string, Instant>> asked;
  std::map<std::string, int> attempts;

 private:
  Scheduler& scheduler_;
};

// Each entry is the wait before a pass, counted from the pass before it, not from the start.
const std::vector<Duration> schedule{0s, 60s, 300s, 900s};

class ChargeRecoveryTest : public ::testing::Test {
 protected:
  ChargeRecoveryTest() { testing::chatWithPrompt(*library, "chat", "p", "Hi"); }

  // A finished reply of generation `remoteID` with `usage` as its stream left it.
  Message reply(std::string id, std::optional<std::string> remoteID,
                std::optional<Usage> usage = std::nullopt,
                std::optional<std::string> owner = std::nullopt) {
    Message m = testing::messageNamed(std::move(id), "p", Role::assistant, RunState::complete);
    m.model = "vendor/m";
    m.info.remoteID = std::move(remoteID);
    m.info.usage = std::move(usage);
    // Without an owner the row counts as this device's own, which the recovery requires before it
    // asks.
    ChatStore(*library).insert(m, "chat", owner);
    tree.push_back(m);
    return m;
  }
  void recover(std::vector<Duration> waits = schedule) {
    // The ChargeRecovery is a temporary that is gone after this statement. The later passes live
    // on in the queue and use the callbacks, which capture the fixture.
    ChargeRecovery(*library).recoverCharges(
        ledger, queue, std::move(waits),
        [this] {
          // Called once for each pass, so the count tells how many passes looked for work.
          ++candidateCalls;
          return tree;
        },
        [this](const Message& written) {
          applied.push_back(written);
          for (auto& m : tree) {
            if (m.id == written.id) m = written;
          }
        },
        cancel,
        [this](Result<void> result) {
          ended = queue.now();
          if (!result.ok()) {
            try {
              // value() rethrows the stored exception, which is the way to its message here.
              result.value();
            } catch (const std::exception& e) {
              failure = e.what();
            }
          }
        });
  }
  std::vector<Instant> askedAt() const {
    std::vector<Instant> times;
    for (const auto& [generation, time] : ledger.asked) times.push_back(time);
    return times;
  }
  Message stored(const std::string& id) { return *ChatStore(*library).message(id); }

  // Must stay above ledger, which takes a reference to it when it is constructed.
  ManualScheduler queue;
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  Ledger ledger{queue};
  std::vector<Message> tree;
  std::vector<Message> applied;
  int candidateCalls = 0;
  CancellationToken cancel;
  std::optional<Instant> ended;
  std::string failure;
};

TEST_F(ChargeRecoveryTest, AskingStopsAfterTheLastOfTheFourPasses) {
  reply("r", "gen-1", Usage{.prompt_tokens = 5});
  recover();
  queue.advance(2h);
  // The waits add up: 0, 0+60=60, 60+300=360 and 360+900=1260 seconds.
  EXPECT_EQ(askedAt(),
            (std::vector<Instant>{Instant(0s), Instant(60s), Instant(360s), Instant(1260s)}));
  // The recovery ends with the last pass itself; no further wait follows it.
  EXPECT_EQ(ended, Instant(1260s));
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(applied.empty());
  EXPECT_FALSE(stored("r").info.usage->cost);
}

TEST_F(ChargeRecoveryTest, ACostThatArrivesAtTheSecondPassIsWrittenAndEndsTheRecovery) {
  reply("r", "gen-1", Usage{.prompt_tokens = 5, .total_tokens = 7});
  // The service's 50 prompt tokens differ from the stored 5 on purpose, to show which of the two
  // survives.
  ledger.costs["gen-1"] = {2, Usage{.prompt_tokens = 50, .completion_tokens = 2, .cost = 0.25}};
  recover();
  queue.advance(2h);
  // Asked at once and a minute later; the third pass finds nothing left to ask about.
  EXPECT_EQ(askedAt(), (std::vector<Instant>{Instant(0s), Instant(60s)}));
  // The third pass comes at 60+300=360 seconds, finds no candidate and ends the recovery, so the
  // 900-second wait never starts.
  EXPECT_EQ(ended, Instant(360s));
  EXPECT_EQ(candidateCalls, 3);
  ASSERT_EQ(applied.size(), 1u);
  // The stream's counts stay; what it lacked comes from the service.
  EXPECT_EQ(stored("r").info.usage,
            (Usage{.prompt_tokens = 5, .completion_tokens = 2, .total_tokens = 7, .cost = 0.25}));
  EXPECT_EQ(applied[0], stored("r"));

  // A first pass that writes everything ends the recovery a minute after it started.
  reply("s", "gen-2");
  // The earlier reply already has its cost, so only this generation is asked about.
  ledger.costs["gen-2"] = {1, Usage{.cost = 0.5}};
  const Instant start = queue.now();
  recover();
  queue.advance(2h);
  EXPECT_EQ(ended, start + 60s);
  EXPECT_EQ(ledger.attempts["gen-2"], 1);
}

TEST_F(ChargeRecoveryTest, OnlyThisDevicesFinishedServiceRepliesAreAskedAbout) {
  reply("theirs", "gen-theirs", std::nullopt, "OTHER-REPLICA");
  Message running = reply("running", "gen-running");
  // The state changes in the stored row and in the tree alike, so both sources agree that this
  // reply is still running.
  running.state = RunState::streaming;
  ChatStore(*library).update(running);
  tree.back() = running;
  Message custom = reply("custom", "gen-custom");
  // Only the tree's copy gets the custom model; the stored row keeps vendor/m. It is therefore the
  // candidate handed to the recovery that rules this reply out.
  custom.model = "@0F8FAD5B-D9CB-469F-A165-70867728950E/local";
  tree.back() = custom;
  reply("mine", "gen-mine");
  ledger.failing = {"gen-mine"};
  ledger.costs["gen-mine"] = {1, Usage{.cost = 0.1}};
  recover({0s, 60s});
  queue.advance(2min);
  // The first request failed; the next pass asked again.
  ASSERT_EQ(ledger.asked.size(), 2u);
  EXPECT_EQ(ledger.asked[0].first, "gen-mine");
  EXPECT_EQ(ledger.asked[1].first, "gen-mine");
  EXPECT_EQ(stored("mine").info.usage->cost, 0.1);
}

TEST_F(ChargeRecoveryTest, RoundsAreAskedAboutInOrderAndTheTotalGainsTheLastCost) {
  Message m = testing::messageNamed("r", "p", Role::assistant, RunState::complete);
  m.model = "vendor/m";
  // Of the three rounds only gen-a needs asking: gen-old is a reused round and gen-b already has
  // its cost.
  m.info.toolRounds = std::vector<ToolRound>{
      {.remoteID = "gen-a", .usage = Usage{.prompt_tokens = 10, .completion_tokens = 1}},
      {.remoteID = "gen-old", .reused = true},
      {.remoteID = "gen-b", .usage = Usage{.prompt_tokens = 20, .cost = 0.2}}};
  // The message's own remoteID names the final round, whose usage is kept in roundUsage and not in
  // the list of tool rounds.
  m.info.remoteID = "gen-last";
  m.info.roundUsage = Usage{
      .prompt_tokens = 30, .completion_tokens = 3, .completion_tokens_details = Usage::Output{}};
  // Forms the message's total from the rounds before it is stored, so the recovery starts from a
  // total that lacks two costs.
  m.info.totalToolUsage();
  ChatStore(*library).insert(m, "chat");
  tree.push_back(m);
  EXPECT_EQ(missingCharges(m), (std::vector<std::string>{"gen-a", "gen-last"}));

  ledger.costs["gen-a"] = {1, Usage{.prompt_tokens = 99, .cost = 0.1}};
  ledger.costs["gen-last"] = {
      1, Usage{.cost = 0.3, .completion_tokens_details = Usage::Output{.reasoning_tokens = 4}}};
  recover({0s});
  queue.runUntilIdle();
  EXPECT_EQ(ledger.asked.size(), 2u);
  const Message written = stored("r");
  EXPECT_EQ(written.info.toolRounds->at(0).usage,
            (Usage{.prompt_tokens = 10, .completion_tokens = 1, .cost = 0.1}));
  EXPECT_FALSE(written.info.toolRounds->at(1).usage);
  // Stored details without reasoning tokens give way to the service's.
  EXPECT_EQ(written.info.roundUsage->completion_tokens_details->reasoning_tokens, 4);
  ASSERT_TRUE(written.info.usage->cost);
  // The total is 0.1 + 0.2 + 0.3, compared with a tolerance because binary sums of these fractions
  // are not exact.
  EXPECT_DOUBLE_EQ(*written.info.usage->cost, 0.6);
  // 10 + 20 + 30 from the stored rounds; the 99 the service gave for gen-a is not used.
  EXPECT_EQ(written.info.usage->prompt_tokens, 60);
  EXPECT_TRUE(uncosted(std::vector<Message>{written}).empty());
}

TEST_F(ChargeRecoveryTest, AChargeIsWrittenOnceAndOnlyIntoAnEndedReplyOfThisDevice) {
  reply("r", "gen-1");
  reply("theirs", "gen-2", std::nullopt, "OTHER-REPLICA");
  const Usage fetched{.prompt_tokens = 3,
                      .completion_tokens = 4,
                      .cost = 0.5,
                      .prompt_tokens_details = Usage::Prompt{.cached_tokens = 2}};
  ChargeRecovery charges(*library);
  // Calls the writing step directly, without passes or requests. It returns the updated message,
  // or nothing when it wrote nothing.
  const auto first = charges.applyCharge(fetched, "gen-1", "r");
  ASSERT_TRUE(first);
  // A reply without stored usage takes the service's counts and details, but no total.
  EXPECT_EQ(first->info.usage, fetched);
  // The reply has its cost by now, so the same charge is turned down.
  EXPECT_FALSE(charges.applyCharge(fetched, "gen-1", "r"));
  EXPECT_FALSE(charges.applyCharge(fetched, "gen-2", "theirs"));
  EXPECT_FALSE(charges.applyCharge(fetched, "gen-1", "missing"));

  // Two recoveries that find the same charge write it once.
  reply("s", "gen-3");
  ledger.costs["gen-3"] = {1, Usage{.cost = 0.1}};
  recover({0s});
  recover({0s});
  queue.runUntilIdle();
  // Both recoveries ask before either has written, so there are two requests; the second answer
  // finds the cost in place and is not applied.
  EXPECT_EQ(ledger.attempts["gen-3"], 2);
  EXPECT_EQ(applied.size(), 1u);
}

TEST_F(ChargeRecoveryTest, CancellingOrAStorageFailureEndsTheRecovery) {
  reply("r", "gen-1");
  // The cost would be known at the third pass, 360 seconds in. Cancelling at 90 seconds falls
  // after the passes at 0 and 60 and before that one.
  ledger.costs["gen-1"] = {3, Usage{.cost = 0.1}};
  recover();
  queue.advance(90s);
  cancel.cancel();
  queue.advance(2h);
  EXPECT_EQ(ledger.asked.size(), 2u);
  EXPECT_FALSE(ended) << "a cancelled recovery does not report";

  // A cancelled token stays cancelled, so the next recovery needs a new one.
  cancel = CancellationToken();
  // The trigger aborts each update of a message row, so the request succeeds and only the writing
  // of its cost fails.
  library->script("CREATE TEMP TRIGGER failing BEFORE UPDATE ON main.message "
                  "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  ledger.costs["gen-1"] = {1, Usage{.cost = 0.1}};
  recover();
  queue.advance(2h);
  EXPECT_EQ(failure, "disk I/O error");
  // Two requests from the cancelled run and one from this run: the storage error ends the recovery
  // instead of leaving it to a later pass.
  EXPECT_EQ(ledger.asked.size(), 3u);
  EXPECT_FALSE(stored("r").info.usage);

  // Without waits nothing is looked at.
  ended.reset();
  const int looked = candidateCalls;
  recover({});
  // The completion has already run when recover returns, without the queue being advanced.
  EXPECT_EQ(ended, queue.now());
  EXPECT_EQ(candidateCalls, looked);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
