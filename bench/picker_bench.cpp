// A keystroke in the models drawer over the whole catalogue: the query grows by one letter and
// the rows are rebuilt and filtered (`ModelChoices::rows`), on catalogues of 2,000 models and
// their doubling. Beside it, in the same run, the floor: a bare case-blind substring test of the
// typed text against each model's id and name, which builds no rows and orders nothing (the peer).
// The typed texts run from one letter to whole names, so most keystrokes keep hundreds of rows.

#include "Quorl/Workspace/ModelChoices.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorl {
namespace {

const std::vector<std::string> vendors{
    "anthropic",  "openai",       "google", "meta-llama", "mistralai", "qwen",       "deepseek",
    "cohere",     "x-ai",         "amazon", "microsoft",  "nvidia",    "perplexity", "ai21",
    "inflection", "nousresearch", "01-ai",  "baidu",      "minimax",   "moonshotai"};
const std::vector<std::string> families{
    "claude", "gpt", "gemini",   "llama", "mistral", "qwen",   "deepseek", "command", "grok",
    "nova",   "phi", "nemotron", "sonar", "jamba",   "hermes", "yi",       "ernie",   "kimi"};
const std::vector<std::string> lines{"sonnet", "opus",   "haiku", "mini",     "pro",
                                     "flash",  "large",  "small", "instruct", "chat",
                                     "coder",  "vision", "turbo"};

std::vector<CatalogModel> catalogue(std::size_t count) {
  std::vector<CatalogModel> models;
  models.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& vendor = vendors[i % vendors.size()];
    const std::string& family = families[(i / 3) % families.size()];
    const std::string& line = lines[(i / 7) % lines.size()];
    const std::string version = std::to_string(1 + i % 5) + "." + std::to_string(i % 10);
    CatalogModel model;
    model.id = vendor + "/" + family + "-" + version + "-" + line + "-" + std::to_string(i);
    model.name = vendor + ": " + family + " " + version + " " + line;
    model.context_length = 8192 * static_cast<std::int64_t>(1 + i % 32);
    model.supported_parameters =
        std::vector<std::string>{"max_tokens", "temperature", "tools", "reasoning"};
    if (i % 5 != 0) {
      model.pricing = CatalogModel::Pricing{.prompt = "0.000003", .completion = "0.000015"};
    }
    model.architecture =
        CatalogModel::Architecture{.input_modalities = std::vector<std::string>{"text", "image"},
                                   .output_modalities = std::vector<std::string>{"text"}};
    models.push_back(std::move(model));
  }
  return models;
}

// What a user types, one keystroke at a time.
std::vector<std::string> keystrokes() {
  std::vector<std::string> typed;
  for (const std::string word : {"claude sonnet", "gpt4", "provider:google flash", "mini"}) {
    for (std::size_t n = 1; n <= word.size(); ++n) typed.push_back(word.substr(0, n));
  }
  return typed;
}

void keystroke(benchmark::State& state) {
  ModelChoices choices{.catalog = catalogue(static_cast<std::size_t>(state.range(0))),
                       .all = true,
                       .chosen = {"anthropic/claude-1.0-sonnet-0"},
                       .lead = {"anthropic/claude-1.0-sonnet-0"},
                       .favorites = {"openai/gpt-1.1-sonnet-1"}};
  const std::vector<std::string> typed = keystrokes();
  std::size_t at = 0;
  std::size_t listed = 0;
  for (auto _ : state) {
    choices.query = typed[at++ % typed.size()];
    const std::vector<ChoiceRow> rows = choices.rows();
    listed += rows.size();
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows/keystroke"] =
      static_cast<double>(listed) / static_cast<double>(state.iterations());
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void substringFloor(benchmark::State& state) {
  const std::vector<CatalogModel> models = catalogue(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string> typed = keystrokes();
  std::size_t at = 0;
  for (auto _ : state) {
    const std::string& text = typed[at++ % typed.size()];
    std::size_t kept = 0;
    const auto same = [](char a, char b) { return lower(a) == lower(b); };
    const auto holds = [&](const std::string& field) {
      return std::search(field.begin(), field.end(), text.begin(), text.end(), same) != field.end();
    };
    for (const CatalogModel& model : models) {
      if (holds(model.id) || holds(model.name)) ++kept;
    }
    benchmark::DoNotOptimize(kept);
  }
}

BENCHMARK(keystroke)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(substringFloor)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
