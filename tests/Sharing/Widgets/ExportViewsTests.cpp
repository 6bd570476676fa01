/*
 * Checks the widgets for choosing what to export: the options view alone, the same view inside the
 * save dialog, and the sheet for sharing a Gist. In the first two, test and widget hold the same
 * ChatExport, so a choice made in the widget is read back from the model and the other way round.
 * The sheet's tests run on a whole workspace, whose panel, notice and upload flag show what a key
 * press did. The upload itself waits until the test runs the fixture's scheduler.
 */
#include "Quorl/Sharing/Widgets/ExportOptionsView.hpp"
#include "Quorl/Sharing/Widgets/ExportPanels.hpp"
#include "Quorl/Sharing/Widgets/GistShareSheetView.hpp"

#include "Quorl/Workspace/ChatExport.hpp"
#include "Quorl/Workspace/ChatExports.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;

// The parent is fixed to "p", so replies made here are siblings, that is, branches of one
// exchange.
Message exportReply(const std::string& id, const std::string& model, const std::string& text) {
  Message reply = messageNamed(id, std::string("p"), Role::assistant, RunState::complete, text);
  reply.model = model;
  return reply;
}

// One prompt with two replies, the second without text. The path passed on holds the prompt alone,
// so the active path counts 1 message while the exchange counts 3. With `markdown` true the picker
// offers three scopes; with false it has a fourth, "Whole tree", and starts there.
std::shared_ptr<ChatExport> exchangeExport(bool markdown) {
  const Tree tree({messageNamed("p", std::nullopt, Role::user, RunState::complete, "Which mulch?"),
                   exportReply("a", "vendor/alpha", "Straw & leaves <b>work</b> well"),
                   exportReply("b", "vendor/beta", "")});
  return std::make_shared<ChatExport>("Mulch", tree, std::vector<Message>{*tree.find("p")},
                                      *tree.find("p"), BranchMemory{}, markdown);
}

std::vector<std::string> pickerItems(const QComboBox& picker) {
  std::vector<std::string> out;
  for (int i = 0; i < picker.count(); ++i) out.push_back(picker.itemText(i).toStdString());
  return out;
}

TEST(ExportOptionsViewTest, ThePickerOffersTheScopesAndTheChecklistFollowsTheExchange) {
  auto chatExport = exchangeExport(true);
  ExportOptionsView view(chatExport, true);
  view.show();
  EXPECT_EQ(pickerItems(view.picker()),
            (std::vector<std::string>{"Active path", "This exchange", "Selected message"}));
  EXPECT_EQ(view.picker().currentText(), "Active path");
  EXPECT_FALSE(view.checklist().isVisible());
  EXPECT_EQ(view.summary().text(), "1 message · 1 branch · 0 images");

  view.picker().setCurrentIndex(1);
  EXPECT_EQ(chatExport->scope().get(), ExportScope::exchange);
  EXPECT_TRUE(view.checklist().isVisible());
  EXPECT_EQ(view.checklist().maximumHeight(), 160);
  // Stops here unless both boxes exist, since the lines below index them. In their texts `&&`
  // stands for one visible ampersand: Qt takes a single one as a shortcut mark.
  ASSERT_EQ(view.checkboxes().size(), 2U);
  // Words shown as written; a reply without an answer shows its label twice.
  EXPECT_EQ(view.checkboxes()[0]->text().toStdString(), "alpha · Straw && leaves <b>work</b> well");
  EXPECT_EQ(view.checkboxes()[1]->text().toStdString(), "beta · beta");
  // The prompt and both replies make 3 messages. Unchecking a reply below takes away one message
  // and one branch.
  EXPECT_EQ(view.summary().text(), "3 messages · 2 branches · 0 images");

  view.checkboxes()[0]->setChecked(false);
  EXPECT_EQ(chatExport->chosen().get(), (std::set<std::string>{"b"}));
  EXPECT_EQ(view.summary().text(), "2 messages · 1 branch · 0 images");
  // Changes made elsewhere reach the view.
  chatExport->setChosen({"a"});
  // Choosing only "a" in the model has to turn the first box back on and the second off, so both
  // directions of the update are covered.
  EXPECT_TRUE(view.checkboxes()[0]->isChecked());
  EXPECT_FALSE(view.checkboxes()[1]->isChecked());
  chatExport->setScope(ExportScope::message);
  EXPECT_EQ(view.picker().currentText(), "Selected message");
  EXPECT_FALSE(view.checklist().isVisible());
}

TEST(ExportOptionsViewTest, TheSavePanelCarriesTheOptionsAndSuggestedName) {
  auto chatExport = exchangeExport(false);
  // Made without a parent, so no Qt object will delete the dialog and the test has to own it.
  std::unique_ptr<QFileDialog> dialog(
      ExportPanels::exportDialog("html", "Mulch.html", *chatExport, false, nullptr));
  dialog->show();
  // The lookups by object name below depend on this: a native dialog has no Qt child widgets to
  // find.
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), "Mulch.html");
  auto* accessory = dialog->findChild<QWidget*>("exportAccessory");
  ASSERT_TRUE(accessory);
  EXPECT_TRUE(accessory->isVisible());
  // Two replies to choose from: the taller accessory.
  EXPECT_EQ(accessory->size(), QSize(360, 154));
  auto* options = accessory->findChild<ExportOptionsView*>();
  ASSERT_TRUE(options);
  EXPECT_EQ(pickerItems(options->picker()).size(), 4U);
  EXPECT_EQ(options->picker().currentText(), "Whole tree");
  // Index 3 is "Selected message" here, one further than in the Markdown case, because "Whole
  // tree" is offered as well.
  options->picker().setCurrentIndex(3);
  EXPECT_EQ(chatExport->scope().get(), ExportScope::message);
}

// Opens the Gist sheet on a workspace with one chat. The export must be started first, because the
// sheet is built from the `gistExport` it leaves. Members are destroyed in reverse order, so the
// sheet goes before the workspace and fixture it uses.
class GistShareSheetViewTest : public ::testing::Test {
 protected:
  GistShareSheetViewTest() {
    window->exports().export_(ExportKind::gist);
    sheet = std::make_unique<GistShareSheetView>(window, window->exports().gistExport());
    sheet->show();
    // Qt's focus and shortcut handling depend on which window is active, and the tests below send
    // keys.
    QApplication::setActiveWindow(sheet.get());
  }

  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  std::unique_ptr<GistShareSheetView> sheet;
};

TEST_F(GistShareSheetViewTest, TheSheetsTextsAndLayout) {
  // Set by the export started in the fixture's constructor, not by showing the sheet.
  EXPECT_EQ(window->panel().get(), std::optional<std::string>("shareGist"));
  EXPECT_EQ(sheet->width(), 392);
  EXPECT_EQ(sheet->titleLabel().text(), "Share via Gist");
  EXPECT_EQ(sheet->noteLabel().text(),
            "Anyone with the link can view the included messages and images.");
  EXPECT_TRUE(sheet->noteLabel().wordWrap());
  EXPECT_EQ(sheet->cancelButton().text(), "Cancel");
  EXPECT_EQ(sheet->uploadButton().text(), "Upload && Copy Link");
  EXPECT_TRUE(sheet->uploadButton().isDefault());
  EXPECT_EQ(sheet->options().picker().count(), 4);
  EXPECT_EQ(sheet->options().picker().currentText(), "Whole tree");
}

TEST_F(GistShareSheetViewTest, EscapeClosesWithoutUploading) {
  // The key goes to the picker and not to the sheet, so this also checks that a child widget
  // doesn't swallow it.
  QTest::keyClick(&sheet->options().picker(), Qt::Key_Escape);
  EXPECT_EQ(window->panel().get(), std::nullopt);
  EXPECT_FALSE(window->exports().uploadingGist().get());
}

TEST_F(GistShareSheetViewTest, ReturnClosesTheSheetThenUploads) {
  window->exports().setPageBuilder([](TranscriptPageInputs) -> ChatExports::PageJob {
    return [](Library&, const Paths::FileSink& write) { write("<p/>"); };
  });
  testing::TemporaryFolder nowhere;
  // PATH names an empty folder, so a program looked up there isn't found and the upload can't
  // succeed. The lambda refers to `nowhere`, which must live until the scheduler has run.
  window->exports().setEnvironment([&] { return Environment{{"PATH", nowhere.path()}}; });
  QTest::keyClick(&sheet->options().picker(), Qt::Key_Return);
  // The key press alone closes the sheet and raises the upload flag; the job hasn't finished
  // before the scheduler runs.
  EXPECT_EQ(window->panel().get(), std::nullopt);
  EXPECT_TRUE(window->exports().uploadingGist().get());
  EXPECT_EQ(window->notice().get(), "Uploading to Gist…");
  fixture.scheduler.runUntilIdle();
  // A failed upload must lower the flag too. The last check asks just that the progress notice is
  // gone, whatever text took its place.
  EXPECT_FALSE(window->exports().uploadingGist().get());
  EXPECT_NE(window->notice().get(), "Uploading to Gist…");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
