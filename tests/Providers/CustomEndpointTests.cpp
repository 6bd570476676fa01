/*
 * Drives CustomEndpoint through an HTTPClient against a ScriptedServer that records requests and
 * answers by path. Results arrive through callbacks on the queue, so a test starts a call, runs
 * the queue with runUntil until its optional is filled, and only then looks at the result or at
 * server.requests(). Together the tests cover listing models, streaming a chat, where the key
 * comes from and when it may be sent, redirects, and reachability.
 */
#include "QuorlCore/Providers/CustomEndpoint.hpp"

#include "QuorlCore/Providers/ChatHTTP.hpp"
#include "QuorlCore/Providers/EndpointPayload.hpp"
#include "tests/Providers/ScriptedServer.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::event;
using testing::json;
using testing::Script;
using testing::ScriptedServer;

const std::string connectionID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

class CustomEndpointTest : public ::testing::Test {
 protected:
  std::unique_ptr<CustomEndpoint> make(std::string base, std::string key = {}) {
    return std::make_unique<CustomEndpoint>(
        queue, client, ChatConnection{connectionID, "Box", std::move(base), {}}, std::move(key));
  }

  // Turns the outcome into text, "" for success and the error's message otherwise, so one
  // EXPECT_EQ covers both. The callbacks write to locals of this function, which is why the queue
  // has to run until the result is there before it returns.
  std::string stream(CustomEndpoint& endpoint, RequestBody body, std::size_t* chunks = nullptr) {
    std::optional<Result<void>> result;
    std::size_t count = 0;
    endpoint.events(
        std::move(body), [&](const StreamChunk&) { ++count; }, CancellationToken(),
        [&](Result<void> r) { result = std::move(r); });
    EXPECT_TRUE(testing::runUntil(queue, [&] { return result.has_value(); }));
    if (chunks) *chunks = count;
    try {
      result->value();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  ManualScheduler queue;
  ScriptedServer server;
  HTTPClient client;
};

TEST_F(CustomEndpointTest, ListsTheServersTextModelsUnderTheConnection) {
  // The entry with an empty identifier, the second qwen3:8b and flux, which outputs only images,
  // are dropped; llava stays, since only its input is limited to images. An entry without a name
  // shows its identifier.
  server.serve("/v1/models", json(R"({"object":"list","data":[
      {"id":"qwen3:8b","object":"model","created":1733000000,"owned_by":"library"},
      {"id":"","object":"model"},
      {"id":"llava","name":"LLaVA","context_length":4096,"architecture":{"input_modalities":["image"]}},
      {"id":"qwen3:8b","name":"Second of the same id"},
      {"id":"flux","architecture":{"output_modalities":["image"]}},
      {"id":"Big","supported_parameters":["tools"]}]})"));
  for (const std::string base : {"/v1", "/v1/"}) {
    auto endpoint = make(server.url(base));
    std::optional<Result<std::vector<CatalogModel>>> result;
    endpoint->catalog(CancellationToken(), [&](auto r) { result = std::move(r); });
    ASSERT_TRUE(testing::runUntil(queue, [&] { return result.has_value(); }));
    const auto& models = result->value();
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& m : models) seen.emplace_back(m.id, m.name);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"@" + connectionID + "/Big", "Big"},
                        {"@" + connectionID + "/llava", "LLaVA"},
                        {"@" + connectionID + "/qwen3:8b", "qwen3:8b"},
                    }));
    // The list is sorted, not in the server's order, so index 0 is Big and index 1 is llava.
    EXPECT_EQ(models[1].context_length, 4096);
    EXPECT_EQ(models[0].supported_parameters, std::vector<std::string>{"tools"});
  }
  // No key: no Authorization header at all.
  for (const auto& seen : server.requests()) EXPECT_FALSE(seen.has("Authorization"));

  server.serve("/v1/models", json(R"({"error":{"message":"model store offline"}})", 500));
  auto endpoint = make(server.url("/v1"), "secret");
  std::optional<Result<std::vector<CatalogModel>>> result;
  endpoint->catalog(CancellationToken(), [&](auto r) { result = std::move(r); });
  ASSERT_TRUE(testing::runUntil(queue, [&] { return result.has_value(); }));
  // The inner catch checks the text and throws again, because EXPECT_THROW sees only the type.
  EXPECT_THROW(
      {
        try {
          result->value();
        } catch (const AppError& e) {
          EXPECT_EQ(e.message(), "Box 500: model store offline");
          throw;
        }
      },
      AppError);
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer secret");
}

TEST_F(CustomEndpointTest, StreamsWithItsOwnPayloadAndMayCloseAfterAFinish) {
  // The stream ends without "[DONE]"; the finish_reason "stop" is enough for it to count as
  // complete. Both events reach the callback, including the one with an empty delta, which makes
  // two chunks.
  Script answer;
  answer.pieces = {
      event(R"({"id":"x","choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]})"),
      event(R"({"id":"x","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"),
  };
  server.serve("/v1/chat/completions", answer);
  auto endpoint = make(server.url("/v1/"), "secret");
  RequestBody body;
  // The server must see its own name qwen3:8b, so the "@" prefix with the connection is removed in
  // the payload.
  body.model = "@" + connectionID + "/qwen3:8b";
  body.messages.push_back(WireMessage{});
  body.messages.back().content = "Hello";
  std::size_t chunks = 0;
  EXPECT_EQ(stream(*endpoint, body, &chunks), "");
  EXPECT_EQ(chunks, 2u);
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  EXPECT_EQ(sent.body, endpointPayload(body));
  EXPECT_NE(sent.body.find(R"("model":"qwen3:8b")"), std::string::npos);
  EXPECT_EQ(sent.header("Authorization"), "Bearer secret");
  EXPECT_EQ(sent.header("Accept"), "text/event-stream");
}

TEST_F(CustomEndpointTest, TakesItsKeyFromTheConnectionsKeyringItemWhenMade) {
  auto store = std::make_shared<MemoryKeychain>();
  const APIKeychain item("local.vrek.quorl.endpoint", connectionID + " " + server.url("/v1"),
                         "Quorl – Box API Key", store);
  // The key must be saved first, because the endpoint reads the item while it is constructed.
  item.save("from-keyring");
  const ChatConnection box{connectionID, "Box", server.url("/v1"), {}};
  server.serve("/v1/models", json(R"({"data":[]})"));
  CustomEndpoint endpoint(queue, client, box, item);
  std::optional<Result<std::vector<CatalogModel>>> result;
  endpoint.catalog(CancellationToken(), [&](auto r) { result = std::move(r); });
  ASSERT_TRUE(testing::runUntil(queue, [&] { return result.has_value(); }));
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer from-keyring");

  // A keyring that cannot be read makes construction fail; the endpoint does not start with an
  // empty key instead.
  store->fail(MemoryKeychain::Operation::find, KeychainStatus::failure("Keychain: Locked."));
  EXPECT_THROW(CustomEndpoint(queue, client, box, item), AppError);
}

TEST_F(CustomEndpointTest, RedirectsStayWithTheServersOrigin) {
  const std::string elsewhere = "http://localhost:" + server.origin().substr(17);
  // This local hides the fixture's stream(), hence this->stream below.
  Script stream;
  stream.pieces = {event(R"({"id":"x","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"),
                   "data: [DONE]\n\n"};
  server.serve("/v2/chat/completions", stream);
  Script moved;
  // 307 repeats the POST with its body at the new path, and within one origin the key goes along.
  moved.status = 307;
  moved.pieces = {""};
  moved.headers = {{"Location", "/v2/chat/completions"}};
  server.serve("/v1/chat/completions", moved);
  auto endpoint = make(server.url("/v1"), "secret");
  EXPECT_EQ(this->stream(*endpoint, RequestBody{}), "");
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer secret");

  // To another origin, or turning a POST into a GET: the redirect is the answer.
  for (const auto& [status, location] : std::vector<std::pair<int, std::string>>{
           {307, elsewhere + "/v2/chat/completions"}, {303, "/v2/chat/completions"}}) {
    moved.status = status;
    moved.headers = {{"Location", location}};
    server.serve("/v1/chat/completions", moved);
    // Exactly one more request than before proves that the Location was not followed. The message
    // uses the reason phrase, since the body is empty.
    const std::size_t before = server.requests().size();
    EXPECT_EQ(this->stream(*endpoint, RequestBody{}),
              "Box " + std::to_string(status) + ": " + ChatHTTP::reasonPhrase(status));
    EXPECT_EQ(server.requests().size(), before + 1);
  }
}

TEST_F(CustomEndpointTest, AKeyTravelsOverPlainHTTPOnlyToThisComputerOrTheLocalNetwork) {
  // Names under .invalid never resolve, so getting this sentence rather than a lookup error shows
  // that the address is checked before connecting.
  auto remote = make("http://models.example.invalid/v1", "secret");
  EXPECT_EQ(stream(*remote, RequestBody{}),
            "Quorl sends API keys over plain http only to this computer or the local network. "
            "Change the address of Box to https.");
  std::optional<Result<std::vector<CatalogModel>>> listed;
  remote->catalog(CancellationToken(), [&](auto r) { listed = std::move(r); });
  ASSERT_TRUE(testing::runUntil(queue, [&] { return listed.has_value(); }));
  EXPECT_FALSE(listed->ok());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CustomEndpointTest, IsReachableWhenTheServerAnswersAtAll) {
  server.serve("/v1/models", json("{}", 500));
  // A 500 still proves that a server is there; port 1 on the loopback address is expected to have
  // no listener, so that connection fails.
  for (const auto& [base, expected] : std::vector<std::pair<std::string, bool>>{
           {server.url("/v1"), true}, {"http://127.0.0.1:1/v1", false}}) {
    auto endpoint = make(base, "secret");
    std::optional<bool> reachable;
    endpoint->isReachable(CancellationToken(), [&](bool r) { reachable = r; });
    ASSERT_TRUE(testing::runUntil(queue, [&] { return reachable.has_value(); }));
    EXPECT_EQ(*reachable, expected) << base;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
