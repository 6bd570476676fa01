/*
 * Checks how the charges of a chat are added up and shown. uncosted picks the replies whose charge
 * is still missing, Spend::spent builds the lines for the last reply and the whole chat, and
 * amount and detail turn one line into short and long text. An unknown cost is counted separately
 * and is never added as zero. Replies from a custom endpoint are treated apart, since a missing
 * cost there is not something to wait for.
 */
#include "QuorlCore/Model/Spend.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Model name of a custom endpoint's reply, used where a missing cost must not count as an
// outstanding charge.
const std::string custom = "@0F8FAD5B-D9CB-469F-A165-70867728950E/llama3";

// Without a cost the usage stays absent altogether, not present with an empty cost. The default
// remote id makes the reply one whose charge can be missing; pass nullopt to take that away.
Message reply(std::string id, std::string model, std::optional<double> cost,
              std::optional<std::string> remoteID = "gen-1") {
  Message m{.id = std::move(id), .role = Role::assistant, .model = std::move(model)};
  m.info.remoteID = std::move(remoteID);
  if (cost) m.info.usage = Usage{.cost = cost};
  return m;
}

// Turns the pointers into ids so that a failed comparison prints readable names.
std::vector<std::string> ids(const std::vector<const Message*>& messages) {
  std::vector<std::string> result;
  for (const Message* m : messages) result.push_back(m->id);
  return result;
}

// Each message differs from its neighbours in one respect and is named after it, so the expected
// list reads as the rule itself.
TEST(UncostedTest, FinishedServiceRepliesMissingACharge) {
  Message running = reply("running", "a/m", std::nullopt);
  running.state = RunState::streaming;
  Message noID = reply("no id", "a/m", std::nullopt, std::nullopt);
  Message roundMissing = reply("round missing", "a/m", std::nullopt);
  // The second round has a remote id but no usage, which is enough to list the reply although the
  // other charges are known.
  roundMissing.info.toolRounds = {ToolRound{.remoteID = "gen-r1", .usage = Usage{.cost = 1}},
                                  ToolRound{.remoteID = "gen-r2"}};
  roundMissing.info.roundUsage = Usage{.cost = 0.5};
  Message allCharged = roundMissing;
  allCharged.id = "all charged";
  // Closes the one gap, so the copies made from this message start out fully charged.
  allCharged.info.toolRounds->back().usage = Usage{.cost = 0.25};
  // After tool rounds the final answer's charge is the usage of the round under way.
  Message answerMissing = allCharged;
  answerMissing.id = "answer missing";
  answerMissing.info.roundUsage.reset();
  // The 1.25 here is a decoy: with tool rounds present, a cost in usage does not stand in for the
  // absent round usage, and the reply is still listed.
  answerMissing.info.usage = Usage{.cost = 1.25};
  // A reused round was charged to the reply it came from.
  Message reused = allCharged;
  reused.id = "reused";
  // The reused round has no usage either, yet it must not make the reply count as uncosted.
  reused.info.toolRounds->front() = ToolRound{.remoteID = "gen-old", .reused = true};

  const std::vector<Message> chat{
      Message{.id = "prompt", .role = Role::user},
      reply("costed", "a/m", 0.5),
      reply("missing", "a/m", std::nullopt),
      reply("custom", custom, std::nullopt),
      running,
      noID,
      roundMissing,
      allCharged,
      answerMissing,
      reused,
  };
  // The result keeps the order of the chat.
  EXPECT_EQ(ids(uncosted(chat)),
            (std::vector<std::string>{"missing", "round missing", "answer missing"}));
}

TEST(SpendTest, LinesOfAReplyAndItsChat) {
  const Message a = reply("a", "a/m", 0.75);
  const Message b = reply("b", "a/m", 0.5);
  const Message pending = reply("p", "a/m", std::nullopt);
  const Message local = reply("l", custom, std::nullopt, std::nullopt);

  std::vector<Message> chat{a, b, pending};
  std::vector<Spend> lines = Spend::spent(&a, chat);
  // 0.75 and 0.5 make 1.25, and the pending reply adds one to the unknown count. The test has to
  // stop here on a mismatch, because the next line indexes the second entry.
  ASSERT_EQ(lines, (std::vector<Spend>{{"Last reply", 0.75, 0}, {"Chat total", 1.25, 1}}));
  EXPECT_EQ(lines[1].amount(), "$1.25 + 1 unknown");
  // A last reply without a known cost gets no line of its own and shows up just in the total's
  // unknown count.
  EXPECT_EQ(Spend::spent(&pending, chat), (std::vector<Spend>{{"Chat total", 1.25, 1}}));
  // A null pointer means there is no last reply. With no known cost at all the total is absent,
  // not zero, so the text does not claim "$0.00".
  EXPECT_EQ(Spend::spent(nullptr, std::vector<Message>{pending}),
            (std::vector<Spend>{{"Chat total", std::nullopt, 1}}));
  EXPECT_EQ(Spend::spent(nullptr, std::vector<Message>{pending})[0].amount(), "1 unknown");

  // A custom endpoint's reply without a cost makes the total only what was reported.
  chat.push_back(local);
  EXPECT_EQ(Spend::spent(nullptr, chat).back().title, "Reported chat cost");
  // A lone custom reply without a cost leaves nothing to report, so there is not even a total
  // line.
  EXPECT_EQ(Spend::spent(&local, std::vector<Message>{local}), std::vector<Spend>{});
  EXPECT_EQ(Spend::spent(nullptr, std::vector<Message>{}), std::vector<Spend>{});
}

TEST(SpendTest, AmountsAndDetails) {
  struct Case {
    Spend spend;
    const char* amount;
    const char* detail;
  };
  // The third value is the number of unknown costs. Short amounts have two decimals, and a
  // positive cost that would round to zero reads "<$0.01": 0.004 does, 0.005 rounds up to "$0.01",
  // and a true zero stays "$0.00". Details keep up to nine decimals and group thousands, which the
  // short form does not.
  const Case cases[] = {
      {{"Chat total", 0.004, 0}, "<$0.01", "Chat total · $0.004"},
      {{"Chat total", 0.005, 0}, "$0.01", "Chat total · $0.005"},
      {{"Chat total", 0, 0}, "$0.00", "Chat total · $0.00"},
      {{"Last reply", 1234.5, 0}, "$1234.50", "Last reply · $1,234.50"},
      {{"Chat total", 0.123456789012, 2},
       "$0.12 + 2 unknown",
       "Chat total · $0.123456789 + 2 unknown"},
      {{"Chat total", std::nullopt, 3}, "3 unknown", "Chat total · 3 unknown"},
      {{"Chat total", std::nullopt, 0}, "", "Chat total"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.spend.amount(), c.amount) << c.detail;
    EXPECT_EQ(c.spend.detail(), c.detail);
  }
}

TEST(SpendTest, ContextEstimates) {
  // The locale decides whether thousands are shortened: English gives 12.3k, German writes 12.345
  // in full with a dot as separator. 1,250,000 is a tie at one decimal and comes out as 1.2 in
  // both. The German unit follows a no-break space.
  const std::tuple<std::int64_t, const char*, const char*> cases[] = {
      {0, "~0", "~0"},
      {999, "~999", "~999"},
      {12345, "~12.3k", "~12.345"},
      {1'250'000, "~1.2m", "~1,2\u00a0mio."},
  };
  for (const auto& [tokens, english, german] : cases) {
    EXPECT_EQ(Spend::contextEstimate(tokens, "en_US"), english);
    EXPECT_EQ(Spend::contextEstimate(tokens, "de_DE"), german);
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
