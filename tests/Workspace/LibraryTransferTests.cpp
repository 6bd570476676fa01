/*
 * Checks backups, library imports and the exchange of system instructions as JSON files, all
 * started from a window. Scripted file panels supply the paths; a command called with false writes
 * a file and one called with true reads it. A library backup returns at once and reports through a
 * notice after the scheduler has run. An import finishes before its command returns and reports a
 * failure by throwing. In either case a failure must leave the chats, the open windows and the
 * typed draft as they were.
 */
#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Archive/BackupDocument.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Runs/QueuedRun.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;

// File panels that answer from a list and note what they were asked.
class ScriptedPanels : public FilePanels {
 public:
  // One answer is used up by each panel, from the front; an empty entry stands for a cancelled
  // panel.
  std::deque<std::optional<std::filesystem::path>> answers;
  std::vector<std::string> asked;

  // The question is noted before the answer is taken, so a cancelled panel is counted too.
  std::optional<std::filesystem::path> chooseFile(std::string_view type) override {
    asked.push_back("open " + std::string(type));
    return next();
  }
  std::optional<std::filesystem::path> chooseDestination(std::string_view type,
                                                         std::string_view name) override {
    asked.push_back("save " + std::string(type) + " " + std::string(name));
    return next();
  }

 private:
  // Running out of answers acts like cancelling, so a panel that a test did not expect changes
  // nothing.
  std::optional<std::filesystem::path> next() {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// Sorted, so the result does not depend on the order in which the store lists its chats.
std::vector<std::string> chatIDs(const WorkspaceStore& store) {
  std::vector<std::string> ids;
  for (const Chat& chat : store.chats().get()) ids.push_back(chat.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class LibraryTransferTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  void SetUp() override {
    workspace = startOnTwoChats();
    // The window and the fixture share one panels object, so answers added later by a test still
    // reach the window.
    testing::install(*workspace, &WindowHooks::filePanels, panels);
  }
  WorkspaceStore& store() { return workspace->store(); }

  // Writes a backup through the window and waits for its notice.
  std::filesystem::path backUp() {
    const std::filesystem::path file = folder / "Quorl library.json";
    panels->answers.push_back(file);
    workspace->transfer().transferLibrary(false);
    // The scheduler runs once more after the background work, so whatever that work hands back,
    // such as the notice, has arrived when this returns.
    scheduler.runUntilIdle();
    scheduler.runBackground();
    scheduler.runUntilIdle();
    return file;
  }

  std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
  std::shared_ptr<Workspace> workspace;
};

TEST_F(LibraryTransferTest, ABackupHoldsTheTypedDraftAndImportsIntoAnotherLibrary) {
  // No time passes after the typing, so the draft is still waiting to be saved when the backup is
  // asked for. It is found in the document all the same.
  testing::type(*workspace, "Half a thought");
  const std::filesystem::path file = folder / "Quorl library.json";
  panels->answers.push_back(file);
  workspace->transfer().transferLibrary(false);
  // The command returns at once; the document is written later, from a connection of its own.
  EXPECT_TRUE(workspace->transfer().backingUp().get());
  EXPECT_FALSE(std::filesystem::exists(file));
  scheduler.runUntilIdle();
  EXPECT_FALSE(workspace->transfer().backingUp().get());
  EXPECT_EQ(workspace->notice().get(), "Library backed up");
  EXPECT_THAT(panels->asked, ElementsAre("save json Quorl library.json"));
  const std::string document = testing::readFile(file);
  EXPECT_NE(document.find("Half a thought"), std::string::npos);
  EXPECT_NE(document.find("Berries"), std::string::npos);

  // Another library with a chat of its own, shown in a second window.
  testing::WorkspaceFixture other;
  testing::WorkspaceFixture::addChat(*other.library, "X", "Xylophones");
  other.library->set("last", std::string("X"));
  auto importing = other.start();
  // Shows a chat the backup does not contain, to see that an import leaves other windows where
  // they are.
  auto second = Workspace::further(*importing, "X");
  auto otherPanels = std::make_shared<ScriptedPanels>();
  testing::install(*importing, &WindowHooks::filePanels, otherPanels);
  otherPanels->answers.push_back(file);
  int notified = 0;
  Preferences posted;
  importing->store().setHooks({.applyLook = [&](const Preferences& p) { posted = p; }});
  ScopedConnection watch = importing->store().preferencesPosted().connect([&] { ++notified; });

  importing->transfer().transferLibrary(true);
  // The notice is there without running the scheduler, as the import is done when the command
  // returns.
  EXPECT_EQ(importing->notice().get(), "Imported 2 chats");
  EXPECT_THAT(otherPanels->asked, ElementsAre("open json"));
  EXPECT_THAT(chatIDs(importing->store()), ::testing::IsSupersetOf({"A", "B", "X"}));
  EXPECT_EQ(second->editor().get().chat.id, "X");
  // The whole import posts the preferences once, however many settings it brought.
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(posted.fontSize, importing->store().prefs().get().fontSize);
  EXPECT_EQ(ChatStore(importing->store().library()).messages("A").size(), 2u);

  // The same document again adds nothing.
  otherPanels->answers.push_back(file);
  importing->transfer().transferLibrary(true);
  // Chats that are already there are not added or counted again.
  EXPECT_EQ(importing->notice().get(), "Imported 0 chats");
}

TEST_F(LibraryTransferTest, AnImportIntoTheSameLibraryAddsNoChatAndKeepsEveryWindow) {
  const std::filesystem::path file = backUp();
  auto second = Workspace::further(*workspace, "B");
  // Takes the path directly and returns the counts, without a panel.
  const RestoreResult restored = workspace->transfer().importLibrary(file);
  EXPECT_EQ(restored.added, 0);
  EXPECT_EQ(workspace->editor().get().chat.id, "A");
  EXPECT_EQ(second->editor().get().chat.id, "B");
}

TEST_F(LibraryTransferTest, AnOlderBackupsLookReachesAFreshLibrary) {
  // Before the look travelled on its own, the preferences carried it.
  testing::writeFile(folder / "old.json", R"({"version":1,"entries":[],"assets":{},"settings":{
    "preferences":"{\"fontSize\":18,\"lineHeight\":1.25,\"appearance\":\"Dark\"}"}})");
  testing::WorkspaceFixture fresh;
  auto window = fresh.start();
  Preferences posted;
  window->store().setHooks({.applyLook = [&](const Preferences& p) { posted = p; }});
  // The backup's size 18 and this offset make 38, which is shown as 30. The stored preferences
  // keep 18, because the zoom is applied to the look and not saved in it.
  window->store().setZoomOffset(20);
  EXPECT_EQ(window->transfer().importLibrary(folder / "old.json").added, 0);
  const Preferences& now = window->store().prefs().get();
  EXPECT_EQ(now.appearance, ThemeAppearance::dark);
  EXPECT_EQ(now.fontSize, 18);
  EXPECT_EQ(now.lineHeight, 1.25);
  // Shown with the zoom, within its bounds.
  EXPECT_EQ(posted.fontSize, 30);
  EXPECT_EQ(posted.appearance, ThemeAppearance::dark);
}

TEST_F(LibraryTransferTest, AFailedImportChangesNothingAndSaysWhy) {
  // A real backup from another library, cut short: its first chats were readable.
  testing::WorkspaceFixture other;
  testing::WorkspaceFixture::addChat(*other.library, "X", "Xylophones");
  auto source = other.start();
  auto sourcePanels = std::make_shared<ScriptedPanels>();
  testing::install(*source, &WindowHooks::filePanels, sourcePanels);
  sourcePanels->answers.push_back(folder / "full.json");
  source->transfer().transferLibrary(false);
  other.scheduler.runUntilIdle();
  other.scheduler.runBackground();
  other.scheduler.runUntilIdle();
  const std::string full = testing::readFile(folder / "full.json");
  // Cutting 20 bytes off below needs a document longer than that, since the subtraction is
  // unsigned and would wrap on a shorter one.
  ASSERT_GT(full.size(), 100u);

  struct Case {
    std::string name;
    // Without a content the file is not written, which gives the case of a missing backup.
    std::optional<std::string> content;
    std::string sentence;
  };
  // The cases fail at different depths: no file, JSON that is not an object, text that is not
  // JSON, a document without its last 20 bytes, and a well-formed document of version 9.
  const std::vector<Case> cases = {
      {"missing.json", std::nullopt, "Couldn’t open backup"},
      {"array.json", "[]", std::string(backup::invalidJSON)},
      {"garbage.json", "{not json", "The data isn’t valid JSON (syntax error at byte 1)."},
      {"cut.json", full.substr(0, full.size() - 20), std::string(backup::invalidJSON)},
      {"future.json", R"({"version":9,"entries":[],"assets":{},"settings":{}})",
       std::string(backup::unsupportedVersion)},
  };
  testing::type(*workspace, "Kept draft");
  const auto chatsBefore = store().chats().get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) testing::writeFile(folder / c.name, *c.content);
    panels->answers.push_back(folder / c.name);
    EXPECT_EQ(testing::messageOf([&] { workspace->transfer().transferLibrary(true); }), c.sentence);
    EXPECT_EQ(store().chats().get(), chatsBefore);
    // The chat from the shortened backup; it would be here if chats were added before the whole
    // document had been read.
    EXPECT_FALSE(ChatStore(store().library()).chat("X"));
    EXPECT_EQ(workspace->editor().get().chat.id, "A");
    EXPECT_EQ(workspace->draft().get().text, "Kept draft");
    // The typing is stored even though the import failed, so a refused file does not cost the user
    // the draft.
    EXPECT_EQ(testing::storedText(store().library(), "A"), "Kept draft");
  }
}

TEST_F(LibraryTransferTest, AnImportWaitsForRunningRepliesAndACancelledPanelDoesNothing) {
  // A queued reply is enough to make the queue busy; nothing has to be sent for it.
  Message reply = testing::messageNamed("A-r2", "A-p", Role::assistant, RunState::queued);
  ChatStore(store().library()).insert(reply, "A");
  store().runQueue().add(
      {QueuedRun{.reply = reply, .chat = "A", .body = RequestBody{.model = "vendor/model"}}});
  ASSERT_TRUE(store().runQueue().busy());
  EXPECT_EQ(testing::messageOf([&] { workspace->transfer().transferLibrary(true); }),
            LibraryTransfer::busyImport);
  // The refusal comes before the panel, so the user is not asked for a file that could not be
  // imported.
  EXPECT_TRUE(panels->asked.empty());
  // This file does not exist, and the sentence is still the one about running replies, so the
  // queue is checked before the file.
  EXPECT_EQ(testing::messageOf([&] { workspace->transfer().importLibrary(folder / "any.json"); }),
            LibraryTransfer::busyImport);

  // Cancelling either panel changes nothing.
  store().runQueue().stopReplies("A");
  scheduler.runUntilIdle();
  ASSERT_FALSE(store().runQueue().busy());
  // No answers are listed, so both panels count as cancelled, and the two questions are all that
  // remains of the commands.
  workspace->transfer().transferLibrary(true);
  workspace->transfer().transferLibrary(false);
  scheduler.runUntilIdle();
  EXPECT_EQ(panels->asked.size(), 2u);
  EXPECT_FALSE(workspace->transfer().backingUp().get());
  EXPECT_EQ(workspace->notice().get(), "");
}

TEST_F(LibraryTransferTest, ABackupThatCannotBeWrittenSaysWhy) {
  // The folder above the file does not exist and is not created. The command has returned by the
  // time the writing fails, so the reason comes as a notice and not as an exception.
  panels->answers.push_back(folder / "missing-folder" / "Quorl library.json");
  workspace->transfer().transferLibrary(false);
  scheduler.runUntilIdle();
  scheduler.runBackground();
  scheduler.runUntilIdle();
  EXPECT_THAT(workspace->notice().get(), ::testing::StartsWith("Couldn’t save"));
  // The flag has to fall after a failed backup as well, or the window would look busy for good.
  EXPECT_FALSE(workspace->transfer().backingUp().get());
}

TEST_F(LibraryTransferTest, ABackupThatLeftAChatOutSaysWhichAndWhy) {
  // Gives the reply in B a parent that belongs to chat A, so the tree of B no longer holds
  // together. Plain SQL puts the library into this state directly.
  store().library().query("UPDATE message SET parent='A-r' WHERE id='B-r'");
  const std::filesystem::path file = backUp();
  // One unreadable chat does not stop the backup: the other is written, and the notice names the
  // one left out.
  EXPECT_EQ(workspace->notice().get(),
            "Backed up 1 of 2 chats. Left out “Berries”: its conversation tree is broken.");
  EXPECT_NE(testing::readFile(file).find("Apples"), std::string::npos);
  EXPECT_EQ(testing::readFile(file).find("Berries"), std::string::npos);
}

TEST_F(LibraryTransferTest, InstructionsTravelAsAFileAndOnlyNewOnesAreAdded) {
  const std::vector<Instruction> saved = {
      Instruction{"I1", "Terse", "Answer briefly. See https://example.com/a", std::nullopt,
                  std::nullopt},
      Instruction{"I2", "Old", "Archived one", true, std::nullopt}};
  // The list is put both in the store, which the windows use, and in the library, which keeps it.
  store().setSavedInstructions(saved);
  SharedSettings(store().library()).saveInstructions(saved);

  // Exported twice: the same bytes, keys sorted, slashes as they are.
  panels->answers = {folder / "one.json", folder / "two.json"};
  workspace->transfer().transferInstructions(false);
  workspace->transfer().transferInstructions(false);
  EXPECT_THAT(panels->asked, ElementsAre("save json System instructions.json",
                                         "save json System instructions.json"));
  const std::string exported = testing::readFile(folder / "one.json");
  EXPECT_EQ(exported, testing::readFile(folder / "two.json"));
  EXPECT_NE(exported.find("https://example.com/a"), std::string::npos);
  // Sorted keys put "body" before "id", and this order is what makes two exports equal byte for
  // byte.
  EXPECT_LT(exported.find("\"body\""), exported.find("\"id\""));
  // A field that has no value is left out of the file instead of being written as null.
  EXPECT_EQ(exported.find("isCustom"), std::string::npos);
  EXPECT_EQ(decodeJSON<std::vector<Instruction>>(exported), saved);

  // The same file back adds nothing, and the list is still stored.
  panels->answers = {folder / "one.json"};
  workspace->transfer().transferInstructions(true);
  EXPECT_EQ(store().savedInstructions().get(), saved);

  // A file repeating an id adds its first entry only; known ids are skipped even when changed.
  testing::writeFile(folder / "more.json", R"([
    {"id":"I1","name":"Changed","body":"other"},
    {"id":"I3","name":"New","body":"first"},
    {"id":"I3","name":"Again","body":"second"},
    {"id":"I4","name":"Custom","body":"b","isCustom":true}])");
  panels->answers = {folder / "more.json"};
  int published = 0;
  ScopedConnection watch = store().savedInstructions().changed.connect([&](auto&) { ++published; });
  workspace->transfer().transferInstructions(true);
  std::vector<std::string> names;
  for (const Instruction& instruction : store().savedInstructions().get()) {
    names.push_back(instruction.name);
  }
  // Of the four entries, I1 is already known and the second I3 repeats the first, so I3 and I4 are
  // added and the list grows from two to four. "Terse" shows that the changed I1 did not overwrite
  // the saved one.
  EXPECT_THAT(names, ElementsAre("Terse", "Old", "New", "Custom"));
  EXPECT_EQ(published, 2);
  const auto stored = store().library().setting<std::vector<Instruction>>("instructions", {});
  EXPECT_EQ(stored, store().savedInstructions().get());
}

TEST_F(LibraryTransferTest, AnInstructionFileThatIsNotOneAddsNothing) {
  const std::vector<Instruction> saved = {
      Instruction{"I1", "Terse", "Briefly", std::nullopt, std::nullopt}};
  // Set in the store but not in the library, so the check at the end of the loop would notice an
  // import that stored the list before it failed.
  store().setSavedInstructions(saved);
  struct Case {
    std::string name;
    std::optional<std::string> content;
    // Only the beginning is compared, as the rest of the sentence may carry details of the
    // failure.
    std::string start;
  };
  // The second case is a single object where a list is expected, and the third is a list whose
  // entry lacks its body.
  const std::vector<Case> cases = {
      {"missing.json", std::nullopt, "Couldn’t read “missing.json”"},
      {"object.json", R"({"id":"I9","name":"N","body":"B"})", "The JSON value"},
      {"broken.json", R"([{"id":"I9","name":"N"}])", "The JSON has no value"},
      {"text.json", "not json", "The data isn’t valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) testing::writeFile(folder / c.name, *c.content);
    panels->answers = {folder / c.name};
    EXPECT_THAT(testing::messageOf([&] { workspace->transfer().transferInstructions(true); }),
                ::testing::StartsWith(c.start));
    EXPECT_EQ(store().savedInstructions().get(), saved);
    EXPECT_FALSE(store().library().settingText("instructions"));
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
