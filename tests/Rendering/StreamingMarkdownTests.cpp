#include "QuorlCore/Rendering/StreamingMarkdown.hpp"

#include "QuorlCore/Trace/PerformanceTrace.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Trace/TraceTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorl {
namespace {

struct StreamingFixture : ::testing::Test {
  ManualScheduler scheduler;
  std::shared_ptr<StreamingMarkdown> stream = StreamingMarkdown::create(scheduler);
  int notifications = 0;
  ScopedConnection watch = stream->changed.connect([this] { ++notifications; });
};

// A reply of about `size` bytes mixing the block kinds a model writes.
std::string reply(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "## Section " + std::to_string(i) +
            "\n\nSome *emphasis* and `code` with a link to "
            "[docs](https://example.com/" +
            std::to_string(i) +
            ") and a note.\n\n"
            "- first item\n- [x] done item\n  1. nested\n\n> quoted **text**\n\n"
            "| a | b |\n|---|:-:|\n| 1 | 2 |\n\n```cpp\nint main() { return " +
            std::to_string(i) + "; }\n```\n\n";
  }
  text.resize(size);
  return text;
}

TEST_F(StreamingFixture, FirstTextShowsInitiallyThenParsesInTheBackground) {
  stream->follow("Hello", {MarkdownDocument::Block(0, StyledText("shown"))});
  ASSERT_TRUE(stream->blocks());
  EXPECT_EQ(stream->blocks()->at(0).value().text(), "shown");
  EXPECT_EQ(notifications, 1);
  EXPECT_FALSE(stream->isParsing());

  stream->follow("Hello *there*");
  EXPECT_TRUE(stream->isParsing());
  EXPECT_EQ(scheduler.backgroundCount(), 1u);
  EXPECT_EQ(stream->blocks()->at(0).value().text(), "shown"); // nothing applied yet
  scheduler.runUntilIdle();
  EXPECT_FALSE(stream->isParsing());
  EXPECT_EQ(stream->parsedSource(), "Hello *there*");
  EXPECT_EQ(stream->blocks()->at(0).value().text(), "Hello there");
  EXPECT_EQ(notifications, 2);

  // Repeating the parsed text while idle does nothing.
  stream->follow("Hello *there*");
  EXPECT_FALSE(stream->isParsing());
  EXPECT_EQ(stream->parseCount(), 1u);
}

TEST_F(StreamingFixture, TextsArrivingDuringAParseCoalesce) {
  stream->follow("a", {});
  stream->follow("first text");
  for (int i = 0; i < 10; ++i) stream->follow("text " + std::to_string(i));
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parseCount(), 2u);
  EXPECT_EQ(stream->parsedSource(), "text 9");

  // A repeat of the parsed text while a parse runs queues it again.
  stream->follow("other");
  stream->follow("text 9");
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parseCount(), 4u);
}

TEST_F(StreamingFixture, AnEqualResultUpdatesTheSourceWithoutNotifying) {
  stream->follow("One", {});
  stream->follow("**One**");
  scheduler.runUntilIdle();
  const int before = notifications;
  stream->follow("__One__");
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parsedSource(), "__One__");
  EXPECT_EQ(notifications, before);
}

TEST_F(StreamingFixture, StoppingDropsTheRunningParse) {
  stream->follow("x", {});
  stream->follow("x *y*");
  const int before = notifications;
  stream->follow(std::nullopt);
  EXPECT_FALSE(stream->blocks());
  EXPECT_FALSE(stream->parsedSource());
  EXPECT_EQ(notifications, before + 1);
  scheduler.runUntilIdle();
  EXPECT_FALSE(stream->blocks());
  EXPECT_EQ(notifications, before + 1);

  // A stream started after the stop is not disturbed by the stopped worker.
  stream->follow("fresh", {});
  stream->follow("fresh *text*");
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parsedSource(), "fresh *text*");
}

TEST_F(StreamingFixture, AGrowingReplyKeepsUnchangedBlocksAndEndsAsAOneShotParse) {
  const std::string full = reply(50 * 1024);
  constexpr std::size_t kLag = 50;
  stream->follow(std::string(), {});
  std::vector<std::shared_ptr<const MarkdownBlocks>> snapshots;
  int checkedKeeps = 0;
  for (std::size_t end = 10; end < full.size() + 10; end += 10) {
    stream->follow(full.substr(0, std::min(end, full.size())));
    // A parse takes as long as about fifty chunks take to arrive.
    if ((end / 10) % kLag != 0) continue;
    const auto before = stream->blocks();
    const int notified = notifications;
    scheduler.runUntilIdle();
    const auto after = stream->blocks();
    if (before == after) continue;
    // The parse under way when the chunks arrived, then one of the newest text.
    EXPECT_GE(notifications, notified + 1);
    EXPECT_LE(notifications, notified + 2);
    // Every block but the last few keeps its value, down to its identity.
    if (before->size() > 3 && after->size() >= before->size()) {
      for (std::size_t i = 0; i + 3 < before->size(); ++i) {
        ASSERT_TRUE((*before)[i].sharesIdentity((*after)[i])) << i;
      }
      ++checkedKeeps;
    }
  }
  scheduler.runUntilIdle();
  EXPECT_GT(checkedKeeps, 50);
  EXPECT_EQ(stream->parsedSource(), full);
  EXPECT_EQ(*stream->blocks(), MarkdownDocument::parse(full));
  EXPECT_LE(stream->parseCount(), 2 * (full.size() / 10 / kLag + 1));
}

TEST(DocumentCache, AnswersFromTheCacheOrTheStream) {
  const std::string text =
      "Cached *once* " + std::to_string(reinterpret_cast<std::uintptr_t>(&text));
  const auto first = documentBlocks(text);
  const auto second = documentBlocks(text);
  EXPECT_EQ(first, second); // the same blocks, identities included

  ManualScheduler scheduler;
  const auto stream = StreamingMarkdown::create(scheduler);
  const std::string streamed = text + " streamed";
  stream->follow(streamed, {MarkdownDocument::Block(0, StyledText("as shown"))});
  const auto taken = documentBlocks(streamed, stream.get());
  EXPECT_EQ(taken, stream->blocks());
  stream->follow(std::nullopt);
  EXPECT_EQ(documentBlocks(streamed), taken); // cached from then on
}

// A trace clock on which every reading comes `step` after the one before: a parse between two
// readings takes exactly that long, however fast it really is.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
  Instant now() const override { return Instant(ticks_ += step_.count()); }

 private:
  std::chrono::nanoseconds step_;
  mutable std::atomic<Instant::rep> ticks_{0};
};

// The "markdown.parse" records a trace holds.
std::vector<TraceRecord> parseRecords(PerformanceTrace& trace,
                                      const std::filesystem::path& folder) {
  trace.files().sync();
  std::vector<TraceRecord> found;
  for (const auto& part : testing::traceParts(folder)) {
    for (const auto& line : testing::jsonLines(testing::readFile(part))) {
      if (testing::textOf(line, "event") == "markdown.parse") {
        found.push_back(decodeJSON<TraceRecord>(encodeJSON(line)));
      }
    }
  }
  return found;
}

TEST(DocumentCache, SlowParsesAreTraced) {
  testing::TemporaryFolder temporary;
  const auto traced = [&](std::chrono::nanoseconds step, bool on, const std::string& name) {
    const std::filesystem::path folder = temporary / name;
    PerformanceTrace trace(folder,
                           {std::make_shared<SteppingClock>(step), std::make_shared<ManualClock>(),
                            std::make_shared<ManualClock>()});
    trace.configure(on);
    // A text no other parse has seen, so the process-wide cache cannot answer it.
    static int count = 0;
    const std::string text =
        "# " + name + "\n\nA *traced* parse, number `" + std::to_string(++count) + "`.";
    EXPECT_EQ(documentBlocks(text, nullptr, trace)->size(), 2u);
    // Answered by the cache: nothing is parsed, so nothing is recorded.
    documentBlocks(text, nullptr, trace);
    return std::pair(parseRecords(trace, folder), text);
  };

  // The parse lies between two readings, so it takes one step.
  const auto [slow, text] = traced(std::chrono::milliseconds(20), true, "slow");
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].values,
            (TraceValues{{"utf8Bytes", static_cast<double>(text.size())}, {"blocks", 2}}));
  EXPECT_TRUE(slow[0].ms);
  EXPECT_TRUE(traced(std::chrono::milliseconds(2), true, "quick").first.empty());
  EXPECT_TRUE(traced(std::chrono::milliseconds(20), false, "off").first.empty());
}

} // namespace
} // namespace quorl
