/*
 * Brings pasted and chosen files into a chat's draft and checks draft, library, notices and task
 * state together. Pastes of plain files attach at once; pictures load in a paste task, and pastes
 * that follow wait in a queue behind it. The scheduler runs only when a test says so, which leaves
 * room to change the draft, the pasteboard or the chat while a paste is loading. Edits change
 * draft and library in one step that either holds completely or leaves both as they were.
 */
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/AppError.hpp"

#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

const std::string draftChanged =
    "Draft changed while loading attachments. Paste again in the intended draft.";

using testing::FakePasteboard;

// A desktop reader of one made-up format, "QIMG", which the core does not read.
class MadeUpPictures final : public PictureReader {
 public:
  explicit MadeUpPictures(std::string png) : png_(std::move(png)) {}
  // The header alone decides, so a file is recognised whatever its name or declared type.
  bool recognizes(std::string_view header) const override { return header.starts_with("QIMG"); }
  // Any bytes with the header convert to the same PNG, so two different inputs end as one picture
  // with one digest.
  std::optional<std::string> pngData(std::string_view bytes) const override {
    if (!bytes.starts_with("QIMG")) return std::nullopt;
    return png_;
  }

 private:
  std::string png_;
};

// The WorkspaceFixture base is built before the members and destroyed after them, so the library,
// folder and scheduler outlive the workspace declared here.
class DraftAttachmentTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  // The chats and the setting are written before SetUp starts the window, as the tests count on it
  // opening with "A" in front.
  DraftAttachmentTest() {
    addChat(*library, "A", "Apples");
    addChat(*library, "B", "Berries");
    library->set("last", std::string("A"));
  }
  // Records task changes and notices in the order they come, since a later notice replaces an
  // earlier one in the window. Empty texts are skipped because clearing a notice signals as well.
  void SetUp() override {
    workspace = start();
    tasks = workspace->attachments().pasteTask().changed.connect(
        [this](bool running) { taskChanges.push_back(running); });
    notices = workspace->notice().changed.connect([this](const std::string& text) {
      if (!text.empty()) shown.push_back(text);
    });
  }

  DraftAttachments& attachments() { return workspace->attachments(); }
  Library& lib() { return workspace->store().library(); }
  const Draft& draft() { return workspace->draft().get(); }
  std::filesystem::path file(const std::string& name, const std::string& contents) {
    const auto path = folder / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. Binary mode keeps zero bytes and line ends as given.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  bool paste(std::vector<FakePasteboard::Entry> entries) {
    return attachments().pasteAttachments(std::make_shared<FakePasteboard>(std::move(entries)));
  }
  // Declares PNG whatever the bytes are, which lets a test hand in data that cannot be read as a
  // picture.
  static FakePasteboard::Entry picture(std::string bytes) {
    return {.pictures = {{"image/png", std::move(bytes)}}};
  }
  static FakePasteboard::Entry named(std::filesystem::path path) { return {.file = path}; }
  // The composer's files, by name.
  std::vector<std::string> fileNames() {
    std::vector<std::string> names;
    // value_or returns a new vector, which the loop keeps alive; a draft without files gives an
    // empty list.
    for (const Attachment& file : draft().files.value_or(std::vector<Attachment>{})) {
      names.push_back(file.name);
    }
    return names;
  }
  std::vector<std::string> images() { return draft().images.value_or(std::vector<std::string>{}); }
  // Reads back from the library, not from the window, to show what was really saved for the chat's
  // composer.
  std::optional<Draft> storedDraft(const std::string& chat = "A") {
    return LocalDrafts(lib()).draft(chat, "composer");
  }
  // Assets are keyed by the digest of their bytes, so the bytes passed must be the ones that were
  // stored, not a source they were converted from.
  bool stored(std::string_view bytes) {
    return !lib().query("SELECT 1 FROM asset WHERE id=?", {Library::digest(bytes)}).empty();
  }
  void finishTasks() { scheduler.runUntilIdle(); }

  // The two pictures differ in size and format, so their digests differ and attaching one is not
  // taken for a repeat of the other.
  const std::string png = testing::drawPicture({}, ".png");
  const std::string jpeg = testing::drawPicture({.width = 40}, ".jpg[Q=90]");
  std::shared_ptr<Workspace> workspace;
  std::vector<bool> taskChanges;
  std::vector<std::string> shown;
  ScopedConnection tasks;
  ScopedConnection notices;
};

// ---- Pastes and drops of plain files

TEST_F(DraftAttachmentTest, PlainFilesAttachAtOnceEachInATransactionOfItsOwn) {
  std::filesystem::create_directory(folder / "Folder");
  // The folder is passed over without a word, while the text file of 2,000,001 bytes is over its
  // limit and gets a notice. Neither stops the files after it.
  const bool taken = paste({named(file("notes.txt", "first")), named(folder / "Folder"),
                            named(file("big.txt", std::string(2000001, 'x'))),
                            named(file("list.md", "- second"))});
  EXPECT_TRUE(taken);
  EXPECT_TRUE(taskChanges.empty()) << "no task, nothing loading";
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"notes.txt", "list.md"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"big.txt exceeds the 2 MB limit"}));
  ASSERT_TRUE(storedDraft());
  EXPECT_EQ(storedDraft()->files, draft().files);
  EXPECT_TRUE(stored("first"));
  EXPECT_TRUE(stored("- second"));
}

// False tells the caller that the paste was not taken, so it can handle it in another way. That is
// why none of these cases may start a task, change the draft or show a notice.
TEST_F(DraftAttachmentTest, APasteWithNothingToAttachIsLeftToTheCaller) {
  std::filesystem::create_directory(folder / "Folder");
  struct Case {
    std::string name;
    std::vector<FakePasteboard::Entry> entries;
  };
  // The length 4 is given for the blob because its content has a zero byte, at which a plain C
  // string would end.
  const std::vector<Case> cases = {
      {"only text", {}},
      {"a folder and files that are no kind",
       {named(folder / "Folder"), named(file("empty.txt", "")),
        named(file("blob.bin", std::string("\x01\x02\0\x03", 4)))}},
      {"a picture type without data", {picture(png)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto board = std::make_shared<FakePasteboard>(c.entries);
    // The board still offers a picture type here but delivers no bytes for it, so an offered type
    // alone must not count as something to attach.
    board->withholdsData = c.name == "a picture type without data";
    EXPECT_FALSE(attachments().pasteAttachments(board));
    finishTasks();
    EXPECT_TRUE(images().empty());
    EXPECT_TRUE(fileNames().empty());
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(taskChanges.empty());
  }
}

// ---- The paste task

TEST_F(DraftAttachmentTest, PicturesLoadInTheTaskAndLaterPastesWaitBehindIt) {
  EXPECT_TRUE(paste({picture(png)}));
  EXPECT_TRUE(attachments().pasteTask().get());
  // Queued behind the task, even a plain file.
  EXPECT_TRUE(paste({named(file("notes.txt", "later"))}));
  EXPECT_TRUE(paste({{.pictures = {{"image/jpeg", jpeg}}}}));
  EXPECT_EQ(attachments().queuedPasteCount(), 2u);
  EXPECT_TRUE(images().empty());
  EXPECT_TRUE(fileNames().empty());

  finishTasks();
  // One run of the task covers the whole queue: it turns on once and off once for three pastes.
  EXPECT_EQ(taskChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(attachments().queuedPasteCount(), 0u);
  ASSERT_EQ(images().size(), 2u);
  EXPECT_EQ(lib().query("SELECT 1 FROM asset WHERE id=?", {images()[0]}).size(), 1u);
  // In the order pasted.
  EXPECT_EQ(images()[1], Library::digest(*Picture::stored(jpeg)));
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(storedDraft()->images, draft().images);
  EXPECT_TRUE(shown.empty());
}

TEST_F(DraftAttachmentTest, AFailedItemIsToldAndTheRestOfItsBatchAttaches) {
  const auto blob = file("data.bin", std::string("\x01\x02\0\x03", 4));
  // A paste of data.bin alone would be left to the caller. Together with pictures the batch is
  // taken, so its failure has to be told, and the good picture after it must still attach.
  EXPECT_TRUE(paste({picture("not a picture at all"), named(blob), picture(png)}));
  finishTasks();
  EXPECT_EQ(shown, (std::vector<std::string>{"Couldn’t read the pasted image",
                                             "Couldn’t attach data.bin"}));
  EXPECT_EQ(images().size(), 1u);
  EXPECT_FALSE(attachments().pasteTask().get());
}

TEST_F(DraftAttachmentTest, AFileThatIsNoKindTakesItsItemsPictureWhileThePasteboardIsUnchanged) {
  for (const bool copiedMeanwhile : {false, true}) {
    SCOPED_TRACE(copiedMeanwhile ? "copied meanwhile" : "unchanged");
    // The first round leaves a picture in the draft, and the same picture is not attached twice,
    // so both rounds start from an empty draft.
    workspace->setDraft(Draft{});
    shown.clear();
    auto board = std::make_shared<FakePasteboard>(std::vector<FakePasteboard::Entry>{
        {.file = file("Screenshot", std::string("\x01\x02\0\x03", 4)),
         .pictures = {{"image/png", png}}}});
    EXPECT_TRUE(attachments().pasteAttachments(board));
    EXPECT_TRUE(attachments().pasteTask().get()) << "a file with a picture is read off the queue";
    // A changed count means something else was copied since the paste. The picture now on the
    // board may belong to that, so the file fails with a notice instead.
    if (copiedMeanwhile) ++board->count;
    finishTasks();
    if (copiedMeanwhile) {
      EXPECT_TRUE(images().empty());
      EXPECT_EQ(shown, (std::vector<std::string>{"Couldn’t attach Screenshot"}));
    } else {
      EXPECT_EQ(images().size(), 1u);
      EXPECT_TRUE(shown.empty());
    }
  }
}

TEST_F(DraftAttachmentTest, PicturesTheCoreCannotReadComeThroughTheDesktopReader) {
  // A store with the desktop's reader in place of the null one.
  workspace.reset();
  // The listeners made in SetUp belonged to the old workspace and do not follow to the new one, so
  // shown and taskChanges stay empty here and this test must not rely on them.
  library = Library::open(folder / "library.sqlite3");
  WorkspaceStore::Services services{.library = std::move(library),
                                    .transport = &transport,
                                    .scheduler = &scheduler,
                                    .endpointSession = &http,
                                    .standardDefaults =
                                        std::make_shared<UserDefaults>("Quorl", folder / "config"),
                                    .keychain = std::make_shared<MemoryKeychain>(),
                                    .localTransport = MCPPipes::factory(),
                                    .pictures = std::make_shared<MadeUpPictures>(png)};
  std::shared_ptr<TabModel> tab = TabModel::first(std::move(services));
  // This shared pointer points at the workspace but shares ownership of the tab, so the tab lives
  // as long as the test holds its workspace.
  workspace = std::shared_ptr<Workspace>(tab, &tab->workspace());

  // Its header makes a file a picture to load in the task, whatever its name.
  EXPECT_TRUE(paste({named(file("scan.dat", "QIMG made up"))}));
  EXPECT_TRUE(attachments().pasteTask().get());
  EXPECT_TRUE(paste({picture("QIMG pasted")}));
  finishTasks();
  EXPECT_EQ(images(), (std::vector<std::string>{Library::digest(*Picture::stored(png))}))
      << "both read as the same picture, attached once";
  EXPECT_TRUE(fileNames().empty());

  // Without an empty draft the same converted picture would be found already attached. attachFile
  // works without the task, so the result is checked without running the scheduler.
  workspace->setDraft(Draft{});
  EXPECT_TRUE(attachments().attachFile(file("chosen.qimg", "QIMG chosen")));
  EXPECT_EQ(images().size(), 1u);
}

// ---- Cancelling

TEST_F(DraftAttachmentTest, LeavingTheDraftCancelsThePastesAndSaysSoWhenAsked) {
  // A case leaves the draft in its own way; prepare runs before the pastes and does nothing unless
  // a case needs something set up.
  struct Case {
    std::string name;
    std::function<void(DraftAttachmentTest&)> leave;
    std::string notice;
    std::function<void(DraftAttachmentTest&)> prepare = [](DraftAttachmentTest&) {};
  };
  const std::vector<Case> cases = {
      {"another chat",
       [](DraftAttachmentTest& t) {
         t.workspace->opening().openChat(t.workspace->opening().resolve(
             ChatDestination{ChatDestination::Stored{*ChatStore(t.lib()).chat("B")}}));
       },
       draftChanged},
      {"another target",
       [](DraftAttachmentTest& t) {
         ChatEditor aimed = t.workspace->editor().get();
         aimed.target = DraftTarget::edit("A-p");
         t.workspace->setEditor(aimed);
       },
       draftChanged},
      {"a resumed draft",
       [](DraftAttachmentTest& t) {
         // An ASSERT inside the lambda only leaves the lambda, but it keeps front() from being
         // called on an empty list.
         ASSERT_FALSE(t.workspace->alternateDrafts().get().empty());
         t.workspace->reloading().resumeDraft(t.workspace->alternateDrafts().get().front());
       },
       draftChanged,
       // A draft another window wrote, offered here once that window closed.
       [](DraftAttachmentTest& t) {
         {
           auto beside = Workspace::further(*t.workspace, "A");
           testing::type(*beside, "written beside");
           beside->draftSaving().saveDraft();
         }
         t.workspace->reloading().reload();
       }},
  };
  // The cases change the chat or the target, so the editor as it was at first is put back before
  // each round.
  const ChatEditor start = workspace->editor().get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (workspace->editor().get().chat.id != "A") {
      workspace->opening().openChat(workspace->opening().resolve(
          ChatDestination{ChatDestination::Stored{*ChatStore(lib()).chat("A")}}));
    }
    workspace->setEditor(start);
    c.prepare(*this);
    // Cleared only after prepare, whose reload and drafts may cause notices or changes that are
    // not part of the check.
    workspace->clearNotice();
    shown.clear();
    taskChanges.clear();
    EXPECT_TRUE(paste({picture(png)}));
    // One paste is loading and this one is queued, so leaving must end the task and empty the
    // queue as well.
    EXPECT_TRUE(paste({named(file("notes.txt", "queued"))}));
    c.leave(*this);
    // Checked before the scheduler runs: the cancel takes effect during the change itself. Running
    // it afterwards gives any late work the chance to show up, and it must neither attach nor
    // store anything.
    EXPECT_FALSE(attachments().pasteTask().get());
    EXPECT_EQ(attachments().queuedPasteCount(), 0u);
    EXPECT_EQ(workspace->notice().get(), c.notice);
    finishTasks();
    EXPECT_EQ(taskChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(images().empty());
    EXPECT_TRUE(fileNames().empty());
    EXPECT_FALSE(stored(png) || stored("queued"));
    // Looks at both chats, because a late paste could land in the draft that was left or in the
    // one now shown.
    for (const char* chat : {"A", "B"}) {
      const auto kept = storedDraft(chat);
      EXPECT_FALSE(kept && (kept->images || kept->files)) << chat;
    }
  }
}

TEST_F(DraftAttachmentTest, WithoutAPasteLoadingNothingIsCancelledOrSaid) {
  // True asks for the notice, yet with nothing loading there is nothing to tell. Changing the
  // target afterwards must stay silent for the same reason.
  attachments().cancelPastes(true);
  ChatEditor aimed = workspace->editor().get();
  aimed.target = DraftTarget::edit("A-p");
  workspace->setEditor(aimed);
  EXPECT_EQ(workspace->notice().get(), "");
}

TEST_F(DraftAttachmentTest, ASendWaitsForAPasteStillLoading) {
  Draft composed = draft();
  composed.text = "What is in this picture?";
  composed.recipe.models = {"vendor/a"};
  workspace->setDraft(composed);
  EXPECT_TRUE(paste({picture(png)}));
  workspace->sending().send();
  scheduler.runUntilIdle();
  // The two messages were there from the start, so the first send added none. Finishing the paste
  // does not send by itself; the user has to send again.
  EXPECT_EQ(ChatStore(lib()).messages("A").size(), 2u) << "nothing sent";
  EXPECT_TRUE(transport.streams.empty());
  ASSERT_EQ(images().size(), 1u);
  const auto attached = draft().images;

  workspace->sending().send();
  scheduler.runUntilIdle();
  const auto messages = ChatStore(lib()).messages("A");
  // The prompt is found by its text, so the check does not depend on how many messages the send
  // adds or in which order.
  const auto prompt = std::ranges::find(messages, composed.text, &Message::text);
  ASSERT_NE(prompt, messages.end());
  EXPECT_EQ(prompt->info.images, attached) << "the picture went with the prompt";
}

// ---- The Trash

TEST_F(DraftAttachmentTest, NothingIsAttachedToAChatInTheTrash) {
  const auto notes = file("notes.txt", "kept out");
  const auto photo = file("photo.png", png);
  testing::moveToTrash(*workspace, "A");

  auto board = std::make_shared<FakePasteboard>(std::vector{named(notes), picture(png)});
  EXPECT_FALSE(attachments().pasteAttachments(board));
  // The refusal comes before the pasteboard's items are read, which a plain count of reads can
  // show.
  EXPECT_EQ(board->itemReads, 0) << "nothing read";
  for (const auto& path : {notes, photo}) {
    SCOPED_TRACE(path.filename().string());
    workspace->clearNotice();
    // True means the request was dealt with, here by telling the reason, while a paste into the
    // same chat answers false.
    EXPECT_TRUE(attachments().attachFile(path));
    EXPECT_EQ(workspace->notice().get(), "Restore this chat to attach files");
  }
  try {
    // A direct edit reports the refusal by throwing rather than through the notice, so callers
    // have to catch it. Reaching the next line is a failure.
    attachments().editAttachments(DraftAttachments::removingPicture("x"));
    ADD_FAILURE() << "edited a chat in the Trash";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "Restore this chat to attach files");
  }
  EXPECT_TRUE(images().empty());
  EXPECT_TRUE(fileNames().empty());
  EXPECT_FALSE(stored("kept out"));
}

// ---- A chosen file

TEST_F(DraftAttachmentTest, AChosenFileIsAttachedOrTheReasonIsTold) {
  std::filesystem::create_directory(folder / "Folder");
  // The answer says whether the file was handled, not whether it was attached: a folder gives
  // false and no notice, while a file that is too large or of the wrong format gives true and a
  // reason.
  struct Case {
    std::string name;
    std::filesystem::path path;
    bool answer;
    std::string notice;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"no kind at all", folder / "Folder", false, "", {}},
      {"over its limit",
       file("big.txt", std::string(2000001, 'x')),
       true,
       "big.txt exceeds the 2 MB limit",
       {}},
      {"audio of another format",
       file("voice.opus", "opus"),
       true,
       "Audio must be wav, mp3, aiff, aac, ogg, flac, m4a",
       {}},
      {"readable", file("notes.txt", "hello"), true, "", {"notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workspace->setDraft(Draft{});
    workspace->clearNotice();
    EXPECT_EQ(attachments().attachFile(c.path), c.answer);
    EXPECT_EQ(workspace->notice().get(), c.notice);
    EXPECT_EQ(fileNames(), c.files);
  }

  workspace->setDraft(Draft{});
  testing::UnreadableFile secret(folder / "secret.txt", "hidden");
  // Removing the permission may have no effect for a privileged user, and then the read would
  // succeed and the notice below would not come.
  ASSERT_TRUE(secret.unreadable());
  EXPECT_TRUE(attachments().attachFile(secret.path()));
  EXPECT_EQ(workspace->notice().get(), "Couldn’t read “secret.txt”: Permission denied");
  EXPECT_TRUE(fileNames().empty());
}

// ---- The edits

TEST_F(DraftAttachmentTest, EachEditFollowsItsRulesAndOnlyAChangeIsSaved) {
  const std::string a = AttachmentStore(lib()).store(png);
  const std::string b = AttachmentStore(lib()).store(jpeg);
  const Attachment notes{.id = AttachmentStore(lib()).store("notes"), .name = "notes.txt"};
  // Same content and id under another name. A file in a draft is matched by id and name together,
  // so removing notes.txt leaves this one, and a name not in the list removes nothing.
  const Attachment renamed{.id = notes.id, .name = "other.txt"};
  using Images = std::optional<std::vector<std::string>>;
  using Files = std::optional<std::vector<Attachment>>;
  struct Case {
    std::string name;
    DraftAttachments::Edit edit;
    Images images;
    Files files;
  };
  // The first picture appears twice on purpose: removing it takes out both and leaves only b.
  const Images before{{a, b, a}};
  const Files files{{notes, renamed}};
  // A move names both index and picture, and both have to match. Index 1 holds b, so b changes
  // places with the a before it; index 2 holds a, so a move of b there is stale, and 3 is past the
  // end. Empty tool text makes no file, and the result's picture bytes are stored as they come,
  // hence the digest of "QIMG" itself.
  const std::vector<Case> cases = {
      {"remove a picture", DraftAttachments::removingPicture(a), Images{{b}}, files},
      {"remove a file", DraftAttachments::removingFile(notes), before, Files{{renamed}}},
      {"remove a file of another name",
       DraftAttachments::removingFile({.id = notes.id, .name = "gone.txt"}), before, files},
      {"move a picture earlier", DraftAttachments::movingPictureEarlier(1, b), Images{{b, a, a}},
       files},
      {"move the first picture earlier", DraftAttachments::movingPictureEarlier(0, a), before,
       files},
      {"move by a stale index", DraftAttachments::movingPictureEarlier(2, b), before, files},
      {"move past the end", DraftAttachments::movingPictureEarlier(3, a), before, files},
      {"attach a picture already there",
       DraftAttachments::attachingFiles({{"Image", std::nullopt, png}}), before, files},
      {"attach a file already there",
       DraftAttachments::attachingFiles({{"notes.txt", Attachment::Kind::text, "notes"}}), before,
       files},
      {"a tool result without text",
       DraftAttachments::attachingToolResult("Search", "", {std::string("QIMG")}),
       Images{{a, b, a, Library::digest("QIMG")}}, files},
      {"a tool result without pictures",
       DraftAttachments::attachingToolResult("Search", "three hits", {}), before,
       Files{{notes, renamed, {.id = Library::digest("three hits"), .name = "Search.txt"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saves "Look" and then types on without saving, so the text in the library later tells
    // whether the edit saved: "Look here" after a change, still "Look" after an edit that changed
    // nothing.
    workspace->setDraft(Draft{.text = "Look", .images = before, .files = files});
    workspace->draftSaving().saveDraft();
    testing::type(*workspace, "Look here");
    ASSERT_TRUE(workspace->draftSaving().draftSavePending());
    attachments().editAttachments(c.edit);
    EXPECT_EQ(draft().images, c.images);
    EXPECT_EQ(draft().files, c.files);
    const bool changed = c.images != before || c.files != files;
    EXPECT_EQ(testing::storedText(lib(), "A"), changed ? "Look here" : "Look");
    // A change commits the typing run as one undo step and replaces the debounced save.
    EXPECT_EQ(workspace->editBase().has_value(), !changed);
    EXPECT_EQ(workspace->draftSaving().draftSavePending(), !changed);
    EXPECT_EQ(draft().past.has_value(), changed);
    if (changed) {
      EXPECT_EQ(storedDraft()->images, c.images);
      EXPECT_EQ(storedDraft()->files, c.files);
      EXPECT_EQ(storedDraft()->past, draft().past);
    }
    // Cases without a change leave a pending save and an open run behind; both are dropped so they
    // cannot reach the next case.
    workspace->draftSaving().cancelDraftSave();
    workspace->discardTypingRun();
  }
}

TEST_F(DraftAttachmentTest, AFailedEditLeavesLibraryAndDraftAsTheyWere) {
  testing::type(*workspace, "Look");
  const Draft before = draft();
  try {
    // Throws after the file was put into both draft and library, so the edit has already done work
    // that must be taken back.
    attachments().editAttachments([](Draft& changed, Library& store) {
      PortableFile{"notes.txt", Attachment::Kind::text, "never kept"}.attach(changed, store);
      throw AppError("The disk is full.");
    });
    ADD_FAILURE() << "the edit's failure was not thrown";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "The disk is full.");
  }
  EXPECT_EQ(draft(), before);
  // The typing run began from an empty text and must still be open, with its delayed save waiting,
  // as if the edit had not been tried.
  EXPECT_EQ(workspace->editBase(), "");
  EXPECT_TRUE(workspace->draftSaving().draftSavePending());
  EXPECT_FALSE(stored("never kept"));
  EXPECT_FALSE(storedDraft() && storedDraft()->files);

  // Inside a paste, the failure is the notice and the task ends.
  lib().script("CREATE TEMP TRIGGER refuse_asset BEFORE INSERT ON main.asset "
               "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  // The trigger lets any insert into the asset table fail, so the picture is read and the failure
  // comes only when it is stored.
  EXPECT_TRUE(paste({picture(png)}));
  finishTasks();
  // The database's message is shown as it is, without the wording used for files that cannot be
  // read.
  EXPECT_EQ(shown, (std::vector<std::string>{"disk I/O error"}));
  EXPECT_FALSE(attachments().pasteTask().get());
  EXPECT_EQ(draft(), before);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
