// A window's draft edited in an outside editor: the private file, the launch, the watch that
// follows saves, and the read-back that joins the slot or saves the edits apart.

#include "Quorl/Workspace/ExternalDrafts.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::storedText;
using testing::writeFile;

// Stands in for the composer's view. The fixture installs it as the window's composer hook, and a
// test sets `composing` to act as if an input method were in the middle of a composition.
class MarkedText final : public ComposerView {
 public:
  bool hasMarkedText() const override { return composing; }
  bool composing = false;
};

// The chat "A" in the first window, with drafts going to the test's folder and a desktop whose
// programs are the test's scripts: `x-terminal-emulator` runs what follows its -e, as a terminal
// would, and notes each launch.
class ExternalDraftTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  ExternalDraftTest() {
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "drafts");
    program("x-terminal-emulator",
            "echo launched >> \"${0%/*}/launches\"\n[ \"$1\" = -e ] && shift\n"
            "exec \"$@\"\n");
    Environment environment = EditorDesktop::processEnvironment();
    // Only the test's programs: nothing of this machine's desktop is found or started.
    environment["PATH"] = (folder / "bin").string();
    // terminalScript() runs the editor through "$SHELL" as a login shell. A plain sh with its HOME
    // in the test's folder keeps the developer's own shell and profile out of the run.
    environment["SHELL"] = "/bin/sh";
    environment["HOME"] = folder.path().string();
    // An interactive POSIX shell reads the file that ENV names, and the terminal's script asks for
    // an interactive shell.
    environment.erase("ENV");
    externalDrafts = testing::privateExternalDrafts(scheduler, folder / "drafts", environment);
    workspace = startOnOneChat();
    // The hook gets only a weak pointer; the fixture's `composer` member keeps the view alive for
    // the whole test.
    testing::install(*workspace, &WindowHooks::composer, std::weak_ptr<ComposerView>(composer));
  }

  ExternalDrafts& drafts() { return workspace->store().externalDrafts(); }
  Library& lib() { return workspace->store().library(); }

  // An executable script in the desktop's PATH.
  fs::path program(const std::string& name, const std::string& body) {
    const fs::path file = folder / "bin" / name;
    writeFile(file, "#!/bin/sh\n" + body);
    // The mode is replaced, not added to, so the script ends up as 0700 whatever the umask was.
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
  // The test's terminal appends one line for each run, so newlines count launches. Launches
  // through xdg-open leave no line here.
  std::size_t launches() {
    const std::string log = readFile(folder / "bin/launches");
    return std::count(log.begin(), log.end(), '\n');
  }
  // Only the text differs in the copy handed to setDraft; the caret, the selection and the undo
  // history go in as they were.
  void compose(const std::string& text) {
    Draft next = workspace->draft().get();
    next.text = text;
    workspace->setDraft(std::move(next));
  }
  // Opens the window's draft in the chosen editor and waits until its launcher settled.
  void openOutside() {
    drafts().open(*workspace);
    scheduler.runUntilIdle();
  }
  // Lets the watcher's report of a save reach the main queue, then waits out the quiet.
  void settleSave(const ExternalDraft& draft) {
    // The watcher notices saves in real time, outside the scheduler's control, so this polls. The
    // five-second limit turns a missed save into a failed expectation instead of a hang.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!draft.readBackPending() && std::chrono::steady_clock::now() < until) {
      scheduler.waitForWork(20ms);
      scheduler.runUntilIdle();
    }
    EXPECT_TRUE(draft.readBackPending()) << "the save was not noticed";
    // The rest of the same save's events.
    std::this_thread::sleep_for(50ms);
    scheduler.runUntilIdle();
    // The quiet period is measured on the scheduler's clock, so moving it by the delay runs the
    // read-back without a real wait.
    advance(ExternalDrafts::readBackDelay);
  }
  // The size check doesn't stop the test: with several files this returns the first, with none it
  // returns null. A caller that goes on to dereference the result must assert it first.
  std::shared_ptr<ExternalDraft> only() {
    EXPECT_EQ(drafts().files().get().size(), 1U);
    return drafts().files().get().empty() ? nullptr : drafts().files().get().front();
  }
  // `past` may be absent, which counts as no steps.
  std::size_t undoSteps() const {
    return workspace->draft().get().past ? workspace->draft().get().past->size() : 0;
  }

  std::shared_ptr<MarkedText> composer = std::make_shared<MarkedText>();
  std::shared_ptr<Workspace> workspace;
};

// ---- The round trip through a real editor process

TEST_F(ExternalDraftTest, AScriptedTerminalEditorsSaveComesBackAndItSeesNoKey) {
  // The key sits in this process's own environment while the editor starts, so an editor that
  // inherited that environment would print it. `${OPENROUTER_API_KEY-none}` yields "none" only for
  // an unset variable, so a key passed on as an empty string would fail the test too.
  const testing::ScopedEnvironment key("OPENROUTER_API_KEY", "sk-or-v1-fake");
  // The editor writes what it sees of the key into the draft, in place.
  const fs::path editor =
      program("fake-editor",
              "read -r text < \"$1\"\n"
              "printf '%s / key: %s\\n' \"$text\" \"${OPENROUTER_API_KEY-none}\" > \"$1\"\n");
  drafts().setEditor(ExternalEditor::terminal(editor.string()));
  EXPECT_EQ(drafts().commandTitle(), "Edit draft in fake-editor");
  compose("Dear model");
  openOutside();
  const std::shared_ptr<ExternalDraft> draft = only();
  ASSERT_TRUE(draft);
  EXPECT_EQ(launches(), 1U);
  EXPECT_TRUE(drafts().launching().empty());
  EXPECT_EQ(workspace->notice().get(), "");
  settleSave(*draft);

  // The draft file has no final newline, so `read` reports end of input but still fills `text`,
  // and the script carries on. The newline at the end comes from the script's printf and is kept
  // by the read-back.
  EXPECT_EQ(workspace->draft().get().text, "Dear model / key: none\n");
  EXPECT_EQ(storedText(lib(), "A"), "Dear model / key: none\n");
  // The base moves on to the text just read, and the next save is judged against it.
  EXPECT_EQ(draft->base().text, "Dear model / key: none\n");
  // The script holds the path and the command, never the draft's text.
  const std::string script =
      readFile(draft->file().parent_path() / std::string(ExternalEditor::scriptName));
  // The editor's path holds no single quote, so it appears in the script unchanged even after
  // quoting.
  EXPECT_NE(script.find(editor.string()), std::string::npos);
  EXPECT_EQ(script.find("Dear model"), std::string::npos);
}

TEST_F(ExternalDraftTest, AnEditorThatRenamesANewFileOverTheDraftIsStillFollowed) {
  // The rename puts a different file at the same path, so a watch tied only to the first file
  // would miss what follows. `mv` needs its full path because PATH holds nothing but the test's
  // `bin`.
  const fs::path editor = program(
      "renaming-editor", "printf 'renamed over' > \"$1.swap\"\n/bin/mv \"$1.swap\" \"$1\"\n");
  drafts().setEditor(ExternalEditor::terminal(editor.string()));
  openOutside();
  const std::shared_ptr<ExternalDraft> draft = only();
  ASSERT_TRUE(draft);
  settleSave(*draft);
  EXPECT_EQ(workspace->draft().get().text, "renamed over");

  // The next save lands on the file that replaced the first one.
  writeFile(draft->file(), "saved again");
  settleSave(*draft);
  EXPECT_EQ(workspace->draft().get().text, "saved again");
  // Two saves, each with new text, make two undo steps.
  EXPECT_EQ(undoSteps(), 2U);
}

// A umask of 022 would by itself leave new files at 0644 and new folders at 0755. The private
// modes expected below therefore can't come from the umask.
TEST_F(ExternalDraftTest, TheFolderAndTheFilesAreTheOwnersAlone) {
  ::umask(022);
  drafts().setEditor(ExternalEditor::terminal(program("quiet-editor", "true\n").string()));
  compose("private");
  openOutside();
  const std::shared_ptr<ExternalDraft> draft = only();
  ASSERT_TRUE(draft);
  const fs::path folderPath = draft->file().parent_path();
  EXPECT_EQ(folderPath.parent_path(), folder / "drafts");
  EXPECT_TRUE(folderPath.filename().string().starts_with("Quorl-"));
  // Six is the length of "Quorl-"; the rest of the folder's name must be a UUID.
  EXPECT_TRUE(isUUID(folderPath.filename().string().substr(6)));
  EXPECT_EQ(draft->file().filename(), "Draft.md");
  EXPECT_TRUE(draft->alternate().starts_with("reply:external/"));
  EXPECT_EQ(readFile(draft->file()), "private");
  struct stat info {};
  ASSERT_EQ(::stat(folderPath.c_str(), &info), 0);
  // The mask drops the file type but keeps the set-user, set-group and sticky bits, so those must
  // be clear as well.
  EXPECT_EQ(info.st_mode & 07777, 0700U);
  ASSERT_EQ(::stat(draft->file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  ASSERT_EQ(::stat((folderPath / "Edit draft.command").c_str(), &info), 0);
  // Unlike the draft at 0600, the script needs its execute bit.
  EXPECT_EQ(info.st_mode & 07777, 0700U);
}

// ---- Launch failures

struct LaunchFailure {
  // This becomes the end of the test's name, so GoogleTest allows only letters, digits and
  // underscores in it.
  std::string name;
  // Called inside the test body, after the fixture is built, so a case can add or remove programs
  // in `bin` before the launch.
  std::function<ExternalEditor(ExternalDraftTest&)> editor;
  std::string notice;
  // The shell's own words follow the notice's beginning.
  bool exact = true;
};

class LaunchFailureTest : public ExternalDraftTest,
                          public ::testing::WithParamInterface<LaunchFailure> {};

const std::vector<LaunchFailure>& launchFailures() {
  static const std::vector<LaunchFailure> cases = {
      {"NoTerminal",
       [](ExternalDraftTest& t) {
         // The command is blank here as well, yet the expected notice is chooseEditor: a missing
         // terminal is reported ahead of a blank command. With the terminal in place, the same
         // blank command gives enterCommand.
         fs::remove(t.folder / "bin/x-terminal-emulator");
         return ExternalEditor::terminal("");
       },
       std::string(ExternalEditor::chooseEditor)},
      {"BlankCommand", [](ExternalDraftTest&) { return ExternalEditor::terminal(" \t\n"); },
       std::string(ExternalEditor::enterCommand)},
      // The test's terminal ends with the shell that could not find the editor.
      {"MissingEditorProgram",
       [](ExternalDraftTest&) { return ExternalEditor::terminal("nonexistent-editor -p"); },
       "Couldn’t open the draft in the editor: ", false},
      {"NoOpener", [](ExternalDraftTest&) { return ExternalEditor::system(); },
       std::string(ExternalEditor::chooseEditor)},
      {"OpenerFails",
       [](ExternalDraftTest& t) {
         // The script's exit status must reappear in the notice, hence the 4 in both places.
         t.program("xdg-open", "exit 4\n");
         return ExternalEditor::system();
       },
       "Couldn’t open the draft in the editor: xdg-open ended with status 4."},
  };
  return cases;
}

// A failed launch undoes what opening had made, both the list entry and the folder on disk, while
// the text in the window stays. A draft that was already open is treated differently, as
// AReusedDraftSurvivesAFailedLaunch shows.
TEST_P(LaunchFailureTest, SaysWhyAndDropsTheNewDraftWithItsFolder) {
  drafts().setEditor(GetParam().editor(*this));
  compose("kept");
  openOutside();
  if (GetParam().exact) {
    EXPECT_EQ(workspace->notice().get(), GetParam().notice);
  } else {
    EXPECT_TRUE(workspace->notice().get().starts_with(GetParam().notice));
    // The shell's wording varies between systems, so only the name of the missing program is
    // looked for.
    EXPECT_NE(workspace->notice().get().find("nonexistent-editor"), std::string::npos)
        << workspace->notice().get();
  }
  EXPECT_TRUE(drafts().files().get().empty());
  EXPECT_TRUE(drafts().launching().empty());
  EXPECT_TRUE(fs::is_empty(folder / "drafts"));
  EXPECT_EQ(workspace->draft().get().text, "kept");
  EXPECT_FALSE(drafts().isEditing("A"));
}

INSTANTIATE_TEST_SUITE_P(ExternalDrafts, LaunchFailureTest, ::testing::ValuesIn(launchFailures()),
                         [](const auto& test) { return test.param.name; });

TEST_F(ExternalDraftTest, AReusedDraftSurvivesAFailedLaunch) {
  drafts().setEditor(ExternalEditor::terminal(program("quiet-editor", "true\n").string()));
  openOutside();
  const std::shared_ptr<ExternalDraft> draft = only();
  ASSERT_TRUE(draft);
  // The text hasn't changed, so this second opening reuses the draft, and the blank command then
  // makes the launch fail. The file may still be open in the first editor, so it has to stay.
  drafts().setEditor(ExternalEditor::terminal(""));
  openOutside();
  EXPECT_EQ(workspace->notice().get(), ExternalEditor::enterCommand);
  EXPECT_EQ(only(), draft);
  EXPECT_TRUE(fs::exists(draft->file()));
}

// ---- Which draft opens

TEST_F(ExternalDraftTest, OneLaunchPerFileAndANewFileOnceTheComposerMovedOn) {
  drafts().setEditor(ExternalEditor::terminal(program("quiet-editor", "true\n").string()));
  compose("first");
  drafts().open(*workspace);
  // Nothing has run the scheduler since the first call, so that launch is still under way and this
  // call must not start another.
  drafts().open(*workspace);
  scheduler.runUntilIdle();
  EXPECT_EQ(launches(), 1U);
  const std::shared_ptr<ExternalDraft> first = only();
  ASSERT_TRUE(first);
  EXPECT_TRUE(drafts().isEditing("A"));

  // Unchanged: the same draft and file, launched again.
  openOutside();
  EXPECT_EQ(launches(), 2U);
  EXPECT_EQ(only(), first);

  // The composer no longer holds the text the first file was made from, so opening makes a second
  // file in a folder of its own and appends it to the list.
  compose("second");
  openOutside();
  ASSERT_EQ(drafts().files().get().size(), 2U);
  const std::shared_ptr<ExternalDraft> second = drafts().files().get().back();
  EXPECT_NE(second->file().parent_path(), first->file().parent_path());
  EXPECT_EQ(readFile(second->file()), "second");
  // The window's draft was saved before the file was made.
  EXPECT_EQ(storedText(lib(), "A"), "second");

  // A draft whose file went is replaced by a new one; the old one stays listed.
  fs::remove(second->file());
  openOutside();
  EXPECT_EQ(drafts().files().get().size(), 3U);
}

TEST_F(ExternalDraftTest, AfterASendLaterSavesOfTheOldFileAreNotReadBack) {
  compose("to send");
  // Makes the draft and its file without launching an editor, which is enough for tests that write
  // the file themselves.
  const std::shared_ptr<ExternalDraft> draft = drafts().draft(*workspace);
  drafts().close(workspace->editor().get());
  EXPECT_TRUE(drafts().files().get().empty());
  EXPECT_FALSE(drafts().isEditing("A"));
  // The file still exists, so this write succeeds. The real sleep gives a watch that was still
  // running time to report it, and the advance gives a pending read-back time to run.
  writeFile(draft->file(), "too late");
  std::this_thread::sleep_for(100ms);
  scheduler.runUntilIdle();
  advance(1s);
  EXPECT_FALSE(draft->readBackPending());
  EXPECT_EQ(workspace->draft().get().text, "to send");
  EXPECT_EQ(storedText(lib(), "A"), "to send");
  // The folder stays.
  EXPECT_TRUE(fs::exists(draft->file()));
}

// ---- Joining the slot or saving apart

struct Meanwhile {
  std::string name;
  // What happens in the window between opening the draft on "start" and the save of `file`.
  std::function<void(ExternalDraftTest&)> change;
  std::string file;
  // The text the window must show after the read-back.
  std::string composer;
  // True when the save must go to the draft's alternate slot and leave the chat's own slot alone.
  bool apart;
};

class ReadBackTest : public ExternalDraftTest, public ::testing::WithParamInterface<Meanwhile> {};

// A save joins when the slot still holds the base text, or already holds the file's text as in
// TheSameTextJoins. Matching text isn't enough, though: a composition under way or a moved target
// sends the save apart while the composer still shows "start".
const std::vector<Meanwhile>& meanwhiles() {
  static const std::vector<Meanwhile> cases = {
      {"NothingJoins", [](ExternalDraftTest&) {}, "start, edited", "start, edited", false},
      {"TypingIsKept", [](ExternalDraftTest& t) { testing::type(*t.workspace, "start, typed"); },
       "start, edited", "start, typed", true},
      {"AnInputMethodCompositionIsKept", [](ExternalDraftTest& t) { t.composer->composing = true; },
       "start, edited", "start", true},
      {"AMovedTargetIsKept",
       [](ExternalDraftTest& t) {
         // Only the target changes and the text stays "start", so a comparison of texts alone
         // would wrongly join.
         ChatEditor moved = t.workspace->editor().get();
         moved.target = DraftTarget::reply("A-p");
         t.workspace->setEditor(std::move(moved));
       },
       "start, edited", "start", true},
      {"TheSameTextJoins", [](ExternalDraftTest& t) { t.compose("both"); }, "both", "both", false},
  };
  return cases;
}

TEST_P(ReadBackTest, NothingTypedInTheComposerIsOverwritten) {
  compose("start");
  const std::shared_ptr<ExternalDraft> draft = drafts().draft(*workspace);
  GetParam().change(*this);
  writeFile(draft->file(), GetParam().file);
  drafts().readBackAll(workspace->store());

  EXPECT_EQ(workspace->draft().get().text, GetParam().composer);
  // storedText() gives "(none)" for a slot without a stored draft, so a joined save must leave no
  // alternate behind.
  EXPECT_EQ(storedText(lib(), "A", draft->alternate()),
            GetParam().apart ? GetParam().file : "(none)");
  EXPECT_EQ(workspace->notice().get(),
            GetParam().apart ? ExternalDrafts::savedApartNotice : std::string_view());
  // The base follows the file even when the save went apart, so the same save isn't handled as new
  // again.
  EXPECT_EQ(draft->base().text, GetParam().file);
  if (GetParam().apart) {
    // The saved-apart draft is offered among the chat's other drafts.
    const auto& offered = workspace->alternateDrafts().get();
    EXPECT_TRUE(std::ranges::any_of(offered, [&](const DraftRevision& revision) {
      return revision.slot == draft->alternate();
    }));
  } else {
    EXPECT_EQ(storedText(lib(), "A"), GetParam().file);
    EXPECT_FALSE(workspace->editBase());
  }
}

INSTANTIATE_TEST_SUITE_P(ExternalDrafts, ReadBackTest, ::testing::ValuesIn(meanwhiles()),
                         [](const auto& test) { return test.param.name; });

TEST_F(ExternalDraftTest, EachChangingReadBackIsOneUndoStepAndClampsTheCaret) {
  Draft start = workspace->draft().get();
  start.text = "0123456789";
  start.caret = 9;
  start.selectionLength = 1;
  // One redo step is planted so that the test can see the read-back clear it.
  start.future = std::vector<DraftHistory::Step>{DraftHistory::Step{}};
  workspace->setDraft(start);
  const std::shared_ptr<ExternalDraft> draft = drafts().draft(*workspace);
  const std::size_t before = undoSteps();

  writeFile(draft->file(), "0é2");
  drafts().readBack(*workspace);
  EXPECT_EQ(workspace->draft().get().text, "0é2");
  // The caret stood at 9, past the end of the new text, and is clamped to 3. That end counts
  // characters: "é" takes two bytes in UTF-8, so a byte count would give 4.
  EXPECT_EQ(workspace->draft().get().caret, 3);
  EXPECT_EQ(workspace->draft().get().selectionLength, 0);
  EXPECT_FALSE(workspace->draft().get().future);
  EXPECT_EQ(undoSteps(), before + 1);

  // The same text again changes nothing and adds no step.
  drafts().readBack(*workspace);
  EXPECT_EQ(undoSteps(), before + 1);

  // A draft without a caret must come back without one; the read-back doesn't invent a position.
  // setDraft itself adds no undo step, so the total rises by one for this save.
  Draft caretless = workspace->draft().get();
  caretless.caret.reset();
  workspace->setDraft(caretless);
  writeFile(draft->file(), "0é2 and more");
  drafts().readBack(*workspace);
  EXPECT_FALSE(workspace->draft().get().caret);
  EXPECT_EQ(undoSteps(), before + 2);
}

// After two saves apart the base is "outside two" while the slot holds "typed". Once the composer
// holds "outside two", slot and base agree again, so "outside three" joins and the alternate has
// nothing left to keep.
TEST_F(ExternalDraftTest, OnceTheSlotHoldsTheSavedApartTextAgainSavesJoinAndDropTheAlternate) {
  compose("start");
  const std::shared_ptr<ExternalDraft> draft = drafts().draft(*workspace);
  testing::type(*workspace, "typed");
  writeFile(draft->file(), "outside one");
  drafts().readBackAll(workspace->store());
  writeFile(draft->file(), "outside two");
  drafts().readBackAll(workspace->store());
  // One alternate slot per draft, replaced by each further save.
  EXPECT_EQ(storedText(lib(), "A", draft->alternate()), "outside two");
  EXPECT_EQ(workspace->draft().get().text, "typed");

  // The user takes the saved-apart text back into the composer.
  compose("outside two");
  workspace->discardTypingRun();
  writeFile(draft->file(), "outside three");
  drafts().readBackAll(workspace->store());
  EXPECT_EQ(workspace->draft().get().text, "outside three");
  EXPECT_EQ(storedText(lib(), "A"), "outside three");
  EXPECT_EQ(storedText(lib(), "A", draft->alternate()), "(none)");
}

TEST_F(ExternalDraftTest, AChatInTheTrashWaitsAndAMissingFileDoesNothing) {
  compose("start");
  const std::shared_ptr<ExternalDraft> draft = drafts().draft(*workspace);
  writeFile(draft->file(), "edited while trashed");
  testing::moveToTrash(*workspace, "A");
  drafts().readBackAll(workspace->store());
  EXPECT_EQ(storedText(lib(), "A"), "start");
  // The base stays at "start", so the save counts as unread and is picked up once the chat is
  // active again.
  EXPECT_EQ(draft->base().text, "start");

  Place place = workspace->placeOrDefault("A");
  place.status = ChatStatus::active;
  place.trashedAt.reset();
  // The restored place goes both to the library and to the workspace's store, so the two agree
  // before the next read-back.
  ChatStore(lib()).save(place, "A");
  workspace->store().setPlace("A", place);
  drafts().readBackAll(workspace->store());
  EXPECT_EQ(storedText(lib(), "A"), "edited while trashed");

  // A missing file isn't read as an empty one, which would wipe the draft.
  fs::remove(draft->file());
  EXPECT_NO_THROW(drafts().readBackAll(workspace->store()));
  EXPECT_EQ(workspace->draft().get().text, "edited while trashed");
}

TEST_F(ExternalDraftTest, ASlotNoWindowShowsJoinsItsStoredDraft) {
  testing::WorkspaceFixture::addChat(lib(), "B", "B");
  compose("start");
  const std::shared_ptr<ExternalDraft> draft = drafts().draft(*workspace);
  // The window moves to chat B, so no window shows A's slot and the read-back has to compare with
  // and write to the stored draft. The window's own text, B's empty draft, must not change.
  workspace->opening().openChat(workspace->opening().resolve(
      ChatDestination{ChatDestination::Stored{*ChatStore(lib()).chat("B")}}));
  ASSERT_EQ(workspace->editor().get().chat.id, "B");
  writeFile(draft->file(), "edited alone");
  drafts().readBackAll(workspace->store());
  EXPECT_EQ(storedText(lib(), "A"), "edited alone");
  EXPECT_EQ(storedText(lib(), "A", draft->alternate()), "(none)");
  EXPECT_EQ(workspace->draft().get().text, "");
}

TEST_F(ExternalDraftTest, AReadBackThatFailsInTheWatchBecomesTheFrontWindowsNotice) {
  const std::shared_ptr<ExternalDraft> draft = drafts().draft(*workspace);
  // The bytes FF and FE never occur in UTF-8. The read-back runs from the watch here, with no
  // caller to catch its error, so the message has to reach a window as a notice.
  writeFile(draft->file(), "\xff\xfe");
  settleSave(*draft);
  EXPECT_EQ(workspace->notice().get(), "Couldn’t read the external draft: it isn’t UTF-8 text.");
  EXPECT_EQ(workspace->draft().get().text, "");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
