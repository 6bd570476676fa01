/*
 * Tests the helpers of a live check: the report lines for replies, files, pictures and web
 * searches, the checks on a request, a model, a service address and a sound file, and the choice
 * of a model for the store's catalogue. Small builders make messages, catalogue entries and wave
 * bytes in memory, and an expected AppError is turned into text to compare. Only the fixture tests
 * at the end start a workspace.
 */
#include "Quorl/Agents/LiveCheck.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// With withUsage false the tokens and cost are ignored and the message has no usage at all; a
// nullopt leaves just that one field unset.
Message reply(std::string model, std::optional<std::int64_t> tokens, std::optional<double> cost,
              bool withUsage = true) {
  Message message;
  message.role = Role::assistant;
  message.model = std::move(model);
  if (withUsage) {
    Usage usage;
    usage.total_tokens = tokens;
    usage.cost = cost;
    message.info.usage = usage;
  }
  return message;
}

// Without inputs the architecture itself is absent, which is a different case from an architecture
// with an empty input list.
CatalogModel entry(std::string id, std::optional<std::vector<std::string>> inputs) {
  CatalogModel model;
  model.id = std::move(id);
  if (inputs) model.architecture = CatalogModel::Architecture{.input_modalities = inputs};
  return model;
}

// Catches only AppError, so another exception escapes and fails the test. The fixed text for no
// exception makes a comparison fail when nothing was thrown.
std::string failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const AppError& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(LiveCheckLines, ReplyLinesShowTokensAndCostRoundedToSixDecimals) {
  struct Case {
    Message message;
    std::string line;
  };
  // Costs are rounded, not cut: 0.0000125001 lies just over the half and gives 0.000013. Missing
  // tokens read as 0, but a missing cost is called unreported, so it can't pass for a free reply.
  // In the last case reply() drops the 40 and the 0.1 together with the usage.
  const std::vector<Case> cases{
      {reply("m/a", 13, 0.0000123), "Live reply · m/a · 13 tokens · $0.000012"},
      {reply("m/a", 13, 0.0000125001), "Live reply · m/a · 13 tokens · $0.000013"},
      {reply("m/a", std::nullopt, 0.5), "Live reply · m/a · 0 tokens · $0.500000"},
      {reply("m/a", 40, std::nullopt), "Live reply · m/a · 40 tokens · cost unreported"},
      {reply("m/a", 40, 0.1, false), "Live reply · m/a · 0 tokens · cost unreported"},
  };
  for (const Case& c : cases) EXPECT_EQ(liveReplyLine(c.message), c.line);
}

TEST(LiveCheckLines, FilesAndPicturesLinesMarkMissingCostsWithQuestionMarks) {
  EXPECT_EQ(liveFilesLine({reply("a/one", 1, 0.0020123), reply("b/two", 1, std::nullopt)}),
            "Live files · a/one $0.002012 · b/two ?");
  // Pictures show four decimals, so 0.123456 becomes 0.1235, while the files line keeps six.
  EXPECT_EQ(livePicturesLine(reply("p", 0, 0.04), reply("q", 0, 0.123456)),
            "Live pictures · $0.0400 · $0.1235");
  EXPECT_EQ(livePicturesLine(reply("p", 0, 0.04, false), reply("q", 0, std::nullopt)),
            "Live pictures · ? · ?");
}

TEST(LiveCheckLines, WebLineListsSourceHostsAndEndsBareWithoutSources) {
  Message searched = reply("m", 5, 0.01);
  searched.info.usage->server_tool_use_details = Usage::Tools{.web_search_requests = 2};
  EXPECT_EQ(liveWebSearches(searched), 2);
  EXPECT_EQ(liveWebLine(2, searched), "Live web · 2 searched · sources: ");
  searched.info.sources = std::vector<Source>{{"https://www.python.org/downloads/", std::nullopt},
                                              {"https://docs.python.org/3/", std::nullopt}};
  EXPECT_EQ(liveWebLine(2, searched),
            "Live web · 2 searched · sources: python.org, docs.python.org");
  // A usage without tool details gives no count, which is distinct from a count of 0.
  EXPECT_EQ(liveWebSearches(reply("m", 5, 0.01)), std::nullopt);
}

TEST(LiveCheckChecks, ContinuationRequestMustBePromptReplyPromptAlone) {
  const auto body = [](std::vector<Role> roles) {
    RequestBody request;
    for (Role role : roles) request.messages.push_back(WireMessage{.role = role});
    return request;
  };
  EXPECT_TRUE(carriesOneExchange(body({Role::user, Role::assistant, Role::user})));
  // A system message, or a follow-up without the first exchange, fails even when the answer is
  // right.
  EXPECT_FALSE(carriesOneExchange(body({Role::system, Role::user, Role::assistant, Role::user})));
  EXPECT_FALSE(carriesOneExchange(body({Role::user})));
  // Three messages are not enough: the middle one must come from the assistant.
  EXPECT_FALSE(carriesOneExchange(body({Role::user, Role::user, Role::user})));
}

TEST(LiveCheckChecks, CheckModelMustBeListedAndTakePictures) {
  const std::vector<CatalogModel> catalog{
      entry("vision", std::vector<std::string>{"text", "image"}),
      entry("words", std::vector<std::string>{"text"}),
      entry("bare", std::nullopt),
      entry("unlisted-inputs", std::vector<std::string>{}),
  };
  EXPECT_EQ(visionModel(catalog, "vision").id, "vision");
  // No image input, no architecture, an empty input list and an unlisted id all fail with the same
  // sentence; the empty id counts as unlisted.
  for (const std::string id : {"words", "bare", "unlisted-inputs", "absent", ""}) {
    EXPECT_EQ(failure([&] { visionModel(catalog, id); }), "Missing vision model " + id);
  }
}

TEST(LiveCheckChecks, ServiceAddressIsHttpsOrLoopbackHttpOnly) {
  // The result ends in one slash, whether or not the given address had it.
  EXPECT_EQ(liveServiceAddress("http://127.0.0.1:8080/api/v1"), "http://127.0.0.1:8080/api/v1/");
  EXPECT_EQ(liveServiceAddress("https://router.example/api/v1/"), "https://router.example/api/v1/");
  // These cover plain http beyond loopback, even to a private network, another scheme, a user and
  // password, a query, an empty text and a missing scheme.
  for (const std::string refused :
       {"http://example.com/api/v1", "http://10.0.0.1/", "ftp://127.0.0.1/",
        "https://u:p@h.example/", "https://h.example/?q=1", "", "127.0.0.1:80"}) {
    EXPECT_NE(failure([&] { liveServiceAddress(refused); }), "(no failure)") << refused;
  }
}

// Builds a one-channel, 16-bit PCM file of zero samples. The RIFF size stays as dashes, so
// waveShape has to work without it. A data size of 0xFFFFFFFF stands for an unset one; 100 bytes
// then follow, which make 50 frames of 2 bytes.
std::string wave(std::uint32_t dataBytes, std::uint16_t frameBytes, std::uint32_t rate) {
  std::string bytes = "RIFF----WAVEfmt ";
  const auto put = [&](std::uint32_t value, int width) {
    // Wave fields are little-endian, so the low byte goes first: 22050 (0x5622) in four bytes is
    // 22 56 00 00.
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(rate * frameBytes, 4);
  put(frameBytes, 2);
  put(16, 2);
  bytes += "data";
  put(dataBytes, 4);
  bytes += std::string(dataBytes == 0xFFFFFFFFu ? 100 : dataBytes, '\0');
  return bytes;
}

TEST(LiveCheckChecks, WaveShapeCountsFramesSoSilenceIsCaught) {
  // Frames are data bytes divided by frame bytes: 44100 / 2 = 22050. A header with no data still
  // parses and gives 0 frames.
  EXPECT_EQ(waveShape(wave(44100, 2, 22050))->frames, 22050u);
  EXPECT_EQ(waveShape(wave(44100, 2, 22050))->sampleRate, 22050);
  EXPECT_EQ(waveShape(wave(0, 2, 22050))->frames, 0u);
  // A streamed file's unset size counts what the file holds.
  EXPECT_EQ(waveShape(wave(0xFFFFFFFFu, 2, 22050))->frames, 50u);
  EXPECT_FALSE(waveShape("not a wave file at all"));
}

class RequireModelTest : public ::testing::Test {
 protected:
  // Members are initialised in this order, and each of the next two is made from the one before
  // it, so the order must stay.
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.start();
  WorkspaceStore& store = workspace->store();
  const std::vector<CatalogModel> fetched{
      entry("check/model", std::vector<std::string>{"text", "image"}),
      entry("plain/model", std::vector<std::string>{"text"}),
  };
};

TEST_F(RequireModelTest, NamedOrDefaultModelJoinsTheStoreCatalogueOnce) {
  store.setCatalog({fetched[0]});
  EXPECT_EQ(requireModel("PLAIN", "plain/model", {}, fetched, store), "plain/model");
  // The value under "PLAIN" in the map wins over the name passed, "other", which is not in the
  // fetched list.
  EXPECT_EQ(requireModel("PLAIN", "other", {{"PLAIN", "plain/model"}}, fetched, store),
            "plain/model");
  // The check model named again is already there.
  EXPECT_EQ(requireModel("CHECK", "check/model", {}, fetched, store), "check/model");
  // Three calls after the initial catalogue add a single entry: plain/model joins at the first and
  // is not repeated by the second.
  EXPECT_EQ(store.catalog().get(), (std::vector<CatalogModel>{fetched[0], fetched[1]}));
}

TEST_F(RequireModelTest, UnlistedOrEmptyNameFailsAndAddsNothing) {
  EXPECT_EQ(failure([&] { requireModel("PLAIN", "gone/model", {}, fetched, store); }),
            "Missing model gone/model");
  // A variable set to nothing is used as given.
  EXPECT_EQ(failure([&] {
              requireModel("PLAIN", "plain/model", {{"PLAIN", ""}}, fetched, store);
            }),
            "Missing model ");
  EXPECT_TRUE(store.catalog().get().empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
