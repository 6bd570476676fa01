/*
 * Launches the application delegate in process on a library file in a temporary folder, then
 * checks what launching, links, drops and quitting leave behind. The fixture fills the library
 * through a writer of its own and closes it before a delegate opens the same file, because a
 * library that is still held makes the launch fail. Alerts from the fixture's delegates are
 * collected in a list instead of being shown. Drags are played by sending Qt's drag events
 * straight to the window, and the outcome is read from the workspace's state and from the library
 * behind it.
 */
#include "Quorl/App/AppDelegate.hpp"
#include "Quorl/App/QtScheduler.hpp"
#include "Quorl/Canvas/Widgets/BottomBarView.hpp"
#include "Quorl/Canvas/Widgets/CanvasView.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QImage>
#include <QKeySequence>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Reads the file byte for byte. One that cannot be opened gives an empty string, so a comparison
// means something only against text that is not empty.
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A delegate on a library in a private folder: settings there too, and no session bus, so
// nothing reaches the user's settings or keyring.
class AppDelegateTest : public ::testing::Test {
 public:
  // Takes the arguments by value so that the library option can go in front of them; whatever a
  // test passes, links or nothing, follows the private library's path.
  std::unique_ptr<AppDelegate> delegate(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--library", library.string()});
    // No box can stop a test here: errors land in `alerts`, which the tests count, and the
    // question about discarding is answered with no.
    AppDelegate::Dialogs dialogs{
        .alert = [this](const std::string& error) { alerts.push_back(error); },
        .discardAndQuit = [](const std::string&) { return false; }};
    return std::make_unique<AppDelegate>(scheduler, LaunchArguments::parse(arguments), dialogs);
  }
  // Chats "A" and "B", each a prompt and a reply; "A" was shown last.
  void twoChats() {
    // The writer lives until the end of this function. It has to be gone before a delegate
    // launches, or the launch would meet a library in use.
    auto writer = Library::open(library);
    testing::WorkspaceFixture::addChat(*writer, "A", "Apples");
    testing::WorkspaceFixture::addChat(*writer, "B", "Berries");
    // Launch takes the chat to show from this value; without it the tests could not count on "A"
    // being in front.
    writer->set("last", std::string("A"));
  }

  // Launches `launched` on two chats: the window it shows, none when the launch failed.
  ChatWindow* launchOnTwoChats() {
    twoChats();
    // The fixture keeps the delegate because the returned window belongs to it: a local one would
    // take the window down on return and leave the caller a dangling pointer.
    launched = delegate({});
    return launched->launch() ? launched->shell()->currentWindow() : nullptr;
  }

  // The operation a drag over the window shows: none when it is refused.
  static Qt::DropAction drag(ChatWindow& window, const QMimeData& data) {
    // Plays the two steps of a real drag. A refused enter ends it at once, since Qt sends no moves
    // to a widget that did not accept the enter; otherwise the answer to the move counts.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDragMoveEvent move(QPoint(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    return move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
  }
  // Whether the window took the drop, which comes over the window as in a real drag.
  static bool drop(ChatWindow& window, const QMimeData& data) {
    // The drag's answer is ignored on purpose: the drop is sent even after a refusal, so a test
    // can see that the drop handler refuses by itself.
    drag(window, data);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
    return event.isAccepted();
  }

  // The order of these members matters. The folder comes first because the settings path and the
  // library path are built from it, and it is destroyed last, after the delegate and the
  // environment that point into it.
  testing::TemporaryFolder folder;
  testing::ScopedEnvironment config{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
  testing::ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
  std::filesystem::path library = folder.path() / "library.sqlite3";
  QtScheduler scheduler;
  std::vector<std::string> alerts;
  // Goes before the scheduler it runs on.
  std::unique_ptr<AppDelegate> launched;
};

TEST_F(AppDelegateTest, ALibraryThatCannotBeOpenedEndsInOneAlertAndIsLeftAsItWas) {
  // The file must have content: SQLite takes an empty file for a new database and would open it
  // without complaint.
  const std::string garbage(8192, 'x');
  // The stream is a temporary, so the bytes are flushed and the file is closed before the launch
  // reads it.
  std::ofstream(library, std::ios::binary) << garbage;
  auto app = delegate({});
  EXPECT_FALSE(app->launch());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_FALSE(alerts[0].empty());
  EXPECT_FALSE(app->shell());
  // Compares every byte, so a failed launch that repaired, replaced or truncated the file would be
  // noticed.
  EXPECT_EQ(contents(library), garbage);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
              std::none_of(QApplication::topLevelWidgets().begin(),
                           QApplication::topLevelWidgets().end(),
                           [](QWidget* w) { return qobject_cast<ChatWindow*>(w); }));
}

TEST_F(AppDelegateTest, ALibraryAnotherWriterHoldsEndsInOneAlert) {
  twoChats();
  // Stays open until the test ends, so the delegate meets a library that is sound but taken. The
  // writer that added the chats is already closed.
  auto holder = Library::open(library);
  auto app = delegate({});
  EXPECT_FALSE(app->launch());
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_FALSE(app->shell());
}

TEST_F(AppDelegateTest, TheFirstWindowShowsTheLastChatInItsPane) {
  ChatWindow* window = launchOnTwoChats();
  ASSERT_NE(window, nullptr);
  // A fixed size makes the pane's minimum at the end meaningful: of 900 by 700, at least 640 by
  // 410 must be left to the pane after the rest of the window has its share.
  window->resize(900, 700);
  window->show();
  // Visibility and geometry are read only after this, when the window is on screen and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto* pane = qobject_cast<CanvasView*>(window->tabs().selected().canvas());
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->isVisible());
  TranscriptView& transcript = pane->transcript();
  EXPECT_TRUE(transcript.isVisible());
  // Keeps the event loop running until the row for the reply exists, as rows need not be there
  // when the window first appears.
  QTRY_VERIFY(transcript.rowView("A-r") != nullptr);
  EXPECT_TRUE(transcript.rowView("A-r")->isVisible());
  // The bottom bar lies under the transcript, inside the pane.
  EXPECT_LE(transcript.geometry().bottom(), pane->bottomBar().y());
  EXPECT_GE(pane->width(), 640);
  EXPECT_GE(pane->height(), 410);
}

TEST_F(AppDelegateTest, TheLibrarysReplicaIsMadeAtLaunchAndLooksForItsServer) {
  ChatWindow* window = launchOnTwoChats();
  ASSERT_TRUE(window);
  // Holds a share of the replica for the rest of the test, so the polling below cannot outlive it.
  const std::shared_ptr<CloudReplica> cloud = window->tab().workspace().store().cloud().get();
  ASSERT_TRUE(cloud);
  EXPECT_FALSE(cloud->linked());
  // No server is set up in this computer's settings: the look for an offer asks to sign in.
  EXPECT_TRUE(QTest::qWaitFor([&] { return cloud->status() == CloudReplica::signIn; }, 10000))
      << cloud->status();
  EXPECT_FALSE(cloud->checking());
  EXPECT_TRUE(alerts.empty());
}

TEST_F(AppDelegateTest, LinksGivenAtLaunchOpenInOrderInTheFirstWindow) {
  twoChats();
  // Three links in a row: "B" opens, the web address is refused with a notice, then "A" opens at
  // its reply. The checks below see the last chat together with the notice of the middle link, so
  // a refused link neither stops the next one nor raises an alert.
  auto app = delegate({ChatLink{.chat = "B"}.string(), "https://example.com",
                       ChatLink{.chat = "A", .message = "A-r"}.string()});
  ASSERT_TRUE(app->launch());
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(app->links().pending().empty());
  Workspace& shown = *app->current();
  EXPECT_EQ(shown.editor().get().chat.id, "A") << "the last link stays shown";
  EXPECT_EQ(shown.editor().get().cursor, "A-r");
  EXPECT_EQ(shown.notice().get(), "That isn’t a Quorl chat link");
  EXPECT_EQ(app->libraryPath(), library);
}

TEST_F(AppDelegateTest, ALaterLaunchOpensItsLinksHereOnlyForThisLibrary) {
  twoChats();
  auto app = delegate({});
  ASSERT_TRUE(app->launch());
  // The relative name is resolved against the folder given as the second argument, which makes it
  // a different file from the open library. The refusal comes back as text, and the link is not
  // opened: "A" stays in front.
  EXPECT_EQ(app->receiveLaunch({"--library", "other.sqlite3", ChatLink{.chat = "B"}.string()},
                               folder.path().string()),
            "Quorl is already running with another library.");
  EXPECT_EQ(app->current()->editor().get().chat.id, "A");
  // A bad option from a later launch is returned as a sentence as well; it must not escape as an
  // exception into the running application.
  EXPECT_EQ(app->receiveLaunch({"--bogus"}, "/"), "Quorl doesn’t know the option “--bogus”.");
  // The same file, named relative to the later launch's folder.
  EXPECT_EQ(app->receiveLaunch({"--library", "library.sqlite3", ChatLink{.chat = "B"}.string()},
                               folder.path().string()),
            std::nullopt);
  // No text came back this time, which means the launch was taken over, and its link has already
  // been opened.
  EXPECT_EQ(app->current()->editor().get().chat.id, "B");
}

TEST_F(AppDelegateTest, TextDroppedOnAWindowStartsADraftAndFilesAreTakenAsAttachments) {
  ChatWindow* window = launchOnTwoChats();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->acceptDrops());

  QMimeData files;
  // This file is dragged but not dropped, and the test never creates it; the drag is judged by the
  // address alone.
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
  EXPECT_EQ(drag(*window, files), Qt::CopyAction);
  // A web address is no file: its text starts a draft like any text.
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.com/page"))});
  web.setText(QStringLiteral("https://example.com/page"));
  EXPECT_EQ(drag(*window, web), Qt::CopyAction);

  QMimeData text;
  text.setText(QStringLiteral("Explain this paragraph"));
  EXPECT_EQ(drag(*window, text), Qt::CopyAction);
  EXPECT_TRUE(drop(*window, text));
  Workspace& shown = window->tab().workspace();
  EXPECT_EQ(shown.draft().get().text, "Explain this paragraph");
  // Chat "A" already has a conversation, so the text had to go to another chat.
  EXPECT_NE(shown.editor().get().chat.id, "A") << "chat A kept its conversation";
}

TEST_F(AppDelegateTest, FilesDroppedOnAWindowBecomeItsDraftsAttachmentsOrSayWhyNot) {
  ChatWindow* window = launchOnTwoChats();
  ASSERT_TRUE(window);
  Workspace& shown = window->tab().workspace();
  // The workspace's own open library is used to check what was stored, since opening the file a
  // second time would be refused.
  Library& stored = shown.store().library();
  // Builds the data a file manager would offer for one path. It is handed over by pointer because
  // a QMimeData, being a QObject, cannot be copied.
  const auto named = [](const std::filesystem::path& path) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
    return data;
  };
  const auto write = [&](const std::string& name, const std::string& contents) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is returned.
    std::ofstream(folder / name, std::ios::binary) << contents;
    return folder / name;
  };

  // A readable file is attached at once and stored with the draft.
  const auto notes = named(write("notes.txt", "dropped words"));
  EXPECT_TRUE(drop(*window, *notes));
  const auto files = shown.draft().get().files;
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().name, "notes.txt");
  // The bytes are looked up by the attachment's id in the library, so the file was copied in and
  // the draft does not depend on the dropped path.
  EXPECT_EQ(AttachmentStore(stored).bytes(files->front().id), "dropped words");
  EXPECT_EQ(LocalDrafts(stored).draft("A", "composer")->files, files);
  EXPECT_EQ(shown.notice().get(), "");

  // An unreadable one attaches nothing and says why.
  {
    testing::UnreadableFile secret(folder / "secret.txt", "hidden");
    // Guards the case itself: where the file could still be read, the drop would attach it and the
    // checks below would fail for the wrong reason.
    ASSERT_TRUE(secret.unreadable());
    // The drop counts as taken although nothing gets attached; the failure is told by the notice.
    // The folder further down differs in that the drop itself is refused.
    EXPECT_TRUE(drop(*window, *named(secret.path())));
  }
  EXPECT_EQ(shown.notice().get(), "Couldn’t read “secret.txt”: Permission denied");
  EXPECT_EQ(shown.draft().get().files, files);

  // What is no attachment kind is refused, saying so.
  std::filesystem::create_directory(folder / "Folder");
  EXPECT_FALSE(drop(*window, *named(folder / "Folder")));
  EXPECT_EQ(shown.notice().get(), "Unsupported file type (supports images, PDFs, audio, and text)");
  EXPECT_EQ(shown.draft().get().files, files);
}

TEST_F(AppDelegateTest, APictureDroppedOnAWindowLoadsOffTheMainQueue) {
  ChatWindow* window = launchOnTwoChats();
  ASSERT_TRUE(window);
  Workspace& shown = window->tab().workspace();
  // A format only Qt's reader takes: it comes through as PNG.
  QImage image(24, 16, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "BMP"));
  // Makes sure the picture needs converting: if these bytes could be stored as they are, the test
  // would pass without touching Qt's reader.
  ASSERT_FALSE(Picture::stored(std::string_view(bmp.constData(), bmp.size())));
  QMimeData picture;
  picture.setData(QStringLiteral("image/bmp"), bmp);

  EXPECT_EQ(drag(*window, picture), Qt::CopyAction);
  EXPECT_TRUE(drop(*window, picture));
  // The drop returns while the picture is still loading; a task that is set is the sign of that.
  EXPECT_TRUE(shown.attachments().pasteTask().get());
  // Both calls are needed: the first lets the background work finish, the second delivers its
  // result to this thread, where the task is cleared. Without the event processing the loop would
  // never end.
  while (shown.attachments().pasteTask().get()) {
    scheduler.waitForBackground();
    QCoreApplication::processEvents();
  }
  const auto images = shown.draft().get().images;
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 1u);
  const std::string kept = AttachmentStore(shown.store().library()).bytes(images->front());
  QImage read;
  ASSERT_TRUE(read.loadFromData(QByteArray::fromStdString(kept)));
  // Decoding the stored bytes back to 24 by 16 shows that the whole picture survived the
  // conversion.
  EXPECT_EQ(read.size(), QSize(24, 16));
  EXPECT_EQ(shown.notice().get(), "");
}

TEST_F(AppDelegateTest, NothingIsDroppedOnAChatInTheTrash) {
  ChatWindow* window = launchOnTwoChats();
  ASSERT_TRUE(window);
  Workspace& shown = window->tab().workspace();
  testing::moveToTrash(shown, "A");
  // A text file that exists and would be accepted elsewhere, so the refusal can come only from the
  // chat being in the trash.
  std::ofstream(folder / "notes.txt") << "kept out";
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString((folder / "notes.txt").string()))});
  EXPECT_EQ(drag(*window, files), Qt::IgnoreAction);
  EXPECT_FALSE(drop(*window, files));
  EXPECT_FALSE(shown.draft().get().files);
  // The refusal is silent: the drag already showed that nothing can be dropped here.
  EXPECT_EQ(shown.notice().get(), "");
}

TEST_F(AppDelegateTest, QuittingSavesTheDraftAndEndsTheReplies) {
  twoChats();
  auto app = delegate({});
  ASSERT_TRUE(app->launch());
  Workspace& shown = *app->current();
  // The draft is a value: it is copied, changed and set back, and nothing is typed into a widget.
  Draft typed = shown.draft().get();
  typed.text = "unsent thought";
  shown.setDraft(typed);
  EXPECT_TRUE(app->shouldTerminate());
  // Read while the application still exists, so it was the answer to the quit request that saved
  // the text, not the teardown.
  EXPECT_EQ(testing::storedText(shown.store().library(), "A"), "unsent thought");
}

// A single "&" in a button's text marks its keyboard key and is not shown: "Discard & Quit" would
// read "Discard  Quit" and quit on Alt+Space.
TEST_F(AppDelegateTest, TheQuestionAtQuitShowsItsButtonsAsWritten) {
  twoChats();
  // Built without the fixture's dialogs, because this test needs the real message box.
  auto app = std::make_unique<AppDelegate>(scheduler,
                                           LaunchArguments::parse({"--library", library.string()}));
  ASSERT_TRUE(app->launch());
  // Makes the save at quit fail, which is what brings up the question. A temporary trigger belongs
  // to this connection alone, so it has to be created through the application's own library and
  // leaves nothing in the file.
  app->current()->store().library().script(
      "CREATE TEMP TRIGGER refuse_place BEFORE INSERT ON main.place "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  QStringList labels;
  QStringList keys;
  QTimer poll;
  // The quit request blocks inside the box's own event loop, so the box can be read and answered
  // only from a timer started beforehand. It fires every 10 ms until a box is up.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // Stopped before the buttons are read; another tick while the box is still open would add the
    // labels twice.
    poll.stop();
    QAbstractButton* keep = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      // As drawn: "&&" shows one ampersand, a single one none.
      QString shown;
      const QString text = button->text();
      for (qsizetype i = 0; i < text.size(); ++i) {
        // For "Discard && Quit" the first ampersand moves `i` on to the second, which is added,
        // giving "Discard & Quit". In "&Keep" the step lands on the K and gives "Keep". An
        // ampersand at the very end stops the loop before it reads past the text.
        if (text[i] == '&' && ++i == text.size()) break;
        shown += text[i];
      }
      labels << shown;
      keys << QKeySequence::mnemonic(button->text()).toString();
      if (box->buttonRole(button) == QMessageBox::RejectRole) keep = button;
    }
    // Ends the box, and with it the blocked quit request, which then reports that the application
    // stays open.
    if (keep) keep->click();
  });
  poll.start(10);
  EXPECT_FALSE(app->shouldTerminate());
  // The order of buttons in a message box depends on the platform's style, so the labels are
  // sorted before they are compared.
  labels.sort();
  EXPECT_EQ(labels.join(QStringLiteral(" | ")).toStdString(), "Discard & Quit | Keep Open");
  // A button with a keyboard key would add something like "Alt+K"; an empty result means that none
  // has one.
  EXPECT_EQ(keys.join(QString()).toStdString(), "");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
