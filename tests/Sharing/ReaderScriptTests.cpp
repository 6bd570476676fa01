// The page's reader script, run in headless Chromium: the DOM it leaves after loading shows what a
// reader sees.

#include "Quorl/Sharing/HTMLTranscript.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::HasSubstr;
using ::testing::Not;

// Writes a small chat as an HTML page, loads it in Chromium and returns the DOM for the tests to
// search. The chat branches once: prompt p has the replies a and b, and q follows a. Turns are
// numbered by their place in `chat`, so p, a, b and q become m-1 to m-4.
class ReaderScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto environment = inheritableEnvironment();
    const auto path = environment.find("PATH");
    bool found = false;
    if (path != environment.end()) {
      std::string_view folders = path->second;
      // Takes one folder of PATH at a time. For "/usr/bin:/bin" it tries "/usr/bin", then "/bin";
      // with no colon left, `substr(0, npos)` takes the whole rest and `folders` becomes empty,
      // which ends the loop.
      while (!folders.empty() && !found) {
        const std::size_t colon = folders.find(':');
        found =
            std::filesystem::exists(std::filesystem::path(folders.substr(0, colon)) / "chromium");
        folders = colon == std::string_view::npos ? "" : folders.substr(colon + 1);
      }
    }
    // Skipping here returns from SetUp and keeps the test body from running, so nothing below is
    // needed on a machine without the browser.
    if (!found) GTEST_SKIP() << "Chromium is not installed (scripts/setup installs it)";

    AttachmentStore store(*library);
    // The bytes start with the PNG signature and then hold plain text. That is enough for the page
    // to embed them as `image/png`; the tests never need a picture that decodes.
    picture = store.store("\x89PNG\r\n\x1a\nnot really a picture");
    Message prompt{.id = "p", .role = Role::user, .text = "Which is it?"};
    prompt.info.images = std::vector<std::string>{picture};
    Message first{.id = "a",
                  .parent = "p",
                  .role = Role::assistant,
                  .text = "First answer[^n].\n\n[^n]: A note.",
                  .model = "openai/gpt-4o"};
    first.state = RunState::stopped;
    Message second{.id = "b",
                   .parent = "p",
                   .role = Role::assistant,
                   .text = "Second answer.",
                   .model = "anthropic/claude-sonnet-4"};
    Message followUp{.id = "q", .parent = "a", .role = Role::user, .text = "Go on."};
    // The order matters: it fixes the m- numbers that the tests expect.
    chat = {prompt, first, second, followUp};
  }

  // The DOM Chromium holds once the page's script has run.
  std::string dom(const std::optional<std::string>& selected, std::optional<bool> inspector) {
    const std::filesystem::path file = folder / "page.html";
    {
      // The inner block closes the stream, so the whole page is on disk before Chromium opens it.
      std::ofstream out(file, std::ios::binary);
      out << HTMLTranscript::page("A <b>chat</b>", chat, selected, {"p", "a", "q"},
                                  {{"openai/gpt-4o", "GPT-4o"}}, ":root{}", inspector, *library);
    }
    auto environment = inheritableEnvironment();
    // Home and profile both lie in the temporary folder, which keeps the run apart from the user's
    // own browser settings.
    environment["HOME"] = folder.path().string();
    auto browser =
        Process::spawn({{"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                         "--no-first-run", "--user-data-dir=" + (folder / "profile").string(),
                         "--dump-dom", "file://" + file.string()},
                        environment});
    std::string out;
    // Reading goes on until the browser closes its output or 60 seconds have passed. A browser
    // that hangs therefore ends in the `</html>` check below, which fails and prints the tail of
    // its error output.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           browser->read(out, 1 << 20, std::chrono::milliseconds(500)) !=
               Process::ReadStatus::endOfFile) {
    }
    EXPECT_THAT(out, HasSubstr("</html>")) << browser->stderrTail();
    return out;
  }

  // Lists the ids of the turns in document order, which is the path a reader sees. The pattern
  // expects `class` right before `id`, so a change in how the script writes its sections must be
  // matched here.
  static std::vector<std::string> turns(const std::string& dom) {
    std::vector<std::string> ids;
    const std::regex turn(R"re(<section class="turn" id="(m-\d+)")re");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), turn); it != std::sregex_iterator();
         ++it) {
      ids.push_back((*it)[1]);
    }
    return ids;
  }

  testing::TemporaryFolder folder;
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  std::string picture;
  std::vector<Message> chat;
};

TEST_F(ReaderScript, BuildsTheActivePathWithItsBranchesPicturesAndNotes) {
  const std::string page = dom(std::nullopt, true);
  // With nothing selected the path runs through the first reply to its follow-up: m-1, m-2, m-4.
  // The second reply, m-3, is left out as a turn.
  EXPECT_EQ(turns(page), (std::vector<std::string>{"m-1", "m-2", "m-4"}));
  // Searching starts at the path's container, so matches earlier in the page don't count. If the
  // container is missing, `find` gives `npos` and `substr` throws, which fails the test.
  const std::string path = page.substr(page.find("<div id=\"path\">"));
  EXPECT_THAT(path, HasSubstr("<figure data-image=\"img-0\"><img alt=\"Chat image\" "
                              "src=\"data:image/png;base64,"));
  // Both replies are offered as tabs; the shown one is pressed.
  EXPECT_THAT(path, HasSubstr("<nav class=\"branches\""));
  // The span before the name is optional in the pattern. "GPT-4o" comes from the names passed to
  // the page; the other model has no entry there and is shown by its id without the "anthropic/"
  // part.
  EXPECT_THAT(path, ::testing::ContainsRegex("aria-pressed=\"true\">(<span[^>]*></span>)?GPT-4o"));
  EXPECT_THAT(path, ::testing::ContainsRegex("aria-pressed=\"false\">(<span[^>]*></span>)?"
                                             "claude-sonnet-4"));
  // The tab names the stopped reply; its head keeps the status.
  EXPECT_THAT(path, HasSubstr("<div class=\"reply-head\"><span class=\"status status-stopped\">"
                              "Stopped</span></div>"));
  // The note belongs to m-2 and is its first, hence "note-2-1"; the link checked next must carry
  // the same id to reach it.
  EXPECT_THAT(path, HasSubstr("<li id=\"note-2-1\" value=\"1\" tabindex=\"-1\">"));
  EXPECT_THAT(path, HasSubstr("href=\"#note-2-1\""));
  // The inspector lists the path; the title stays text.
  EXPECT_THAT(page, HasSubstr("<ol class=\"outline\">"));
  EXPECT_THAT(page, Not(HasSubstr("<b>chat</b>")));
  const std::size_t body = page.find("<body");
  // Compares the whole opening tag up to its `>`, so an extra or missing attribute fails too. The
  // focus, 4, is the follow-up that ends the path.
  EXPECT_EQ(page.substr(body, page.find('>', body) - body),
            "<body data-focus=\"4\" data-inspector=\"true\" class=\"inspecting\"");
}

TEST_F(ReaderScript, OpensAtTheSelectedBranch) {
  // The other reply is selected: the path runs through it, and nothing follows it.
  const std::string page = dom(std::string("b"), std::nullopt);
  // Reply b is m-3, and the follow-up hangs under a, so the path stops after two turns.
  EXPECT_EQ(turns(page), (std::vector<std::string>{"m-1", "m-3"}));
  // No inspector setting was passed, so the page must have neither the side panel nor the class
  // that opens it.
  EXPECT_THAT(page, Not(HasSubstr("<aside")));
  EXPECT_THAT(page, Not(HasSubstr("class=\"inspecting\"")));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
