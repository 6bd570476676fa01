/*
 * Picks an icon name for a model identifier, first by the model's family and then by its provider.
 * `parts` splits the identifier at slashes, `runs` cuts the last part into words, and `lookUp`
 * matches them against the two tables. The tables are in lower case and matched exactly, so the
 * text must be lower-cased before a lookup.
 */
#include "QuorlCore/Providers/ModelIconName.hpp"

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <utility>
#include <vector>

namespace quorl::ModelID {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

constexpr Entry families[] = {
    {"claude", "claude"},    {"gemini", "gemini"},    {"gemma", "gemma"},
    {"gpt", "openai"},       {"chatgpt", "openai"},   {"o1", "openai"},
    {"o3", "openai"},        {"o4", "openai"},        {"llama", "meta"},
    {"qwen", "qwen"},        {"qwq", "qwen"},         {"deepseek", "deepseek"},
    {"mistral", "mistral"},  {"mixtral", "mistral"},  {"codestral", "mistral"},
    {"devstral", "mistral"}, {"grok", "grok"},        {"kimi", "kimi"},
    {"glm", "zai"},          {"granite", "ibm"},      {"minimax", "minimax"},
    {"command", "cohere"},   {"sonar", "perplexity"}, {"nova", "aws"},
    {"nemotron", "nvidia"},  {"phi", "microsoft"},    {"jamba", "ai21"},
    {"lfm", "liquid"},       {"hunyuan", "hunyuan"},  {"yi", "yi"},
};

constexpr Entry providers[] = {
    {"ai21", "ai21"},
    {"amazon", "aws"},
    {"anthropic", "anthropic"},
    {"arcee-ai", "arcee"},
    {"baidu", "baidu"},
    {"bytedance", "bytedance"},
    {"cohere", "cohere"},
    {"deepseek", "deepseek"},
    {"google", "google"},
    {"ibm-granite", "ibm"},
    {"inception", "inception"},
    {"liquid", "liquid"},
    {"meta-llama", "meta"},
    {"microsoft", "microsoft"},
    {"minimax", "minimax"},
    {"mistralai", "mistral"},
    {"moonshotai", "moonshot"},
    {"nousresearch", "nousresearch"},
    {"nvidia", "nvidia"},
    {"openai", "openai"},
    {"openrouter", "openrouter"},
    {"perplexity", "perplexity"},
    {"qwen", "qwen"},
    {"stepfun", "stepfun"},
    {"tencent", "tencent"},
    {"venice", "venice"},
    {"x-ai", "xai"},
    {"z-ai", "zai"},
};

template <std::size_t N>
std::optional<std::string> lookUp(const Entry (&table)[N], std::string_view key) {
  for (const auto& [word, icon] : table) {
    if (word == key) return std::string(icon);
  }
  return std::nullopt;
}

// The model part of a custom identifier, else the identifier; split at "/" without empty parts.
std::vector<std::string> parts(std::string_view id, bool lower) {
  // The connection's prefix of a custom identifier is left off, so it is never taken for a
  // provider.
  std::string text = custom(id) ? custom(id)->model : std::string(id);
  if (lower) text = lowercased(text);
  std::vector<std::string> result;
  std::size_t start = 0;
  // Empty parts are skipped: "a//b/" gives "a" and "b".
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    std::size_t end = slash == std::string::npos ? text.size() : slash;
    if (end > start) result.push_back(text.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return result;
}

// Runs of letters and numbers, each with the length of its leading letters.
struct Run {
  std::string text;
  // Counted in bytes, so it can be used directly to cut `text`.
  std::size_t letters = 0;
};

// "qwen2.5-coder" gives "qwen2" with 4 leading letters, "5" with 0 and "coder" with 5. Letters
// after a number stay in the run but aren't counted: "gpt4o" is one run with 3.
std::vector<Run> runs(std::string_view text) {
  std::vector<Run> result;
  Run current;
  bool inLetters = true;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    // Moves `at` past the whole character, so `at - start` is its length in bytes.
    const char32_t c = decodeCodePoint(text, at);
    if (isLetter(c) || isNumber(c)) {
      if (current.text.empty()) inLetters = true;
      if (inLetters && isLetter(c)) {
        current.letters += at - start;
      } else {
        inLetters = false;
      }
      current.text.append(text.substr(start, at - start));
    } else if (!current.text.empty()) {
      result.push_back(std::move(current));
      current = Run();
    }
  }
  if (!current.text.empty()) result.push_back(std::move(current));
  return result;
}

} // namespace

// Runs are tried from left to right and the first match wins: "deepseek-r1-distill-llama-70b" gets
// the icon for "deepseek", not the one for "llama".
std::optional<std::string> iconName(std::string_view id) {
  const std::vector<std::string> split = parts(id, true);
  if (split.empty()) return std::nullopt;
  for (const Run& run : runs(split.back())) {
    // The whole run comes before its leading letters. "o3" is found only whole, since "o" is no
    // family, while "qwen3" is found only through "qwen".
    if (auto icon = lookUp(families, run.text)) return icon;
    if (run.letters == 0) continue;
    if (auto icon = lookUp(families, std::string_view(run.text).substr(0, run.letters))) {
      return icon;
    }
  }
  // The provider decides only when no word named a family. An identifier of a single part has no
  // provider to fall back on.
  if (split.size() >= 2) return lookUp(providers, split.front());
  return std::nullopt;
}

std::optional<std::string> providerIconName(std::string_view provider) {
  return lookUp(providers, lowercased(provider));
}

// Unlike `iconName`, this keeps the case as given, so the result is fit to show and
// `providerIconName` lowers it for itself.
std::optional<std::string> provider(std::string_view id) {
  const std::vector<std::string> split = parts(id, false);
  if (split.size() < 2) return std::nullopt;
  return split.front();
}

} // namespace quorl::ModelID
