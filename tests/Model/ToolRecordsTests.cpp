/*
 * Checks the records kept for tools: tools a server lists, tools offered to the model, calls,
 * their steps and the rounds that group them. Most tests go through encodeJSON and decodeJSON, and
 * pin which keys are required, which may be absent or null, and what is passed on verbatim. The
 * last group covers MessageInfo::totalToolUsage, which rebuilds a reply's usage from its tool
 * rounds plus the round under way. There an absent value means unknown and must not turn into
 * zero.
 */
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Model/ToolRecords.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Parsed afresh for each use, so tests share no value they could change.
JSONValue schema() {
  return parseJSON(
      R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})");
}

// The arguments are JSON text inside a string, not a parsed object. The id can be varied to tell
// apart calls within one round.
ToolCall call(std::string id = "call_1") {
  return ToolCall{std::move(id), {"read_file", R"({"path":"/tmp/a"})"}, "function", std::nullopt};
}

// ---- Offered tools ---------------------------------------------------------------------------

TEST(OfferedToolTest, IdJoinsServerAndToolName) {
  // The id uses the server's own tool name; the alias "fs_read" is left out of it.
  OfferedTool offered{"S1", MCPTool{"read_file", std::nullopt, schema(), std::nullopt}, "fs_read"};
  EXPECT_EQ(offered.id(), "S1/read_file");
}

TEST(OfferedToolTest, DefinitionDescriptionFallsBackToTheNameAndTakesTheGuideVerbatim) {
  struct Case {
    std::optional<std::string> description;
    std::optional<std::string> guide;
    std::string expected;
  };
  // The guide is appended with no separator, so it has to bring its own space or line breaks. An
  // absent description falls back to the tool name, but an empty one is kept as it is: with no
  // guide the result is an empty string, not "read_file".
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt, "read_file"},
           {std::nullopt, " Use absolute paths.", "read_file Use absolute paths."},
           {"", "Use absolute paths.", "Use absolute paths."},
           {"", std::nullopt, ""},
           {"Reads a file.", "\n\nGuide.", "Reads a file.\n\nGuide."},
       }) {
    OfferedTool offered{"S1", MCPTool{"read_file", c.description, schema(), std::nullopt},
                        "fs_read"};
    offered.serverGuide = c.guide;
    // The model sees the alias as the function name, while the fallback description uses the
    // server's tool name.
    JSONValue expected = JSONObject{
        {"type", "function"},
        {"function",
         JSONObject{{"name", "fs_read"}, {"description", c.expected}, {"parameters", schema()}}},
    };
    EXPECT_EQ(offered.definition(), expected) << c.expected;
  }
}

TEST(OfferedToolTest, RoundTripsWithTheGuideAndBinding) {
  OfferedTool offered{"S1", MCPTool{"read_file", "Reads.", schema(), MCPTool::Annotations{true}},
                      "fs_read", "Guide.", "local:/run/x"};
  EXPECT_EQ(decodeJSON<OfferedTool>(encodeJSON(offered)), offered);
  // The tool inside lacks its input schema, and that error must surface through the outer record.
  EXPECT_THROW(decodeJSON<OfferedTool>(R"({"server":"S1","alias":"a","tool":{"name":"t"}})"),
               JSONError);
}

// ---- Listed tools ----------------------------------------------------------------------------

TEST(MCPToolTest, KeepsTheSchemaVerbatimAndIgnoresOtherMembers) {
  MCPTool tool = decodeJSON<MCPTool>(
      R"({"name":"search","title":"Search","inputSchema":{"type":"object","x-n":0.10},)"
      R"("outputSchema":{},"annotations":{"readOnlyHint":true,"destructiveHint":false}})");
  // Title, output schema and the other hint are dropped on reading. The schema keeps its unknown
  // member and even the spelling 0.10, which a detour through a floating-point number would
  // shorten to 0.1.
  EXPECT_EQ(tool, (MCPTool{"search", std::nullopt, parseJSON(R"({"type":"object","x-n":0.10})"),
                           MCPTool::Annotations{true}}));
  EXPECT_EQ(encodeJSON(tool), R"({"name":"search","inputSchema":{"type":"object","x-n":0.10},)"
                              R"("annotations":{"readOnlyHint":true}})");

  // An empty annotations object stays present with no hint set, which is distinct from having no
  // annotations.
  EXPECT_EQ(decodeJSON<MCPTool>(R"({"name":"t","inputSchema":{},"annotations":{}})").annotations,
            MCPTool::Annotations{});
  // Name and schema are required. Optional members may be missing, but one with the wrong type
  // throws instead of being skipped.
  for (const char* bad :
       {R"({"name":"t"})", R"({"inputSchema":{}})",
        R"({"name":"t","inputSchema":{},"description":5})",
        R"({"name":"t","inputSchema":{},"annotations":{"readOnlyHint":"yes"}})"}) {
    EXPECT_THROW(decodeJSON<MCPTool>(bad), JSONError) << bad;
  }
}

// ---- Calls and steps -------------------------------------------------------------------------

TEST(ToolCallTest, HasTheChatCompletionsFormAndRequiresEveryKeyWithADefault) {
  // The default type serves calls built in code; the list of bad inputs below shows that decoding
  // does not fall back on it.
  ToolCall fresh;
  EXPECT_EQ(fresh.type, "function");
  EXPECT_EQ(fresh.function, ToolCall::Function{});

  ToolCall withExtra = call();
  withExtra.extra_content = parseJSON(R"({"google":{"thought_signature":"c2ln"}})");
  std::string json = encodeJSON(withExtra);
  // The exact text matters: arguments stay a string, hence the escaped quotes, and the extra
  // content is written back unchanged as an object.
  EXPECT_EQ(json,
            R"({"id":"call_1","function":{"name":"read_file","arguments":"{\"path\":\"/tmp/a\"}"},)"
            R"("type":"function","extra_content":{"google":{"thought_signature":"c2ln"}}})");
  EXPECT_EQ(decodeJSON<ToolCall>(json), withExtra);
  // An explicit null reads the same as a missing key.
  EXPECT_EQ(
      decodeJSON<ToolCall>(
          R"({"id":"c","function":{"name":"n","arguments":""},"type":"t","extra_content":null})")
          .extra_content,
      std::nullopt);

  // Each input lacks one required key, except the last, which gives the arguments as an object
  // where a string is needed.
  for (const char* bad : {
           R"({"function":{"name":"n","arguments":"{}"},"type":"function"})",
           R"({"id":"c","type":"function"})",
           R"({"id":"c","function":{"name":"n","arguments":"{}"}})",
           R"({"id":"c","function":{"name":"n"},"type":"function"})",
           R"({"id":"c","function":{"name":"n","arguments":{}},"type":"function"})",
       }) {
    EXPECT_THROW(decodeJSON<ToolCall>(bad), JSONError) << bad;
  }
}

TEST(ToolStepTest, WritesOnlyWhatIsPresent) {
  // A step that has not been sent: the four optional fields are empty, and dispatched is false.
  ToolStep step{call(), std::nullopt, std::nullopt, "Read file", false, std::nullopt, std::nullopt};
  JSONValue written = parseJSON(encodeJSON(step));
  std::vector<std::string> keys;
  // Collects the keys in the order written, so the comparison covers both order and absence. The
  // false dispatched flag is still written, because reading requires it.
  for (const auto& m : *written.object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"call", "label", "dispatched"}));

  ToolStep full{call(),
                "S1/read_file",
                "local:/run/x",
                "Read file",
                true,
                std::string(ToolStep::unknownOutcome),
                std::vector<std::string>{"p1", "p2"}};
  EXPECT_EQ(decodeJSON<ToolStep>(encodeJSON(full)), full);
}

TEST(ToolStepTest, RequiresLabelAndDispatchedAndReadsNullResultAsPending) {
  std::string callJSON = encodeJSON(call());
  // Dispatched with a null result means the call went out and no answer has been recorded, which
  // has to survive a reload.
  ToolStep pending = decodeJSON<ToolStep>(R"({"call":)" + callJSON +
                                          R"(,"label":"L","dispatched":true,"result":null})");
  EXPECT_EQ(pending.result, std::nullopt);
  EXPECT_TRUE(pending.dispatched);
  // Null does not stand for false in the dispatched flag, and a single image name is not taken as
  // a list of one.
  for (const std::string& bad : {
           R"({"call":)" + callJSON + R"(,"label":"L"})",
           R"({"call":)" + callJSON + R"(,"dispatched":false})",
           R"({"call":)" + callJSON + R"(,"label":"L","dispatched":null})",
           std::string(R"({"label":"L","dispatched":false})"),
           R"({"call":)" + callJSON + R"(,"label":"L","dispatched":false,"images":"p1"})",
       }) {
    EXPECT_THROW(decodeJSON<ToolStep>(bad), JSONError) << bad;
  }
}

TEST(ToolStepTest, UnknownOutcomeText) {
  // The wording is pinned because this constant is stored as a step's result, as in the round trip
  // above.
  EXPECT_EQ(ToolStep::unknownOutcome,
            "Tool outcome unknown. Check the server before repeating this action.");
}

TEST(ToolRoundTest, RoundTripsEveryFieldAndRequiresTextAndCalls) {
  // Each field gets a value other than its default, so one lost in encoding or decoding makes the
  // comparison fail. The two steps differ to cover both a finished call and one not sent.
  ToolRound round{
      "Let me look.",
      "Thinking…",
      std::vector<JSONObject>{JSONObject{{"type", "reasoning.encrypted"}, {"data", "ZGF0YQ=="}}},
      std::vector<JSONObject>{JSONObject{{"type", "url_citation"}}},
      true,
      {ToolStep{call("a"), "S1/t", std::nullopt, "T", true, "ok", std::nullopt},
       ToolStep{call("b"), std::nullopt, std::nullopt, "u", false, std::nullopt, std::nullopt}},
      "gen-1",
      Usage{.prompt_tokens = 10, .cost = 0.25},
      true};
  EXPECT_EQ(decodeJSON<ToolRound>(encodeJSON(round)), round);
  // Text and calls may be empty but must be there; null in an optional field equals leaving it
  // out.
  EXPECT_EQ(decodeJSON<ToolRound>(R"({"text":"","calls":[],"usage":null,"reused":null})"),
            ToolRound{});
  EXPECT_THROW(decodeJSON<ToolRound>(R"({"calls":[]})"), JSONError);
  EXPECT_THROW(decodeJSON<ToolRound>(R"({"text":""})"), JSONError);
  // Elements of the details list have to be objects, so a bare number is refused.
  EXPECT_THROW(decodeJSON<ToolRound>(R"({"text":"","calls":[],"details":[1]})"), JSONError);
}

// ---- Usage totals ----------------------------------------------------------------------------

ToolRound roundWith(std::optional<Usage> usage, std::optional<bool> reused = std::nullopt) {
  // Leaves text and calls empty, as the totals depend on usage and the reused flag alone.
  ToolRound round;
  round.usage = std::move(usage);
  round.reused = reused;
  return round;
}

// The total is derived from the two counts, so expected totals can be added up the same way.
Usage tokens(std::int64_t prompt, std::int64_t completion, std::optional<double> cost) {
  return Usage{.prompt_tokens = prompt,
               .completion_tokens = completion,
               .total_tokens = prompt + completion,
               .cost = cost};
}

TEST(TotalToolUsageTest, SumsRoundsAndTheRoundUnderWayFieldByField) {
  MessageInfo info;
  // The costs 0.5, 0.25 and 0.125 are exact in binary, so their sum can be compared with plain
  // equality.
  Usage first = tokens(100, 20, 0.5);
  first.prompt_tokens_details = Usage::Prompt{.cached_tokens = 60};
  first.completion_tokens_details = Usage::Output{.reasoning_tokens = 5};
  first.server_tool_use_details = Usage::Tools{.web_search_requests = 1};
  Usage second = tokens(150, 30, 0.25);
  second.prompt_tokens_details = Usage::Prompt{.cached_tokens = 100, .cache_write_tokens = 40};
  info.toolRounds = {roundWith(first), roundWith(second)};
  Usage roundUsage = tokens(200, 10, 0.125);
  roundUsage.completion_tokens_details = Usage::Output{.reasoning_tokens = 3};
  info.roundUsage = roundUsage;

  info.totalToolUsage();
  // Prompt tokens are 100 + 150 + 200 = 450 and cached ones 60 + 100 = 160. Cache writes and
  // searches are reported by one entry each, and that value stands as the sum: an entry lacking a
  // detail is passed over and does not make the sum unknown.
  Usage expected{.prompt_tokens = 450,
                 .completion_tokens = 60,
                 .total_tokens = 510,
                 .cost = 0.875,
                 .prompt_tokens_details = Usage::Prompt{160, 40},
                 .completion_tokens_details = Usage::Output{8},
                 .server_tool_use_details = Usage::Tools{1}};
  EXPECT_EQ(info.usage, expected);
  // The total goes to usage alone. If roundUsage were changed too, a second call would count the
  // earlier rounds again.
  EXPECT_EQ(info.roundUsage, roundUsage) << "the latest completion's usage stays";
}

TEST(TotalToolUsageTest, CostIsKnownOnlyWhenEveryEntryReportsOne) {
  struct Case {
    const char* name;
    std::vector<ToolRound> rounds;
    std::optional<std::string> remoteID;
    std::optional<Usage> roundUsage;
    std::optional<std::int64_t> promptTokens;
    std::optional<double> cost;
  };
  // Tokens and cost follow different rules. A round without usage is passed over for tokens, 10 +
  // 20 = 30, but makes the cost unknown, since a partial sum would look like the full price. A
  // remote id with no round usage counts as such an entry too. Reused rounds add nothing: the 1000
  // tokens are left out, and their missing cost does no harm.
  for (const Case& c : std::vector<Case>{
           {"round without usage",
            {roundWith(tokens(10, 1, 1)), roundWith(std::nullopt), roundWith(tokens(20, 2, 1))},
            std::nullopt,
            std::nullopt,
            30,
            std::nullopt},
           {"round usage without cost",
            {roundWith(tokens(10, 1, 1)), roundWith(tokens(20, 2, std::nullopt))},
            std::nullopt,
            std::nullopt,
            30,
            std::nullopt},
           {"remote id but no round usage",
            {roundWith(tokens(10, 1, 1))},
            "gen-2",
            std::nullopt,
            10,
            std::nullopt},
           {"round usage with remote id",
            {roundWith(tokens(10, 1, 1))},
            "gen-2",
            tokens(5, 1, 2),
            15,
            3},
           {"reused rounds left out",
            {roundWith(tokens(1000, 1, std::nullopt), true), roundWith(tokens(10, 1, 1), false)},
            std::nullopt,
            std::nullopt,
            10,
            1},
       }) {
    MessageInfo info;
    info.toolRounds = c.rounds;
    info.remoteID = c.remoteID;
    info.roundUsage = c.roundUsage;
    info.totalToolUsage();
    // Stops the test before the optional is dereferenced below.
    ASSERT_TRUE(info.usage) << c.name;
    EXPECT_EQ(info.usage->prompt_tokens, c.promptTokens) << c.name;
    EXPECT_EQ(info.usage->cost, c.cost) << c.name;
  }
}

TEST(TotalToolUsageTest, DetailsAreAlwaysPresentWithAbsentSums) {
  MessageInfo info;
  info.toolRounds = {roundWith(Usage{.cost = 0.5})};
  info.totalToolUsage();
  // Counts that no entry reported stay absent, not zero, while the three detail records are
  // created even though they are empty.
  EXPECT_EQ(info.usage, (Usage{.cost = 0.5,
                               .prompt_tokens_details = Usage::Prompt{},
                               .completion_tokens_details = Usage::Output{},
                               .server_tool_use_details = Usage::Tools{}}));
}

TEST(TotalToolUsageTest, NoEntriesClearTheUsageAndNoRoundsLeaveItAlone) {
  MessageInfo info;
  // Set beforehand so that the check can tell "left alone" from "cleared".
  info.usage = tokens(1, 1, 1);
  info.totalToolUsage();
  EXPECT_EQ(info.usage, tokens(1, 1, 1)) << "no tool rounds";

  // An empty list differs from an absent one: it marks a reply with tool rounds, so the usage is
  // recomputed, and with no entries it is cleared.
  info.toolRounds = std::vector<ToolRound>{};
  info.totalToolUsage();
  EXPECT_EQ(info.usage, std::nullopt) << "empty rounds, no remote id";

  // The earlier call cleared the usage, so it is filled again to make the next clearing visible.
  info.usage = tokens(1, 1, 1);
  info.toolRounds = {roundWith(tokens(9, 9, 9), true)};
  info.totalToolUsage();
  EXPECT_EQ(info.usage, std::nullopt) << "only reused rounds";
}

TEST(TotalToolUsageTest, CountsSaturateInsteadOfOverflowing) {
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  MessageInfo info;
  // The true sum is 4 above the largest value. Signed overflow is undefined in C++, so the
  // addition has to be checked before it is done.
  info.toolRounds = {roundWith(Usage{.prompt_tokens = most - 1}),
                     roundWith(Usage{.prompt_tokens = 5})};
  info.totalToolUsage();
  EXPECT_EQ(info.usage->prompt_tokens, most);
  // The largest count must survive JSON digit for digit, which a double could not manage.
  EXPECT_EQ(decodeJSON<MessageInfo>(encodeJSON(info)), info);

  // Each cost is finite, but their sum is infinity, which JSON has no number for. The total
  // becomes unknown, so the record can still be saved.
  info.toolRounds = {roundWith(Usage{.cost = std::numeric_limits<double>::max()}),
                     roundWith(Usage{.cost = std::numeric_limits<double>::max()})};
  info.totalToolUsage();
  EXPECT_EQ(info.usage->cost, std::nullopt) << "an infinite total could not be stored";
  EXPECT_NO_THROW(encodeJSON(info));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
