/*
 * Pins down the JSON that a request body becomes: the order of its members, the conditions under
 * which options are written, and the shape of messages and tool results. Tests start from a
 * minimal body, change a few fields and compare either the raw string, where order and spelling
 * count, or the parsed values. Transport::wire is checked against the same encoding, with its
 * sorted form once tools are offered. The last group covers append, which turns a finished tool
 * round into wire messages and passes its pictures to a callback.
 */
#include "QuorlCore/Providers/RequestBody.hpp"
#include "QuorlCore/Providers/Transport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorl {
namespace QUORL_FILE_SCOPE {

OfferedTool tool() {
  return OfferedTool{"S1",
                     MCPTool{"read_file", "Reads.",
                             parseJSON(R"({"type":"object","b":1,"a":2.50})"), std::nullopt},
                     "fs_read"};
}

WireMessage user(std::string text) {
  return WireMessage{.role = Role::user, .content = std::move(text)};
}

// One user message and defaults for the rest: no chat, no tools and no effort, so whatever else
// appears in the JSON comes from what a test sets.
RequestBody body(std::string model = "openai/gpt-4o") {
  return RequestBody{.model = std::move(model), .messages = {user("Hi")}};
}

JSONValue encoded(const RequestBody& b) {
  return parseJSON(encodeJSON(b));
}

// Lists the members in the order they were written, which the order checks depend on. The value
// must be an object.
std::vector<std::string> keys(const JSONValue& value) {
  std::vector<std::string> result;
  for (const auto& member : *value.object()) result.push_back(member.key);
  return result;
}

using Keys = std::vector<std::string>;

TEST(RequestBodyTest, MembersFollowTheirOrderAndAreLeftOutWhenNotNeeded) {
  // Compared as a raw string, so it also proves that unset options leave no null or empty members
  // behind.
  EXPECT_EQ(encodeJSON(body()),
            R"({"model":"openai/gpt-4o","messages":[{"role":"user","content":"Hi"}],)"
            R"("stream":true})");

  RequestBody full = body("anthropic/claude-sonnet-4");
  full.generation = Generation{.effort = "high", .web = true, .trim = true};
  full.max_tokens = 1000;
  full.chat = "C1";
  full.pdf = "native";
  full.tools = {tool()};
  // Adds no member of its own: the key list below has none for it.
  full.draws = true;
  const JSONValue json = encoded(full);
  EXPECT_EQ(keys(json), (Keys{"model", "messages", "stream", "reasoning", "max_tokens", "tools",
                              "plugins", "session_id", "cache_control", "provider"}));
  EXPECT_EQ(*json.object()->find("reasoning"), (JSONObject{{"effort", "high"}}));
  // Trim sets the enabled flag of the first plugin, and the PDF engine brings in the second.
  EXPECT_EQ(*json.object()->find("plugins"),
            parseJSON(R"([{"id":"context-compression","enabled":true},)"
                      R"({"id":"file-parser","pdf":{"engine":"native"}}])"));
  const JSONArray& tools = *json.object()->find("tools")->array();
  // One offered tool plus the two that the web option adds, search and fetch, which come after it.
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0], tool().definition());
  EXPECT_EQ(tools[1], (JSONObject{{"type", "openrouter:web_search"}}));
  EXPECT_EQ(tools[2], (JSONObject{{"type", "openrouter:web_fetch"}}));
  EXPECT_EQ(*json.object()->find("cache_control"), (JSONObject{{"type", "ephemeral"}}));
  EXPECT_EQ(*json.object()->find("provider"), (JSONObject{{"require_parameters", true}}));
}

TEST(RequestBodyTest, WithoutAChatNoSessionCacheOrProviderIsWritten) {
  // With a chat, this model and the offered tool would bring cache_control and provider, so their
  // absence here is due to the missing chat alone.
  RequestBody b = body("anthropic/claude-sonnet-4");
  b.generation.effort = "none";
  b.tools = {tool()};
  b.pdf = "mistral-ocr";
  EXPECT_EQ(keys(encoded(b)),
            (Keys{"model", "messages", "stream", "reasoning", "tools", "plugins"}));
  // An effort of "none" is still written out, unlike an unset effort, which leaves the whole
  // member away.
  EXPECT_EQ(*encoded(b).object()->find("reasoning"), (JSONObject{{"effort", "none"}}));
  // The one plugin left is the file parser, which needs only an engine. Context compression is
  // tied to the chat.
  EXPECT_EQ(encoded(b).object()->find("plugins")->array()->size(), 1u);
}

// Each row gives the members expected after the three that are in every body. The rows show
// cache_control for an Anthropic model id, also with a leading "~", but not when "anthropic" comes
// after another prefix. They show provider when an effort is set or a tool of our own is offered.
TEST(RequestBodyTest, ChatOptionsDependOnTheModelEffortAndOfferedTools) {
  struct Case {
    std::string model;
    std::optional<std::string> effort;
    bool web;
    bool offersTool;
    Keys expected;
  };
  const Keys base{"model", "messages", "stream"};
  for (const Case& c : std::vector<Case>{
           // Trimming is off unless asked, but the plugin is always there with a chat.
           {"openai/gpt-4o", {}, false, false, {"plugins", "session_id"}},
           {"~anthropic/claude-opus", {}, false, false, {"plugins", "session_id", "cache_control"}},
           {"openrouter/anthropic/x", {}, false, false, {"plugins", "session_id"}},
           // The web tools alone ask for no provider parameters.
           {"openai/gpt-4o", {}, true, false, {"tools", "plugins", "session_id"}},
           {"openai/gpt-4o",
            "low",
            true,
            false,
            {"reasoning", "tools", "plugins", "session_id", "provider"}},
           {"openai/gpt-4o", {}, false, true, {"tools", "plugins", "session_id", "provider"}},
       }) {
    RequestBody b = body(c.model);
    b.chat = "C1";
    b.generation.effort = c.effort;
    b.generation.web = c.web;
    if (c.offersTool) b.tools = {tool()};
    Keys expected = base;
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    const JSONValue json = encoded(b);
    EXPECT_EQ(keys(json), expected) << c.model;
    // Trimming is written as an explicit false rather than left out. Index 0 is enough because no
    // PDF engine is set, so this is the only plugin.
    EXPECT_EQ((*json.object()->find("plugins")->array())[0],
              (JSONObject{{"id", "context-compression"}, {"enabled", false}}));
  }
}

TEST(RequestBodyTest, MessagesCarryTheirPartsAndReasoning) {
  // A message with text alone keeps its content as a plain string. The array form appears once
  // something is attached.
  WireMessage plain = user("Just text");
  EXPECT_EQ(encodeJSON(plain), R"({"role":"user","content":"Just text"})");

  // Empty text gives no text part. The parts come as files, pictures, audio, whatever order the
  // fields were filled in.
  WireMessage parts = user("");
  parts.images = {"data:image/png;base64,AAAA"};
  parts.pdfs = {{"a.pdf", "data:application/pdf;base64,JVBE"}};
  parts.audio = {{"mp3", "SUQz"}};
  EXPECT_EQ(
      encodeJSON(parts),
      R"({"role":"user","content":[)"
      R"({"type":"file","file":{"filename":"a.pdf","file_data":"data:application/pdf;base64,JVBE"}},)"
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},)"
      R"({"type":"input_audio","input_audio":{"data":"SUQz","format":"mp3"}}]})");
  // Once there is text, it goes in front of the attachments.
  parts.content = "Look";
  EXPECT_EQ((*parseJSON(encodeJSON(parts)).object()->find("content")->array())[0],
            (JSONObject{{"type", "text"}, {"text", "Look"}}));

  WireMessage assistant{.role = Role::assistant, .content = "Done"};
  assistant.reasoning = "Thinking";
  assistant.reasoningDetails = std::vector<JSONObject>{{{"type", "reasoning.text"}}};
  assistant.annotations = std::vector<JSONObject>{{{"type", "file"}}};
  // Present but empty, and so written as an empty array. Leaving the optional unset would omit the
  // member.
  assistant.toolCalls = std::vector<ToolCall>{};
  EXPECT_EQ(encodeJSON(assistant),
            R"({"role":"assistant","tool_calls":[],"content":"Done",)"
            R"("reasoning_details":[{"type":"reasoning.text"}],"reasoning":"Thinking",)"
            R"("annotations":[{"type":"file"}]})");
  // The flag changes the name under which the same reasoning is sent, so only one of the two
  // members may be present.
  assistant.reasoningContentField = true;
  EXPECT_TRUE(parseJSON(encodeJSON(assistant)).object()->contains("reasoning_content"));
  EXPECT_FALSE(parseJSON(encodeJSON(assistant)).object()->contains("reasoning"));
}

TEST(RequestBodyTest, ToolResultsAreWrappedOnlyInTheBody) {
  RequestBody b = body();
  // The role is assistant, but it is written as "tool": a call id overrides the stored role.
  WireMessage result{.role = Role::assistant, .content = "see /tmp/a \"x\""};
  result.toolCallID = "call_1";
  WireMessage empty = result;
  empty.content = "";
  b.messages = {result, empty};
  // In a body the content of a tool result becomes a JSON object in string form. The quotes around
  // x are therefore escaped twice, once for the inner object and once for the string holding it.
  // An empty result is wrapped as well.
  EXPECT_EQ(
      encodeJSON(b),
      R"({"model":"openai/gpt-4o","messages":[)"
      R"({"role":"tool","tool_call_id":"call_1","content":"{\"result\":\"see /tmp/a \\\"x\\\"\"}"},)"
      R"({"role":"tool","tool_call_id":"call_1","content":"{\"result\":\"\"}"}],"stream":true})");
  // The message itself keeps its plain result.
  EXPECT_EQ(encodeJSON(result),
            R"({"role":"tool","tool_call_id":"call_1","content":"see /tmp/a \"x\""})");
}

TEST(RequestBodyTest, WirePartsJoinTheirMessage) {
  WireMessage m = user("");
  // Text parts are joined by a blank line, but the first one goes into empty content without a
  // leading gap. The other parts leave the content alone and collect in their own lists.
  WirePart{WirePart::Text{"first"}}.append(m);
  WirePart{WirePart::Text{"second"}}.append(m);
  WirePart{WirePart::Image{"data:image/png;base64,AA"}}.append(m);
  WirePart{WirePart::Audio{"wav", "UklG"}}.append(m);
  WirePart{WirePart::PDF{"a.pdf", "data:application/pdf;base64,JV"}}.append(m);
  EXPECT_EQ(m.content, "first\n\nsecond");
  EXPECT_EQ(m.images, std::vector<std::string>{"data:image/png;base64,AA"});
  EXPECT_EQ(m.audio, (std::vector<WireMessage::Audio>{{"wav", "UklG"}}));
  EXPECT_EQ(m.pdfs, (std::vector<WireMessage::PDF>{{"a.pdf", "data:application/pdf;base64,JV"}}));
}

TEST(RequestBodyTest, WireSortsEveryObjectOnlyWhenToolsAreOffered) {
  RequestBody b = body();
  b.generation.effort = "high";
  // Without tools the members keep the order of the encoder.
  EXPECT_EQ(Transport::wire(b), encodeJSON(b));
  b.tools = {tool()};
  const std::string wired = Transport::wire(b);
  // Sorting reaches every level: "content" before "role" in the message, and "a" before "b" inside
  // the schema. Only members move, and 2.50 keeps its spelling. Provider is missing because this
  // body has no chat.
  EXPECT_EQ(wired, R"({"messages":[{"content":"Hi","role":"user"}],"model":"openai/gpt-4o",)"
                   R"("reasoning":{"effort":"high"},"stream":true,"tools":[{"function":)"
                   R"({"description":"Reads.","name":"fs_read","parameters":{"a":2.50,"b":1,)"
                   R"("type":"object"}},"type":"function"}]})");
}

// ---- Tool rounds -----------------------------------------------------------------------------

ToolStep step(std::string id, std::optional<std::string> result,
              std::optional<std::vector<std::string>> images = std::nullopt) {
  // An unset result stands for a call that has not finished, whereas an empty string is a finished
  // call without text. The tests below depend on that difference.
  ToolStep s;
  s.call = ToolCall{std::move(id), {"shot", "{}"}, "function", std::nullopt};
  s.result = std::move(result);
  s.images = std::move(images);
  return s;
}

struct Attached {
  std::string picture;
  std::size_t index;
};

TEST(ToolRoundTest, AppendsTheCallsTheirResultsAndThePictures) {
  ToolRound round;
  round.text = "Let me look.";
  round.reasoning = "plan";
  round.reasoningContentField = true;
  // Covers a result with text only, one with a picture only and one with both. Only c2 gets a
  // made-up text, "Returned one image.", while c3 keeps "two".
  round.calls = {step("c1", "ok"), step("c2", "", std::vector<std::string>{"P1"}),
                 step("c3", "two", std::vector<std::string>{"P2", "P3"})};
  std::vector<WireMessage> messages{user("Q")};
  std::vector<Attached> attached;
  // The callback receives both the message being filled and the index it has in the list. It does
  // the attaching itself; append only decides where each picture belongs.
  append(round, messages, true, [&](const std::string& picture, std::size_t index, WireMessage& m) {
    attached.push_back({picture, index});
    m.images.push_back(picture);
  });

  // The prompt, the call turn, three results and two picture messages. The picture messages come
  // after all the results, because in the chat format the results must directly follow the turn
  // that made the calls.
  ASSERT_EQ(messages.size(), 7u);
  const WireMessage& assistant = messages[1];
  EXPECT_EQ(assistant.role, Role::assistant);
  EXPECT_EQ(assistant.content, "Let me look.");
  EXPECT_EQ(assistant.toolCalls->size(), 3u);
  EXPECT_EQ(assistant.reasoning, "plan");
  EXPECT_EQ(assistant.reasoningContentField, true);
  EXPECT_EQ(messages[2].toolCallID, "c1");
  EXPECT_EQ(messages[2].content, "ok");
  EXPECT_EQ(messages[3].content, "Returned one image.");
  EXPECT_EQ(messages[4].content, "two");
  EXPECT_EQ(messages[5].content, "Images returned by tool shot (call c2), in result order.");
  EXPECT_EQ(messages[5].images, std::vector<std::string>{"P1"});
  EXPECT_EQ(messages[6].images, (std::vector<std::string>{"P2", "P3"}));
  ASSERT_EQ(attached.size(), 3u);
  // Pictures are grouped by call: P1 from c2 goes to message 5, and P2 and P3 from c3 share
  // message 6.
  EXPECT_EQ(attached[0].index, 5u);
  EXPECT_EQ(attached[1].index, 6u);
  EXPECT_EQ(attached[2].index, 6u);
}

TEST(ToolRoundTest, ATextOnlyModelGetsANoteInsteadOfPictures) {
  ToolRound round;
  round.details = std::vector<JSONObject>{{{"type", "reasoning.encrypted"}}};
  // Set together with the details to show which wins: the details are sent and the plain reasoning
  // is left out, so it does not travel twice.
  round.reasoning = "plan";
  round.calls = {step("c1", "", std::vector<std::string>{"P1", "P2", "P3"})};
  std::vector<WireMessage> messages;
  // The false passed here says that the model takes no pictures, so the callback must not run.
  // FAIL returns from the enclosing function, which works because the lambda returns nothing.
  append(round, messages, false, [](const std::string&, std::size_t, WireMessage&) {
    FAIL() << "no picture is attached for a text-only model";
  });
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].reasoning, std::nullopt); // the details carry the reasoning
  EXPECT_EQ(messages[0].reasoningDetails, round.details);
  EXPECT_EQ(messages[1].content,
            "Returned 3 images.\n[image content unavailable to this text-only model]");
}

TEST(ToolRoundTest, AnUnfinishedRoundAddsNothingAndAFailedAttachKeepsWhatWasAppended) {
  ToolRound unfinished;
  // One unfinished call holds back the whole round, c1's result included, since a call turn with
  // an unanswered call would not be a valid history.
  unfinished.calls = {step("c1", "ok"), step("c2", std::nullopt)};
  std::vector<WireMessage> messages;
  append(unfinished, messages, true, [](const std::string&, std::size_t, WireMessage&) {});
  EXPECT_TRUE(messages.empty());

  ToolRound round;
  round.calls = {step("c1", "ok", std::vector<std::string>{"P1"})};
  // The list is still empty at this point, so the count below comes from this round alone. The
  // error reaches the caller, and what was appended before the failing picture stays: a caller
  // that needs the old list has to restore it.
  EXPECT_THROW(append(round, messages, true,
                      [](const std::string&, std::size_t, WireMessage&) {
                        throw AppError("Missing attachment P1");
                      }),
               AppError);
  ASSERT_EQ(messages.size(), 2u); // the assistant turn and the result, not the picture message
  EXPECT_EQ(messages[1].toolCallID, "c1");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
