/*
 * Pins down the small value types behind a conversation: run states, messages, chats, origins,
 * connections and model ids. Most checks are tables of inputs with expected results, or round
 * trips in which decoding the encoded value must give an equal one. Some JSON strings are compared
 * exactly, so key order, left-out optional fields and enum spellings count as part of the stored
 * form.
 */
#include "QuorlCore/Model/Message.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Upper case matters here: the model id test also uses the same UUID in lower case, and each must
// come back in the case it was given.
const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(RunStateTest, DerivedValuesForEveryState) {
  // The two flags are never both true, and complete is the one state where both are false. The
  // loop runs over this table and not over the enum, so a new state is tested only once it has a
  // row.
  struct Case {
    RunState state;
    bool active;
    bool early;
  } cases[] = {{RunState::queued, true, false},    {RunState::awaitingTool, true, false},
               {RunState::truncated, false, true}, {RunState::streaming, true, false},
               {RunState::complete, false, false}, {RunState::stopped, false, true},
               {RunState::failed, false, true},    {RunState::interrupted, false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(isActive(c.state), c.active) << encodeJSON(c.state);
    EXPECT_EQ(endedEarly(c.state), c.early) << encodeJSON(c.state);
    EXPECT_EQ(repeatTitle(c.state), c.early ? "Retry" : "Run Again");
    EXPECT_EQ(decodeJSON<RunState>(encodeJSON(c.state)), c.state);
  }
  // A round trip passes with any consistent spelling, so the stored name is also checked as
  // literal text.
  EXPECT_EQ(encodeJSON(RunState::awaitingTool), "\"awaitingTool\"");
}

TEST(MessageTest, RunKeysAndSlots) {
  Message reply{.id = "r", .parent = "p", .role = Role::assistant, .model = "m"};
  // The separator \x1F stays even when there is no instruction, so model "m" gives "m" plus a bare
  // separator. A hex escape swallows every hex digit after it; the letters m and i in these
  // literals are not hex digits, so they stay separate characters.
  EXPECT_EQ(reply.runKey(), "m\x1F");
  EXPECT_EQ(reply.runSlot(), "p\x1Fm\x1F");
  reply.instruction = Instruction{.id = "i", .name = "n", .body = "b"};
  EXPECT_EQ(reply.runKey(), "m\x1Fi");
  // Without a parent, the word "root" takes the place of the parent id in the slot.
  reply.parent.reset();
  EXPECT_EQ(reply.runSlot(), "root\x1Fm\x1Fi");
  // A user message ignores its model here and uses its own id as the key.
  Message prompt{.id = "u", .role = Role::user, .model = "m"};
  EXPECT_EQ(prompt.runKey(), "u");
  // A message built without an id gets a fresh one of UUID length; two default messages must
  // therefore differ.
  EXPECT_EQ(Message{}.id.size(), 36u);
  EXPECT_NE(Message{}.id, Message{}.id);
}

TEST(MessageTest, JSONFormAndItsFailures) {
  Message m{.id = "a",
            .role = Role::assistant,
            .text = "hi",
            .model = "x/y",
            .state = RunState::failed,
            .error = "Boom."};
  std::string json = encodeJSON(m);
  // The unset parent and instruction leave no key behind, while an empty info is still written as
  // {}.
  EXPECT_EQ(
      json,
      R"({"id":"a","role":"assistant","text":"hi","model":"x/y","state":"failed","error":"Boom.","info":{}})");
  EXPECT_EQ(decodeJSON<Message>(json), m);
  Message read = decodeJSON<Message>(
      R"({"id":"a","role":"user","text":"","model":"","state":"complete","error":"","info":{}})");
  EXPECT_FALSE(read.parent);
  EXPECT_FALSE(read.instruction);
  // Each string breaks one rule: the first lacks "error", the second has the unknown state "done",
  // the third the unknown role "robot". An empty error, as read above, is fine; a missing one is
  // not.
  for (
      const char* bad :
      {R"({"id":"a","role":"user","text":"","model":"","state":"complete","info":{}})",
       R"({"id":"a","role":"user","text":"","model":"","state":"done","error":"","info":{}})",
       R"({"id":"a","role":"robot","text":"","model":"","state":"complete","error":"","info":{}})"}) {
    EXPECT_THROW(decodeJSON<Message>(bad), JSONError) << bad;
  }
}

TEST(DomainJSONTest, ChatsOriginsConnectionsAndLenientStatus) {
  Chat chat{.id = "c"};
  EXPECT_EQ(chat.title, "New chat");
  EXPECT_EQ(encodeJSON(chat), R"({"id":"c","title":"New chat"})");
  chat.pin = 3;
  EXPECT_EQ(decodeJSON<Chat>(encodeJSON(chat)), chat);
  Origin origin{"a", "b", "c"};
  EXPECT_EQ(decodeJSON<Origin>(encodeJSON(origin)), origin);
  EXPECT_THROW(decodeJSON<Origin>(R"({"chat":"a","message":"b"})"), JSONError);
  ChatConnection c = ChatConnection::make("Local", "http://localhost:8080/v1");
  EXPECT_EQ(c.id.size(), 36u);
  EXPECT_EQ(decodeJSON<ChatConnection>(encodeJSON(c)), c);
  // The flag leaves no key in the JSON of a fresh connection.
  EXPECT_EQ(encodeJSON(c).find("removed"), std::string::npos);
  EXPECT_EQ(decodeJSON<ChatStatus>("\"trash\""), ChatStatus::trash);
  // An unknown status string reads as active instead of failing, but a value that is not a string
  // still throws. Mode has no such fallback, so an unknown name there is an error.
  EXPECT_EQ(decodeJSON<ChatStatus>("\"archived\""), ChatStatus::active);
  EXPECT_THROW(decodeJSON<ChatStatus>("1"), JSONError);
  EXPECT_THROW(decodeJSON<Mode>("\"replace\""), JSONError);
}

TEST(ChatConnectionTest, ValidAddresses) {
  // The scheme must be http or https in any letter case, and a host must follow. Ports and paths
  // pass; user info, a query or a fragment make the address invalid.
  struct Case {
    const char* url;
    bool valid;
  } cases[] = {{"HTTPS://api.example.com", true},
               {"http://localhost:11434/v1", true},
               {"https://user@h.example", false},
               {"https://u:pw@h.example", false},
               {"https://h.example/v1?x=1", false},
               {"https://h.example/#top", false},
               {"ftp://h.example", false},
               {"http://", false},
               {"h.example/v1", false},
               {"", false}};
  for (const auto& c : cases) {
    // The outer parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_EQ((ChatConnection{"id", "n", c.url, {}}.validAddress()), c.valid) << c.url;
  }
  // The result has the form that ModelID::custom takes apart, but "ID" passes here although it is
  // no UUID: qualified does not check the id or the address.
  EXPECT_EQ((ChatConnection{"ID", "n", "", {}}.qualified("llama3")), "@ID/llama3");
}

TEST(ModelIDTest, CustomWireShortAndBatch) {
  // A custom id needs "@", a UUID and a slash; each of these strings lacks at least one of them.
  // Once the slash is there, the model name after it may be empty.
  EXPECT_FALSE(ModelID::custom("openai/gpt-4o"));
  EXPECT_FALSE(ModelID::custom("@not-a-uuid/model"));
  EXPECT_FALSE(ModelID::custom("@" + uuid));
  EXPECT_FALSE(ModelID::custom(""));
  auto empty = ModelID::custom("@" + uuid + "/");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->connection, uuid);
  EXPECT_EQ(empty->model, "");
  // The split comes at the slash after the UUID, so the later slash in "org/model:free" stays part
  // of the model name.
  std::string lower = "@0f8fad5b-d9cb-469f-a165-70867728950e/org/model:free";
  ASSERT_TRUE(ModelID::custom(lower));
  EXPECT_EQ(ModelID::custom(lower)->connection, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(ModelID::wire(lower), "org/model:free");
  EXPECT_EQ(ModelID::wire("openai/gpt-4o"), "openai/gpt-4o");

  // The short name is the last segment that is not empty: "a//b//" gives "b". If no segment has
  // text, as in "///", the id comes back whole.
  struct Short {
    const char* id;
    const char* name;
  } names[] = {{"openai/gpt-4o:online", "gpt-4o:online"},
               {"gpt-4o", "gpt-4o"},
               {"a//b//", "b"},
               {"///", "///"},
               {"", ""}};
  for (const auto& n : names) EXPECT_EQ(ModelID::shortName(n.id), n.name) << n.id;

  // The ending ":batch" counts in any letter case, in the id or in the display name, but it must
  // be the very end: one trailing space is enough to miss it. An id with a connection prefix is
  // not a batch model despite its ending.
  EXPECT_TRUE(ModelID::isBatch("vendor/model:BATCH"));
  EXPECT_TRUE(ModelID::isBatch("vendor/model", "Model:Batch"));
  EXPECT_FALSE(ModelID::isBatch("vendor/model", "Model :batch x"));
  EXPECT_FALSE(ModelID::isBatch("vendor/model", "Model :batch "));
  EXPECT_FALSE(ModelID::isBatch("vendor/model", "Model: batch"));
  EXPECT_FALSE(ModelID::isBatch("@" + uuid + "/m:batch"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
