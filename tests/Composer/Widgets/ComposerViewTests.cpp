/*
 * Types, pastes and drops into a shown composer and checks what reaches the workspace's draft. The
 * fixture opens a window on a chat, attaches the composer to it and records each notice that has
 * text. Input goes through real Qt events or the text view's own paste entry. Results are read
 * from the draft and, where the two could drift apart, from the text view too. Pasted pictures
 * load on the fixture's scheduler, so those tests run it before looking for them.
 */
#include "Quorl/Composer/Widgets/DraftComposerView.hpp"
#include "Quorl/Composer/Widgets/ModalTextView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Store/Library.hpp"

#include "tests/Store/PDFFixture.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A PNG of a flat colour, `width` pixels wide.
std::string drawnPNG(int width) {
  QImage image(width, 20, QImage::Format_RGB32);
  // The blue channel follows the width, wrapped to stay within 255, so pictures of different
  // widths differ in colour as well.
  image.fill(QColor(40, 120, width % 256));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toStdString();
}

// The composer of the first window on chat "A", shown at 600 points.
class ComposerViewTest : public ::testing::Test, public testing::WorkspaceFixture {
 protected:
  ComposerViewTest() {
    // The chats and the last-open id are written before start, so that the window opens on A.
    addChat(*library, "A", "Apples");
    addChat(*library, "B", "Berries");
    library->set("last", std::string("A"));
    window = start();
    notices = window->notice().changed.connect([this](const std::string& text) {
      // Clearing a notice also signals a change. Empty texts are skipped, so the list holds only
      // what the user was told.
      if (!text.empty()) shown.push_back(text);
    });
    composer = std::make_unique<DraftComposerView>(window);
    composer->resize(600, composer->heightForWidth(600));
    composer->show();
    // Key handling and the caret depend on focus, which a widget gets only in the active window.
    QApplication::setActiveWindow(composer.get());
    text().setFocus();
  }

  ModalTextView& text() { return composer->textView(); }
  const Draft& draft() { return window->draft().get(); }
  // Changes a copy of the current preferences, so the others keep their values. Leaving out the
  // second argument turns returnToSend off again.
  void prefer(bool vim, bool returnToSend = false) {
    Preferences next = window->store().prefs().get();
    next.vim = vim;
    next.returnToSend = returnToSend;
    window->store().setPrefs(next);
  }
  std::filesystem::path file(const std::string& name, const std::string& contents) {
    const auto path = folder / name;
    // The stream is a temporary, closed at the end of this statement, so the contents are on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  static std::unique_ptr<QMimeData> urls(const std::vector<std::filesystem::path>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> list;
    for (const auto& path : paths) list.append(QUrl::fromLocalFile(QString::fromStdString(path)));
    data->setUrls(list);
    return data;
  }
  static std::unique_ptr<QMimeData> pictureBytes(const std::string& png) {
    auto data = std::make_unique<QMimeData>();
    data->setData("image/png", QByteArray::fromStdString(png));
    return data;
  }
  std::vector<std::string> fileNames() {
    std::vector<std::string> names;
    for (const Attachment& attached : draft().files.value_or(std::vector<Attachment>{})) {
      names.push_back(attached.name);
    }
    return names;
  }
  std::vector<std::string> images() { return draft().images.value_or(std::vector<std::string>{}); }
  // A drag over the text view that ends in a drop; whether the drop was taken.
  bool drop(const QMimeData& data) {
    const QPoint at(30, 20);
    // The events go to the viewport, where a scroll area receives its drags. The enter event comes
    // first, as in a real drag, but only the drop's own acceptance is returned.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text().viewport(), &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text().viewport(), &dropped);
    return dropped.isAccepted();
  }
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&text(), key, modifiers);
  }

  std::shared_ptr<Workspace> window;
  // Declared after the window and so destroyed before it.
  std::unique_ptr<DraftComposerView> composer;
  std::vector<std::string> shown;
  // Declared last and so destroyed first, before the vector its callback appends to.
  ScopedConnection notices;
};

TEST_F(ComposerViewTest, TypingWritesTheDraftAndEachRunIsOneUndoStep) {
  QTest::keyClicks(&text(), "one two");
  EXPECT_EQ(draft().text, "one two");
  EXPECT_EQ(draft().caret, 7);
  // Moving the caret and typing again opens a second run.
  key(Qt::Key_Home);
  QTest::keyClicks(&text(), "zero ");
  EXPECT_EQ(draft().text, "zero one two");
  // While the second run is still open, only the first counts as a past step. The undos below
  // still go back through both.
  EXPECT_EQ(draft().past.value_or(std::vector<DraftHistory::Step>{}).size(), 1u);

  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(draft().text, "one two");
  EXPECT_EQ(text().toPlainText().toStdString(), "one two");
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(draft().text, "");
  // Two undos went from "zero one two" through "one two" to nothing. One redo returns to "one two"
  // and leaves the second run as the single future step.
  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(draft().text, "one two");
  // The caret comes back where it stood when the second run began: Home had put it at 0.
  EXPECT_EQ(text().textCursor().position(), 0);
  EXPECT_EQ(draft().future.value_or(std::vector<DraftHistory::Step>{}).size(), 1u);
}

TEST_F(ComposerViewTest, VimKeysEditThroughTheEngineAndUndoThroughTheDraft) {
  prefer(true);
  QTest::keyClicks(&text(), "one two three");
  key(Qt::Key_Escape);
  EXPECT_EQ(window->mode().get(), Mode::normal);
  EXPECT_TRUE(text().showsBlockCursor());
  // 0 goes to the start of the line and dw deletes a word with the space after it, so "one "
  // disappears.
  QTest::keyClicks(&text(), "0dw");
  EXPECT_EQ(draft().text, "two three");
  EXPECT_EQ(text().toPlainText().toStdString(), "two three");
  EXPECT_EQ(draft().past.value_or(std::vector<DraftHistory::Step>{}).size(), 2u)
      << "the typing run and the delete";

  QTest::keyClicks(&text(), "u");
  EXPECT_EQ(draft().text, "one two three");
  EXPECT_EQ(text().toPlainText().toStdString(), "one two three");
  EXPECT_EQ(draft().future.value_or(std::vector<DraftHistory::Step>{}).size(), 1u);
  // On macOS Qt reports the Control key as MetaModifier and Command as ControlModifier, so there
  // this is Vim's Control-R.
  key(Qt::Key_R, Qt::MetaModifier);
  EXPECT_EQ(draft().text, "two three");
  EXPECT_EQ(window->mode().get(), Mode::normal);

  // A click starts typing where it lands.
  QTest::mouseClick(text().viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_EQ(window->mode().get(), Mode::insert);
  EXPECT_FALSE(text().showsBlockCursor());
}

TEST_F(ComposerViewTest, TheInsertionPointIsDrawnInTheAccentAndGivesWayToTheBlockCursor) {
  QTest::keyClicks(&text(), "one");
  // Reads one pixel of the drawn viewport, at the caret's left edge and half its height. The
  // rectangle is asked for on each call because the caret moves between checks.
  const auto caretPixel = [&] {
    const QRect caret = text().cursorRect();
    return text().viewport()->grab().toImage().pixelColor(caret.x(), caret.center().y()).rgb();
  };
  const QRgb accent = Appearance::color(Palette::Role::accent).rgb();
  EXPECT_EQ(caretPixel(), accent);
  prefer(true);
  key(Qt::Key_Escape);
  ASSERT_TRUE(text().showsBlockCursor());
  // The block cursor is the accent at half strength over the paper.
  EXPECT_NE(caretPixel(), accent);
  // With Vim off the block cursor is gone too, so an accent pixel here could only come from an
  // insertion point drawn without focus.
  text().clearFocus();
  prefer(false);
  EXPECT_NE(caretPixel(), accent) << "no caret without the keyboard";
}

TEST_F(ComposerViewTest, ReturnSendsOrContinuesTheListAsThePreferenceSays) {
  // The draft gets a model and warnings are turned off, so that the Return preference alone
  // decides whether the prompt is sent.
  Draft aimed = draft();
  aimed.recipe.models = {"vendor/a"};
  window->setDraft(aimed);
  window->cautions().showWarnings(false);

  prefer(false, false);
  QTest::keyClicks(&text(), "  - [x] milk");
  key(Qt::Key_Return);
  // The new line repeats the indent and the bullet, but its box starts unchecked even though the
  // one above is checked.
  EXPECT_EQ(draft().text, "  - [x] milk\n  - [ ] ");
  EXPECT_FALSE(window->sentPrompt().get());

  // The preference is reversed: plain Return now sends, and Shift-Return takes over breaking the
  // line.
  prefer(false, true);
  key(Qt::Key_Return, Qt::ShiftModifier);
  // An empty task box continues as a plain bullet.
  EXPECT_EQ(draft().text, "  - [x] milk\n  - [ ] \n  - ");
  QTest::keyClicks(&text(), "9. eggs");
  key(Qt::Key_Return);
  // Return sends although the caret is on a list line, so with this preference list continuation
  // doesn't get in the way.
  EXPECT_TRUE(window->sentPrompt().get());
  EXPECT_EQ(draft().text, "");
  EXPECT_EQ(text().toPlainText(), QString());
}

TEST_F(ComposerViewTest, GrowsWithItsTextUpToTheCapAndShowsThePlaceholderWhenEmpty) {
  const QWidget* placeholder = composer->findChild<QWidget*>("composerPlaceholder");
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(placeholder->isVisibleTo(composer.get()));
  const int one = composer->heightForWidth(600);
  // With one line, space is kept free at the trailing side of the text. With more lines that space
  // moves below it, which is why the two insets swap roles further down.
  EXPECT_FALSE(composer->layout().multiline);
  EXPECT_EQ(composer->layout().bottomInset, 0);
  EXPECT_GT(composer->layout().trailingInset, 0);

  QTest::keyClicks(&text(), "a");
  EXPECT_FALSE(placeholder->isVisibleTo(composer.get()));
  EXPECT_EQ(composer->heightForWidth(600), one);

  key(Qt::Key_Return, Qt::ShiftModifier);
  const int two = composer->heightForWidth(600);
  EXPECT_TRUE(composer->layout().multiline);
  EXPECT_EQ(composer->layout().bottomInset, 30);
  EXPECT_EQ(composer->layout().trailingInset, 0);
  // The height grows by more than the 30 of the bottom inset, because the second line of text adds
  // its own height.
  EXPECT_GT(two, one + 30);

  // Forty more lines are far beyond what fits, so the text height must stop at its cap of 190.
  for (int i = 0; i < 40; ++i) key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(composer->heightForWidth(600), 190 + 28 + 30);
  EXPECT_EQ(composer->layout().contentHeight, 190);
}

TEST_F(ComposerViewTest, APastedPDFAttachesAtOnceAndPicturesQueueInOrder) {
  const auto pdf = file("Report.pdf", testing::makePDF({"Quarterly"}));
  EXPECT_TRUE(text().pasteAttachments(urls({pdf}).get()));
  // The scheduler hasn't run yet, so the file must have been attached within the paste call
  // itself.
  EXPECT_FALSE(window->attachments().pasteTask().get());
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"Report.pdf"}));

  const std::string first = drawnPNG(30);
  const std::string second = drawnPNG(50);
  const auto firstData = pictureBytes(first);
  const auto secondData = pictureBytes(second);
  EXPECT_TRUE(text().pasteAttachments(firstData.get()));
  EXPECT_TRUE(text().pasteAttachments(secondData.get()));
  EXPECT_TRUE(window->attachments().pasteTask().get());
  // Both pictures are accepted but still queued. Neither shows in the draft until the scheduler
  // runs.
  EXPECT_TRUE(images().empty());
  scheduler.runUntilIdle();
  EXPECT_FALSE(window->attachments().pasteTask().get());
  ASSERT_EQ(images().size(), 2u);
  // The id is the digest of what Picture::stored makes of the bytes, not of the bytes as pasted.
  EXPECT_EQ(images()[0], Library::digest(*Picture::stored(first)));
  EXPECT_EQ(images()[1], Library::digest(*Picture::stored(second)));
  EXPECT_TRUE(shown.empty());

  // Plain text is no attachment: the text view pastes it.
  QMimeData words;
  words.setText("just words");
  // False hands the paste back to the text view, so taking plain text here would stop ordinary
  // pasting.
  EXPECT_FALSE(text().pasteAttachments(&words));
}

TEST_F(ComposerViewTest, ACaptionCopiedWithAttachmentsLandsAtTheSelection) {
  const auto data = urls({file("notes.txt", "body")});
  // The caption travels under the clipboard's own type beside the file URLs, so one paste brings
  // both text and attachments.
  data->setData(QString::fromLatin1(Clipboard::captionType.data()), "See the notes");
  QTest::keyClicks(&text(), "Read: ");
  EXPECT_TRUE(text().pasteAttachments(data.get()));
  // The caption goes in at the caret, after what was typed, and replaces none of it.
  EXPECT_EQ(draft().text, "Read: See the notes");
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"notes.txt"}));
}

TEST_F(ComposerViewTest, LeavingTheDraftCancelsPicturesStillLoading) {
  const auto data = pictureBytes(drawnPNG(40));
  EXPECT_TRUE(text().pasteAttachments(data.get()));
  EXPECT_TRUE(text().pasteAttachments(data.get()));
  // The draft changes while both pastes are queued. The pictures must not land in the new draft,
  // which is the one images() reads from here on.
  testing::openBlank(*window);
  scheduler.runUntilIdle();
  EXPECT_FALSE(window->attachments().pasteTask().get());
  EXPECT_TRUE(images().empty());
  // Two pastes were cancelled, but the user is told once.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Draft changed while loading attachments. Paste again in the intended "
                       "draft."}));
}

TEST_F(ComposerViewTest, DroppingTwentyFilesAttachesThemInOrder) {
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> names;
  for (int i = 1; i <= 20; ++i) {
    const std::string name = "note-" + std::to_string(i) + ".txt";
    paths.push_back(file(name, "note " + std::to_string(i)));
    names.push_back(name);
  }
  // The mime data is a temporary that is gone after this statement, while the scheduler runs
  // later. The drop has to take what it needs before it returns.
  EXPECT_TRUE(drop(*urls(paths)));
  scheduler.runUntilIdle();
  // The order is that of the drop, not of the alphabet, which would put note-10 before note-2.
  EXPECT_EQ(fileNames(), names);
  EXPECT_EQ(draft().text, "") << "no file name is typed";
}

TEST_F(ComposerViewTest, AnUnreadableFileSaysWhyAndAttachesNothing) {
  const testing::UnreadableFile locked(folder / "secret.txt", "hidden");
  // Some accounts, such as root, can read a file whatever its permissions, and then there is no
  // failure to observe.
  if (!locked.unreadable()) GTEST_SKIP() << "this user reads every file";
  // The drop is taken: the file was an attachment that could not be read.
  EXPECT_TRUE(drop(*urls({locked.path()})));
  scheduler.runUntilIdle();
  EXPECT_TRUE(fileNames().empty());

  EXPECT_EQ(shown, (std::vector<std::string>{"Couldn’t read “secret.txt”: Permission denied"}));
}

TEST_F(ComposerViewTest, InTheTrashNothingIsTakenAsAnAttachment) {
  testing::moveToTrash(*window, "A");
  const auto data = urls({file("notes.txt", "body")});
  EXPECT_FALSE(text().pasteAttachments(data.get()));
  QDragEnterEvent enter(QPoint(30, 20), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(text().viewport(), &enter);
  EXPECT_TRUE(fileNames().empty());
  // The refusal is silent: no notice appears, unlike for a file that can't be read.
  EXPECT_TRUE(shown.empty());
}

TEST_F(ComposerViewTest, TheSendButtonFollowsTheDraft) {
  auto* send = composer->findChild<QAbstractButton*>("sendButton");
  ASSERT_TRUE(send);
  EXPECT_FALSE(send->isEnabled());
  QTest::keyClicks(&text(), "hi");
  EXPECT_TRUE(send->isEnabled());
  EXPECT_EQ(send->accessibleName().toStdString(), "Send message");
  // Starts from a copy of the current draft, so the typed "hi" stays and only the models change.
  Draft two = draft();
  two.recipe.models = {"vendor/a", "vendor/b"};
  window->setDraft(two);
  // Each model gets a request of its own, so two models show as a badge and in the accessible
  // description.
  EXPECT_EQ(composer->sendButton().badge, "×2");
  EXPECT_EQ(send->accessibleDescription().toStdString(), "2 requests");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
