// What the window pays for the token estimate and the cautions of a draft in a long chat: the
// branch facts gathered once per tree change, then the estimate and the caution list per read.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Runs/SendCautions.hpp"
#include "tests/Store/PDFFixture.hpp"

#include <benchmark/benchmark.h>

namespace quorl {
namespace {

// One branch of `count` messages: prompts of 300 bytes, replies of 2 KB with their usage; every
// tenth prompt carries a text file and every fifth reply a round of tool calls. With `pdfs`, the
// files are PDFs of 10 to 17 pages (6 KB of text a page) and a custom-connection model joins the
// draft, so its estimate and cautions read the PDFs' text.
struct LongChat {
  explicit LongChat(std::size_t count, bool pdfs = false) {
    library = Library::open(std::nullopt);
    registry.configure(MCPServer::make("A", "Alpha", MCPServer::Kind::stdio, "/a", {}, {}, false,
                                       {MCPTool{"search", "Finds things.",
                                                JSONObject{{"type", "object"}}, std::nullopt}}),
                       {});
    std::vector<Attachment> files;
    for (int i = 0; i < 8; ++i) {
      if (pdfs) {
        // Sixty lines of a hundred letters in a small type, so each page holds 6 KB of text.
        std::string page = ") Tj /F1 6 Tf (";
        for (int line = 0; line < 60; ++line) page += ") Tj 0 -8 Td (" + std::string(100, 'w');
        const std::vector<std::string> pages(10 + i, page);
        const std::string id = AttachmentStore(*library).store(testing::makePDF(pages));
        files.push_back({id, "paper" + std::to_string(i) + ".pdf", Attachment::Kind::pdf});
      } else {
        const std::string id = AttachmentStore(*library).store(std::string(4096 + i, 'f'));
        files.push_back({id, "notes" + std::to_string(i) + ".txt"});
      }
    }
    std::vector<Message> messages;
    messages.reserve(count);
    std::optional<std::string> parent;
    std::int64_t tokens = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Message message{.parent = parent};
      if (i % 2 == 0) {
        message.text = std::string(300, 'p');
        if (i % 20 == 0) message.info.files = std::vector<Attachment>{files[(i / 20) % 8]};
      } else {
        message.role = Role::assistant;
        message.model = i % 4 == 1 ? "anthropic/claude-sonnet-4.5" : "openai/gpt-5";
        message.text = std::string(2048, 'r');
        tokens += 700;
        Usage usage{.prompt_tokens = tokens, .completion_tokens = 600};
        if (i % 10 == 1) {
          ToolStep step{.call = {.id = "c", .function = {.name = "search", .arguments = "{}"}},
                        .result = std::string(1500, 'x')};
          message.info.toolRounds = std::vector<ToolRound>{{.text = "Looking.", .calls = {step}}};
          message.info.roundUsage = usage;
        }
        message.info.usage = usage;
      }
      parent = message.id;
      messages.push_back(std::move(message));
    }
    end = parent;
    tree.emplace(std::move(messages));
    draft.text = std::string(1200, 'd');
    draft.recipe.models = {"anthropic/claude-sonnet-4.5", "openai/gpt-5", "google/gemini-2.5-pro"};
    draft.recipe.generation = Generation{.effort = "high", .toolIDs = {{"A/search"}}};
    if (pdfs) draft.recipe.models.push_back("@0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/llama");
    for (const std::string& id : draft.recipe.models) {
      models.push_back(CatalogModel{.id = id,
                                    .name = id,
                                    .context_length = 200'000,
                                    .supported_parameters = {{"tools", "reasoning"}}});
    }
  }

  std::unique_ptr<Library> library;
  ManualScheduler queue;
  HTTPClient http;
  MCPRegistry registry{
      nullptr, "service", std::nullopt, nullptr, queue, http, std::make_shared<MemoryKeychain>()};
  std::optional<Tree> tree;
  std::optional<std::string> end;
  Draft draft;
  std::vector<CatalogModel> models;
};

// The floor: walking the branch alone.
void BranchWalk(benchmark::State& state) {
  LongChat chat(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto path = chat.tree->ancestors(chat.end);
    benchmark::DoNotOptimize(path.data());
  }
}
BENCHMARK(BranchWalk)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// After a change of the tree: a new basis, then the estimate the canvas shows.
void BasisAndEstimate(benchmark::State& state) {
  LongChat chat(static_cast<std::size_t>(state.range(0)));
  SendCautions sends(*chat.library);
  for (auto _ : state) {
    const WarningBasis basis(*chat.tree, chat.end);
    benchmark::DoNotOptimize(sends.estimatedTokens(chat.draft, basis, false, chat.registry));
  }
}
BENCHMARK(BasisAndEstimate)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// Per keystroke: the estimate from a kept basis.
void Estimate(benchmark::State& state) {
  LongChat chat(static_cast<std::size_t>(state.range(0)));
  SendCautions sends(*chat.library);
  const WarningBasis basis(*chat.tree, chat.end);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sends.estimatedTokens(chat.draft, basis, false, chat.registry));
  }
}
BENCHMARK(Estimate)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// Per read of the view: the whole caution list of three models from a kept basis.
void Cautions(benchmark::State& state) {
  LongChat chat(static_cast<std::size_t>(state.range(0)));
  SendCautions sends(*chat.library);
  const WarningBasis basis(*chat.tree, chat.end);
  const auto label = [](const std::string& id) { return id; };
  for (auto _ : state) {
    auto list = sends.cautions(chat.draft, basis, chat.models, chat.registry, label, false);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(Cautions)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// Per read of the view with a custom-connection model and PDFs on the branch: each read takes the
// PDFs' extracted text from the library's cache, once for the warnings and once for the estimate.
void CautionsWithPDFs(benchmark::State& state) {
  LongChat chat(static_cast<std::size_t>(state.range(0)), true);
  SendCautions sends(*chat.library);
  const WarningBasis basis(*chat.tree, chat.end);
  const auto label = [](const std::string& id) { return id; };
  // The first read extracts the texts; the window pays that once per library.
  (void)sends.cautions(chat.draft, basis, chat.models, chat.registry, label, false);
  for (auto _ : state) {
    auto list = sends.cautions(chat.draft, basis, chat.models, chat.registry, label, false);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(CautionsWithPDFs)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quorl
