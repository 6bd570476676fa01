// Writing the exported HTML page of long chats: 1,000, 2,000 and 4,000 messages of realistic
// Markdown (replies of about 2 KB with headings, lists, a table, code, formulas in every tenth
// reply, and one reply of 200 KB with every kind of block), a 256 KB picture on every hundredth
// prompt, into a file, as the export writes it. Reported per size: the time, and how far the first
// page's writing raised the peak resident memory over what the process held before (the chat and
// its library), which must follow the largest message and picture, not the chat.
//
// Beside it, in the same run, the peer: md4c's own HTML renderer turning the same Markdown texts
// into HTML, with no tree, pictures, highlighting or escaping of ours.
//
// ExportPageTypeset writes the 2,000-message page with every formula typeset by the real node
// worker (needs the repository's node_modules, which scripts/setup installs).
//
// Run one size per process (--benchmark_filter) so that each peak is that size's own: the
// kernel's peak only ever grows.

#include "Quorl/Passage/FormulaTypesetter.hpp"
#include "Quorl/Sharing/ExportFormulas.hpp"
#include "Quorl/Sharing/HTMLTranscript.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Rendering/Formula.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "bench/BenchSupport.hpp"
#include "tests/Platform/ThreadedScheduler.hpp"

#include <benchmark/benchmark.h>
#include <md4c-html.h>

#include <malloc.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

namespace quorl {
namespace {

// About 2 KB of Markdown, numbered so that no two replies are the same text.
std::string reply(std::size_t i) {
  const std::string n = std::to_string(i);
  std::string text =
      "## Part " + n + ": what the numbers say\n\n" +
      "**In short**\nThe measured rate is *steady* over the run, and the "
      "**outliers** come from the cold start; see `rate_" +
      n +
      "` below.\n\n"
      "- The first pass reads every row once.\n"
      "- The second pass only reads the rows that changed.\n"
      "  - Changed rows are marked by the writer.\n"
      "- Nothing is sorted twice.\n\n"
      "| Run | Rows | Time | Rate |\n|:--|--:|--:|--:|\n"
      "| cold | 10,000 | 1.2 s | 8,333/s |\n| warm | 10,000 | 0.4 s | 25,000/s |\n\n"
      "```python\ndef rate_" +
      n +
      "(rows, seconds):\n    \"\"\"Rows per second, or zero for no time.\"\"\"\n"
      "    if seconds <= 0:\n        return 0  # nothing measured\n"
      "    return rows / seconds\n```\n\n"
      "> The warm run is what a user sees after the first minute.\n\n"
      "A longer paragraph follows, the way replies explain themselves: the cache "
      "holds the pages that were read last, so a second pass over the same rows "
      "finds them in memory and the disk is not asked again; that is where the "
      "threefold speed comes from, and why the [benchmark notes](https://example.com/"
      "notes/" +
      n +
      ") ask for a warm-up run before any figure is taken.\n\n"
      "### What to measure first\n\n1. The cold start, *once*, in a fresh process.\n"
      "2. The warm run, three times, taking the median.\n3. The same with twice "
      "the rows, to see how the cost **grows**: a doubling that doubles the time is "
      "linear, anything more is worth a closer look before the next release.\n";
  if (i % 10 == 0) {
    text += "\nThe rate follows $r_{" + n + "} = \\frac{n}{t}$ and over the run\n\n$$\n\\bar r = " +
            "\\frac{1}{k}\\sum_{j=1}^{k} r_j + " + n + "\n$$\n";
  }
  return text;
}

// Noise, so that the picture's bytes are not the same from one picture to the next.
std::string picture(std::size_t i, std::size_t bytes) {
  std::string data = "\x89PNG\r\n\x1a\n";
  std::mt19937 random(static_cast<unsigned>(i));
  while (data.size() < bytes) data.push_back(static_cast<char>(random()));
  return data;
}

struct Chat {
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  std::vector<Message> messages;
  std::vector<std::string> path;
};

Chat chat(std::size_t count) {
  Chat made;
  AttachmentStore store(*made.library);
  std::string parent;
  for (std::size_t i = 0; i < count; ++i) {
    Message message;
    message.id = "m" + std::to_string(i);
    if (!parent.empty()) message.parent = parent;
    if (i % 2 == 0) {
      message.role = Role::user;
      message.text = "Question " + std::to_string(i) +
                     ": how does the rate hold up when the "
                     "rows double, and what should I measure first?";
      message.info.created = Date::fromUnix(1741064767 + static_cast<double>(i) * 60);
      if (i % 100 == 0) {
        message.info.images = std::vector<std::string>{store.store(picture(i, 256 * 1024))};
      }
    } else {
      message.role = Role::assistant;
      message.model = i % 4 == 1 ? "anthropic/claude-sonnet-4" : "openai/gpt-4o";
      message.text = i == count / 2 + 1 ? bench::everyBlockReply(200 * 1024) : reply(i);
    }
    parent = message.id;
    made.path.push_back(message.id);
    made.messages.push_back(std::move(message));
  }
  return made;
}

const std::map<std::string, std::string> kLabels = {
    {"anthropic/claude-sonnet-4", "Claude Sonnet 4"}, {"openai/gpt-4o", "GPT-4o"}};

std::filesystem::path pageFile() {
  return std::filesystem::temp_directory_path() /
         ("quorl-export-bench-" + std::to_string(::getpid()) + ".html");
}

void writePage(const Chat& chat, const PageFormulas& formulas, std::size_t& bytes) {
  std::ofstream out(pageFile(), std::ios::binary | std::ios::trunc);
  bytes = 0;
  HTMLTranscript::writePage(
      [&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        bytes += piece.size();
      },
      "A long chat", chat.messages, std::nullopt, chat.path, kLabels, ":root{}", true,
      *chat.library, formulas);
}

// Gives freed heap back to the system and starts the peak over, so that what building the chat
// freed does not hide what writing the page takes.
double startPeak() {
  ::malloc_trim(0);
  bench::resetPeakRSS();
  return bench::peakSinceResetMegabytes();
}

void ExportPage(benchmark::State& state) {
  const Chat made = chat(static_cast<std::size_t>(state.range(0)));
  std::size_t largest = 0;
  for (const Message& message : made.messages) largest = std::max(largest, message.text.size());
  std::size_t bytes = 0;
  // The first page, in a process that never wrote one: its peak over what the chat holds.
  const double before = startPeak();
  writePage(made, {}, bytes);
  state.counters["peak_growth_MB"] = bench::peakSinceResetMegabytes() - before;
  for (auto _ : state) writePage(made, {}, bytes);
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["largest_message_KB"] = static_cast<double>(largest) / 1024;
  std::filesystem::remove(pageFile());
}
BENCHMARK(ExportPage)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The same page held whole in one string (HTMLTranscript::page), for a gist upload: its peak grows
// with the page, which shows what the streamed form saves.
void ExportPageString(benchmark::State& state) {
  const Chat made = chat(static_cast<std::size_t>(state.range(0)));
  const double before = startPeak();
  std::size_t bytes = HTMLTranscript::page("A long chat", made.messages, std::nullopt, made.path,
                                           kLabels, ":root{}", true, *made.library)
                          .size();
  state.counters["peak_growth_MB"] = bench::peakSinceResetMegabytes() - before;
  for (auto _ : state) {
    bytes = HTMLTranscript::page("A long chat", made.messages, std::nullopt, made.path, kLabels,
                                 ":root{}", true, *made.library)
                .size();
  }
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(ExportPageString)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The peer: md4c's renderer over the same texts, into one string per message as our writer
// builds them.
void Md4cHTML(benchmark::State& state) {
  const Chat made = chat(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const Message& message : made.messages) {
      std::string html;
      md_html(
          message.text.data(), static_cast<MD_SIZE>(message.text.size()),
          [](const MD_CHAR* text, MD_SIZE size, void* into) {
            static_cast<std::string*>(into)->append(text, size);
          },
          &html, MD_DIALECT_GITHUB, 0);
      bytes += html.size();
      benchmark::DoNotOptimize(html);
    }
  }
  state.counters["html_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(Md4cHTML)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void ExportPageTypeset(benchmark::State& state) {
  if (!std::filesystem::exists(QUORL_SOURCE "/node_modules/mathjax/package.json")) {
    state.SkipWithError("MathJax is not installed (scripts/setup installs it)");
    return;
  }
  const Chat made = chat(static_cast<std::size_t>(state.range(0)));
  testing::ThreadedScheduler main;
  auto typesetter =
      std::make_shared<FormulaTypesetter>(main, typesetterProgram(QUORL_TYPESETTER_DIR));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh export each time: every formula is typeset anew, as one export asks for them.
    const PageFormulas formulas =
        ExportFormulas::pageFormulas(std::make_shared<ExportFormulas>(main, typesetter));
    std::atomic<bool> done = false;
    std::thread writer([&] {
      writePage(made, formulas, bytes);
      done = true;
    });
    while (!done) main.runDue(std::chrono::milliseconds(1));
    writer.join();
  }
  std::set<std::pair<std::string, bool>> distinct;
  for (const Message& message : made.messages) {
    for (const Formula& formula : Math::lift(message.text).formulas) {
      distinct.emplace(formula.latex, formula.display);
    }
  }
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["formulas"] = static_cast<double>(distinct.size());
  std::filesystem::remove(pageFile());
}
BENCHMARK(ExportPageTypeset)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace quorl
