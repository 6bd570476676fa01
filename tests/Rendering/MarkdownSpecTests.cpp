#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/MarkdownRuns.hpp"
#include "tests/Rendering/MarkdownExamples.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::SpecExample;
using testing::SpecExamples;

// The leaf blocks of a rendering, each as its chain of block elements, innermost first
// ("p<li<ul"). Text standing directly in a list item, a quote or the document counts as a
// paragraph, as tight list items and HTML blocks read.
std::vector<std::string> leavesOfHTML(std::string_view html) {
  static const std::set<std::string, std::less<>> containers = {"blockquote", "ul",    "ol",
                                                                "li",         "table", "tr"};
  static const std::set<std::string, std::less<>> leaves = {"p",  "h1",  "h2", "h3", "h4", "h5",
                                                            "h6", "pre", "hr", "th", "td"};
  const auto name = [](std::string_view tag) -> std::string {
    if (tag == "blockquote") return "quote";
    if (tag == "pre") return "code";
    if (tag == "th" || tag == "td") return "cell";
    if (tag == "tr") return "row";
    return std::string(tag);
  };
  std::vector<std::string> stack; // open containers
  std::vector<std::string> result;
  bool inLeaf = false, synthetic = false;
  const auto chain = [&](const std::string& leaf) {
    std::string out = leaf;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) out += "<" + *it;
    return out;
  };
  const auto content = [&] {
    if (inLeaf) return;
    result.push_back(chain("p"));
    inLeaf = synthetic = true;
  };
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      if (!std::isspace(static_cast<unsigned char>(html[i]))) content();
      ++i;
      continue;
    }
    const std::size_t close = html.find('>', i);
    if (close == std::string_view::npos) {
      content();
      break;
    }
    std::string_view tag = html.substr(i + 1, close - i - 1);
    const bool closing = tag.starts_with("/");
    if (closing) tag.remove_prefix(1);
    const std::string tagName(tag.substr(0, tag.find_first_of(" \t\n/")));
    i = close + 1;
    if (tagName == "thead" || tagName == "tbody") continue;
    const bool container = containers.contains(tagName), leaf = leaves.contains(tagName);
    if (!container && !leaf) {
      content(); // inline markup or raw HTML
      continue;
    }
    if (synthetic) inLeaf = synthetic = false;
    if (leaf) {
      if (!closing) result.push_back(chain(name(tagName)));
      inLeaf = !closing && tagName != "hr";
      continue;
    }
    if (closing) {
      if (!stack.empty()) stack.pop_back();
    } else {
      stack.push_back(name(tagName));
    }
  }
  return result;
}

std::vector<std::string> leavesOfRuns(const MarkdownRuns& runs) {
  using Kind = MarkdownElement::Kind;
  std::vector<std::string> result;
  for (const auto& run : runs.intentRuns()) {
    std::string out;
    for (std::int32_t e = run.element; e >= 0;
         e = runs.elements()[static_cast<std::size_t>(e)].parent) {
      const auto& element = runs.elements()[static_cast<std::size_t>(e)];
      if (!out.empty()) out += "<";
      switch (element.kind) {
      case Kind::paragraph:
        out += "p";
        break;
      case Kind::header:
        out += "h" + std::to_string(element.value);
        break;
      case Kind::orderedList:
        out += "ol";
        break;
      case Kind::unorderedList:
        out += "ul";
        break;
      case Kind::listItem:
        out += "li";
        break;
      case Kind::codeBlock:
        out += "code";
        break;
      case Kind::blockQuote:
        out += "quote";
        break;
      case Kind::thematicBreak:
        out += "hr";
        break;
      case Kind::table:
        out += "table";
        break;
      case Kind::tableHeaderRow:
      case Kind::tableRow:
        out += "row";
        break;
      case Kind::tableCell:
        out += "cell";
        break;
      }
    }
    result.push_back(out);
  }
  return result;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += part + " | ";
  return out;
}

class MarkdownSpec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { examples_ = testing::loadSpecExamples(); }
  static void TearDownTestSuite() { examples_.reset(); }

  // Examples whose expected rendering holds raw HTML: the markup inside says nothing about the
  // blocks a reader sees, and those blocks read as literal text here.
  static bool rawHTML(const SpecExample& example) {
    return example.section.find("HTML") != std::string::npos;
  }

  // Runs every example through the adapter and the whole document parse; returns the numbers of
  // the examples whose block structure differs from the rendering's.
  static std::vector<int> disagreements(const std::vector<SpecExample>& examples) {
    std::vector<int> differing;
    for (const auto& example : examples) {
      const auto runs = MarkdownRuns::parse(example.markdown, true);
      EXPECT_TRUE(runs) << example.number;
      (void)MarkdownDocument::parse(example.markdown); // must simply not crash
      if (!runs || rawHTML(example)) continue;
      const auto ours = leavesOfRuns(*runs);
      const auto theirs = leavesOfHTML(example.html);
      if (ours != theirs) {
        differing.push_back(example.number);
        std::cout << "example " << example.number << " (" << example.section
                  << ")\n  ours:   " << joined(ours) << "\n  theirs: " << joined(theirs) << "\n";
      }
    }
    return differing;
  }

  static std::unique_ptr<SpecExamples> examples_;
};
std::unique_ptr<SpecExamples> MarkdownSpec::examples_;

TEST_F(MarkdownSpec, CommonMarkExamplesAgreeOnBlockStructure) {
  ASSERT_TRUE(examples_) << "The spec examples are missing from " << QUORL_MARKDOWN_EXAMPLES
                         << ": run scripts/setup (npm) and rebuild.";
  ASSERT_GT(examples_->commonmark.size(), 600u);
  EXPECT_EQ(disagreements(examples_->commonmark), std::vector<int>{});
}

TEST_F(MarkdownSpec, GFMExamplesAgreeOnBlockStructure) {
  ASSERT_TRUE(examples_) << "The spec examples are missing from " << QUORL_MARKDOWN_EXAMPLES
                         << ": run scripts/setup (npm) and rebuild.";
  ASSERT_GT(examples_->gfm.size(), 600u);
  // md4c takes a header row with more cells than its delimiter row for a table, where GFM reads a
  // paragraph; the table it makes is drawn as well, so this is left as the parser has it.
  EXPECT_EQ(disagreements(examples_->gfm), std::vector<int>{203});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
