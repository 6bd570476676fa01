/*
 * Checks the HTML page built from a list of messages: its frame, the attributes and contents of
 * the message templates, the embedded pictures and the errors that stop an export. Small helpers
 * build the messages, and the fixture renders them with a library of its own and default
 * arguments, so a test names only what it varies. The result is compared as text or split by
 * regular expressions into one record per message template. Those records hold the raw HTML, so
 * expected values are written in escaped form. Messages are identified in the page by their
 * position in the list, counted from 1, with 0 standing for no parent in the export.
 */
#include "Quorl/Sharing/HTMLTranscript.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Providers/ModelIconName.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::HasSubstr;
using testing::Not;

// One message template's opening tag: its attributes in the order written (a bare attribute has
// no value), and everything up to its closing tag.
struct Template {
  std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
  std::string content;

  // Keeps absent and bare attributes apart: an absent name gives no value, while a bare one such
  // as data-active gives an empty string, so has() is true for it.
  std::optional<std::string> operator[](std::string_view name) const {
    for (const auto& [key, value] : attributes) {
      if (key == name) return value.value_or("");
    }
    return std::nullopt;
  }
  bool has(std::string_view name) const { return (*this)[name].has_value(); }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& attribute : attributes) all.push_back(attribute.first);
    return all;
  }
};

// The message templates of a page, in order (picture templates, which have an id, left out).
std::vector<Template> templates(const std::string& page) {
  std::vector<Template> found;
  // The tag ends at the first closing angle bracket, which works only while attribute values have
  // theirs escaped. The captured group keeps its leading space.
  const std::regex tag(R"(<template( [^>]*)?>)");
  // Group 2 is the equals sign with the quoted value, and group 3 is the value alone. Whether
  // group 2 matched tells a bare attribute from one with an empty value.
  const std::regex attribute(R"re(([a-z-]+)(="([^"]*)")?)re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), tag); it != std::sregex_iterator();
       ++it) {
    // Copied into a named string because the attribute iterators below point into it and need it
    // to stay alive.
    const std::string attributes = (*it)[1];
    if (attributes.starts_with(" id=")) continue;
    Template each;
    for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      each.attributes.emplace_back((*a)[1],
                                   (*a)[2].matched ? std::optional((*a)[3].str()) : std::nullopt);
    }
    const auto start = static_cast<std::size_t>(it->position() + it->length());
    // The content ends at the next closing tag, so this relies on message templates not being
    // nested.
    each.content = page.substr(start, page.find("</template>", start) - start);
    found.push_back(std::move(each));
  }
  return found;
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  // Moves on by one character, not by the length of the piece, so overlapping matches count too:
  // "aa" is found twice in "aaa".
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Without a parent the message is a root of the conversation.
Message prompt(std::string id, std::string text, std::optional<std::string> parent = {}) {
  return Message{.id = std::move(id),
                 .parent = std::move(parent),
                 .role = Role::user,
                 .text = std::move(text)};
}

Message reply(std::string id, std::string parent, std::string model, std::string text = "Answer") {
  return Message{.id = std::move(id),
                 .parent = std::move(parent),
                 .role = Role::assistant,
                 .text = std::move(text),
                 .model = std::move(model)};
}

class HTMLTranscriptPage : public testing::Test {
 protected:
  // Passes a fixed stylesheet, which a test that calls the writer directly has to repeat to get
  // the same page. The inspector argument has three states: unset, false and true.
  std::string page(const std::vector<Message>& messages,
                   const std::optional<std::string>& selected = std::nullopt,
                   const std::vector<std::string>& path = {},
                   std::optional<bool> inspector = std::nullopt,
                   const std::map<std::string, std::string>& labels = {},
                   std::string_view title = "Chat") {
    return HTMLTranscript::page(title, messages, selected, path, labels, ":root{--x:1}", inspector,
                                *library);
  }

  // GoogleTest builds a new fixture object for each test, so pictures stored by one test are not
  // seen through another's library.
  std::unique_ptr<Library> library = Library::open(std::nullopt);
};

TEST_F(HTMLTranscriptPage, FrameOfThePage) {
  const std::vector<Message> chat = {prompt("p", "Hi"), reply("r", "p", "openai/gpt-4o")};
  const std::string bare = page(chat);
  EXPECT_TRUE(bare.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
  EXPECT_THAT(bare, HasSubstr("<meta name=\"referrer\" content=\"no-referrer\"><title>Chat</title>"
                              "<style>:root{--x:1}\n" +
                              std::string(HTMLTranscript::resource("css"))));
  // With nothing selected and no path, the focus is the first message. An unset inspector is still
  // written as "false", but the checks below show that it leaves out the header and the aside.
  EXPECT_THAT(bare, HasSubstr("<body data-focus=\"1\" data-inspector=\"false\">"));
  EXPECT_THAT(bare, HasSubstr("<main><div class=\"reading-column\"><h1>Chat</h1>\n<div "
                              "id=\"path\"></div><noscript>Enable JavaScript to navigate this "
                              "conversation.</noscript></div></main>\n<template"));
  EXPECT_TRUE(bare.ends_with("\n<script>" + std::string(HTMLTranscript::resource("js")) +
                             "</script></body></html>"));
  EXPECT_THAT(bare, Not(HasSubstr("<header")));
  EXPECT_THAT(bare, Not(HasSubstr("<aside")));

  // Selecting r moves the focus to 2, its position in the list.
  const std::string shown = page(chat, "r", {}, true);
  EXPECT_THAT(shown, HasSubstr("<body data-focus=\"2\" data-inspector=\"true\">\n<header "
                               "class=\"titlebar\"><span aria-hidden=\"true\">Chat</span>"));
  EXPECT_THAT(shown, HasSubstr("<aside id=\"inspector\" aria-label=\"Conversation inspector\" "
                               "hidden></aside><template"));
  // An inspector given as false differs from an unset one: the title bar is there although the
  // data attribute reads the same.
  EXPECT_THAT(page(chat, std::nullopt, {}, false),
              HasSubstr("data-inspector=\"false\">\n<header class=\"titlebar\">"));
}

TEST_F(HTMLTranscriptPage, FocusFollowsSelectionThenPath) {
  const std::vector<Message> chat = {prompt("p", "Hi"), reply("a", "p", "openai/gpt-4o"),
                                     reply("b", "p", "openai/gpt-4o")};
  const auto focus = [&](const std::optional<std::string>& selected,
                         const std::vector<std::string>& path) {
    const std::string html = page(chat, selected, path);
    // The 12 is the length of the searched text, so the position lands on the first character of
    // the value.
    const std::size_t at = html.find("data-focus=\"") + 12;
    return html.substr(at, html.find('"', at) - at);
  };
  EXPECT_EQ(focus(std::nullopt, {}), "1");
  // A selected message that exists wins over the path: a is second in the list, though the path
  // names p and b.
  EXPECT_EQ(focus("a", {"p", "b"}), "2");
  // A selection that is not in the list falls back to the path.
  EXPECT_EQ(focus("gone", {"p", "b"}), "3");
  // The order inside the path does not matter: both {p, b} and {b, p} give 3, the position of b,
  // which comes later in the message list.
  EXPECT_EQ(focus(std::nullopt, {"b", "p"}), "3");
  // When neither the selection nor the path names a listed message, the focus returns to the first
  // one.
  EXPECT_EQ(focus("gone", {"elsewhere"}), "1");
}

TEST_F(HTMLTranscriptPage, TreeAttributes) {
  Message stopped = reply("r2", "p", "anthropic/claude-sonnet-4");
  stopped.state = RunState::stopped;
  Message streaming = reply("r3", "p", "zzqx/unknown-model");
  streaming.state = RunState::streaming;
  // A precondition for the check further down that this model has no mark: if it ever gained an
  // icon, that check would fail for the wrong reason.
  ASSERT_FALSE(ModelID::iconName("zzqx/unknown-model"));
  const std::vector<Message> chat = {
      prompt("p", "Hello"),
      reply("r1", "p", "anthropic/claude-sonnet-4"),
      stopped,
      streaming,
      prompt("orphan", "Follow-up", std::string("outside-the-scope")),
  };
  // The templates come in message order, so indexes 0 to 4 are p, r1, r2, r3 and orphan. Only the
  // Claude model is given a label.
  const auto all = templates(page(chat, std::nullopt, {"p", "r2"}, std::nullopt,
                                  {{"anthropic/claude-sonnet-4", "Claude"}}));
  ASSERT_EQ(all.size(), 5U);
  EXPECT_EQ(all[0]["data-parent"], "0");
  // The orphan names a parent that is not among the exported messages, so it is treated as a root
  // just like p.
  EXPECT_EQ(all[4]["data-parent"], "0");
  // The three replies point to key 1, the position of p, not to its id.
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(all[i]["data-parent"], "1");

  // Two runs of one segment: numbered labels and the first run's key; no group.
  EXPECT_EQ(all[1].names(), (std::vector<std::string>{"data-parent", "data-key", "data-label",
                                                      "data-runs", "data-model", "data-mark"}));
  EXPECT_EQ(all[1]["data-label"], "Claude · 1");
  EXPECT_EQ(all[2]["data-label"], "Claude · 2");
  EXPECT_EQ(all[1]["data-runs"], "2");
  EXPECT_EQ(all[2]["data-runs"], "2");
  EXPECT_EQ(all[1]["data-model"], "Claude");
  EXPECT_EQ(all[1]["data-mark"], ModelID::iconName("anthropic/claude-sonnet-4"));
  EXPECT_EQ(all[2]["data-status"], "stopped");
  // The path names p and r2, so those two are active and the sibling r1 is not.
  EXPECT_TRUE(all[2].has("data-active"));
  EXPECT_FALSE(all[1].has("data-active"));
  EXPECT_TRUE(all[0].has("data-active"));

  // A model without a label shows its branch label, without a mark; streaming has no status.
  EXPECT_EQ(all[3]["data-model"], branchLabel(streaming));
  EXPECT_FALSE(all[3].has("data-mark"));
  EXPECT_FALSE(all[3].has("data-status"));
  // The run count appears only when a model has several runs under the same prompt; this one has a
  // single run.
  EXPECT_FALSE(all[3].has("data-runs"));
  // A prompt has no model, so its label comes from its text.
  EXPECT_EQ(all[0]["data-label"], "Hello");
  EXPECT_FALSE(all[0].has("data-model"));
}

TEST_F(HTMLTranscriptPage, SegmentsOfOneTabShareAGroup) {
  Message brief = reply("b", "p", "openai/gpt-4o");
  // The two replies share a model and differ only in their instruction, which makes them separate
  // segments of one tab instead of two runs. The angle brackets in the name also test escaping.
  brief.instruction = Instruction{.id = "i1", .name = "Brief <1>"};
  Message plain = reply("c", "p", "openai/gpt-4o");
  const auto all = templates(page({prompt("p", "Hi"), brief, plain}, std::nullopt, {}, std::nullopt,
                                  {{"openai/gpt-4o", "GPT"}}));
  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[1].names(),
            (std::vector<std::string>{"data-parent", "data-key", "data-label", "data-group",
                                      "data-segment-name", "data-model", "data-mark"}));
  EXPECT_EQ(all[1]["data-label"], "GPT · Brief &lt;1&gt;");
  EXPECT_EQ(all[1]["data-segment-name"], "Brief &lt;1&gt;");
  // In a group, the segment without an instruction is labelled "none" to set it apart from its
  // named sibling.
  EXPECT_EQ(all[2]["data-label"], "GPT · none");
  // Both segments carry 2, the position of the first reply of the tab, so a shared number marks
  // them as belonging together.
  EXPECT_EQ(all[1]["data-group"], "2");
  EXPECT_EQ(all[2]["data-group"], "2");
  // Each segment has one run, so neither the count nor the numbered labels of repeated runs apply.
  EXPECT_FALSE(all[1].has("data-runs"));
  EXPECT_THAT(all[1].content,
              HasSubstr("<div class=\"turn-meta\"><span class=\"instruction\">Brief &lt;1&gt;"
                        "</span></div>"));
}

TEST_F(HTMLTranscriptPage, HostileTextsAreEscapedOnce) {
  // Holds each character that escaping changes, plus a single quote, which must come through as it
  // is.
  const std::string hostile = "<script>alert(\"x\")</script> & 'q'";
  const std::string escaped = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; 'q'";
  Message answer = reply("r", "p", "evil/model");
  answer.error = hostile;
  answer.info.files = std::vector<Attachment>{Attachment{.name = hostile}};
  // The same text goes in as prompt, error, attachment name, model label and title, because each
  // of them reaches the page at a different place.
  const std::string html = page({prompt("p", hostile), answer}, std::nullopt, {}, true,
                                {{"evil/model", hostile}}, hostile);
  EXPECT_EQ(count(html, "<script>"), 1U) << "only the reader's own script";
  EXPECT_THAT(html, HasSubstr("<title>" + escaped + "</title>"));
  EXPECT_THAT(html, HasSubstr("<h1>" + escaped + "</h1>"));
  EXPECT_THAT(html, HasSubstr("<span aria-hidden=\"true\">" + escaped + "</span>"));
  EXPECT_THAT(html, HasSubstr("data-model=\"" + escaped + "\""));
  EXPECT_THAT(html, HasSubstr("<span class=\"attachment\">" + escaped + "</span>"));
  EXPECT_THAT(html, HasSubstr("<p class=\"error\">" + escaped + "</p>"));
  EXPECT_THAT(html, HasSubstr("<div class=\"prose\"><p>" + escaped + "</p></div>"));
  // Text escaped twice would turn an escaped angle bracket into this sequence, so its absence
  // shows that no value passed through escaping a second time.
  EXPECT_THAT(html, Not(HasSubstr("&amp;lt;")));
}

TEST_F(HTMLTranscriptPage, ArticleParts) {
  Message dated = prompt("p", "Hi");
  dated.info.created = Date::fromUnix(1741064767); // 2025-03-04T05:06:07Z
  Message system{.id = "s", .role = Role::system, .text = "Be brief."};
  system.info.created = Date::fromUnix(1741064767);
  Message answer = reply("r", "p", "openai/gpt-4o", "<think>\nhmm\n</think>\nDone.");
  // An error that is set but empty must count as no error; the check below expects no error
  // paragraph.
  answer.error = "";
  // Covers three kinds of source: a web address without a title, an address that is not http or
  // https, and a title that is set but empty.
  answer.info.sources = std::vector<Source>{
      {"https://www.example.com/a", std::nullopt},
      {"ftp://files.example/x", std::string("Files")},
      {"https://b.example/", std::string("")},
  };
  const auto all = templates(page({system, dated, answer, prompt("q", "Undated", "r")}));
  ASSERT_EQ(all.size(), 4U);
  // The system message has the same date as the prompt, yet its content opens with the article: it
  // gets no dateline.
  EXPECT_TRUE(all[0].content.starts_with("<article class=\"system\">")) << all[0].content;
  EXPECT_TRUE(all[1].content.starts_with("<time class=\"dateline\" datetime=\"2025-03-04T05:06:07Z"
                                         "\"></time><article class=\"user\">"));
  // A prompt without a creation date has no time element.
  EXPECT_TRUE(all[3].content.starts_with("<article class=\"user\">"));
  const std::string& body = all[2].content;
  EXPECT_THAT(body, HasSubstr("<div class=\"turn-meta\">Reasoning"));
  EXPECT_THAT(body, HasSubstr("<div class=\"prose\"><p>Done.</p></div>"));
  // The thinking block is taken out of the answer: the turn shows that there was reasoning, but
  // its text must not reach the page.
  EXPECT_THAT(body, Not(HasSubstr("hmm")));
  EXPECT_THAT(body, Not(HasSubstr("class=\"error\"")));
  EXPECT_THAT(body, HasSubstr("<details><summary>Sources · 3</summary><ul><li><a "
                              "href=\"https://www.example.com/a\" rel=\"noreferrer\">example.com"
                              "</a></li><li>Files</li><li><a href=\"https://b.example/\" "
                              "rel=\"noreferrer\"></a></li></ul></details></article>"));
}

TEST_F(HTMLTranscriptPage, PicturesEmbeddedOnceAndStreamed) {
  AttachmentStore store(*library);
  // The store is given only bytes and no type, so the leading signature is what lets the page
  // write image/png here and image/jpeg for the next picture.
  const std::string first = store.store("\x89PNG\r\n\x1a\nfirst picture");
  const std::string second = store.store("\xff\xd8\xff second picture");
  Message a = prompt("p", "Look");
  // The same picture is used twice in this message and once more in the next, which makes three
  // figures that must share one template.
  a.info.images = std::vector<std::string>{first, first};
  Message b = reply("r", "p", "openai/gpt-4o");
  // Lists the second picture first, yet it still becomes img-1: numbers follow the first use
  // across the whole page, and the prompt has already taken img-0.
  b.info.images = std::vector<std::string>{second, first};
  const std::string html = page({a, b});
  EXPECT_EQ(count(html, "<template id=\"img-0\">"), 1U);
  EXPECT_EQ(count(html, "<template id=\"img-1\">"), 1U);
  // Counts with an open-ended id, so a third template under another number would be noticed.
  EXPECT_EQ(count(html, "<template id=\"img-"), 2U);
  EXPECT_EQ(count(html, "<figure data-image=\"img-0\"></figure>"), 3U);
  EXPECT_EQ(count(html, "<figure data-image=\"img-1\"></figure>"), 1U);
  EXPECT_THAT(html, HasSubstr("<template id=\"img-0\"><img alt=\"Chat image\" src=\"data:image/"
                              "png;base64," +
                              base64Encode("\x89PNG\r\n\x1a\nfirst picture") +
                              "\"></template><template id=\"img-1\"><img alt=\"Chat image\" "
                              "src=\"data:image/jpeg;base64,"));
  // Pictures follow all the messages, before the script.
  EXPECT_LT(html.rfind("</article></template>"), html.find("<template id=\"img-0\">"));

  // The streaming form writes the same page in pieces, none of them the whole page.
  std::string streamed;
  std::size_t pieces = 0;
  // The arguments must match those the fixture's page call passes, stylesheet included, or the
  // comparison below would fail for no real reason.
  HTMLTranscript::writePage(
      [&](std::string_view piece) {
        streamed += piece;
        ++pieces;
      },
      "Chat", {a, b}, std::nullopt, {}, {}, ":root{--x:1}", std::nullopt, *library);
  EXPECT_EQ(streamed, html);
  EXPECT_GT(pieces, 4U);
}

TEST_F(HTMLTranscriptPage, FailuresEndThePage) {
  try {
    page({});
    // Reached only if no exception was thrown. FAIL records the failure and returns from the test,
    // so the handler below sees only real errors.
    FAIL() << "an empty export wrote a page";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "No messages to export");
  }
  Message missing = prompt("p", "Look");
  // Nothing was stored under this key. The export must throw instead of writing a page that lacks
  // the picture.
  missing.info.images = std::vector<std::string>{std::string(64, 'a')};
  EXPECT_THROW(page({missing}), AppError);
  try {
    (void)HTMLTranscript::resource("txt");
    FAIL();
  } catch (const AppError& error) {
    // The requested kind is used as the file extension, so "txt" is reported as reader.txt.
    EXPECT_EQ(error.message(), "Missing transcript resource reader.txt");
  }
}

TEST(HTMLTranscript, DatelineAndGroups) {
  // The fraction of a second is dropped, not rounded: 67.75 seconds into the minute count would
  // otherwise end in 08.
  EXPECT_EQ(HTMLTranscript::dateStyle(Date::fromUnix(1741064767.75)), "2025-03-04T05:06:07Z");
  // A raw Date counts from the start of 2001, not from 1970, which is why the other cases go
  // through fromUnix.
  EXPECT_EQ(HTMLTranscript::dateStyle(Date{0}), "2001-01-01T00:00:00Z");
  // Times before 1970 must also work: one second before the epoch is the last second of 1969.
  EXPECT_EQ(HTMLTranscript::dateStyle(Date::fromUnix(-1)), "1969-12-31T23:59:59Z");

  // The last message names the parent "x", which has no key below, so it must land in group 0 next
  // to the real root.
  const std::vector<Message> messages = {prompt("a", "1"), reply("b", "a", "m"),
                                         reply("c", "a", "m"), prompt("d", "2", "x")};
  const std::unordered_map<std::string_view, std::int64_t> keys = {
      {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  const auto groups = HTMLTranscript::children(messages, keys);
  ASSERT_EQ(groups.size(), 2U);
  // The groups hold pointers into the message vector, so the vector must outlive them and must not
  // be resized meanwhile. Members keep the order of the list.
  EXPECT_EQ(groups.at(0), (std::vector<const Message*>{&messages[0], &messages[3]}));
  EXPECT_EQ(groups.at(1), (std::vector<const Message*>{&messages[1], &messages[2]}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
