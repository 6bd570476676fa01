#include "QuorlCore/Rendering/StreamingMarkdown.hpp"

#include "QuorlCore/Trace/PerformanceTrace.hpp"
#include "tests/Rendering/MarkdownExamples.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Trace/TraceTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A text of its own, which the stream compares with the one it holds.
std::shared_ptr<const GrowingText> fresh(std::string text) {
  return std::make_shared<const GrowingText>(std::move(text));
}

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
  stream->follow(fresh("Hello"), {MarkdownDocument::Block(0, StyledText("shown"))});
  ASSERT_TRUE(stream->blocks());
  EXPECT_EQ(stream->blocks()->at(0).value().text(), "shown");
  EXPECT_EQ(notifications, 1);
  EXPECT_FALSE(stream->isParsing());

  stream->follow(fresh("Hello *there*"));
  EXPECT_TRUE(stream->isParsing());
  EXPECT_EQ(scheduler.backgroundCount(), 1u);
  EXPECT_EQ(stream->blocks()->at(0).value().text(), "shown"); // nothing applied yet
  scheduler.runUntilIdle();
  EXPECT_FALSE(stream->isParsing());
  EXPECT_EQ(stream->parsedSource(), "Hello *there*");
  EXPECT_EQ(stream->blocks()->at(0).value().text(), "Hello there");
  EXPECT_EQ(notifications, 2);

  // Repeating the parsed text while idle does nothing.
  stream->follow(fresh("Hello *there*"));
  EXPECT_FALSE(stream->isParsing());
  EXPECT_EQ(stream->parseCount(), 1u);
}

TEST_F(StreamingFixture, TextsArrivingDuringAParseCoalesce) {
  stream->follow(fresh("a"), {});
  stream->follow(fresh("first text"));
  for (int i = 0; i < 10; ++i) stream->follow(fresh("text " + std::to_string(i)));
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parseCount(), 2u);
  EXPECT_EQ(stream->parsedSource(), "text 9");

  // A repeat of the parsed text while a parse runs queues it again.
  stream->follow(fresh("other"));
  stream->follow(fresh("text 9"));
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parseCount(), 4u);
}

TEST_F(StreamingFixture, AnEqualResultUpdatesTheSourceWithoutNotifying) {
  stream->follow(fresh("One"), {});
  stream->follow(fresh("**One**"));
  scheduler.runUntilIdle();
  const int before = notifications;
  stream->follow(fresh("__One__"));
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parsedSource(), "__One__");
  EXPECT_EQ(notifications, before);
}

TEST_F(StreamingFixture, StoppingDropsTheRunningParse) {
  stream->follow(fresh("x"), {});
  stream->follow(fresh("x *y*"));
  const int before = notifications;
  stream->follow(nullptr);
  EXPECT_FALSE(stream->blocks());
  EXPECT_FALSE(stream->parsedSource());
  EXPECT_EQ(notifications, before + 1);
  scheduler.runUntilIdle();
  EXPECT_FALSE(stream->blocks());
  EXPECT_EQ(notifications, before + 1);

  // A stream started after the stop is not disturbed by the stopped worker.
  stream->follow(fresh("fresh"), {});
  stream->follow(fresh("fresh *text*"));
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parsedSource(), "fresh *text*");
}

TEST_F(StreamingFixture, AGrowingReplyKeepsUnchangedBlocksAndEndsAsAOneShotParse) {
  const std::string full = reply(50 * 1024);
  constexpr std::size_t kLag = 50;
  const auto shown = std::make_shared<GrowingText>();
  stream->follow(shown, {});
  int checkedKeeps = 0;
  for (std::size_t at = 0; at < full.size(); at += 10) {
    const std::size_t end = at + 10;
    shown->append(std::string_view(full).substr(at, 10));
    stream->follow(shown);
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
  // Each byte was taken once, however often the growing text was handed over.
  EXPECT_EQ(stream->followedBytes(), full.size());
}

TEST_F(StreamingFixture, TheTextFollowedIsReadOnlyWhereItGrewUntilTheStreamGoesItsOwnWay) {
  const auto shown = std::make_shared<GrowingText>("Hello");
  stream->follow(shown, {});
  shown->append(" *there*");
  stream->follow(shown);
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parsedSource(), "Hello *there*");
  EXPECT_EQ(stream->followedBytes(), shown->size());
  stream->follow(shown); // unchanged, while idle
  EXPECT_FALSE(stream->isParsing());
  EXPECT_EQ(stream->parseCount(), 1u);

  // Text appended to the stream itself: the followed text, grown apart, is no longer its
  // beginning, so it is read whole and replaces the stream's.
  stream->append(" and more");
  shown->append(" again");
  stream->follow(shown);
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parsedSource(), "Hello *there* again");
  EXPECT_EQ(*stream->blocks(), MarkdownDocument::parse("Hello *there* again"));

  // A copy is another text: compared, and carried on when it only grew.
  const auto copy = std::make_shared<GrowingText>(*shown);
  copy->append(" **and on**");
  stream->follow(copy);
  scheduler.runUntilIdle();
  EXPECT_EQ(*stream->blocks(), MarkdownDocument::parse("Hello *there* again **and on**"));
}

// Why two block lists differ, for a failure message: the first differing block's text in each.
std::string firstDifference(const StreamedBlocks& streamed, const MarkdownBlocks& whole) {
  std::size_t i = 0;
  while (i < streamed.size() && i < whole.size() && streamed[i] == whole[i]) ++i;
  const auto describe = [](const MarkdownDocument::Block* block) -> std::string {
    if (!block) return "(none)";
    return "id " + std::to_string(block->id) + " \"" + block->value().text() + "\"";
  };
  return "block " + std::to_string(i) + " of " + std::to_string(streamed.size()) + "/" +
         std::to_string(whole.size()) + ": streamed " +
         describe(i < streamed.size() ? &streamed[i] : nullptr) + ", whole " +
         describe(i < whole.size() ? &whole[i] : nullptr);
}

// Streams `text` in chunks of `chunk` bytes (0: of 1 to 96 bytes, drawn from a fixed seed),
// running the parses after every `lag` chunks, and checks after each run that the blocks are
// those of a one-shot parse of the text parsed. False after the first difference, which it
// reports.
bool streamsAsOneShot(std::string_view text, std::size_t chunk, std::size_t lag,
                      const std::string& label,
                      std::shared_ptr<StreamingMarkdown>* kept = nullptr) {
  ManualScheduler scheduler;
  const auto stream = StreamingMarkdown::create(scheduler);
  if (kept) *kept = stream;
  stream->follow(fresh(""), {});
  std::mt19937 sizes(static_cast<unsigned>(text.size()));
  std::size_t chunks = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = chunk > 0 ? chunk : 1 + sizes() % 96;
    stream->append(text.substr(at, size));
    at += size;
    if (++chunks % lag != 0 && at < text.size()) continue;
    scheduler.runUntilIdle();
    const std::string parsed(*stream->parsedSource());
    const MarkdownBlocks whole = MarkdownDocument::parse(parsed);
    if (!(*stream->blocks() == whole)) {
      ADD_FAILURE() << label << ": after " << parsed.size() << " bytes, "
                    << firstDifference(*stream->blocks(), whole) << "\n---\n"
                    << parsed << "\n---";
      return false;
    }
  }
  return true;
}

// A model's reply of `sections` sections drawn from the block kinds models write, with the
// constructs that reach across blank lines: fences and HTML blocks with blank lines inside,
// formulas over several lines, lazy quote lines, loose and nested lists, footnotes and link
// references, with footnotes defined at the end when `notes` holds and links when `links` does.
std::string modelReply(std::mt19937& random, int sections, bool notes, bool links) {
  // Two ways to write each kind of section; "#" stands for the section's number.
  static const std::pair<std::string_view, std::string_view> kinds[] = {
      {"# Part #\n\n", "### Part #\n\n"},
      {"**Key point #:** the `value` grows[^#], see [docs](https://example.com/#) and $x^#$.\n"
       "A second line carries on.\n\n",
       "Plain words # with *emphasis* and a <br> tag.\n\n"},
      {"- item one\n- item **two**\n  - nested a\n  - nested b\n\n  more of b\n- item three\n\n",
       "* item #\n* [ ] open task\n* [x] done task\n\n"},
      {"1. First\n2. Second with $a+b$\n   continued\n3. Third\n\n",
       "3. Loose\n\n4. Items with $$y$$\n\n   Paragraph in item\n\n"},
      {"> Quoted **line**\n> more\nlazy continuation\n\n", "> > Deep quote\n>\n> back\n\n"},
      {"| name | value |\n|:-----|:-----:|\n| a# | $x$ |\n| b | y |\n\n", "Title #\n=====\n\n"},
      {"```python\ndef f(x):\n    return x\n\nclass Step#:\n    pass\n\nprint(f(1))\n```\n\n",
       "~~~\nplain\n\nText inside\n~~~~\n\n"},
      {"$$\n\\int_0^1 x\\,dx\n\nAnd more\n$$\n\nAfter display.\n\n",
       "\\[\nE = mc^2\n\\]\n\nCosts $5 and $10 here.\n\n"},
      {"A claim with a note[^#] and more.\n\n", "See [the guide][g#] or [g#].\n\n"},
      {"<details>\n<summary>More</summary>\n\nHidden **text**\n\n</details>\n\n",
       "<!--\nA comment\n\nstill a comment\n-->\n\nVisible.\n\n"},
      {"---\n\n", "***\n\n"},
      {"2024 was a year, 3.5 percent up[^#].\n\n", "(An aside) and \"quotes\" [g#].\n\n"},
      {"_Emphasis_ opens this.\n\n", "    indented code\n\nAfter code.\n\n"},
      {"1. Step\n   ```bash\n   run #\n\n   more\n   ```\n2. Next\n\n",
       "Plain words # with *emphasis* and a <br> tag.\n\n"},
  };
  const auto pick = [&](std::size_t n) { return random() % n; };
  std::string text, definitions;
  for (int i = 0; i < sections; ++i) {
    const std::string n = std::to_string(i);
    const auto& kind = kinds[pick(std::size(kinds))];
    std::string section(pick(2) ? kind.first : kind.second);
    for (std::size_t at = section.find('#'); at != std::string::npos;
         at = section.find('#', at + n.size())) {
      // Headings keep their marks; only a "#" after a letter or bracket is a number.
      if (at == 0 || section[at - 1] == '#' || section[at - 1] == '\n') continue;
      section.replace(at, 1, n);
    }
    if (notes && section.find("[^") != std::string::npos) {
      definitions += "[^" + n + "]: The note " + n + ".\n";
    }
    if (links && section.find("][g") != std::string::npos) {
      definitions += "[g" + n + "]: https://example.com/g" + n + "\n";
    }
    text += section;
  }
  if (pick(4) == 0) text += "```js\nconsole.log(1)\n\nunclosed";
  return text + definitions;
}

TEST(StreamingDifferential, EveryPrefixOfEverySpecExampleParsesAsOneShot) {
  const auto examples = testing::loadSpecExamples();
  ASSERT_TRUE(examples) << "The spec examples are missing from " << QUORL_MARKDOWN_EXAMPLES;
  for (const auto* list : {&examples->commonmark, &examples->gfm}) {
    // Each alone, then runs of examples one after the other, so that every kind of block comes
    // before and after every other across cuts.
    for (const auto& example : *list) {
      if (!streamsAsOneShot(example.markdown, 1, 1, "example " + std::to_string(example.number)))
        return;
    }
    for (std::size_t first = 0; first < list->size(); first += 8) {
      std::string joined;
      for (std::size_t i = first; i < std::min(first + 8, list->size()); ++i) {
        joined += (*list)[i].markdown + "\n";
      }
      const std::string label = "examples from " + std::to_string((*list)[first].number);
      if (!streamsAsOneShot(joined, 1, 1, label) || !streamsAsOneShot(joined, 0, 1, label)) return;
    }
  }
}

TEST(StreamingDifferential, EveryPrefixOfModelRepliesParsesAsOneShot) {
  std::mt19937 random(20240611);
  for (int reply = 0; reply < 10; ++reply) {
    std::string text = modelReply(random, 20, reply % 3 != 0, reply % 3 == 2);
    if (reply % 4 == 3) { // Windows line ends
      std::string crlf;
      for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      text = std::move(crlf);
    }
    if (!streamsAsOneShot(text, 1, 1, "reply " + std::to_string(reply))) return;
    // Larger chunks, some with parses that lag the stream: a cut is then first tried with more
    // text after it.
    for (const std::size_t lag : {1, 3}) {
      if (!streamsAsOneShot(text, 0, lag, "reply " + std::to_string(reply) + " in chunks")) return;
    }
  }
}

// Notes defined at the end leave blank lines in the body. A list item goes on over them, and a
// fence or HTML block left open in it takes them in; the probe that finds the definitions reads
// the item as closed by them.
TEST(StreamingDifferential, NotesAfterABlockLeftOpenInAListItemParseAsOneShot) {
  const std::string_view texts[] = {
      "1. ```\xff\n\n[^1]:\n",
      "1. ```\n\n[^1]: n\n",
      "1. a\n   ```\n   b\n\n[^1]: n\n",
      "- - ```\n    b\n\n[^1]: n\n",
      "- ~~~\n\n\n[^1]: n\n",
      "1. ```\n\n\n\n[^1]: n\n\n\n",
      "1. <!--\n\n[^1]: n\n",
      "- <?\n\n[^1]: n\n",
      "- <![CDATA[\n\n[^1]: n\n",
      "- <!X\n\n[^1]: n\n",
      "- <script>\n\n[^1]: n\n",
      // Closed before the definitions: the probe's reading holds.
      "- ```\ncode\n\n[^1]: n\n",
      "> ```\n\n[^1]: n\n",
      "- a\n\n      code\n\n[^1]: n\n",
  };
  for (const std::string_view text : texts) {
    const std::string label(text);
    EXPECT_TRUE(streamsAsOneShot(text, text.size(), 1, label));
    EXPECT_TRUE(streamsAsOneShot(text, 1, 1, label));
  }
}

TEST_F(StreamingFixture, AStreamedReplyParsesOnlyWhatFollowsItsLastCut) {
  const std::string full = reply(30 * 1024);
  stream->follow(fresh(""), {});
  for (std::size_t at = 0; at < full.size(); at += 10) {
    stream->append(std::string_view(full).substr(at, 10));
    scheduler.runUntilIdle();
  }
  EXPECT_EQ(*stream->blocks(), MarkdownDocument::parse(full));
  // Parsing every prefix whole would read about size² / 20 bytes; the sections after the cut
  // are a few hundred bytes.
  EXPECT_LT(stream->parsedBytes(), 40 * full.size());
  EXPECT_GT(stream->blocks()->keptCount(), stream->blocks()->size() * 9 / 10);
}

TEST_F(StreamingFixture, TextThatReachesBackOverCutsIsParsedWholeFromThenOn) {
  const std::string body =
      "See [the guide][g] first.\n\nA paragraph with a note[^1].\n\nAnother one.\n\n";
  struct Case {
    std::vector<std::string> chunks; // each parsed before the next arrives
    bool whole;
  };
  const Case cases[] = {
      {{"[g]: https://example.com/guide\n"}, true}, // defines the earlier link
      // Footnotes turn earlier references into markers, but keep the cut.
      {{"Claim[^2].\n\n[^1]: A note.\n[^2]: Another.\n"}, false},
      // With the definition blanked, the line after it would carry on the kept list.
      {{"- a list\n\n[", "^1]: A note.\n  more of the list\n"}, true},
      // Until the line after it tells, the text is read whole only for the moment.
      {{"- a list\n\n[", "^1]: A note.\n\n*", "*bold** words.\n"}, false},
      {{"A token &#xE000;0&#xE001; written out.\n"}, true},         // reads as a formula's token
      {{"```python\nx = a[1:]:\n```\n\nAfter the code.\n"}, false}, // "]:" inside code
      {{"Text about [brackets]: no definition.\n"}, false},         // "]:" within a paragraph
  };
  for (const Case& c : cases) {
    stream->follow(nullptr);
    stream->follow(fresh(""), {});
    stream->append(body);
    scheduler.runUntilIdle();
    ASSERT_GT(stream->blocks()->keptCount(), 0u) << c.chunks[0];
    std::string text = body;
    for (const std::string& chunk : c.chunks) {
      stream->append(chunk);
      scheduler.runUntilIdle();
      text += chunk;
    }
    stream->append("\nLast words.\n");
    scheduler.runUntilIdle();
    text += "\nLast words.\n";
    EXPECT_EQ(*stream->blocks(), MarkdownDocument::parse(text)) << text;
    EXPECT_EQ(stream->blocks()->keptCount() == 0, c.whole) << text;
  }
}

TEST_F(StreamingFixture, SnapshotsStayAsTheyWereWhileTheStreamGoesOn) {
  const std::string full = reply(20 * 1024);
  stream->follow(fresh(""), {});
  std::optional<StreamedBlocks> earlier;
  MarkdownBlocks earlierCopy;
  for (std::size_t at = 0; at < full.size(); at += 10) {
    stream->append(std::string_view(full).substr(at, 10));
    scheduler.runUntilIdle();
    if (!earlier && at >= full.size() / 2) {
      earlier = stream->blocks();
      earlierCopy = earlier->blocks();
    }
  }
  ASSERT_TRUE(earlier);
  ASSERT_GT(earlier->keptCount(), 10u);
  EXPECT_EQ(*earlier, earlierCopy);
  const StreamedBlocks& later = *stream->blocks();
  EXPECT_GE(later.keptCount(), earlier->keptCount());
  EXPECT_GE(later.firstChange(*earlier), earlier->keptCount());
  EXPECT_EQ(later.firstChange(later), later.size());
  for (std::size_t i = 0; i < earlier->keptCount(); ++i) {
    ASSERT_TRUE(later[i].sharesIdentity((*earlier)[i])) << i;
  }
  std::size_t walked = 0;
  for (const auto& block : later) EXPECT_EQ(block.id, later[walked++].id);
  EXPECT_EQ(walked, later.size());
}

TEST_F(StreamingFixture, AReplacedTextKeepsTheKeptBlocksOnlyWhenItStartsWithThem) {
  const std::string start = reply(4 * 1024) + "\n\nThe last paragraph goes on and on.";
  stream->follow(fresh(""), {});
  for (std::size_t at = 0; at < start.size(); at += 16) {
    stream->append(std::string_view(start).substr(at, 16));
    scheduler.runUntilIdle();
  }
  const StreamedBlocks before = *stream->blocks();
  ASSERT_GT(before.keptCount(), 4u);

  // A new end after the kept part: the kept blocks stay, down to their identities.
  const std::string changedEnd = start.substr(0, start.size() - 8) + " *elsewhere*.\n\nNew.";
  stream->follow(fresh(changedEnd));
  scheduler.runUntilIdle();
  EXPECT_EQ(*stream->blocks(), MarkdownDocument::parse(changedEnd));
  EXPECT_EQ(stream->parsedSource(), changedEnd);
  EXPECT_GE(stream->blocks()->firstChange(before), before.keptCount());

  // Another text altogether starts afresh.
  stream->follow(fresh("Other\n\ntext"));
  scheduler.runUntilIdle();
  EXPECT_EQ(*stream->blocks(), MarkdownDocument::parse("Other\n\ntext"));
  EXPECT_EQ(stream->blocks()->firstChange(before), 0u);
  stream->append(" goes on");
  scheduler.runUntilIdle();
  EXPECT_EQ(stream->parsedSource(), "Other\n\ntext goes on");
}

TEST(StreamingMarkdown, AppendingStartsAStream) {
  ManualScheduler scheduler;
  const auto stream = StreamingMarkdown::create(scheduler);
  stream->append("# Hi");
  EXPECT_TRUE(stream->blocks());
  scheduler.runUntilIdle();
  EXPECT_EQ(*stream->blocks(), MarkdownDocument::parse("# Hi"));
  EXPECT_EQ(stream->parseCount(), 1u);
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
  stream->follow(fresh(streamed), {MarkdownDocument::Block(0, StyledText("as shown"))});
  const auto taken = documentBlocks(streamed, stream.get());
  EXPECT_EQ(*stream->blocks(), *taken);
  EXPECT_EQ(taken->at(0).value().text(), "as shown");
  stream->follow(nullptr);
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

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
