/*
 * Pins the JSON that endpointPayload produces for a plain OpenAI-style server. Both tests start
 * from body(), a request filled with fields such a server would not know, then change a copy and
 * check the outcome. Whole-string comparisons fix the key order as well as the content, while the
 * parsed checks look at single members. The deciding factor between the two tests is whether tools
 * are in play.
 */
#include "QuorlCore/Providers/EndpointPayload.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

const std::string customModel = "@0F8FAD5B-D9CB-469F-A165-70867728950E/qwen/qwen3:8b";

RequestBody body() {
  WireMessage earlier{.role = Role::assistant, .content = "Before"};
  earlier.reasoning = "thinking";
  earlier.reasoningDetails = std::vector<JSONObject>{{{"type", "reasoning.text"}}};
  earlier.annotations = std::vector<JSONObject>{{{"type", "file"}}};
  WireMessage result{.role = Role::user, .content = "a/b"};
  // The message is built with the user role, but the tool call id makes it go out as role "tool".
  result.toolCallID = "c1";
  RequestBody b{.model = customModel,
                .messages = {WireMessage{.role = Role::user, .content = "Hi"}, earlier, result}};
  b.chat = "C1";
  b.pdf = "native";
  // None of chat, pdf, web or trim may appear in the expected strings below.
  b.generation = Generation{.web = true, .trim = true};
  return b;
}

TEST(EndpointPayloadTest, SendsOnlyWhatAPlainServerKnows) {
  EXPECT_EQ(endpointPayload(body()),
            R"({"model":"qwen/qwen3:8b","messages":[{"role":"user","content":"Hi"},)"
            R"({"role":"assistant","content":"Before"},)"
            R"({"role":"tool","tool_call_id":"c1","content":"a/b"}],"stream":true})");

  RequestBody plain = body();
  plain.model = "llama3";
  plain.generation.effort = "low";
  plain.max_tokens = 64;
  const JSONValue json = parseJSON(endpointPayload(plain));
  EXPECT_EQ(*json.object()->find("model"), JSONValue("llama3"));
  EXPECT_EQ(*json.object()->find("reasoning_effort"), JSONValue("low"));
  EXPECT_EQ(*json.object()->find("max_tokens"), JSONValue(64));
}

TEST(EndpointPayloadTest, ReasoningStaysWhereToolsAreInPlay) {
  RequestBody withTools = body();
  // Offering a tool keeps reasoning and reasoning_details on the assistant message, while
  // annotations are still dropped. The keys now come out in alphabetical order, unlike the plain
  // payload, which starts with the model.
  withTools.tools = {
      OfferedTool{"S1", MCPTool{"t", std::nullopt, JSONObject{}, std::nullopt}, "t"}};
  const std::string json = endpointPayload(withTools);
  EXPECT_EQ(json,
            R"({"messages":[{"content":"Hi","role":"user"},{"content":"Before","reasoning":)"
            R"("thinking","reasoning_details":[{"type":"reasoning.text"}],"role":"assistant"},)"
            R"({"content":"a/b","role":"tool","tool_call_id":"c1"}],"model":"qwen/qwen3:8b",)"
            R"("stream":true,"tools":[{"function":{"description":"t","name":"t","parameters":{}},)"
            R"("type":"function"}]})");

  RequestBody calls = body();
  // No tools are offered here. A call list that is present but empty goes with the flag below, and
  // the reasoning is expected under "reasoning_content".
  calls.messages[1].toolCalls = std::vector<ToolCall>{};
  calls.messages[1].reasoningContentField = true;
  const JSONValue message =
      (*parseJSON(endpointPayload(calls)).object()->find("messages")->array())[1];
  EXPECT_TRUE(message.object()->contains("reasoning_content"));
  EXPECT_FALSE(message.object()->contains("annotations"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
