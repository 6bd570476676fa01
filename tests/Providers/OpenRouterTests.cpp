/*
 * Drives the OpenRouter client against a scripted local HTTP server, an in-memory keyring and a
 * manually advanced clock. The first tests follow the API key through typing, a quiet period, a
 * test request and the keyring, including failures and changes made elsewhere. The later ones
 * check the requests and results of chat streaming, the model catalogue, late costs, drawing and
 * transcription. Tests set up the keyring before calling make(), then either advance the queue by
 * hand or let run() pump it until the callback has fired. Several also check which requests carry
 * the Authorization header.
 */
#include "QuorlCore/Providers/OpenRouter.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "tests/Providers/ScriptedServer.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::event;
using testing::json;
using testing::Script;
using testing::ScriptedServer;
using Kind = APIKeyStatus::Kind;

// A whole key here is the 9-character prefix plus 64 characters, 73 in total, so the 40-character
// cut used while typing still counts as incomplete.
const std::string keyA = "sk-or-v1-" + std::string(64, 'a');
const std::string keyB = "sk-or-v1-" + std::string(64, 'b');
// The answer that lets a key test pass. A reply holding only "usage" is treated as unexpected, as
// a failure row below shows.
const std::string label =
    R"({"data":{"label":"sk-or-v1-aaa...aaa","usage":0,"limit":null,"is_free_tier":false}})";

// The user's keyring item, in a keyring in memory, with failures to order.
class FakeKeyring {
 public:
  // Starts over with `value` saved, in an item shared with other devices when `shared`.
  void reset(const std::string& value = {}, bool shared = false) {
    // A new store replaces the old one, so failures ordered earlier do not carry over into the
    // next table row. Anything ordered through failReads() or failSaves() must therefore come
    // after reset().
    store_ = std::make_shared<MemoryKeychain>();
    shared_ = shared;
    if (!value.empty()) item().save(value);
    // Counted after the seeding save, so saves() starts at 0 even when a key was put in place.
    writesBefore_ = store_->writes();
  }
  // Builds a new handle on each call over the current store_. The shared form also needs the
  // defaults and a group, and is the one a router can watch for outside changes.
  APIKeychain item() const {
    if (shared_) return APIKeychain::openRouter(service, store_, defaults_, JSONValue("group"));
    return APIKeychain(service, "OpenRouter API key", "Quorl – OpenRouter API Key", store_);
  }
  void set(const std::string& value) { item().save(value); }
  // Looks into the store directly instead of loading through APIKeychain. A missing item reads as
  // an empty string.
  std::string value() const {
    const auto found = store_->peek(item().item());
    return found ? found->value : std::string();
  }
  // Passing nullopt orders no failure, which lets table rows hand over their field
  // unconditionally.
  void failReads(const std::optional<std::string>& message) {
    if (message) store_->fail(Op::find, KeychainStatus::failure(*message));
  }
  void failSaves(const std::optional<std::string>& message) {
    if (!message) return;
    // Covers the three writing operations, so saving a key fails whether or not an item exists,
    // and so does removing one.
    for (Op op : {Op::add, Op::update, Op::remove}) {
      store_->fail(op, KeychainStatus::failure(*message));
    }
  }
  // Writes since the last reset.
  std::size_t saves() const { return store_->writes() - writesBefore_; }

 private:
  using Op = MemoryKeychain::Operation;
  static constexpr const char* service = "local.vrek.quorl.test";
  // Must be declared before defaults_, whose initialiser builds a path inside this folder; members
  // are initialised in declaration order.
  testing::TemporaryFolder folder_;
  std::shared_ptr<UserDefaults> defaults_ =
      std::make_shared<UserDefaults>("Quorl", folder_ / "config");
  std::shared_ptr<MemoryKeychain> store_ = std::make_shared<MemoryKeychain>();
  bool shared_ = false;
  std::size_t writesBefore_ = 0;
};

// Catches what an asynchronous call hands to its callback. The optional stays empty until then,
// which is how done() tells a pending call from one that finished with an error.
template <class T> struct Outcome {
  std::optional<Result<T>> result;
  bool done() const { return result.has_value(); }
  // Gets the message by unwrapping the result and catching what that throws; an empty string means
  // success. Call it only once done() is true, since it dereferences the optional.
  std::string error() const {
    try {
      result->value();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

class OpenRouterTest : public ::testing::Test {
 protected:
  // The keychain item is made over the store in place at this moment, so a later keyring.reset()
  // does not prepare this router. An empty base selects the scripted server.
  std::unique_ptr<OpenRouter> make(std::string environmentKey = {}, std::string base = {}) {
    return std::make_unique<OpenRouter>(queue, client, keyring.item(), std::move(environmentKey),
                                        base.empty() ? server.url("/api/v1/") : base);
  }

  // Runs the queue until `router` leaves the checking state.
  void settle(OpenRouter& router) {
    EXPECT_TRUE(
        testing::runUntil(queue, [&] { return router.keyStatus().kind != Kind::checking; }));
  }

  // T has to be named by the caller because it appears only in the callback's result, while Start
  // is deduced. The callback writes to a local by reference, so the queue is pumped until it has
  // fired before the outcome is returned.
  template <class T, class Start> Outcome<T> run(Start start) {
    Outcome<T> outcome;
    start(CancellationToken(),
          [&outcome](Result<T> result) { outcome.result = std::move(result); });
    EXPECT_TRUE(testing::runUntil(queue, [&] { return outcome.done(); }));
    return outcome;
  }

  // Compares the path without its query, so "/api/v1/models" also finds the requests made with
  // output_modalities. Requests accumulate for the length of a test, which is why table loops look
  // at back().
  std::vector<testing::Seen> requestsTo(const std::string& path) const {
    std::vector<testing::Seen> found;
    for (auto& seen : server.requests()) {
      if (seen.path == path) found.push_back(seen);
    }
    return found;
  }

  // GoogleTest builds a new fixture for each test, so the clock, keyring and server start fresh
  // there, but they persist across the rows of a table inside one test.
  ManualScheduler queue;
  FakeKeyring keyring;
  ScriptedServer server;
  HTTPClient client;
};

// A saved key wins over the environment key and counts as verified straight away, with no request.
// The environment key makes the client ready but leaves the entry field empty. A keyring that
// cannot be read gives a failure status and no usable key, even though one is saved.
TEST_F(OpenRouterTest, ANewClientUsesTheSavedKeyElseTheEnvironmentKey) {
  struct Case {
    std::string saved;
    std::string environment;
    std::optional<std::string> readFailure;
    APIKeyStatus status;
    bool ready;
    bool usingEnvironment;
    std::string entry;
  };
  for (const Case& c : std::vector<Case>{
           {"", "", {}, {Kind::empty, {}}, false, false, ""},
           {"", " env-key\n", {}, {Kind::environment, {}}, true, true, ""},
           {keyA, "env-key", {}, {Kind::verified, {}}, true, false, keyA},
           {keyA, "", "Keychain: The keyring is locked.",
            APIKeyStatus::failure("Keychain: The keyring is locked."), false, false, ""},
       }) {
    SCOPED_TRACE(c.saved + "|" + c.environment);
    keyring.reset(c.saved);
    // Has to sit between reset(), which swaps the store, and make(), after which the status is
    // checked without running the queue.
    keyring.failReads(c.readFailure);
    auto router = make(c.environment);
    EXPECT_EQ(router->keyStatus(), c.status);
    EXPECT_EQ(router->ready(), c.ready);
    EXPECT_EQ(router->usingEnvironmentKey(), c.usingEnvironment);
    EXPECT_EQ(router->keyEntry(), c.entry);
    EXPECT_FALSE(router->hasPreviousKey());
  }
}

TEST_F(OpenRouterTest, TypingSendsOneKeyTestHalfASecondAfterTheLastEdit) {
  server.serve("/api/v1/key", json(label));
  auto router = make();
  // A key typed a character at a time is incomplete until whole, and nothing is sent.
  for (std::size_t length : {1u, 8u, 20u, 40u}) {
    router->editKey(keyA.substr(0, length));
    EXPECT_EQ(router->keyStatus().kind, Kind::incomplete);
  }
  // Surrounding whitespace from a paste is trimmed. A complete key shows as checking at once,
  // before the request goes out.
  router->editKey(keyB + " \n");
  EXPECT_EQ(router->keyEntry(), keyB);
  EXPECT_EQ(router->keyStatus().kind, Kind::checking);
  queue.advance(400ms);
  // The second edit restarts the half second. After 400 + 499 = 899 ms since the first edit
  // nothing has been sent, and one more millisecond completes 500 ms since the second. The single
  // request then carries keyA, so keyB was never tested.
  router->editKey(keyA);
  queue.advance(499ms);
  EXPECT_TRUE(server.requests().empty());
  queue.advance(1ms);
  // The clock only fires the timer; the HTTP answer arrives on its own time, so the queue is
  // pumped until the status changes.
  settle(*router);
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/api/v1/key");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + keyA);
  EXPECT_EQ(router->keyStatus().kind, Kind::verified);
  // The key reaches the keyring through the successful test.
  EXPECT_EQ(keyring.value(), keyA);
  EXPECT_TRUE(router->ready());

  // The same key again: verified without a second keyring write.
  const std::size_t saves = keyring.saves();
  router->editKey("x");
  router->editKey(keyA);
  queue.advance(500ms);
  settle(*router);
  EXPECT_EQ(router->keyStatus().kind, Kind::verified);
  EXPECT_EQ(keyring.saves(), saves);
}

// Whatever goes wrong, the new key is not stored, keyA stays in the keyring and the router stays
// ready with a previous key to return to. The rows cover a rejection, a rejection that echoes the
// key and must be redacted, two replies of the wrong shape, an unreachable server, and a good key
// that the keyring refuses to save.
TEST_F(OpenRouterTest, AFailedKeyTestSaysWhyAndKeepsTheKeyInUse) {
  struct Case {
    Script answer;
    bool networkDown;
    std::optional<std::string> saveFailure;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {json(R"({"error":{"message":"User not found.","code":401}})", 401),
            false,
            {},
            "OpenRouter 401: API key rejected — User not found."},
           {json(R"({"error":{"message":"Invalid key )" + keyB + R"(","code":401}})", 401),
            false,
            {},
            "OpenRouter 401: API key rejected — Invalid key [redacted]"},
           {json(R"({"data":{"usage":0}})"), false, {}, "Unexpected response from OpenRouter."},
           {json("not json"), false, {}, "Unexpected response from OpenRouter."},
           {json(label), true, {}, "Couldn’t connect to the server."},
           {json(label), false, "Keychain: Access denied.", "Keychain: Access denied."},
       }) {
    SCOPED_TRACE(c.expected);
    keyring.reset(keyA);
    // Ordered after reset(), because the seeding save of keyA must still succeed.
    keyring.failSaves(c.saveFailure);
    server.serve("/api/v1/key", c.answer);
    // For the network row the base points at port 1, where a refused connection is expected, so
    // the good answer served above is never reached.
    auto router = make("", c.networkDown ? "http://127.0.0.1:1/api/v1/" : "");
    router->editKey(keyB);
    queue.advance(500ms);
    settle(*router);
    EXPECT_EQ(router->keyStatus(), APIKeyStatus::failure(c.expected));
    EXPECT_EQ(keyring.value(), keyA);
    EXPECT_TRUE(router->hasPreviousKey());
    EXPECT_TRUE(router->ready());
  }
}

TEST_F(OpenRouterTest, AClearedFieldRemovesTheSavedKeyOnlyAfterTheQuietPeriod) {
  keyring.reset(keyA);
  auto router = make("env-key");
  // Clearing the field changes nothing at first: 300 ms later the key is still saved and still
  // shown as verified.
  router->editKey("");
  queue.advance(300ms);
  EXPECT_EQ(keyring.value(), keyA);
  EXPECT_EQ(router->keyStatus().kind, Kind::verified);
  // Pasting a key back in within the quiet period keeps the saved one.
  router->editKey(keyA);
  // Well beyond the 500 ms, to show that the pending removal was dropped and not merely delayed.
  // Zero saves also means the key was not written again.
  queue.advance(2s);
  EXPECT_EQ(keyring.value(), keyA);
  EXPECT_EQ(keyring.saves(), 0u);

  // A lone space is trimmed to nothing and counts as cleared. Once the removal goes through, the
  // router falls back to the environment key.
  router->editKey(" ");
  queue.advance(500ms);
  EXPECT_EQ(keyring.value(), "");
  EXPECT_EQ(router->keyStatus().kind, Kind::environment);
  EXPECT_TRUE(router->usingEnvironmentKey());

  // A keyring that refuses the removal leaves the key in use.
  keyring.reset(keyA);
  keyring.failSaves("Keychain: Access denied.");
  // Made without an environment key, so ready() below can only come from the saved key that could
  // not be removed.
  router = make();
  router->editKey("");
  queue.advance(500ms);
  EXPECT_EQ(router->keyStatus(), APIKeyStatus::failure("Keychain: Access denied."));
  EXPECT_TRUE(router->ready());
}

TEST_F(OpenRouterTest, ASharedKeyChangedElsewhereShowsUpUnlessTheUserIsEditing) {
  auto local = make();
  // The keyring item is not shared here, so watching it must schedule nothing.
  local->watchSharedKey(CancellationToken());
  EXPECT_EQ(queue.pendingCount(), 0u);

  // The shared item has to be in place before make(), which captures it.
  keyring.reset(keyA, true);
  auto router = make();
  int notices = 0;
  ScopedConnection watch = router->changed.connect([&] { ++notices; });
  CancellationToken stop;
  router->watchSharedKey(stop);
  keyring.set(keyB);
  // Ten seconds on the manual clock give the watch time to notice the new key. It is shown as
  // verified without a key test.
  queue.advance(10s);
  EXPECT_EQ(router->keyEntry(), keyB);
  EXPECT_EQ(router->keyStatus().kind, Kind::verified);
  // Only a lower bound, so the number of change notices per update is left open.
  EXPECT_GE(notices, 1);

  // An unfinished entry marks the user as editing, so the change below must not overwrite what is
  // being typed.
  router->editKey("sk-or-v1-typing");
  keyring.set(keyA);
  queue.advance(10s);
  EXPECT_EQ(router->keyEntry(), "sk-or-v1-typing");
  stop.cancel();
  // Lets a step that was already scheduled run and see the cancellation; afterwards the watch must
  // not have queued another.
  queue.advance(10s);
  EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(OpenRouterTest, StreamsAChatWithTheEnvironmentKeyWhileNoneIsSaved) {
  Script stream;
  // A server-sent events line starting with a colon is a comment, and "[DONE]" only ends the
  // stream. Neither reaches the handler, which leaves one chunk out of three pieces.
  stream.pieces = {
      ": OPENROUTER PROCESSING\n\n",
      event(
          R"({"id":"gen-9","choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":"stop"}]})"),
      "data: [DONE]\n\n"};
  server.serve("/api/v1/chat/completions", stream);
  auto router = make("env-key");
  RequestBody body;
  body.model = "acme/m";
  body.messages.push_back(WireMessage{});
  body.messages.back().content = "Hello";
  std::vector<StreamChunk> chunks;
  auto outcome = run<void>([&](CancellationToken cancel, Transport::Done<void> done) {
    router->events(
        body, [&](const StreamChunk& chunk) { chunks.push_back(chunk); }, cancel, done);
  });
  EXPECT_EQ(outcome.error(), "");
  ASSERT_EQ(chunks.size(), 1u);
  const auto sent = requestsTo("/api/v1/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer env-key");
  EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The bytes sent must equal what Transport::wire() gives for the same body, so this test does
  // not repeat the format.
  EXPECT_EQ(sent[0].body, Transport::wire(body));
}

TEST_F(OpenRouterTest, ARedirectElsewhereNeverCarriesTheKey) {
  // "localhost" is another origin than "127.0.0.1", though the same server answers both.
  const std::string elsewhere = "http://localhost:" + server.origin().substr(17);
  Script moved;
  // Status 307 requires the method to be kept, so the followed request below must still be a POST.
  moved.status = 307;
  moved.headers = {{"Location", elsewhere + "/moved/chat"}};
  moved.pieces = {""};
  server.serve("/api/v1/chat/completions", moved);
  Script stream;
  stream.pieces = {event(R"({"id":"g","choices":[{"index":0,"delta":{"content":"Hi"}}]})"),
                   "data: [DONE]\n\n"};
  server.serve("/moved/chat", stream);
  keyring.set(keyA);
  auto router = make();
  auto outcome = run<void>([&](CancellationToken cancel, Transport::Done<void> done) {
    router->events(
        RequestBody{}, [](const StreamChunk&) {}, cancel, done);
  });
  EXPECT_EQ(outcome.error(), "");
  // The first request does carry the key, which shows that the header is dropped by the redirect
  // and was not missing from the start.
  EXPECT_EQ(requestsTo("/api/v1/chat/completions").at(0).header("Authorization"), "Bearer " + keyA);
  const auto followed = requestsTo("/moved/chat");
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].method, "POST");
  EXPECT_FALSE(followed[0].has("Authorization"));
}

// The modality arguments are raw JSON fragments with their quotes, such as "text","image" for two
// entries. When both are empty the architecture is left out, which stands for a model that says
// nothing about its modalities.
std::string model(std::string id, std::string in = "", std::string out = "") {
  std::string json = R"({"id":")" + id + R"(","name":")" + id + R"(")";
  if (!in.empty() || !out.empty()) {
    json +=
        R"(,"architecture":{"input_modalities":[)" + in + R"(],"output_modalities":[)" + out + "]}";
  }
  return json + "}";
}

std::string listing(std::vector<std::string> models) {
  std::string json = R"({"data":[)";
  for (std::size_t i = 0; i < models.size(); ++i) json += (i ? "," : "") + models[i];
  return json + "]}";
}

// Keeps the order of the models, so comparisons also check how the catalogue is sorted.
std::vector<std::string> ids(const std::vector<CatalogModel>& models) {
  std::vector<std::string> result;
  for (const auto& m : models) result.push_back(m.id);
  return result;
}

TEST_F(OpenRouterTest, TheCatalogueJoinsChatAndImageModelsFromTheBestListing) {
  // Of these, a/eyes must disappear because it takes images but no text, while models without an
  // architecture stay. The catalogue is sorted: z/text is listed first and comes out last.
  server.serve(
      "/api/v1/models",
      json(listing({model("z/text"), model("b/vision", R"("text","image")", R"("text")"),
                    model("a/eyes", R"("image")", R"("text")"),
                    model("c/painter", R"("text")", R"("image","text")"), model("B/upper")})));
  // c/painter is in both listings and must appear once. openrouter/auto is left out, and d/draw is
  // added from this listing alone.
  server.serve("/api/v1/models?output_modalities=image",
               json(listing({model("c/painter", R"("text")", R"("image","text")"),
                             model("openrouter/auto", R"("text")", R"("image")"),
                             model("d/draw", R"("text")", R"("image")")})));
  // A key whose own listing is empty: the public listing, unsigned.
  server.serve("/api/v1/models/user", json(listing({})));
  keyring.set(keyA);
  auto router = make();
  auto outcome = run<std::vector<CatalogModel>>(
      [&](CancellationToken cancel, auto done) { router->catalog(cancel, done); });
  ASSERT_EQ(outcome.error(), "");
  EXPECT_EQ(ids(outcome.result->value()),
            (std::vector<std::string>{"B/upper", "b/vision", "c/painter", "d/draw", "z/text"}));
  for (const auto& seen : requestsTo("/api/v1/models")) EXPECT_FALSE(seen.has("Authorization"));
  EXPECT_EQ(requestsTo("/api/v1/models/user").at(0).header("Authorization"), "Bearer " + keyA);

  // The user's listing when it has models; a failed image listing costs only the image models.
  server.serve("/api/v1/models/user", json(listing({model("u/mine")})));
  // Scripts are chosen by path and query together, so the image listing can fail while the plain
  // one answers. Both image listings fail here, leaving no other source for image models.
  server.serve("/api/v1/models/user?output_modalities=image", json("{}", 500));
  server.serve("/api/v1/models?output_modalities=image", json("{}", 500));
  outcome = run<std::vector<CatalogModel>>(
      [&](CancellationToken cancel, auto done) { router->catalog(cancel, done); });
  EXPECT_EQ(ids(outcome.result->value()), std::vector<std::string>{"u/mine"});

  // A rejected key falls back to the public listing; a failed public listing fails.
  server.serve("/api/v1/models/user", json(R"({"error":{"message":"bad key"}})", 401));
  server.serve("/api/v1/models", json("{}", 503));
  outcome = run<std::vector<CatalogModel>>(
      [&](CancellationToken cancel, auto done) { router->catalog(cancel, done); });
  EXPECT_EQ(outcome.error(), "OpenRouter 503: Provider unavailable");
}

TEST_F(OpenRouterTest, TranscribersAreTheModelsThatWriteTranscripts) {
  server.serve("/api/v1/models?output_modalities=transcription",
               json(listing({model("w/whisper", R"("audio")", R"("transcription")"),
                             model("a/other", R"("audio")", R"("text")")})));
  auto router = make();
  auto outcome = run<std::vector<CatalogModel>>(
      [&](CancellationToken cancel, auto done) { router->transcribers(cancel, done); });
  EXPECT_EQ(ids(outcome.result->value()), std::vector<std::string>{"w/whisper"});
}

// A cost that cannot be had is an empty value and not an error: both a 404 and a reply without
// total_cost give nullopt, even when token counts are present.
TEST_F(OpenRouterTest, ALateCostIsReadFromTheGeneration) {
  struct Case {
    Script answer;
    std::optional<Usage> expected;
  };
  Usage full;
  full.prompt_tokens = 100;
  full.completion_tokens = 20;
  full.cost = 0.0031;
  // Zero reasoning tokens still produce the output details, whereas zero cached tokens leave the
  // prompt details unset. Only the row with 40 cached tokens expects them.
  full.completion_tokens_details = Usage::Output{0};
  Usage cached = full;
  cached.prompt_tokens_details = Usage::Prompt{40, {}};
  for (
      const Case& c : std::vector<Case>{
          {json(R"({"error":{"message":"Generation not found"}})", 404), std::nullopt},
          {json(R"({"data":{"id":"gen-1","native_tokens_prompt":100}})"), std::nullopt},
          {json(
               R"({"data":{"total_cost":0.0031,"native_tokens_prompt":100,"native_tokens_completion":20,"native_tokens_reasoning":0,"native_tokens_cached":0}})"),
           full},
          {json(
               R"({"data":{"total_cost":0.0031,"native_tokens_prompt":100,"native_tokens_completion":20,"native_tokens_reasoning":0,"native_tokens_cached":40}})"),
           cached},
      }) {
    server.serve("/api/v1/generation", c.answer);
    auto router = make("env-key");
    auto outcome = run<std::optional<Usage>>(
        [&](CancellationToken cancel, auto done) { router->spent("gen-1/a b", cancel, done); });
    ASSERT_EQ(outcome.error(), "");
    EXPECT_EQ(outcome.result->value(), c.expected);
  }
  // The id contains a slash and a space. A raw space cannot stand in an HTTP request line, so the
  // id must be encoded on the way and arrive whole as one parameter.
  EXPECT_EQ(requestsTo("/api/v1/generation").back().query, "id=gen-1/a b");
  EXPECT_EQ(requestsTo("/api/v1/generation").back().header("Authorization"), "Bearer env-key");
}

TEST_F(OpenRouterTest, DrawingGathersEveryUsablePicture) {
  // The eight bytes are the PNG signature, which makes the download recognisable as a picture
  // although no valid image follows.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  Script picture;
  picture.contentType = "image/png";
  picture.pieces = {png};
  server.serve("/pic.png", picture);
  Script missing = picture;
  missing.status = 404;
  server.serve("/gone.png", missing);
  Script page;
  page.contentType = "application/octet-stream";
  page.pieces = {"<html>not a picture</html>"};
  server.serve("/page.png", page);

  Script away;
  away.status = 302;
  // Nothing is expected to answer on port 1, so following this redirect ends in a connection
  // error, which the message must pass on.
  away.headers = {{"Location", "https://127.0.0.1:1/pic.png"}};
  away.pieces = {""};
  server.serve("/away.png", away);

  const std::string own = server.url("/pic.png");
  // Same server and same picture under another origin. The client must not return it, although the
  // request itself would succeed.
  const std::string other = "http://localhost:" + server.origin().substr(17) + "/pic.png";
  struct Case {
    std::string answer;
    std::vector<std::string> pictures;
    std::string error;
  };
  // Usable pictures come back in answer order, and inline base64 is taken without checking that it
  // is an image: "first" passes. A failed download from the server's own origin gets its specific
  // reason, while a foreign address or bad base64 ends in the general message. An error in the
  // reply wins even when a picture came with it.
  for (const Case& c : std::vector<Case>{
           {R"({"data":[{"b64_json":")" + base64Encode("first") + R"("},{"url":")" + own +
                R"("}],"usage":{"cost":0.04}})",
            {"first", png},
            ""},
           {R"({"data":[{"url":")" + other + R"("},{"b64_json":"not base64!"}]})",
            {},
            "OpenRouter returned no image"},
           {R"({"data":[{"url":")" + server.url("/gone.png") + R"("}]})",
            {},
            "OpenRouter’s picture couldn’t be downloaded: the server answered 404 Not Found."},
           {R"({"data":[{"url":")" + server.url("/page.png") + R"("}]})",
            {},
            "OpenRouter’s picture couldn’t be downloaded: what arrived is not a picture."},
           {R"({"data":[{"url":")" + server.url("/away.png") + R"("}]})",
            {},
            "OpenRouter’s picture couldn’t be downloaded. Couldn’t connect to the server."},
           {R"({"data":[{"b64_json":"AAAA"}],"error":{"message":"Content refused"}})",
            {},
            "Content refused"},
           {R"([1,2])", {}, "OpenRouter returned no image"},
       }) {
    SCOPED_TRACE(c.answer);
    server.serve("/api/v1/images", json(c.answer));
    auto router = make("env-key");
    RequestBody body;
    body.model = "d/draw";
    // Two messages, a system one and one left in its default role, must be joined into a single
    // prompt with a blank line between them. The attached images become input_references in their
    // given order, data URL and web address alike.
    body.messages.resize(2);
    body.messages[0].role = Role::system;
    body.messages[0].content = "Be bold.";
    body.messages[1].content = "A cat";
    body.messages[1].images = {"data:image/png;base64,AAAA", "https://example.com/a/b.png"};
    auto outcome =
        run<Drawn>([&](CancellationToken cancel, auto done) { router->draw(body, cancel, done); });
    EXPECT_EQ(outcome.error(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(outcome.result->value().pictures, c.pictures);
    }
    // The request is checked for failing rows too, since its body does not depend on the answer.
    const auto sent = requestsTo("/api/v1/images").back();
    EXPECT_EQ(
        sent.body,
        R"({"model":"d/draw","prompt":"Be bold.\n\nA cat","input_references":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},{"type":"image_url","image_url":{"url":"https://example.com/a/b.png"}}]})");
  }
  // A picture is fetched without the key.
  for (const auto& seen : requestsTo("/pic.png")) EXPECT_FALSE(seen.has("Authorization"));
}

TEST_F(OpenRouterTest, TranscriptionReturnsTheTextHeard) {
  struct Case {
    Script answer;
    std::string text;
    std::string error;
  };
  // Empty text is a valid transcript, not an error. An error object in a 200 reply gives its bare
  // message, whereas the same object with status 413 is prefixed with the code and its standard
  // wording.
  for (const Case& c : std::vector<Case>{
           {json(R"({"text":"Hello there","usage":{"seconds":2}})"), "Hello there", ""},
           {json(R"({"text":""})"), "", ""},
           {json(R"([{"text":"x"}])"), "", "Unexpected response from OpenRouter."},
           {json(R"({"error":{"message":"Audio too long"}})"), "", "Audio too long"},
           {json(R"({"error":{"message":"Audio too long"}})", 413), "",
            "OpenRouter 413: Request too large — Audio too long"},
       }) {
    server.serve("/api/v1/audio/transcriptions", c.answer);
    auto router = make("env-key");
    auto outcome = run<std::string>([&](CancellationToken cancel, auto done) {
      router->transcribe("RIFF\x01\x02", "wav", "w/whisper", cancel, done);
    });
    EXPECT_EQ(outcome.error(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(outcome.result->value(), c.text);
    }
  }
  // The audio travels as base64 inside the JSON, next to the format name. The control bytes in the
  // sample show that binary data survives.
  EXPECT_EQ(requestsTo("/api/v1/audio/transcriptions").back().body,
            R"({"model":"w/whisper","input_audio":{"data":")" + base64Encode("RIFF\x01\x02") +
                R"(","format":"wav"}})");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
