/*
 * Checks what a chat branch contributes to the warnings about a draft. A WarningBasis walks from a
 * given message up through its parents and gathers attachment kinds, files, text sizes and the
 * last reported usage; appending extends it without another walk and must give the same result.
 * The estimate then adds the draft, its instruction and the tool schema to that basis. The helpers
 * build texts of exact byte counts, because unreported text counts as a quarter of its bytes and
 * the expected numbers can then be worked out by hand.
 */
#include "QuorlCore/Model/WarningBasis.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Drafts that name this model are estimated with custom set to true, which the callers have to
// pass themselves.
const std::string customModel = "@0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/llama";

Message prompt(std::string id, std::optional<std::string> parent, std::size_t bytes) {
  return Message{.id = std::move(id),
                 .parent = std::move(parent),
                 .role = Role::user,
                 .text = std::string(bytes, 'p')};
}

Message reply(std::string id, std::string parent, std::string model, std::size_t bytes,
              std::optional<Usage> usage = std::nullopt) {
  Message message{.id = std::move(id),
                  .parent = std::move(parent),
                  .role = Role::assistant,
                  .text = std::string(bytes, 'r'),
                  .model = std::move(model)};
  message.info.usage = std::move(usage);
  return message;
}

Usage usage(std::int64_t prompt, std::optional<std::int64_t> completion = std::nullopt,
            std::optional<std::int64_t> reasoning = std::nullopt) {
  Usage result{.prompt_tokens = prompt, .completion_tokens = completion};
  // The details are set only when a reasoning count is given. Reasoning tokens are part of the
  // completion count, not an addition to it.
  if (reasoning) result.completion_tokens_details = Usage::Output{.reasoning_tokens = reasoning};
  return result;
}

// A round of `text` bytes with one call of `arguments` bytes answered with `result` bytes.
ToolRound round(std::size_t text, std::size_t arguments, std::optional<std::size_t> result) {
  // The three sizes add up: round(40, 20, 40) is 100 bytes of text, arguments and result. Without
  // a result the call stays unanswered and counts its arguments alone.
  ToolStep step{
      .call = {.id = "c", .function = {.name = "f", .arguments = std::string(arguments, 'a')}}};
  if (result) step.result = std::string(*result, 'x');
  return ToolRound{.text = std::string(text, 't'), .calls = {step}};
}

// The default m/a is also the model that wrote the replies in the table of cases, so their
// reported usage applies to the draft.
Draft draft(std::size_t bytes, std::vector<std::string> models = {"m/a"}) {
  Draft result{.text = std::string(bytes, 'd')};
  result.recipe.models = std::move(models);
  return result;
}

// The id follows from the length, so instructions of different lengths also have different ids.
Instruction instruction(std::size_t bytes) {
  return Instruction{
      .id = "I" + std::to_string(bytes), .name = "i", .body = std::string(bytes, 'i')};
}

// Attachments measured by a table; anything else is 0 bytes.
std::int64_t sizes(const Attachment& file) {
  // The sizes are multiples of four, so quartering them leaves no remainder: T1 is 100 tokens.
  static const std::map<std::string, std::int64_t> table{{"T1", 400}, {"T2", 800}, {"P1", 1200}};
  auto found = table.find(file.id);
  return found == table.end() ? 0 : found->second;
}

// The schema is given in tokens and is not quartered, unlike the measured sizes.
std::int64_t estimate(const WarningBasis& basis, const Draft& draft, bool custom = false,
                      std::int64_t schema = 0) {
  return basis.estimatedTokens(draft, custom, schema,
                               [](const Attachment& file) { return sizes(file); });
}

TEST(WarningBasisTest, KindsComeFromPicturesPDFsAndAudio) {
  using Files = std::vector<Attachment>;
  // Missing lists, empty lists and plain text files all yield no kind.
  EXPECT_EQ(WarningBasis::kinds(std::nullopt, std::nullopt), std::set<std::string>{});
  EXPECT_EQ(WarningBasis::kinds(std::vector<std::string>{}, Files{{"T", "a.txt"}}),
            std::set<std::string>{});
  EXPECT_EQ(WarningBasis::kinds(std::vector<std::string>{"P"},
                                Files{{"A", "a.pdf", Attachment::Kind::pdf},
                                      {"B", "b.mp3", Attachment::Kind::audio}}),
            (std::set<std::string>{"image", "file", "audio"}));
}

TEST(WarningBasisTest, NamedKeepsTheOrderAndJoinsAsTheLocaleDoes) {
  EXPECT_EQ(WarningBasis::named({"image", "file"}, "en_US"), "images and PDFs");
  EXPECT_EQ(WarningBasis::named({"audio", "image", "file"}, "en_US"), "audio, images, and PDFs");
  // The joining word follows the locale while the names stay English, and a kind without a name of
  // its own, such as video, is passed through unchanged.
  EXPECT_EQ(WarningBasis::named({"file", "video"}, "de_DE"), "PDFs und video");
}

TEST(WarningBasisTest, TheBranchEndingAtTheParentIsGatheredAndExtendedAlike) {
  // The branch runs P1, R1, P2, R2, with X beside R1 under P1.
  Message first = prompt("P1", std::nullopt, 10);
  first.info.images = std::vector<std::string>{"pic"};
  first.info.files = std::vector<Attachment>{{"F1", "a.pdf", Attachment::Kind::pdf}};
  Message answer = reply("R1", "P1", "m/a", 20);
  // An empty list is enough to count as a parsed PDF; what matters is that the field is set.
  answer.info.parsed = std::vector<JSONObject>{};
  Message second = prompt("P2", "R1", 30);
  second.info.files = std::vector<Attachment>{{"F2", "b.mp3", Attachment::Kind::audio}};
  // Pictures on a reply count as generated, whereas those on a prompt add only the image kind.
  Message drawn = reply("R2", "P2", "m/draw", 0);
  drawn.info.images = std::vector<std::string>{"drawn"};
  // Off the branch: a sibling reply with pictures and parsed PDFs of its own.
  Message aside = reply("X", "P1", "m/b", 99);
  aside.info.images = std::vector<std::string>{"aside"};
  Tree tree({first, answer, aside, second, drawn});

  // Without a parent nothing is gathered, though the tree's revision is still recorded; an unknown
  // parent id gathers nothing either.
  const WarningBasis none(tree, std::nullopt);
  EXPECT_EQ(none.revision(), tree.revision());
  EXPECT_FALSE(none.parent());
  EXPECT_TRUE(none.kinds().empty());
  EXPECT_EQ(estimate(none, Draft{}), 0);
  EXPECT_TRUE(WarningBasis(tree, "gone").kinds().empty());

  const WarningBasis early(tree, "R1");
  EXPECT_EQ(early.kinds(), (std::set<std::string>{"image", "file"}));
  EXPECT_TRUE(early.hasParsedPDF());
  EXPECT_FALSE(early.hasGeneratedImage()) << "a prompt's pictures are not drawn ones";

  const WarningBasis whole(tree, "R2");
  EXPECT_EQ(whole.parent(), "R2");
  EXPECT_EQ(whole.kinds(), (std::set<std::string>{"image", "file", "audio"}));
  EXPECT_TRUE(whole.hasGeneratedImage());
  // Files are listed from the root downwards although the walk goes up, and X's branch adds none.
  ASSERT_EQ(whole.files().size(), 2u);
  EXPECT_EQ(whole.files()[0].id, "F1");
  EXPECT_EQ(whole.files()[1].id, "F2");

  // Messages have to be appended in branch order. The caller supplies the new revision, and the
  // parent becomes the message just added.
  const WarningBasis extended = early.appending(second, "REV").appending(drawn, "REV2");
  EXPECT_EQ(extended.revision(), "REV2");
  EXPECT_EQ(extended.parent(), "R2");
  EXPECT_EQ(extended.kinds(), whole.kinds());
  EXPECT_EQ(extended.files(), whole.files());
  EXPECT_EQ(extended.hasGeneratedImage(), whole.hasGeneratedImage());
  EXPECT_EQ(estimate(extended, draft(7)), estimate(whole, draft(7)));
  EXPECT_EQ(early.files().size(), 1u) << "appending leaves the receiver alone";
}

TEST(WarningBasisTest, AParentCycleEndsTheWalk) {
  Tree tree({prompt("A", "B", 8), prompt("B", "A", 8)});
  const WarningBasis basis(tree, "A");
  // Both messages are counted once, so 8 + 8 bytes make 4 tokens.
  EXPECT_EQ(estimate(basis, draft(0)), 4);
}

TEST(WarningBasisTest, TheEstimateStartsFromTheLastReportedUsage) {
  // The usage of the last round takes precedence over the reply's total: 700 + 100 gives 800, and
  // the 9000 is not used.
  Message withRounds = reply("R", "P", "m/a", 40, usage(9000));
  withRounds.info.toolRounds = std::vector<ToolRound>{};
  withRounds.info.roundUsage = usage(700, 100);

  // The 1000 reported tokens cover a 400-byte instruction and 30 schema tokens. The estimate
  // exchanges these for what the draft itself would send.
  Message instructed = reply("R", "P", "m/a", 40, usage(1000));
  instructed.instruction = instruction(400);
  instructed.info.schemaTokens = 30;

  struct Case {
    const char* name;
    std::vector<Message> branch;
    Draft draft;
    std::int64_t expected;
  };
  // Two of the cases worked out: with reasoning, 1000 + (300 - 100) + 40 / 4 = 1210. With the
  // fallback, R reported 500 + 100, and the 40 + 20 bytes of Q and S after it add 15, giving 615.
  const std::vector<Case> cases = {
      {"no report: text and instruction are quartered apart",
       {},
       [] {
         // Quartered apart, 3 bytes of text and 3 of instruction each round down to 0; added
         // together they would give 1.
         Draft d = draft(3);
         d.recipe.instructions = {instruction(3)};
         return d;
       }(),
       0},
      {"no report: the whole branch is counted",
       {prompt("P", std::nullopt, 400), reply("R", "P", "m/a", 400)},
       draft(8),
       202},
      {"reasoning is not sent back",
       {prompt("P", std::nullopt, 4000), reply("R", "P", "m/a", 400, usage(1000, 300, 100))},
       draft(40),
       1210},
      {"a usage without prompt tokens falls back to the reply before",
       {prompt("P", std::nullopt, 100), reply("R", "P", "m/a", 80, usage(500, 100)),
        prompt("Q", "R", 40), reply("S", "Q", "m/a", 20, Usage{.completion_tokens = 50})},
       draft(0),
       615},
      {"a reply with tool rounds reports its last round",
       {prompt("P", std::nullopt, 100), withRounds},
       draft(0),
       800},
      {"a shorter instruction lowers the estimate by a quarter of the difference",
       {prompt("P", std::nullopt, 100), instructed},
       [] {
         // Of the two instructions the 100-byte one is compared with the reported 400, so (400 -
         // 100) / 4 = 75 comes off. The 30 schema tokens go too, because this draft sends no
         // tools.
         Draft d = draft(0);
         d.recipe.instructions = {instruction(100), instruction(40)};
         return d;
       }(),
       1000 - 75 - 30},
      {"the custom instruction alone counts while set",
       {prompt("P", std::nullopt, 100), instructed},
       [] {
         // The custom instruction is as long as the reported one, so the difference is zero and
         // the 800 bytes are ignored; only the schema's 30 come off.
         Draft d = draft(0);
         d.recipe.instructions = {instruction(800)};
         d.recipe.customInstruction = instruction(400);
         return d;
       }(),
       1000 - 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree(c.branch);
    // The basis ends at the last message, so a branch has to be listed root first with each parent
    // id naming the message before.
    const std::optional<std::string> end =
        c.branch.empty() ? std::nullopt : std::optional(c.branch.back().id);
    EXPECT_EQ(estimate(WarningBasis(tree, end), c.draft), c.expected);
  }

  // Never below zero: a report of 10 tokens from a reply with a 400-byte instruction and 50 schema
  // tokens, estimated with no instruction and no tools.
  Message heavy = reply("R", "P", "m/a", 0, usage(10));
  heavy.instruction = instruction(400);
  heavy.info.schemaTokens = 50;
  Tree tree({prompt("P", std::nullopt, 0), heavy});
  EXPECT_EQ(estimate(WarningBasis(tree, "R"), draft(0)), 0);
  // The instruction's share is taken off first and stops at zero: 10 - 100 becomes 0. The schema
  // difference of 70 - 50 is then added in full, giving 20.
  EXPECT_EQ(estimate(WarningBasis(tree, "R"), draft(0), false, 70), 20);
}

TEST(WarningBasisTest, ToolRoundsAndFilesCountForTheModelsThatSendThem) {
  // Two replies with tool rounds: 100 bytes by m/a, then 300 by m/b, which reported 2000 tokens.
  Message first = reply("R1", "P1", "m/a", 0);
  first.info.toolRounds = std::vector<ToolRound>{round(40, 20, 40)};
  Message second = reply("R2", "P2", "m/b", 0);
  // The unanswered call brings 100 + 100 bytes and the second round 100, which makes the 300.
  second.info.toolRounds = std::vector<ToolRound>{round(100, 100, std::nullopt), round(0, 0, 100)};
  second.info.roundUsage = usage(2000);
  Message files = prompt("P3", "R2", 0);
  files.info.files =
      std::vector<Attachment>{{"T1", "a.txt"}, {"P1", "b.pdf", Attachment::Kind::pdf}};
  Tree tree({prompt("P1", std::nullopt, 400), first, prompt("P2", "R1", 400), second, files});
  const WarningBasis basis(tree, "P3");

  Draft again = draft(0, {"m/b"});
  // T1 is named by both P3 and the draft, so its 400 bytes enter twice. The files make 2800 / 4 =
  // 700 on top of the reported 2000.
  again.files = std::vector<Attachment>{{"T1", "a.txt"}, {"T2", "c.txt"}};
  // The reporting model itself: its count plus what came after, files counted each time named.
  EXPECT_EQ(estimate(basis, again), 2000 + (400 + 1200 + 400 + 800) / 4);

  // Another model counts the branch afresh, with the largest tool total among the senders.
  const std::int64_t branch = 800 + 400 + 1200; // text, then files
  // m/a wrote R1 alone, so just that reply's 100 bytes of tool rounds are added: 2500 / 4 = 625.
  EXPECT_EQ(estimate(basis, draft(0, {"m/a"})), (branch + 100) / 4);
  // With two models the larger total, 300, is used instead of the sum, and the 9 schema tokens
  // follow after the division: 675 + 9 = 684.
  EXPECT_EQ(estimate(basis, draft(0, {"m/a", "m/b"}), false, 9), (branch + 300) / 4 + 9);
  // m/c wrote none of the replies, so no tool rounds are sent and 2400 / 4 = 600 remains.
  EXPECT_EQ(estimate(basis, draft(0, {"m/c"})), branch / 4);
  // A custom model recounts too, but sends no other model's tool rounds.
  EXPECT_EQ(estimate(basis, draft(0, {"m/b", customModel}), true), branch / 4);
}

TEST(WarningBasisTest, ACustomEndpointRecountsPDFsAnotherServiceParsed) {
  Message file = prompt("P", std::nullopt, 40);
  file.info.files = std::vector<Attachment>{{"P1", "b.pdf", Attachment::Kind::pdf}};
  Tree openRouter({file, reply("R", "P", "m/a", 40, usage(5000))});
  const WarningBasis parsed(openRouter, "R");
  // The 5000 came from a model that is not custom, so for a custom one the PDF is measured afresh:
  // 1280 / 4 = 320. A draft for m/a keeps the report.
  EXPECT_EQ(estimate(parsed, draft(0, {customModel}), true), (40 + 40 + 1200) / 4);
  EXPECT_EQ(estimate(parsed, draft(0, {"m/a"}), false), 5000);

  Tree custom({file, reply("R", "P", customModel, 40, usage(5000))});
  // Here the custom model made the report itself, so its count stands despite the PDF on the
  // branch.
  EXPECT_EQ(estimate(WarningBasis(custom, "R"), draft(0, {customModel}), true), 5000);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
