#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Platform/Process.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

namespace quorl {
namespace {

using namespace std::chrono_literals;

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
    auto typist = Process::spawn(
        {{QUORL_WORKSPACE_TYPIST, path.string(), (fixture.folder / "config").string()},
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
    ASSERT_GE(typed, static_cast<std::size_t>(keystrokes)) << typist->stderrTail();
    ::kill(typist->pid(), SIGKILL);
    while (typist->running()) std::this_thread::sleep_for(10ms);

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
    EXPECT_EQ(workspace->editor.get().chat.id, "A");
    EXPECT_EQ(workspace->draft.get().text, stored);
    // The next typist starts from an empty composer again.
    workspace->draft.set(Draft{});
    workspace->saveDraft();
    workspace.reset();
    fixture.scheduler.runUntilIdle();
  }
}

} // namespace
} // namespace quorl
