/*
 * Passes a library key from the sheet that shows it to the sheet that accepts it, by way of a
 * saved file, and checks how the second sheet handles refusal, success and mistyped text. The
 * entering sheet hands its text to a callback along with a function to call when the verdict is
 * known. The test keeps that function, so it can inspect the waiting state before it answers.
 */
#include "Quorl/Settings/Widgets/LibraryKeySheets.hpp"

#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Workspace/PortFakes.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Recovery = LibraryKeyRecovery;

TEST(LibraryKeySheetsTest, TheShownKeyCopiesAndSavesAFileThatTheOtherSheetTakes) {
  const CloudLibraryKey key = CloudLibraryKey::random();
  testing::TemporaryFolder folder;
  auto panels = std::make_shared<testing::ListedPanels>();
  // Answers are used in order, so the one save below takes the file path.
  panels->answers = {folder / "key.txt", std::nullopt};

  ShowLibraryKeySheet shown(LibraryKeyDisplay(key), panels);
  EXPECT_EQ(shown.codeLabel().text().toStdString(), LibraryKeyDisplay(key).shownCode());
  QTest::mouseClick(&shown.copyButton(), Qt::LeftButton);
  // The label and the clipboard are checked against different functions: one gives the code as
  // displayed, the other the code to be read back.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Recovery::recoveryCode(key));
  QTest::mouseClick(&shown.saveButton(), Qt::LeftButton);
  EXPECT_EQ(Recovery::readKeyFile(folder / "key.txt"), key);
  EXPECT_TRUE(shown.noteLine().text().startsWith("Saved the key file."));

  // The other computer: a file fills the field, "Use Key" hands it over and closes on success.
  std::vector<std::string> asked;
  std::function<void(std::optional<std::string>)> answer;
  auto entering = std::make_shared<testing::ListedPanels>();
  entering->answers = {folder / "key.txt"};
  EnterLibraryKeySheet sheet(
      [&](std::string text, std::function<void(std::optional<std::string>)> done) {
        asked.push_back(std::move(text));
        // Storing the reply function leaves the check unanswered, which holds the sheet in its
        // "Checking…" state.
        answer = std::move(done);
      },
      entering);
  sheet.show();
  EXPECT_FALSE(sheet.useButton().isEnabled());
  QTest::mouseClick(&sheet.fileButton(), Qt::LeftButton);
  EXPECT_EQ(sheet.codeField().toPlainText().toStdString(), Recovery::recoveryCode(key));
  ASSERT_TRUE(sheet.useButton().isEnabled());
  QTest::mouseClick(&sheet.useButton(), Qt::LeftButton);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(sheet.useButton().isEnabled());
  EXPECT_TRUE(sheet.codeField().isReadOnly());
  EXPECT_EQ(sheet.useButton().text(), "Checking…");

  // A sentence means refusal: it is shown, and the field opens again for another try. An empty
  // reply means success and closes the sheet.
  answer(std::string(Recovery::otherLibrary));
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(sheet.errorLine().text().toStdString(), Recovery::otherLibrary);
  EXPECT_FALSE(sheet.codeField().isReadOnly());

  // This second click calls the callback again and replaces the stored reply, so the next answer
  // belongs to the new attempt.
  QTest::mouseClick(&sheet.useButton(), Qt::LeftButton);
  answer(std::nullopt);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST(LibraryKeySheetsTest, TypingAMistakeShowsTheSentenceWithoutAskingTheServer) {
  bool asked = false;
  EnterLibraryKeySheet sheet([&](std::string, auto) { asked = true; }, nullptr);
  sheet.show();
  QTest::keyClicks(&sheet.codeField(), "not a key");
  QTest::mouseClick(&sheet.useButton(), Qt::LeftButton);
  // Text that cannot be a key is turned down by the sheet itself, so the callback must not run.
  EXPECT_FALSE(asked);
  EXPECT_EQ(sheet.errorLine().text().toStdString(), Recovery::notAKey);
  EXPECT_TRUE(sheet.isVisible());
  // One more keystroke clears the sentence, since it described the text before the change.
  QTest::keyClicks(&sheet.codeField(), "x");
  EXPECT_TRUE(sheet.errorLine().text().isEmpty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
