#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

namespace {

// Starts the typist on the library and kills it once it typed `keystrokes` characters; returns
// how many it typed.
std::size_t typeUntilKilled(testing::WorkspaceFixture& fixture, int keystrokes,
                            std::vector<std::string> extra = {}) {
  std::vector<std::string> arguments{QUORL_WORKSPACE_TYPIST,
                                     (fixture.folder / "library.sqlite3").string(),
                                     (fixture.folder / "config").string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto typist = Process::spawn({arguments,
                                {{"PATH", "/usr/bin:/bin"},
                                 {"HOME", fixture.folder.path().string()},
                                 {"XDG_DATA_HOME", (fixture.folder / "data").string()},
                                 {"XDG_CONFIG_HOME", (fixture.folder / "config").string()}}});
  std::string said;
  std::size_t typed = 0;
  for (int i = 0; i < 600 && typed < static_cast<std::size_t>(keystrokes); ++i) {
    if (typist->read(said, 1 << 16, 100ms) == Process::ReadStatus::endOfFile) break;
    const auto end = said.rfind('\n', said.size() - 1);
    if (end == std::string::npos) continue;
    const auto start = said.rfind('\n', end - 1);
    typed = std::stoul(said.substr(start == std::string::npos ? 0 : start + 1));
  }
  EXPECT_GE(typed, static_cast<std::size_t>(keystrokes)) << typist->stderrTail();
  ::kill(typist->pid(), SIGKILL);
  while (typist->running()) std::this_thread::sleep_for(10ms);
  return typed;
}

} // namespace

// Kills a window that types without a pause at several moments: each time the library holds a
// prefix of what was typed that lacks at most the last 0.22 s of it (44 keystrokes at one per
// 5 ms), and the next start shows that text in the composer.
TEST(TypingKillTest, AKillLosesAtMostTheLastPauseOfTyping) {
  testing::WorkspaceFixture fixture;
  testing::WorkspaceFixture::addChat(*fixture.library, "A", "Notes");
  fixture.library->set("last", std::string("A"));
  fixture.library.reset();
  const auto path = fixture.folder / "library.sqlite3";

  for (int keystrokes : {30, 120, 400}) {
    const std::size_t typed = typeUntilKilled(fixture, keystrokes);
    ASSERT_GE(typed, static_cast<std::size_t>(keystrokes));

    auto library = Library::open(path);
    const auto draft = LocalDrafts(*library).draft("A", "composer");
    const std::string stored = draft ? draft->text : "";
    SCOPED_TRACE(keystrokes);
    EXPECT_GE(stored.size() + 44, typed);
    for (std::size_t i = 0; i < stored.size(); ++i) {
      ASSERT_EQ(stored[i], static_cast<char>('a' + i % 26));
    }
    library.reset();

    // The next start opens the chat with the saved text in the composer.
    fixture.library = Library::open(path);
    auto workspace = fixture.start();
    EXPECT_EQ(workspace->editor().get().chat.id, "A");
    EXPECT_EQ(workspace->draft().get().text, stored);
    // The next typist starts from an empty composer again.
    workspace->setDraft(Draft{});
    workspace->draftSaving().saveDraft();
    workspace.reset();
    fixture.scheduler.runUntilIdle();
  }
}

// A second window on the chat is killed while typing: the next start shows the first window's
// composer as it was and offers what the second window had written for recovery.
TEST(TypingKillTest, ADraftOfAKilledSecondWindowIsOfferedAtTheNextStart) {
  testing::WorkspaceFixture fixture;
  testing::WorkspaceFixture::addChat(*fixture.library, "A", "Notes");
  fixture.library->set("last", std::string("A"));
  DraftStore(*fixture.library)
      .saveDraft(Draft{.text = "main window"}, "A", "composer", std::nullopt);
  fixture.library.reset();

  const std::size_t typed = typeUntilKilled(fixture, 120, {"beside"});
  ASSERT_GE(typed, 120u);

  fixture.library = Library::open(fixture.folder / "library.sqlite3");
  auto workspace = fixture.start();
  EXPECT_EQ(workspace->draft().get().text, "main window");
  ASSERT_EQ(workspace->alternateDrafts().get().size(), 1u);
  const DraftRevision offered = workspace->alternateDrafts().get().front();
  EXPECT_TRUE(offered.slot.starts_with("reply:view/"));
  const std::string text = offered.content->text;
  EXPECT_GE(text.size() + 44, typed);
  for (std::size_t i = 0; i < text.size(); ++i) ASSERT_EQ(text[i], static_cast<char>('a' + i % 26));

  workspace->reloading().resumeDraft(offered);
  EXPECT_EQ(workspace->draft().get().text, text);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
