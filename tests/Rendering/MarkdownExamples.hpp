#pragma once

#include "QuorlCore/Platform/JSON.hpp"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quorl::testing {

// One example of the CommonMark or GFM specification: Markdown and the HTML it renders to.
struct SpecExample {
  std::string markdown;
  std::string html;
  std::string section;
  int number = 0;
};
constexpr auto specExampleFields = [](auto&& f, auto& r) {
  f.field("markdown", r.markdown).field("html", r.html).field("section", r.section);
  f.field("number", r.number);
};
inline void readJSON(const JSONValue& v, SpecExample& out) {
  specExampleFields(JSONObjectReader(v), out);
}

struct SpecExamples {
  std::vector<SpecExample> commonmark;
  std::vector<SpecExample> gfm;
};
constexpr auto specExamplesFields = [](auto&& f, auto& r) {
  f.field("commonmark", r.commonmark).field("gfm", r.gfm);
};
inline void readJSON(const JSONValue& v, SpecExamples& out) {
  specExamplesFields(JSONObjectReader(v), out);
}

// The examples the build fetched, or null when they are missing.
inline std::unique_ptr<SpecExamples> loadSpecExamples() {
  std::ifstream file(QUORL_MARKDOWN_EXAMPLES);
  if (!file) return nullptr;
  std::stringstream contents;
  contents << file.rdbuf();
  return std::make_unique<SpecExamples>(decodeJSON<SpecExamples>(contents.str()));
}

} // namespace quorl::testing
