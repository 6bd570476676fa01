/*
 * Checks how a reply and its tree of messages become a request body, and how attachments become
 * content parts. The first tests build small message chains by hand and run them through build,
 * which passes attachments to a Recorder instead of loading bytes, then compare the result with
 * the flat list that roles returns. The CaptureTest cases store real bytes in a library, capture
 * an attachment and call what the capture returned, ending with the overload that does all of this
 * in one call. Expected failures are compared by their message text.
 */
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/WarningBasis.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Providers/ReplyRequest.hpp"
#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Store/PDFFixture.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;
using Texts = std::vector<std::string>;

const std::string connection = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// Has to stay below connection: namespace-scope objects in one file are initialised in order of
// definition, and this one reads the other. A reply whose model has this form gets its PDFs as
// extracted text and its history without annotations.
const std::string customModel = "@" + connection + "/llama";

Message prompt(std::string id, std::optional<std::string> parent, std::string text) {
  return messageNamed(std::move(id), std::move(parent), Role::user, RunState::complete,
                      std::move(text));
}

// The model is set afterwards because messageNamed takes none. It matters in these tests, since a
// turn in the history is treated differently when its model equals that of the reply being built.
Message reply(std::string id, std::string parent, std::string model, std::string text = "answer") {
  Message m = messageNamed(std::move(id), std::move(parent), Role::assistant, RunState::complete,
                           std::move(text));
  m.model = std::move(model);
  return m;
}

// Leaving inputs out gives a catalog model that says nothing about what it accepts, which the
// tests tell apart from one that lists text only: the first lets pictures and audio through, the
// second refuses them.
CatalogModel entry(std::string id, std::optional<std::vector<std::string>> inputs = std::nullopt,
                   std::vector<std::string> outputs = {"text"}) {
  CatalogModel m{.id = std::move(id), .name = "Model"};
  // Without inputs the architecture stays unset, so outputs has no effect either.
  if (inputs) m.architecture = CatalogModel::Architecture{inputs, outputs};
  return m;
}

// Each attachment the builder hands over, as "kind:id@index".
struct Recorder {
  Texts seen;
  void operator()(const RequestAttachment& a, std::size_t index, WireMessage&) {
    // Indexed by the numeric value of the kind, so the order here must match the enumerators of
    // RequestAttachment::Kind. A kind added there needs its name added here at the same position.
    static constexpr const char* kinds[] = {"image", "audio", "pdf", "text", "extractedPDF"};
    // A picture is known by its id alone, while the other kinds carry a whole Attachment.
    const std::string& id = a.kind == RequestAttachment::Kind::image ? a.picture : a.attachment.id;
    seen.push_back(std::string(kinds[static_cast<int>(a.kind)]) + ":" + id + "@" +
                   std::to_string(index));
  }
};

// Every request is built for chat "C1". The callback leaves the wire message untouched, so what a
// test reads in the body is what the builder itself wrote.
RequestBody build(const Message& r, const Tree& tree, const std::optional<CatalogModel>& model,
                  Recorder* recorder = nullptr) {
  Recorder ignored;
  // Bound by reference so that the entries land in the caller's recorder. Without one they go to a
  // local that is dropped on return.
  Recorder& into = recorder ? *recorder : ignored;
  return ReplyRequest::request(r, tree, model, "C1",
                               [&](auto& a, auto i, auto& m) { into(a, i, m); });
}

Texts roles(const RequestBody& body) {
  Texts result;
  for (const auto& m : body.messages) {
    // The call id is looked at first because it is what marks a tool result. Such a message is
    // listed as a bare "tool", without its role or content, so tests that care about the content
    // read it from the body.
    result.push_back(m.toolCallID ? "tool" : std::string(name(m.role)) + ":" + m.content);
  }
  return result;
}

TEST(ReplyRequestTest, ARootPromptGivesOneUserMessageAndTheInstructionComesFirst) {
  Message p = prompt("P", std::nullopt, "Hello");
  Message r = reply("R", "P", "openai/gpt-4o");
  Tree tree({p, r});
  RequestBody body = build(r, tree, std::nullopt);
  EXPECT_EQ(roles(body), Texts{"user:Hello"});
  EXPECT_EQ(body.model, "openai/gpt-4o");
  EXPECT_EQ(body.chat, "C1");
  EXPECT_TRUE(body.stream);
  EXPECT_FALSE(body.draws);
  EXPECT_TRUE(body.tools.empty());

  // The tree already holds its own copy of the reply from before this change, so the system
  // message can only come from the reply passed to build.
  r.instruction = Instruction{.id = "I", .name = "Terse", .body = "Be brief."};
  EXPECT_EQ(roles(build(r, tree, std::nullopt)), (Texts{"system:Be brief.", "user:Hello"}));
}

// Both prompts are roots, so following parents from R would find only B. The expected result has
// both, in the order of the recorded ids (B before A), which shows that the record replaces the
// walk. The id with no message is passed over, and so is the reply's own.
TEST(ReplyRequestTest, RecordedHistorySkipsUnknownTurns) {
  Message a = prompt("A", std::nullopt, "one");
  Message b = prompt("B", std::nullopt, "two");
  Message r = reply("R", "B", "m/x");
  r.info.history = Texts{"B", "gone", "A", "R"};
  EXPECT_EQ(roles(build(r, Tree({a, b, r}), std::nullopt)), (Texts{"user:two", "user:one"}));
}

TEST(ReplyRequestTest, OtherModelsTravelWithoutReasoningTheSameModelReplaysItsRounds) {
  Message p = prompt("P", std::nullopt, "Q1");
  // The think block sits in the text itself, apart from the reasoning field below, and has to go
  // as well: only "visible" may remain.
  Message other = reply("O", "P", "other/model", "<think>\nhidden\n</think>\nvisible");
  other.info.reasoning = "thoughts";
  other.info.details = std::vector<JSONObject>{{{"type", "reasoning.text"}}};
  ToolStep step;
  step.call = ToolCall{"c1", {"look", "{}"}, "function", std::nullopt};
  step.result = "seen";
  ToolRound round;
  round.text = "Looking";
  round.calls = {step};
  // Both earlier replies get the same round. It appears once in the expected list, between Q2 and
  // "mine", so the round of the other model was dropped.
  other.info.toolRounds = std::vector<ToolRound>{round};
  Message p2 = prompt("P2", "O", "Q2");
  Message same = reply("S", "P2", "m/x", "mine");
  same.info.reasoning = "my thoughts";
  same.info.reasoningContentField = true;
  same.info.toolRounds = std::vector<ToolRound>{round};
  same.info.parsed = std::vector<JSONObject>{{{"type", "file"}}};
  Message p3 = prompt("P3", "S", "Q3");
  Message r = reply("R", "P3", "m/x");
  Tree tree({p, other, p2, same, p3, r});

  RequestBody body = build(r, tree, std::nullopt);
  // The replayed round takes two places, the call turn at 3 and its result at 4, which puts the
  // final text of S at index 5. The checks below rely on these positions.
  EXPECT_EQ(roles(body), (Texts{"user:Q1", "assistant:visible", "user:Q2", "assistant:Looking",
                                "tool", "assistant:mine", "user:Q3"}));
  const WireMessage& fromOther = body.messages[1];
  EXPECT_EQ(fromOther.reasoning, std::nullopt);
  EXPECT_EQ(fromOther.reasoningDetails, std::nullopt);
  const WireMessage& fromSame = body.messages[5];
  EXPECT_EQ(fromSame.reasoning, "my thoughts");
  EXPECT_EQ(fromSame.reasoningContentField, true);
  EXPECT_EQ(fromSame.annotations, same.info.parsed);

  // A custom model's history carries no file-parser annotations.
  Message customReply = r;
  customReply.model = customModel;
  // The earlier reply changes its model along with the new one. Otherwise the annotations could be
  // missing merely because the models differ, and the check would prove nothing about custom
  // models.
  same.model = customModel;
  EXPECT_EQ(build(customReply, Tree({p, other, p2, same, p3, customReply}), std::nullopt)
                .messages[5]
                .annotations,
            std::nullopt);
}

// The reply D has a picture and no text. Its turn is written as "[image]", and the picture itself
// goes with the prompt that follows, at index 2, ahead of the picture that prompt already had.
TEST(ReplyRequestTest, DrawnPicturesMoveOntoTheNextPrompt) {
  Message p = prompt("P", std::nullopt, "Draw a cat");
  Message drawn = reply("D", "P", "painter/a", "");
  drawn.info.images = Texts{"IMG1"};
  Message p2 = prompt("P2", "D", "Make it blue");
  p2.info.images = Texts{"OWN"};
  Message r = reply("R", "P2", "m/x");
  Tree tree({p, drawn, p2, r});

  Recorder recorder;
  RequestBody body = build(r, tree, entry("m/x"), &recorder);
  EXPECT_EQ(roles(body), (Texts{"user:Draw a cat", "assistant:[image]", "user:Make it blue"}));
  EXPECT_EQ(recorder.seen, (Texts{"image:IMG1@2", "image:OWN@2"}));

  // This model lists its inputs and pictures are not among them, so building fails. The model
  // above lists nothing and is given the pictures.
  EXPECT_EQ(messageOf([&] {
              build(r, tree, entry("m/x", Texts{"text", "file"}));
            }),
            "m/x doesn't support images.");
}

// For a model that draws, the conversation shrinks to the system message and the last prompt.
// "Draw a cat" and "Here" are dropped, but IMG1 from the dropped reply is kept and attached to the
// prompt, now at index 1.
TEST(ReplyRequestTest, ADrawingModelGetsTheInstructionsAndTheLastPromptWithTheLastPicture) {
  Message system = messageNamed("S", std::nullopt, Role::system, RunState::complete, "Style guide");
  Message p = prompt("P", "S", "Draw a cat");
  Message drawn = reply("D", "P", "painter/a", "Here");
  drawn.info.images = Texts{"IMG1"};
  Message p2 = prompt("P2", "D", "Bluer");
  Message r = reply("R", "P2", "painter/a");
  Tree tree({system, p, drawn, p2, r});
  const CatalogModel painter = entry("painter/a", Texts{"text", "image"}, Texts{"image"});

  Recorder recorder;
  RequestBody body = build(r, tree, painter, &recorder);
  EXPECT_TRUE(body.draws);
  EXPECT_EQ(roles(body), (Texts{"system:Style guide", "user:Bluer"}));
  EXPECT_EQ(recorder.seen, Texts{"image:IMG1@1"});

  // A routed model that lists pictures among its outputs does not draw.
  const CatalogModel routed = entry("openrouter/auto", std::nullopt, Texts{"image", "text"});
  Message routedReply = r;
  routedReply.model = "openrouter/auto";
  RequestBody plain = build(routedReply, tree, routed);
  EXPECT_FALSE(plain.draws);
  // The system message, both prompts and the drawn reply all stay when the request does not draw.
  EXPECT_EQ(plain.messages.size(), 4u);
}

TEST(ReplyRequestTest, PDFsGoAsFilesWithAnEngineOrAsTextToCustomModels) {
  Message p = prompt("P", std::nullopt, "Read");
  p.info.files = std::vector<Attachment>{{"PDF1", "a.pdf", Attachment::Kind::pdf},
                                         {"TXT1", "notes.txt", Attachment::Kind::text}};
  Message r = reply("R", "P", "m/x");
  Tree tree({p, r});
  struct Case {
    std::optional<CatalogModel> model;
    std::optional<std::string> engine;
  };
  // The engine depends on the listed inputs: "native" when they include files, "mistral-ocr" when
  // they are listed without files, and none when the inputs or the whole model are unknown. The
  // PDF is handed over in the same way in all four cases.
  for (const Case& c : std::vector<Case>{
           {entry("m/x", Texts{"text", "file"}), "native"},
           {entry("m/x", Texts{"text"}), "mistral-ocr"},
           {entry("m/x"), std::nullopt},
           {std::nullopt, std::nullopt},
       }) {
    Recorder recorder;
    RequestBody body = build(r, tree, c.model, &recorder);
    EXPECT_EQ(body.pdf, c.engine);
    EXPECT_EQ(recorder.seen, (Texts{"pdf:PDF1@0", "text:TXT1@0"}));
  }

  Message customReply = r;
  customReply.model = customModel;
  Recorder recorder;
  // No engine is set for a custom model because the PDF's text is sent in place of the file, which
  // the extractedPDF kind stands for.
  RequestBody body = build(customReply, Tree({p, customReply}), entry(customModel), &recorder);
  EXPECT_EQ(body.pdf, std::nullopt);
  EXPECT_EQ(recorder.seen, (Texts{"extractedPDF:PDF1@0", "text:TXT1@0"}));

  // Listing files as an input is not enough here: the model's only output is pictures, and for
  // such a model a PDF is refused.
  EXPECT_EQ(messageOf([&] {
              build(r, tree, entry("m/x", Texts{"text", "file"}, Texts{"image"}));
            }),
            "m/x doesn't support PDFs.");
}

TEST(ReplyRequestTest, AudioNeverReachesACustomModel) {
  Message p = prompt("P", std::nullopt, "Listen");
  p.info.files = std::vector<Attachment>{{"AUD1", "clip.mp3", Attachment::Kind::audio}};
  p.info.images = Texts{"IMG"};
  Message r = reply("R", "P", customModel);
  // Both refused kinds are reported in a single error. The expected text goes through
  // WarningBasis::named, so a change in how kinds are worded does not break this test.
  EXPECT_EQ(messageOf([&] {
              build(r, Tree({p, r}), entry(customModel, Texts{"text"}));
            }),
            customModel + " doesn't support " + WarningBasis::named({"audio", "image"}) + ".");
  r.model = "m/x";
  // With no inputs listed there is nothing to refuse. "(no error)" is what messageOf gives when
  // the call does not throw.
  EXPECT_EQ(messageOf([&] { build(r, Tree({p, r}), entry("m/x")); }), "(no error)");
  EXPECT_EQ(messageOf([&] {
              build(r, Tree({p, r}), entry("m/x", Texts{"text"}));
            }),
            "m/x doesn't support " + WarningBasis::named({"image", "audio"}) + ".");
}

// A custom model keeps the chosen effort whatever its entry says. For other models "none" is
// dropped when reasoning is mandatory, and "high" is dropped when the listed parameters lack
// "reasoning". A missing parameter list does not stop "none" from being sent.
TEST(ReplyRequestTest, TheEffortIsSettledAgainstTheModel) {
  struct Case {
    std::string model;
    std::string effort;
    std::optional<std::vector<std::string>> parameters;
    bool mandatory;
    std::optional<std::string> expected;
  };
  const Texts reasoning{"reasoning"};
  for (const Case& c : std::vector<Case>{
           {"m/x", "none", reasoning, false, "none"},
           {"m/x", "none", std::nullopt, false, "none"},
           {"m/x", "none", reasoning, true, std::nullopt},
           {"m/x", "high", reasoning, true, "high"},
           {"m/x", "high", Texts{"tools"}, false, std::nullopt},
           {customModel, "high", Texts{"tools"}, true, "high"},
           {customModel, "none", reasoning, true, "none"},
       }) {
    Message p = prompt("P", std::nullopt, "Q");
    Message r = reply("R", "P", c.model);
    r.info.generation = Generation{.effort = c.effort, .outputTokenLimit = 500};
    CatalogModel model = entry(c.model);
    model.supported_parameters = c.parameters;
    // Left unset otherwise, so the remaining cases cover a model that says nothing about mandatory
    // reasoning.
    if (c.mandatory) model.reasoning = CatalogModel::Reasoning{.mandatory = true};
    RequestBody body = build(r, Tree({p, r}), model);
    EXPECT_EQ(body.generation.effort, c.expected) << c.model << " " << c.effort;
    // The token limit goes through unchanged in each case, even where the effort is dropped.
    EXPECT_EQ(body.max_tokens, 500);
  }
}

TEST(ReplyRequestTest, ToolPicturesNeverCountAsAttachments) {
  Message p = prompt("P", std::nullopt, "Look");
  ToolStep step;
  step.call = ToolCall{"c1", {"shot", "{}"}, "function", std::nullopt};
  // An empty result still counts as a finished call. The text the model sees is then made from the
  // number of pictures.
  step.result = "";
  step.images = Texts{"SHOT"};
  ToolRound round;
  round.calls = {step};
  Message earlier = reply("E", "P", "m/x", "Seen");
  earlier.info.toolRounds = std::vector<ToolRound>{round};
  Message p2 = prompt("P2", "E", "Again");
  Message r = reply("R", "P2", "m/x");
  Recorder recorder;
  // The model accepts text only, yet this does not throw as it would for a picture on a prompt.
  // The tool's picture is replaced by a note in the result message.
  RequestBody body = build(r, Tree({p, earlier, p2, r}), entry("m/x", Texts{"text"}), &recorder);
  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_EQ(body.messages[2].content,
            "Returned one image.\n[image content unavailable to this text-only model]");

  // An unknown model is given the picture in a message of its own: prompt at 0, call at 1, result
  // at 2, picture at 3. The recorder can be used again because the first build left it empty.
  build(r, Tree({p, earlier, p2, r}), std::nullopt, &recorder);
  EXPECT_EQ(recorder.seen, Texts{"image:SHOT@3"});
}

// ---- Capturing attachments from the library --------------------------------------------------

class CaptureTest : public ::testing::Test {
 protected:
  std::string store(std::string_view bytes) { return AttachmentStore(*library).store(bytes); }
  // Two steps: capture reads from the library and returns a callable, and calling that produces
  // the part. Tests of failures stop after the first step to show where the error is raised.
  WirePart produce(const RequestAttachment& a) { return a.capture(*library)(); }

  // Each test gets its own library, since the fixture is constructed anew for each one. The ids
  // returned by store are only looked up in it.
  std::unique_ptr<Library> library = Library::open(std::nullopt);
};

TEST_F(CaptureTest, EachKindBecomesItsContentPart) {
  // The bytes begin like a JPEG, and the image/jpeg type has to come from them, because a picture
  // attachment has no file name. The length covers the four escaped bytes and "rest".
  const std::string jpeg("\xFF\xD8\xFF\xE0rest", 8);
  const std::string picture = store(jpeg);
  EXPECT_EQ(produce(RequestAttachment::image(picture)),
            (WirePart{WirePart::Image{"data:image/jpeg;base64," + base64Encode(jpeg)}}));

  const std::string clip = store("ID3 audio");
  // The format follows the file name, with case ignored: ".AIF" becomes "aiff" even though the
  // stored bytes start with ID3.
  EXPECT_EQ(produce(RequestAttachment::file(RequestAttachment::Kind::audio,
                                            {clip, "Take.AIF", Attachment::Kind::audio})),
            (WirePart{WirePart::Audio{"aiff", base64Encode("ID3 audio")}}));

  const std::string pdf = store("%PDF-1.4 bytes");
  EXPECT_EQ(produce(RequestAttachment::file(RequestAttachment::Kind::pdf,
                                            {pdf, "a.pdf", Attachment::Kind::pdf})),
            (WirePart{WirePart::PDF{"a.pdf", "data:application/pdf;base64," +
                                                 base64Encode("%PDF-1.4 bytes")}}));

  // Holds a valid two-byte é and a lone 0xFF, which is never valid UTF-8. The first survives and
  // the second becomes U+FFFD, so the part is valid text whatever the file contained.
  const std::string text = store("caf\xC3\xA9 \xFF!");
  EXPECT_EQ(produce(RequestAttachment::file(RequestAttachment::Kind::text,
                                            {text, "n\"a.txt", Attachment::Kind::text})),
            (WirePart{WirePart::Text{"<file name=\"n\"a.txt\">\ncafé \xEF\xBF\xBD!\n</file>"}}));
}

TEST_F(CaptureTest, ExtractedPDFsNoteTheirSilentPagesAndRefuseToBeEmpty) {
  // The middle page is empty, and the note after the text names it as page 2, counting from 1.
  const std::string pdf = store(testing::makePDF({"First page", "", "Third page"}));
  EXPECT_EQ(produce(RequestAttachment::file(RequestAttachment::Kind::extractedPDF,
                                            {pdf, "a.pdf", Attachment::Kind::pdf})),
            (WirePart{WirePart::Text{"<file name=\"a.pdf\">\nFirst page\n\nThird page\n[Pages "
                                     "with no extractable text: 2]\n</file>"}}));
  // With no text on either page there is nothing worth sending. The error is raised by capture
  // itself, before the returned callable would run.
  const std::string blank = store(testing::makePDF({"", ""}));
  EXPECT_EQ(messageOf([&] {
              (void)RequestAttachment::file(RequestAttachment::Kind::extractedPDF,
                                            {blank, "scan.pdf", Attachment::Kind::pdf})
                  .capture(*library);
            }),
            "scan.pdf has no extractable text.");
}

TEST_F(CaptureTest, MissingBytesFailAtCaptureAndCompactPicturesLeaveAsPNG) {
  EXPECT_EQ(messageOf([&] { (void)RequestAttachment::image("gone").capture(*library); }),
            "Missing attachment gone");
  // The stored picture is HEIC but has to leave as PNG, so here the bytes are converted rather
  // than just encoded.
  const std::string heic = store(testing::drawPicture({.noise = 30}, ".heic"));
  const WirePart part = produce(RequestAttachment::image(heic));
  const auto* image = std::get_if<WirePart::Image>(&part.value);
  // Has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->url.starts_with("data:image/png;base64,"));
}

TEST_F(CaptureTest, TheLibraryOverloadAddsEveryPartAtOnce) {
  // The eight-byte PNG signature alone is enough for the picture to be sent as image/png.
  const std::string picture = store("\x89PNG\r\n\x1A\n");
  const std::string text = store("hello");
  Message p = prompt("P", std::nullopt, "Read this");
  p.info.images = Texts{picture};
  p.info.files = std::vector<Attachment>{{text, "a.txt", Attachment::Kind::text}};
  Message r = reply("R", "P", "m/x");
  RequestBody body = ReplyRequest(*library).request(r, Tree({p, r}), std::nullopt, std::nullopt);
  ASSERT_EQ(body.messages.size(), 1u);
  // The file's text is joined to the prompt after a blank line, while the picture goes into the
  // separate image list.
  EXPECT_EQ(body.messages[0].content, "Read this\n\n<file name=\"a.txt\">\nhello\n</file>");
  ASSERT_EQ(body.messages[0].images.size(), 1u);
  EXPECT_TRUE(body.messages[0].images[0].starts_with("data:image/png;base64,"));

  // One missing picture fails the whole request, rather than sending the prompt without it. The
  // tree is built again below because the earlier one held a copy of the old prompt.
  p.info.images = Texts{"gone"};
  EXPECT_EQ(messageOf([&] {
              ReplyRequest(*library).request(r, Tree({p, r}), std::nullopt, std::nullopt);
            }),
            "Missing attachment gone");
}

TEST(RequestAttachmentTest, EqualAttachmentsHashAlike) {
  const Attachment a{"A", "a.pdf", Attachment::Kind::pdf};
  using Kind = RequestAttachment::Kind;
  EXPECT_EQ(RequestAttachment::file(Kind::pdf, a), RequestAttachment::file(Kind::pdf, a));
  // The kind is part of equality: one PDF sent as a file and the same PDF sent as extracted text
  // produce different parts and must not be taken for each other.
  EXPECT_NE(RequestAttachment::file(Kind::pdf, a), RequestAttachment::file(Kind::extractedPDF, a));
  // Equal values must hash alike, or unordered containers would fail to find them.
  EXPECT_EQ(std::hash<RequestAttachment>{}(RequestAttachment::image("X")),
            std::hash<RequestAttachment>{}(RequestAttachment::image("X")));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
