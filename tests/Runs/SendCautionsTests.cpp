/*
 * Checks which cautions SendCautions raises before a draft is sent: their wording, remedies, order
 * and whether they block the send. Helpers build catalogue entries, drafts and branches with just
 * the properties a case needs, and the fixture passes them on with a library and a tool registry.
 * Many cases turn on the difference between a property that is unknown, which raises nothing, and
 * one that is known to be lacking. Sizes are chosen around an estimate of four bytes per token.
 */
#include "QuorlCore/Runs/SendCautions.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "tests/Store/PDFFixture.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace quorl {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of Caution, outside the file-scope one below. Without it a failed comparison would not show the
// fields in readable form.
void PrintTo(const Caution& caution, std::ostream* os) {
  *os << "{" << caution.id << " | " << caution.text << " | " << caution.detail << " |";
  for (const Caution::Remedy& remedy : caution.remedies) {
    // A remedy holds either a trim switch or a list of models to leave out. The else branch relies
    // on there being just these two, since std::get throws when the variant holds something else.
    if (const auto* trim = std::get_if<Caution::Remedy::Trim>(&remedy.value)) {
      *os << " trim(" << trim->allow << ")";
    } else {
      *os << " leaveOut(";
      for (const auto& model : std::get<Caution::Remedy::LeaveOut>(remedy.value).models) {
        *os << model << ";";
      }
      *os << ")";
    }
  }
  *os << (caution.blocks ? " | blocks}" : "}");
}

namespace QUORL_FILE_SCOPE {

using Remedy = Caution::Remedy;
using Texts = std::vector<std::string>;

// Two models of one custom connection: the id begins with "@" and the connection's identifier, and
// the part after the slash becomes the label, here Llama and Mistral.
const std::string llama = "@0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/llama";
const std::string mistral = "@0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/mistral";

// Leaving a field unset means the catalogue does not say, while an empty list says that nothing is
// supported. Cases depend on this: parameters of Texts{} count as lacking reasoning, unset
// parameters do not.
struct Shape {
  std::optional<Texts> in;
  std::optional<Texts> out;
  std::optional<Texts> parameters;
  std::optional<std::int64_t> context;
  std::optional<bool> mandatory;
};

CatalogModel model(std::string id, Shape shape = {}) {
  CatalogModel result{.id = std::move(id),
                      .name = "",
                      .context_length = shape.context,
                      .supported_parameters = std::move(shape.parameters)};
  // Set only if one side is given, so a bare model has no architecture at all. A model given only
  // outputs keeps its inputs unknown.
  if (shape.in || shape.out) {
    result.architecture = CatalogModel::Architecture{std::move(shape.in), std::move(shape.out)};
  }
  if (shape.mandatory) result.reasoning = CatalogModel::Reasoning{.mandatory = shape.mandatory};
  return result;
}

// The label a window would show: the short name, capitalised, so a test sees which texts use it.
std::string label(const std::string& id) {
  std::string name = ModelID::shortName(id);
  // std::toupper is undefined for negative values other than EOF, which a plain char may hold,
  // hence the cast to unsigned char. "x/draw" becomes "Draw"; an empty name is returned as it is.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// The content does not matter, only the length: draft(4) is one estimated token and draft(4000) a
// thousand.
Draft draft(std::size_t bytes = 0) {
  return Draft{.text = std::string(bytes, 'd')};
}

Attachment pdf(std::string id, std::string name = "f.pdf") {
  return Attachment{std::move(id), std::move(name), Attachment::Kind::pdf};
}

// A branch of one prompt carrying `files`, answered by `model`; `parsed` when the provider
// returned its parse of the PDFs.
WarningBasis branch(std::vector<Attachment> files, bool parsed = false,
                    std::string model = "m/any") {
  // The texts "see" and "ok" add 3 and 2 bytes to an estimate of this branch, which the size tests
  // below count on. Changing them changes those sums.
  Message prompt{.id = "P", .role = Role::user, .text = "see"};
  prompt.info.files = std::move(files);
  Message reply{
      .id = "R", .parent = "P", .role = Role::assistant, .text = "ok", .model = std::move(model)};
  // One object in the list is enough to mark the branch as parsed; its content stands for no real
  // parse.
  if (parsed) reply.info.parsed = std::vector<JSONObject>{JSONObject{{"type", "file"}}};
  return WarningBasis(Tree({prompt, reply}), "R");
}

class SendCautionsTest : public ::testing::Test {
 protected:
  SendCautionsTest() {
    const auto tool = [](std::string name) {
      return MCPTool{std::move(name), std::nullopt, JSONObject{{"type", "object"}}, std::nullopt};
    };
    // Registers search and fetch under server A, so "A/search" is a tool that exists and "A/gone"
    // one that does not.
    registry.configure(MCPServer::make("A", "Alpha", MCPServer::Kind::stdio, "/a", {}, {}, false,
                                       {tool("search"), tool("fetch")}),
                       {});
  }

  std::vector<Caution> cautions(const Draft& draft, const WarningBasis& basis,
                                const std::vector<CatalogModel>& models, bool agent = false) {
    // Guards the tests themselves: a catalogue entry the draft does not address would make a case
    // meaningless. ADD_FAILURE records the mistake and lets the test go on.
    for (const CatalogModel& entry : models) {
      if (std::find(draft.recipe.models.begin(), draft.recipe.models.end(), entry.id) ==
          draft.recipe.models.end()) {
        ADD_FAILURE() << entry.id << " is not a model of the draft";
      }
    }
    return SendCautions(*library).cautions(
        draft, basis, models, registry, [](const std::string& id) { return label(id); }, agent,
        "en_US");
  }
  // The draft sent to all the given models.
  std::vector<Caution> cautions(Draft draft, const std::vector<CatalogModel>& models,
                                const WarningBasis& basis = {}, bool agent = false) {
    // The draft is taken by value, so adding the models here leaves the caller's draft unchanged
    // and one draft can serve several calls with different models.
    for (const CatalogModel& entry : models) draft.recipe.models.push_back(entry.id);
    return cautions(draft, basis, models, agent);
  }

  std::unique_ptr<Library> library = Library::open(std::nullopt);
  ManualScheduler queue;
  HTTPClient http;
  // Built with null in place of its settings and its pipe factory; the constructor hands it the
  // tool list directly. The queue and HTTP client are declared first because the registry is built
  // from them.
  MCPRegistry registry{
      nullptr, "service", std::nullopt, nullptr, queue, http, std::make_shared<MemoryKeychain>()};
};

// Rounding half to even would turn 2500 into 2k, so the expected 3k pins the rule. Values below
// 1000, negative ones included, are printed in full, and there is no larger unit: a million is
// 1000k.
TEST(SendCautionsThousands, ShortFormsRoundHalvesAwayFromZero) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},        {-5, "-5"},        {-1500, "-1500"},     {999, "999"},
      {1000, "1k"},    {1499, "1k"},      {1500, "2k"},         {2500, "3k"},
      {90'001, "90k"}, {128'000, "128k"}, {1'000'000, "1000k"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(SendCautions::thousands(value), text);
}

TEST_F(SendCautionsTest, ToolCautionsNeedAToolList) {
  // Lists tools yet draws images, so it must be reported as unable to call them, just like the
  // model whose parameters omit tools.
  const CatalogModel draws = model("x/draw", {.out = Texts{"image"}, .parameters = Texts{"tools"}});
  const CatalogModel plain = model("x/plain", {.parameters = Texts{"temperature"}});
  const CatalogModel bare = model("x/bare");
  const CatalogModel tools = model("x/tools", {.parameters = Texts{"tools"}});
  const auto withTools = [](Texts ids) {
    Draft d = draft(4);
    d.recipe.generation = Generation{.toolIDs = std::move(ids)};
    return d;
  };

  EXPECT_EQ(cautions(draft(4), {draws, plain, bare, tools}), std::vector<Caution>{})
      << "no generation options";
  // An empty selection asks nothing of a model, so even those that cannot call tools raise no
  // caution.
  EXPECT_EQ(cautions(withTools({}), {draws, plain, bare, tools}), std::vector<Caution>{});
  // Naming one tool twice is no error, and a model without a parameter list is given the benefit
  // of the doubt.
  EXPECT_EQ(cautions(withTools({"A/search", "A/search"}), {bare, tools}), std::vector<Caution>{});
  // One unknown tool raises the first caution while the selection as a whole raises the second.
  // They are independent, and each blocks the send.
  EXPECT_EQ(cautions(withTools({"A/search", "A/gone"}), {draws, plain, bare, tools}),
            (std::vector<Caution>{
                {.id = "missing-tools",
                 .text = "A selected MCP tool is unavailable.",
                 .detail = "Update the selected tools on this device.",
                 .blocks = true},
                {.id = "tool-models",
                 .text = "Draw and Plain cannot call tools.",
                 .remedies = {Remedy::leaveOut({"x/draw", "x/plain"})},
                 .blocks = true},
            }));
}

TEST_F(SendCautionsTest, AttachmentsAModelCannotTake) {
  const CatalogModel text = model("a/text", {.in = Texts{"text"}});
  const CatalogModel vision = model("b/vision", {.in = Texts{"text", "image"}});
  const CatalogModel all = model("c/all", {.in = Texts{"text", "image", "audio", "file"}});
  const CatalogModel unknown = model("d/unknown");
  const CatalogModel draws = model("e/draw", {.in = Texts{"text", "image"}, .out = Texts{"image"}});
  Draft media = draft();
  media.images = Texts{"picture"};
  media.files = std::vector<Attachment>{{"S", "a.mp3", Attachment::Kind::audio}};

  // Text takes neither kind and Vision lacks only audio, yet they share one caution that names the
  // kinds missing across both. The model with unknown inputs is not accused.
  EXPECT_EQ(cautions(media, {text, vision, all, unknown}),
            (std::vector<Caution>{{.id = "attachments",
                                   .text = "Text and Vision don't support images and audio.",
                                   .detail = "Remove the model or attachment to send.",
                                   .remedies = {Remedy::leaveOut({"a/text", "b/vision"})},
                                   .blocks = true}}));
  // With Vision alone the text shrinks to the one kind it lacks, and the verb turns singular.
  EXPECT_EQ(cautions(media, {vision}).at(0).text, "Vision doesn't support audio.");

  // A drawing model is sent the new prompt alone: only a new PDF is one it cannot take.
  Draft withPDF = draft();
  withPDF.files = std::vector<Attachment>{pdf("F")};
  EXPECT_EQ(cautions(withPDF, {draws}).at(0).text, "Draw doesn't support PDFs.");
  EXPECT_EQ(cautions(draft(), {draws}, branch({pdf("F")})), std::vector<Caution>{});
}

TEST_F(SendCautionsTest, OCRIsNamedOnlyForAPDFThatGoesOut) {
  // The two models differ only in the "file" input. It decides whether a provider reads PDFs
  // itself, so only the first may appear in the caution.
  const CatalogModel ocr = model("o/ocr", {.in = Texts{"text", "image"}});
  const CatalogModel native = model("n/native", {.in = Texts{"text", "image", "file"}});
  const CatalogModel custom = model(llama);
  // Informs about a cost without blocking: the flag keeps its default, and leaving the model out
  // is offered as the way to avoid the charge.
  const Caution expected{
      .id = "ocr",
      .text = "Ocr can't read PDFs; OpenRouter OCR will run ($2 / 1,000 pages).",
      .detail = "Parsed once per branch via mistral-ocr; extracted text is reused on later turns.",
      .remedies = {Remedy::leaveOut({"o/ocr"})}};
  Draft withPDF = draft();
  withPDF.files = std::vector<Attachment>{pdf("F")};
  Draft withPicture = draft(4);
  withPicture.images = Texts{"picture"};
  const std::vector<Caution> none;

  struct Case {
    const char* name;
    Draft draft;
    WarningBasis basis;
    std::vector<Caution> expected;
  };
  // A parse covers only what the branch already holds. A new PDF on a parsed branch therefore
  // still raises the caution, while the parsed PDF alone does not. The last two rows show that a
  // picture by itself does not count as a PDF.
  const Case cases[] = {
      {"a new PDF", withPDF, {}, {expected}},
      {"a new PDF on a parsed branch", withPDF, branch({pdf("G")}, true), {expected}},
      {"a branch PDF nobody parsed yet", draft(4), branch({pdf("G")}), {expected}},
      {"a branch PDF already parsed", draft(4), branch({pdf("G")}, true), none},
      {"a text-only send", draft(4), {}, none},
      {"a picture and no PDF anywhere", withPicture, {}, none},
      {"a picture on a branch of text files", withPicture, branch({{"T", "a.txt"}}), none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cautions(c.draft, {ocr, native}, c.basis), c.expected);
  }
  // A custom endpoint is sent a PDF's text and never pays for OCR.
  EXPECT_EQ(cautions(withPicture, {ocr, native, custom}), none);
}

TEST_F(SendCautionsTest, ReasoningEffortThatChatModelsDrop) {
  const CatalogModel plain = model("p/plain", {.parameters = Texts{"temperature"}});
  // An empty list is a statement that no parameter is supported, so this model is named, unlike
  // the unknown one below.
  const CatalogModel simple = model("s/simple", {.parameters = Texts{}});
  const CatalogModel reasoner = model("r/reasoner", {.parameters = Texts{"reasoning"}});
  const CatalogModel unknown = model("u/unknown");
  // Lacks reasoning just as the plain model does, but custom models stay out of this caution. So
  // does the drawing model that follows.
  const CatalogModel custom = model(llama, {.parameters = Texts{"temperature"}});
  const CatalogModel draws = model("d/draw", {.out = Texts{"image"}, .parameters = Texts{}});
  const CatalogModel bound =
      model("b/bound", {.parameters = Texts{"reasoning"}, .mandatory = true});
  // Contradictory on purpose: it lists no reasoning parameter but is marked as always reasoning,
  // so it must turn up both for high effort and for none.
  const CatalogModel tied = model("t/tied", {.parameters = Texts{}, .mandatory = true});
  const CatalogModel customBound = model(mistral, {.mandatory = true});
  const auto effort = [](std::string level) {
    Draft d = draft(4);
    d.recipe.generation = Generation{.effort = std::move(level)};
    return d;
  };
  const std::vector<CatalogModel> everyone{plain, simple, reasoner, unknown,    custom,
                                           draws, bound,  tied,     customBound};

  // Of the nine models only three are named. The rest support reasoning, do not say, draw, or are
  // custom.
  std::vector<Caution> high = cautions(effort("high"), everyone);
  ASSERT_EQ(high.size(), 1u);
  EXPECT_EQ(high[0], (Caution{.id = "plain",
                              .text = "Plain, Simple, and Tied don't support reasoning; high "
                                      "effort will be omitted.",
                              .detail = "Sending a reasoning effort parameter would fail the "
                                        "request.",
                              .remedies = {Remedy::leaveOut({"p/plain", "s/simple", "t/tied"})}}));
  EXPECT_EQ(cautions(effort("low"), {plain, reasoner}).at(0).text,
            "Plain doesn't support reasoning; low effort will be omitted.");

  // Asking for no effort drops nothing from models that cannot reason, so Plain and Simple vanish.
  // What remains are models that cannot stop reasoning; the custom one with the same mark is again
  // left out.
  std::vector<Caution> none = cautions(effort("none"), everyone);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0],
            (Caution{.id = "bound",
                     .text = "Bound and Tied always reason; using default effort.",
                     .detail = "Reasoning can't be disabled, so the effort parameter will be "
                               "omitted.",
                     .remedies = {Remedy::leaveOut({"b/bound", "t/tied"})}}));
  EXPECT_EQ(cautions(effort("none"), {bound}).at(0).text,
            "Bound always reasons; using default effort.");
}

TEST_F(SendCautionsTest, ContextWindowsOverflowAboveNinetyPercent) {
  const CatalogModel window = model("c/window", {.context = 100'000});
  const CatalogModel small = model("s/small", {.context = 50'000});
  const CatalogModel roomy = model("r/roomy", {.context = 1'000'000});
  // A window of 0 is treated as unknown, not as one that overflows at once.
  const CatalogModel unknown = model("u/unknown", {.context = 0});
  // Sets trimming explicitly to on or off, whereas a bare draft() leaves the generation options
  // unset. Off and unset should block alike.
  const auto trimmed = [](std::size_t bytes, bool trim) {
    Draft d = draft(bytes);
    d.recipe.generation = Generation{.trim = trim};
    return d;
  };
  const std::string overflow = "Overflow will error unless trimming is enabled for this send.";

  // 360,000 bytes are 90,000 tokens: exactly 90 % does not overflow.
  EXPECT_EQ(cautions(draft(360'000), {window, roomy, unknown}), std::vector<Caution>{});
  // Four more bytes make 90,001 tokens, one above 90 % of the 100,000 window. Small overflows at
  // 45,000, while Roomy would need more than 900,000.
  EXPECT_EQ(cautions(draft(360'004), {window, small, roomy, unknown}),
            (std::vector<Caution>{
                {.id = "context",
                 .text = "Chat may exceed context for Window and Small.",
                 .detail = "~90k tokens (window limit: 100k and small limit: 50k). " + overflow,
                 .remedies = {Remedy::trim(true), Remedy::leaveOut({"c/window", "s/small"})}}}));

  struct Case {
    const char* name;
    Draft draft;
    bool agent;
    bool blocks;
  };
  // Each row is above 90 %, so each yields one caution and only the blocking differs. It takes an
  // agent, trimming that is not on, and an estimate beyond the whole window: 400,004 bytes are
  // 100,001 tokens and block, 400,000 bytes are exactly 100,000 and do not.
  const Case cases[] = {
      {"the window's own send never blocks", draft(400'004), false, false},
      {"an agent's send within the window", draft(399'996), true, false},
      {"an agent's send of exactly the window", draft(400'000), true, false},
      {"an agent's send beyond the window", draft(400'004), true, true},
      {"an agent's send with trimming on", trimmed(400'004, true), true, false},
      {"an agent's send with trimming off", trimmed(400'004, false), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Caution> found = cautions(c.draft, {window}, {}, c.agent);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].blocks, c.blocks);
  }

  // With trimming on, the same overflow is described as handled, and the remedy flips: it now
  // offers to switch trimming off.
  EXPECT_EQ(cautions(trimmed(400'004, true), {window}),
            (std::vector<Caution>{
                {.id = "context",
                 .text = "Middle-out trimming enabled for Window.",
                 .detail = "~100k tokens (window limit: 100k). OpenRouter will trim the middle of "
                           "this send to fit.",
                 .remedies = {Remedy::trim(false), Remedy::leaveOut({"c/window"})}}}));
}

TEST_F(SendCautionsTest, CustomConnectionsSkipWebSearchAndHaveWindowsOfTheirOwn) {
  const CatalogModel custom = model(llama, {.context = 1000});
  const CatalogModel other = model(mistral);
  const CatalogModel chat = model("m/chat", {.context = 1000});
  // 3600 bytes are 900 tokens, exactly 90 % of a 1000-token window. No context caution joins in,
  // which leaves the web search caution alone in the result.
  Draft web = draft(3600);
  web.recipe.generation = Generation{.web = true};

  EXPECT_EQ(cautions(web, {custom, other}),
            (std::vector<Caution>{
                {.id = "custom-options", .text = "Llama and Mistral will skip web search."}}));
  EXPECT_EQ(cautions(web, {chat}), std::vector<Caution>{}) << "900 tokens fill 90 % exactly";

  // Custom models get a caution of their own, without a trim remedy. 4000 bytes are 1000 tokens,
  // above the 900 mark; Mistral has no known window and is not named.
  const Caution overflowing{.id = "custom-context",
                            .text = "Chat may exceed context for Llama.",
                            .detail = "Estimated prompt: 1k tokens.",
                            .remedies = {Remedy::leaveOut({llama})}};
  EXPECT_EQ(cautions(draft(4000), {custom, other}), std::vector<Caution>{overflowing});
  EXPECT_EQ(cautions(draft(4000), {custom, other}, {}, true), std::vector<Caution>{overflowing})
      << "an estimate equal to the window still fits";
  Caution blocking = overflowing;
  blocking.blocks = true;
  // 4004 bytes are 1001 tokens, one past the window, so an agent's send is now blocked. The same
  // draft sent without an agent only warns.
  EXPECT_EQ(cautions(draft(4004), {custom}, {}, true), std::vector<Caution>{blocking});
  EXPECT_FALSE(cautions(draft(4004), {custom}, {}, false).at(0).blocks);
}

// PDFs stored in the library: one blank, one with pages 2 and 5 blank, one readable.
class SendCautionsPDFTest : public SendCautionsTest {
 protected:
  // The base constructor has already run, so the library is open. store() returns the id by which
  // a file is found again; the last PDF gets a made-up id that was not stored.
  SendCautionsPDFTest() {
    AttachmentStore store(*library);
    blank = pdf(store.store(testing::makePDF({""})), "blank.pdf");
    gaps = pdf(store.store(testing::makePDF({"one", "", "three", "four", ""})), "scan.pdf");
    readable = pdf(store.store(testing::makePDF({"one", "three"})), "notes.pdf");
    text = Attachment{store.store(std::string(40, 't')), "notes.txt"};
    gone = pdf(std::string(64, 'a'), "gone.pdf");
  }
  Attachment blank, gaps, readable, text, gone;
};

TEST_F(SendCautionsPDFTest, APDFWithoutTextBlocksACustomSendOnce) {
  const CatalogModel custom = model(llama);
  const CatalogModel other = model(mistral);
  Draft d = draft();
  // The blank PDF is both in the draft and on the branch but may be reported only once. It is
  // expected ahead of the scan, although the draft lists the scan first, as when the branch's
  // files are taken before the new ones.
  d.files = std::vector<Attachment>{gaps, blank, readable, gone, text};
  const std::vector<Caution> found = cautions(d, {custom, other}, branch({blank, text}));
  // A PDF with some text left only informs, with pages counted from 1. One without any text
  // blocks, and a file the library does not hold is treated the same way. The readable PDF and the
  // text file raise nothing.
  EXPECT_EQ(found, (std::vector<Caution>{
                       {.id = "pdf-" + blank.id,
                        .text = "blank.pdf has no extractable text for Llama and Mistral.",
                        .remedies = {Remedy::leaveOut({llama, mistral})},
                        .blocks = true},
                       {.id = "pdf-" + gaps.id,
                        .text = "scan.pdf has no extractable text on pages 2, 5.",
                        .detail = "Only extracted text goes to Llama and Mistral."},
                       {.id = "pdf-" + gone.id,
                        .text = "gone.pdf has no extractable text for Llama and Mistral.",
                        .remedies = {Remedy::leaveOut({llama, mistral})},
                        .blocks = true},
                   }));

  // The same PDFs sent to a provider that reads them itself draw no such caution.
  const CatalogModel native = model("n/native", {.in = Texts{"text", "file"}});
  EXPECT_EQ(cautions(d, {native}, branch({blank})), std::vector<Caution>{});
}

TEST_F(SendCautionsPDFTest, TheEstimateReadsStoredSizesAndTheSelectedTools) {
  Draft d = draft(8);
  // The audio file and the text file that was not stored add no bytes to either estimate.
  d.files = std::vector<Attachment>{
      text, readable, {"S", "a.mp3", Attachment::Kind::audio}, {std::string(64, 'b'), "gone.txt"}};
  SendCautions sends(*library);
  // The readable PDF's text is "one", a blank line and "three": 10 bytes, for a custom endpoint.
  EXPECT_EQ(sends.estimatedTokens(d, {}, false, registry), (8 + 40) / 4);
  EXPECT_EQ(sends.estimatedTokens(d, {}, true, registry), (8 + 40 + 10) / 4);
  EXPECT_EQ(library->textSizes().find(text.id), 40);

  d.recipe.generation = Generation{.toolIDs = Texts{"A/search"}};
  const int schema = registry.schemaTokens({"A/search"});
  // Were the schema free, the next check would pass even if the estimate ignored the selected
  // tools.
  ASSERT_GT(schema, 0);
  EXPECT_EQ(sends.estimatedTokens(d, {}, false, registry), (8 + 40) / 4 + schema);

  // The branch's files count too, and a text file named twice counts twice.
  EXPECT_EQ(sends.estimatedTokens(draft(), branch({text}), false, registry), (3 + 2 + 40) / 4);
  Draft again = draft();
  again.files = std::vector<Attachment>{text};
  EXPECT_EQ(sends.estimatedTokens(again, branch({text}), false, registry), (3 + 2 + 80) / 4);
}

TEST_F(SendCautionsPDFTest, CautionsComeInTheirFixedOrder) {
  const CatalogModel draws =
      model("d/draw", {.in = Texts{"text"}, .out = Texts{"image"}, .parameters = Texts{"tools"}});
  const CatalogModel ocr =
      model("o/ocr", {.in = Texts{"text"}, .parameters = Texts{"tools"}, .context = 100});
  const CatalogModel custom = model(llama, {.parameters = Texts{"tools"}, .context = 100});
  Draft d = draft(4000);
  d.files = std::vector<Attachment>{blank};
  // Together with the models this triggers each kind once. The unknown tool gives the first id;
  // the drawing model gives the tool and attachment cautions; the service model gives OCR, effort
  // and context; the custom model gives the rest. The 1000 tokens of text overflow both windows of
  // 100.
  d.recipe.generation = Generation{.effort = "high", .web = true, .toolIDs = Texts{"A/gone"}};
  Texts ids;
  for (const Caution& caution : cautions(d, {draws, ocr, custom})) ids.push_back(caution.id);
  EXPECT_EQ(ids, (Texts{"missing-tools", "tool-models", "attachments", "ocr", "custom-options",
                        "pdf-" + blank.id, "custom-context", "plain", "context"}));

  // An effort of none trades "plain" for "bound", in the same place.
  const CatalogModel bound =
      model("b/bound", {.parameters = Texts{"tools"}, .context = 100, .mandatory = true});
  // The new service model lists tools and leaves its inputs unknown, so the tool-model, attachment
  // and OCR cautions drop out while the others keep their relative order.
  d.recipe.generation->effort = "none";
  ids.clear();
  for (const Caution& caution : cautions(d, {bound, custom})) ids.push_back(caution.id);
  EXPECT_EQ(ids, (Texts{"missing-tools", "custom-options", "pdf-" + blank.id, "custom-context",
                        "bound", "context"}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
