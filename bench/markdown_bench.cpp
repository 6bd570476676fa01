// Markdown parsing: whole replies of typical sizes, the parser adapter alone, texts built to hurt
// (wide tables, deep nesting, long runs of delimiters), and a streamed reply re-parsed as it grows.

#include "QuorlCore/Platform/Memory.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/Formula.hpp"
#include "QuorlCore/Rendering/MarkdownRuns.hpp"
#include "QuorlCore/Rendering/StreamingMarkdown.hpp"
#include "bench/BenchSupport.hpp"
#include "bench/Timing.hpp"

#include <benchmark/benchmark.h>
#include <md4c.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {
namespace {

// The heap as the application sets it at start: freed memory kept for the next parse. With glibc's
// defaults, MarkdownParse/dollars at 100 KB run alone took 220 page faults a parse (90,000 to
// 123,000 in a second's run) and 2.8 to 4.6 ms on average; with the application's heap, 1,430 in
// all and 1.7 to 2.8 ms, its fastest parses unchanged. Runs of several benchmarks in one process
// had hidden it: the first ones raise glibc's thresholds for the rest.
const bool heapKept = (keepFreedMemory(), true);

// Runs `parse` over the reply of `range(0)` bytes, with footnotes or without, with formulas or
// without, and reports bytes/s.
template <class Parse>
void overReply(benchmark::State& state, bool notes, Parse parse, bool dollars = false) {
  const std::string text = bench::reply(static_cast<std::size_t>(state.range(0)), notes, dollars);
  for (auto _ : state) parse(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parseDocument(const std::string& text) {
  benchmark::DoNotOptimize(MarkdownDocument::parse(text));
}

// The peer: md4c's own parse of the same texts, with the adapter's flags and callbacks that do
// nothing, so the ratio of MarkdownParse to it reads from one run.
void parseWithMd4c(const std::string& text) {
  MD_PARSER parser{};
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS;
  parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
  benchmark::DoNotOptimize(
      md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, nullptr));
}

// The least an adapter over md4c does to hand out styled blocks: each leaf block (paragraph,
// heading, code, HTML, rule, table cell) a block whose text is the parser's texts appended with
// their emphasis, code and link, and nothing else: no lists, quotes, table grids, notes, tasks,
// formulas, guards or source offsets. Our parse does all of those besides: this floor is what the
// block model itself costs over md4c, whatever adapter fills it.
//
// ParseAgainstMd4c times it in turns with ours and md4c's (minimum of each, RelWithDebInfo):
//   reply                 md4c     floor    ours     floor/md4c  ours/floor  ours/md4c
//   plain    50 KB        0.36 ms  0.52 ms  0.78 ms  1.46        1.49        2.17
//   plain   100 KB        0.75 ms  1.11 ms  1.63 ms  1.49        1.48        2.20
//   plain   200 KB        1.49 ms  2.21 ms  3.37 ms  1.50        1.51        2.26
//   dollars  50 KB        0.34 ms  0.51 ms  0.89 ms  1.51        1.74        2.62
//   dollars 100 KB        0.66 ms  1.02 ms  1.76 ms  1.58        1.72        2.71
//   dollars 200 KB        1.39 ms  2.16 ms  3.74 ms  1.54        1.73        2.69
// A block per leaf whose text is a string of its own, with its runs, costs half of md4c's parse
// again before any of our work: within 2x md4c leaves our adapter a third of the floor. The same
// floor with every block's text and runs kept in one string and one list for the whole reply
// (parseIntoSharedBlocks) is 1.12 to 1.13x md4c at every size, with formulas or without: for
// this floor, whose blocks grow piece by piece, the storage is where that half goes.
//
// Not for ours, which sizes each block's text and runs before it writes them. Measured in turns
// against the build before (100 KB, fastest of 500, ours/md4c):
// - Blocks viewing one store of texts and runs for the whole parse, which 1,365 of the plain
//   reply's 1,950 blocks could (91 % of its text bytes; the rest are table cells, task items and
//   texts with formulas): 2.12-2.18 against 2.17-2.22 plain, 2.72-2.78 against 2.68-2.74 with
//   formulas, 0.5 % fewer instructions. The allocations it saves are a few thousand of a parse's
//   costs, and the bigger text it needs costs back about as much. Not kept.
// - The most that storage could give, those blocks' texts not written at all: 2.69-2.73 to
//   2.46-2.48 with formulas, 2.24 to 1.99 plain.
// - Reading the blocks in the parser's callbacks instead of after the parse, with no list of
//   pieces in between: 3 % more instructions and 17 % more time, as building blocks between the
//   parser's steps evicts what the parser works on. Not kept.
// Where the time goes (formulas, 100 KB, in md4c parses): md4c with our recording callbacks and
// guards 1.40, reading the recorded parse into blocks 0.66 (by instructions, putting formulas back
// is 41 % of that), setting formulas aside 0.29, freeing the blocks 0.17, every other pass 0.13.
// Within 2x asks for a third of all but md4c's own 1.0 to go, from every one of those.
// With the formula scan at half its cost (see MathLift), ours/md4c at 50, 100 and 200 KB: 2.50,
// 2.50 and 2.46 with formulas, 2.13, 2.17 and 2.15 plain; ours grows x2.00 and x1.91 as the reply
// doubles, md4c x2.01 and x1.94.
// Tried and dropped next: the program's operator new and delete keeping freed blocks of up to
// 256 bytes per thread, in lists by size, for its next allocations (a 100 KB reply's parse makes
// about 6,300 and frees 234 KB of them; glibc keeps seven a size and sends the rest through its
// bins, 12.6 % of the parse's time). By instructions (callgrind, a 100 KB parse) 17.87 to
// 16.55 M with formulas and 17.49 to 16.45 M plain (md4c 7.72 and 8.54 M), and a warm loop of
// parses alone gained as much (2.45 to 2.29 and 2.18 to 2.09 times md4c). But in turns here, and
// in a loop writing 8 MB between parses, 200 KB replies got slower (2.57-2.70 to 2.72-3.26 times
// md4c with formulas) and 100 KB ones stayed within the noise: the kept blocks of each size lie
// scattered, where glibc's slow path cuts a parse's blocks one after another from the free space
// it merged, and the reading passes walk them in that order. The footprint counts the same way:
// 128 bytes more in each block made the warm 100 KB parse 5 % slower. What a parse touches
// (blocks of 280 bytes, 527 KB for a 100 KB reply; pieces of 48 bytes, 278 KB; elements 160 KB)
// is the lever left, not the number of its allocations. By cachegrind, a 100 KB parse with
// formulas misses the first-level data cache 82,000 times where md4c's misses it 5,300 times:
// copying texts 17,000 (the lifted text, the parse's text, each block's), scanning the whole text
// (line starts, quotes, tasks, guards) 13,000, malloc and free 16,000 (random, the dearest),
// destroying the blocks 8,000, reading the pieces and elements into blocks 11,000.
InlineIntent spanIntent(MD_SPANTYPE type) {
  switch (type) {
  case MD_SPAN_EM:
    return InlineIntent::emphasized;
  case MD_SPAN_STRONG:
    return InlineIntent::stronglyEmphasized;
  case MD_SPAN_CODE:
    return InlineIntent::code;
  default:
    return InlineIntent::strikethrough;
  }
}

// md4c's parse with the callbacks a least adapter needs: `sink.openLeaf()` at each leaf block,
// `sink.append(text, intents)` for each text with the emphasis, code and breaks around it, and
// `sink.openLink(href)` / `sink.closeLink()` around links.
template <class Sink> void parseLeast(const std::string& text, Sink& sink) {
  struct State {
    Sink& sink;
    InlineIntents intents;
  } state{sink, {}};
  MD_PARSER parser{};
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS;
  parser.enter_block = [](MD_BLOCKTYPE type, void*, void* self) {
    switch (type) {
    case MD_BLOCK_P:
    case MD_BLOCK_H:
    case MD_BLOCK_CODE:
    case MD_BLOCK_HTML:
    case MD_BLOCK_HR:
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      static_cast<State*>(self)->sink.openLeaf();
      break;
    default:
      break;
    }
    return 0;
  };
  parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
    auto& into = *static_cast<State*>(self);
    if (type == MD_SPAN_A) {
      const MD_ATTRIBUTE& href = static_cast<MD_SPAN_A_DETAIL*>(detail)->href;
      into.sink.openLink(std::string_view(href.text, href.size));
    } else if (type != MD_SPAN_IMG) {
      into.intents.insert(spanIntent(type));
    }
    return 0;
  };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
    auto& into = *static_cast<State*>(self);
    if (type == MD_SPAN_A) {
      into.sink.closeLink();
    } else if (type != MD_SPAN_IMG) {
      into.intents.remove(spanIntent(type));
    }
    return 0;
  };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* self) {
    auto& into = *static_cast<State*>(self);
    if (type == MD_TEXT_SOFTBR) {
      into.sink.append(" ", InlineIntents(into.intents).insert(InlineIntent::softBreak));
    } else if (type == MD_TEXT_BR) {
      into.sink.append("\n", InlineIntents(into.intents).insert(InlineIntent::lineBreak));
    } else {
      into.sink.append(std::string_view(chars, size), into.intents);
    }
    return 0;
  };
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &state);
}

// Our block model: each leaf a block whose text owns its string and runs.
struct LeastBlocks {
  std::vector<MarkdownDocument::Block> blocks;
  std::vector<SharedText> links;

  void openLeaf() { blocks.emplace_back().id = static_cast<std::int64_t>(blocks.size()); }
  void openLink(std::string_view href) { links.emplace_back(std::string(href)); }
  void closeLink() {
    if (!links.empty()) links.pop_back();
  }
  void append(std::string_view part, InlineIntents intents) {
    if (blocks.empty()) return;
    static const SharedText none;
    blocks.back().mutableValue().append(part, intents, links.empty() ? none : links.back());
  }
};

std::vector<MarkdownDocument::Block> parseIntoLeastBlocks(const std::string& text) {
  LeastBlocks least;
  least.blocks.reserve(text.size() / 64);
  parseLeast(text, least);
  MarkdownDocument::Block::finishParsing(least.blocks);
  return std::move(least.blocks);
}

// The same least adapter over a block model that keeps every block's text in one string for the
// whole reply, and every run in one list: a block is its ranges in both. What the model's storage
// costs when blocks own nothing.
struct SharedBlocks {
  struct Block {
    std::size_t textBegin, runBegin;
  };
  struct Run {
    std::size_t end;
    InlineIntents intents;
    std::int32_t link;
  };
  std::string text;
  std::vector<Run> runs;
  std::vector<Block> blocks;
  std::vector<std::string> linkTexts;
  std::vector<std::int32_t> openLinks;

  void openLeaf() { blocks.push_back({text.size(), runs.size()}); }
  void openLink(std::string_view href) {
    linkTexts.emplace_back(href);
    openLinks.push_back(static_cast<std::int32_t>(linkTexts.size() - 1));
  }
  void closeLink() {
    if (!openLinks.empty()) openLinks.pop_back();
  }
  void append(std::string_view part, InlineIntents with) {
    if (blocks.empty() || part.empty()) return;
    text.append(part);
    const std::int32_t link = openLinks.empty() ? -1 : openLinks.back();
    if (runs.size() > blocks.back().runBegin && runs.back().intents == with &&
        runs.back().link == link) {
      runs.back().end = text.size();
    } else {
      runs.push_back({text.size(), with, link});
    }
  }
};

std::size_t parseIntoSharedBlocks(const std::string& text) {
  SharedBlocks shared;
  shared.text.reserve(text.size());
  shared.runs.reserve(text.size() / 16);
  shared.blocks.reserve(text.size() / 64);
  parseLeast(text, shared);
  return shared.blocks.size() + shared.runs.size();
}

// The sizes a reply reaches, each about double the one before, so the growth reads from one run.
void replySizes(benchmark::internal::Benchmark* bench) {
  for (const int kilobytes : {10, 25, 50, 100, 200}) bench->Arg(kilobytes * 1024);
  bench->Unit(benchmark::kMicrosecond);
}

void MarkdownParse(benchmark::State& state, bool dollars) {
  overReply(state, false, parseDocument, dollars);
}
BENCHMARK_CAPTURE(MarkdownParse, plain, false)->Arg(2 * 1024)->Apply(replySizes);
// The same reply with formulas and prices in every step: the formulas are set aside before the
// parse and put back after it.
BENCHMARK_CAPTURE(MarkdownParse, dollars, true)->Apply(replySizes);

// The floor for that reply: the same text with every dollar an "S", so nothing is set aside and
// the parse reads as many bytes in as many blocks.
void MarkdownParseDollarsAsLetters(benchmark::State& state) {
  std::string text = bench::reply(static_cast<std::size_t>(state.range(0)), false, true);
  std::replace(text.begin(), text.end(), '$', 'S');
  for (auto _ : state) parseDocument(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(MarkdownParseDollarsAsLetters)->Apply(replySizes);

// With footnotes the text is parsed twice: the probe that finds the definitions, then the blocks.
void MarkdownParseWithNotes(benchmark::State& state) {
  overReply(state, true, parseDocument);
}
BENCHMARK(MarkdownParseWithNotes)->Arg(20 * 1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

void Md4cNoOpParse(benchmark::State& state, bool dollars) {
  overReply(state, false, parseWithMd4c, dollars);
}
BENCHMARK_CAPTURE(Md4cNoOpParse, plain, false)->Apply(replySizes);
BENCHMARK_CAPTURE(Md4cNoOpParse, dollars, true)->Apply(replySizes);

// Our parse and md4c's of the same text in turns, each timed apart: the fastest of each, and their
// ratio, which holds however the machine's speed drifts while the run goes on.
void ParseAgainstMd4c(benchmark::State& state, bool dollars) {
  const std::string text = bench::reply(static_cast<std::size_t>(state.range(0)), false, dollars);
  double ours = std::numeric_limits<double>::infinity(), peer = ours, least = ours,
         sharedLeast = ours;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    parseDocument(text);
    ours = std::min(ours, bench::millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    parseWithMd4c(text);
    peer = std::min(peer, bench::millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(parseIntoLeastBlocks(text));
    least = std::min(least, bench::millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(parseIntoSharedBlocks(text));
    sharedLeast = std::min(sharedLeast, bench::millisecondsSince(start));
  }
  state.counters["ours_ms"] = ours;
  state.counters["md4c_ms"] = peer;
  state.counters["least_ms"] = least;
  state.counters["ratio_to_md4c"] = ours / peer;
  state.counters["least_to_md4c"] = least / peer;
  state.counters["ratio_to_least"] = ours / least;
  state.counters["shared_to_md4c"] = sharedLeast / peer;
}
BENCHMARK_CAPTURE(ParseAgainstMd4c, dollars, true)->Apply(replySizes);
BENCHMARK_CAPTURE(ParseAgainstMd4c, plain, false)->Apply(replySizes);

// Setting the formulas of the reply aside, alone: the part of MarkdownParse/dollars that
// MarkdownParse/plain does not pay. With the scan stopping at delimiters alone (whether one begins
// its line is asked looking back from it), found 64 bytes at a time, and the text written once
// every formula is known, a lift of 50, 100 and 200 KB took 0.53, 1.05 and 2.12 M instructions
// (callgrind) where it took 1.04, 2.08 and 4.17 M, and 90, 124 and 272 us where it took 126, 237
// and 582 (the fastest of eight turns with the build before, on a busy machine). The whole parse
// of the 100 KB reply went from 18.9 to 17.9 M instructions.
void MathLift(benchmark::State& state) {
  overReply(
      state, false, [](const std::string& text) { benchmark::DoNotOptimize(Math::lift(text)); },
      true);
}
BENCHMARK(MathLift)->Apply(replySizes);

void Md4cNoOpParseWithNotes(benchmark::State& state) {
  overReply(state, true, parseWithMd4c);
}
BENCHMARK(Md4cNoOpParseWithNotes)->Arg(20 * 1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

void MarkdownRunsOnly(benchmark::State& state) {
  overReply(state, false, [](const std::string& text) {
    benchmark::DoNotOptimize(MarkdownRuns::parse(text, true));
  });
}
BENCHMARK(MarkdownRunsOnly)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

// A long reply with every kind of block at 100 to 800 KB beside md4c's parse of the same text, so
// the growth on doubling reads from one run.

void everyBlockSizes(benchmark::internal::Benchmark* bench) {
  for (const int kilobytes : {100, 200, 400, 800}) bench->Arg(kilobytes * 1000);
  bench->Unit(benchmark::kMillisecond);
}

void MarkdownParseEveryBlock(benchmark::State& state) {
  const std::string text = bench::everyBlockReply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) parseDocument(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(MarkdownParseEveryBlock)->Apply(everyBlockSizes);

void Md4cNoOpParseEveryBlock(benchmark::State& state) {
  const std::string text = bench::everyBlockReply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) parseWithMd4c(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Md4cNoOpParseEveryBlock)->Apply(everyBlockSizes);

std::string repeated(std::string_view unit, std::size_t size) {
  std::string text;
  while (text.size() < size) text += unit;
  return text;
}

// Texts from outside that try to make the parse slow, of about `size` bytes. Each runs at two
// sizes: a time that more than doubles with the text is a parse that is not linear.
std::string pathological(int kind, std::size_t size) {
  switch (kind) {
  case 0: { // the widest table the parser accepts, with short rows it pads
    std::string text = "|" + repeated("a|", 256) + "\n|" + repeated("-|", 256) + "\n";
    return text + repeated("|x\n", size - text.size());
  }
  case 1:
    return repeated("> ", size) + "x";
  case 2:
    return repeated("- ", size) + "x";
  case 3:
    return repeated("$", size);
  case 4:
    return repeated("`", size / 2) + "x" + repeated("``", size / 4);
  case 5:
    return repeated("`a", size / 2);
  case 6:
    return repeated("*a _b ", size / 6);
  case 7:
    return repeated("[a", size / 2);
  case 8:
    return repeated("- [ ] x\n> [^1] y\n", size / 16) + "\n[^1]: n";
  case 9:
    return repeated("a\n", size / 2); // one paragraph of many short lines
  case 10:
    return repeated("x[^1] ", size) + "\n\n[^1]: n";
  case 11:
    return repeated("a [^1]\n", size) + "\n\n[^1]: n"; // references on many lines
  case 12:
    return repeated("[^1]: n\n\n", size); // definitions
  case 13:
    return repeated("> x\ny\n", size); // quotes ended by lazy lines
  case 14:
    return repeated("| a | b | c |\n|---|---|---|\n", size); // a table per two lines
  case 15:
    return repeated("a $x$ ", size);
  // Link candidates in one paragraph of many lines: each is looked up by walking the lines.
  case 16:
    return repeated("a [b](c)\n", size);
  case 17:
    return repeated("a [b] ![c] [d][e]\n", size);
  // Permissive URLs, on many lines and on one: each scans the marks after it.
  case 18:
    return repeated("a http://b.c\n", size);
  case 19:
    return repeated("a https://b.c ", size);
  // NULs, each read as U+FFFD: in running text, and filling an HTML block.
  case 20:
    return repeated(std::string_view("a\0", 2), size / 2);
  default:
    return "<div>\n" + std::string(size, '\0') + "\n</div>";
  }
}

void MarkdownPathological(benchmark::State& state) {
  static const char* names[] = {"wide table",    "nested quotes", "nested lists",
                                "dollars",       "backtick runs", "code spans",
                                "emphasis",      "brackets",      "tasks, quotes and notes",
                                "short lines",   "references",    "reference lines",
                                "definitions",   "lazy lines",    "tables",
                                "formulas",      "link lines",    "label lines",
                                "URL lines",     "URLs",          "NULs",
                                "NUL HTML block"};
  const std::string text = pathological(static_cast<int>(state.range(0)),
                                        static_cast<std::size_t>(state.range(1)) * 1024);
  state.SetLabel(names[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(MarkdownDocument::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(MarkdownPathological)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 21, 1), {50, 100}})
    ->Unit(benchmark::kMillisecond);

// The typesetter's rewrite of the longest formula a parse gives: a math fence as long as a lifted
// display formula may be, of backslashes, which every rule looks at.
void MathTranslateLongest(benchmark::State& state) {
  const auto blocks = MarkdownDocument::parse("```math\n" + std::string(5999, '\\') + "\n```");
  const std::string latex = blocks.at(0).formula.value().latex;
  for (auto _ : state) benchmark::DoNotOptimize(Math::translate(latex, true));
}
BENCHMARK(MathTranslateLongest)->Unit(benchmark::kMillisecond);

// A reply of range(0) KB arriving in 10-byte chunks, handed over as they come. The parse lags the
// stream by range(1) chunks (the main queue runs the finished parses every that many chunks), as
// when parses take longer than chunks take to arrive; everything runs on this thread, so the time
// is the CPU all parses of the reply cost. Counters give the parse work.
void StreamingReply(benchmark::State& state, bool notes) {
  const std::string full = bench::reply(static_cast<std::size_t>(state.range(0)) * 1024, notes);
  const std::size_t lag = static_cast<std::size_t>(state.range(1));
  std::size_t parses = 0, bytes = 0;
  for (auto _ : state) {
    ManualScheduler scheduler;
    const auto stream = StreamingMarkdown::create(scheduler);
    stream->follow(std::make_shared<const GrowingText>(), {});
    std::size_t chunk = 0;
    for (std::size_t at = 0; at < full.size(); at += 10) {
      stream->append(std::string_view(full).substr(at, 10));
      if (++chunk % lag == 0) scheduler.runUntilIdle();
    }
    scheduler.runUntilIdle();
    parses = stream->parseCount();
    bytes = stream->parsedBytes();
  }
  state.counters["parses"] = static_cast<double>(parses);
  state.counters["MBparsed"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK_CAPTURE(StreamingReply, plain, false)
    ->ArgsProduct({{10, 25, 50, 100, 200}, {1, 20}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
// With references all along and twenty note definitions at the end: from the first of them on,
// the notes are read again with each chunk, and the kept blocks that refer to a new note.
BENCHMARK_CAPTURE(StreamingReply, notes, true)
    ->ArgsProduct({{10, 25, 50, 100, 200}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The form a view uses: it hands the stream the whole text it shows after every chunk, as
// `follow` takes it, and the main queue runs the finished parses every range(1) chunks. The text
// has formulas and prices, so the parses set formulas aside as well. `sharing`: the view grows one
// shared text; otherwise it hands over a new copy each time, which the stream must compare with
// the one it holds. Counters give the parse work and the bytes of handed texts read.
void StreamingReplyFollow(benchmark::State& state, bool sharing) {
  const std::string full =
      bench::reply(static_cast<std::size_t>(state.range(0)) * 1024, false, true);
  const std::size_t lag = static_cast<std::size_t>(state.range(1));
  std::size_t parses = 0, bytes = 0, followed = 0;
  for (auto _ : state) {
    ManualScheduler scheduler;
    const auto stream = StreamingMarkdown::create(scheduler);
    auto shown = std::make_shared<GrowingText>();
    stream->follow(shown, {});
    std::size_t chunk = 0;
    for (std::size_t at = 0; at < full.size(); at += 10) {
      if (!sharing) shown = std::make_shared<GrowingText>(*shown);
      shown->append(std::string_view(full).substr(at, 10));
      stream->follow(shown);
      if (++chunk % lag == 0) scheduler.runUntilIdle();
    }
    scheduler.runUntilIdle();
    parses = stream->parseCount();
    bytes = stream->parsedBytes();
    followed = stream->followedBytes();
  }
  state.counters["parses"] = static_cast<double>(parses);
  state.counters["MBparsed"] = static_cast<double>(bytes) / 1e6;
  state.counters["MBfollowed"] = static_cast<double>(followed) / 1e6;
}
BENCHMARK_CAPTURE(StreamingReplyFollow, shared, true)
    ->ArgsProduct({{10, 25, 50, 100, 200}, {1, 20}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(StreamingReplyFollow, copied, false)
    ->ArgsProduct({{10, 25, 50, 100, 200}, {20}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The peer: md4c alone parsing the growing reply again after every 10-byte chunk, with callbacks
// that do nothing and the flags MarkdownRuns passes, as a streaming view built on it directly
// would. Each prefix ends in a NUL, as the text a stream grows does: md4c 0.4.8 reads past a text
// that ends inside a link, and crashes on some prefixes without one.
void StreamingReplyMd4cReparse(benchmark::State& state) {
  std::string full = bench::reply(static_cast<std::size_t>(state.range(0)) * 1024);
  MD_PARSER parser{};
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS;
  parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
  for (auto _ : state) {
    for (std::size_t end = 10; end < full.size() + 10; end += 10) {
      const std::size_t size = std::min(end, full.size());
      const char after = full[size];
      full[size] = '\0';
      benchmark::DoNotOptimize(md_parse(full.data(), static_cast<MD_SIZE>(size), &parser, nullptr));
      full[size] = after;
    }
  }
}
BENCHMARK(StreamingReplyMd4cReparse)
    ->Arg(10)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

} // namespace
} // namespace quorl
