#include "Quorl/App/AppDelegate.hpp"
#include "Quorl/App/QtScheduler.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"

#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A delegate on a library in a private folder: settings there too, and no session bus, so
// nothing reaches the user's settings or keyring.
class AppDelegateTest : public ::testing::Test {
 public:
  std::unique_ptr<AppDelegate> delegate(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--library", library.string()});
    AppDelegate::Dialogs dialogs{
        .alert = [this](const std::string& error) { alerts.push_back(error); },
        .discardAndQuit = [](const std::string&) { return false; }};
    return std::make_unique<AppDelegate>(scheduler, LaunchArguments::parse(arguments), dialogs);
  }
  // Chats "A" and "B", each a prompt and a reply; "A" was shown last.
  void twoChats() {
    auto writer = Library::open(library);
    testing::WorkspaceFixture::addChat(*writer, "A", "Apples");
    testing::WorkspaceFixture::addChat(*writer, "B", "Berries");
    writer->set("last", std::string("A"));
  }

  testing::TemporaryFolder folder;
  testing::ScopedEnvironment config{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
  testing::ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
  std::filesystem::path library = folder.path() / "library.sqlite3";
  QtScheduler scheduler;
  std::vector<std::string> alerts;
};

TEST_F(AppDelegateTest, ALibraryThatCannotBeOpenedEndsInOneAlertAndIsLeftAsItWas) {
  const std::string garbage(8192, 'x');
  std::ofstream(library, std::ios::binary) << garbage;
  auto app = delegate({});
  EXPECT_FALSE(app->launch());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_FALSE(alerts[0].empty());
  EXPECT_FALSE(app->shell());
  EXPECT_EQ(contents(library), garbage);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
              std::none_of(QApplication::topLevelWidgets().begin(),
                           QApplication::topLevelWidgets().end(),
                           [](QWidget* w) { return qobject_cast<ChatWindow*>(w); }));
}

TEST_F(AppDelegateTest, ALibraryAnotherWriterHoldsEndsInOneAlert) {
  twoChats();
  auto holder = Library::open(library);
  auto app = delegate({});
  EXPECT_FALSE(app->launch());
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_FALSE(app->shell());
}

TEST_F(AppDelegateTest, LinksGivenAtLaunchOpenInOrderInTheFirstWindow) {
  twoChats();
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
  EXPECT_EQ(app->receiveLaunch({"--library", "other.sqlite3", ChatLink{.chat = "B"}.string()},
                               folder.path().string()),
            "Quorl is already running with another library.");
  EXPECT_EQ(app->current()->editor().get().chat.id, "A");
  EXPECT_EQ(app->receiveLaunch({"--bogus"}, "/"), "Quorl doesn’t know the option “--bogus”.");
  // The same file, named relative to the later launch's folder.
  EXPECT_EQ(app->receiveLaunch({"--library", "library.sqlite3", ChatLink{.chat = "B"}.string()},
                               folder.path().string()),
            std::nullopt);
  EXPECT_EQ(app->current()->editor().get().chat.id, "B");
}

TEST_F(AppDelegateTest, TextDroppedOnAWindowStartsADraftAndFilesAreRefused) {
  twoChats();
  auto app = delegate({});
  ASSERT_TRUE(app->launch());
  ChatWindow* window = app->shell()->currentWindow();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->acceptDrops());

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
  QDragEnterEvent fileEnter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &fileEnter);
  EXPECT_FALSE(fileEnter.isAccepted());

  QMimeData text;
  text.setText(QStringLiteral("Explain this paragraph"));
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  EXPECT_TRUE(drop.isAccepted());
  Workspace& shown = window->tab().workspace();
  EXPECT_EQ(shown.draft().get().text, "Explain this paragraph");
  EXPECT_NE(shown.editor().get().chat.id, "A") << "chat A kept its conversation";
}

TEST_F(AppDelegateTest, QuittingSavesTheDraftAndEndsTheReplies) {
  twoChats();
  auto app = delegate({});
  ASSERT_TRUE(app->launch());
  Workspace& shown = *app->current();
  Draft typed = shown.draft().get();
  typed.text = "unsent thought";
  shown.setDraft(typed);
  EXPECT_TRUE(app->shouldTerminate());
  EXPECT_EQ(testing::storedText(shown.store().library(), "A"), "unsent thought");
}

// A single "&" in a button's text marks its keyboard key and is not shown: "Discard & Quit" would
// read "Discard  Quit" and quit on Alt+Space.
TEST_F(AppDelegateTest, TheQuestionAtQuitShowsItsButtonsAsWritten) {
  twoChats();
  auto app = std::make_unique<AppDelegate>(scheduler,
                                           LaunchArguments::parse({"--library", library.string()}));
  ASSERT_TRUE(app->launch());
  app->current()->store().library().script(
      "CREATE TEMP TRIGGER refuse_place BEFORE INSERT ON main.place "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  QStringList labels;
  QStringList keys;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    QAbstractButton* keep = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      // As drawn: "&&" shows one ampersand, a single one none.
      QString shown;
      const QString text = button->text();
      for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && ++i == text.size()) break;
        shown += text[i];
      }
      labels << shown;
      keys << QKeySequence::mnemonic(button->text()).toString();
      if (box->buttonRole(button) == QMessageBox::RejectRole) keep = button;
    }
    if (keep) keep->click();
  });
  poll.start(10);
  EXPECT_FALSE(app->shouldTerminate());
  labels.sort();
  EXPECT_EQ(labels.join(QStringLiteral(" | ")).toStdString(), "Discard & Quit | Keep Open");
  EXPECT_EQ(keys.join(QString()).toStdString(), "");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
