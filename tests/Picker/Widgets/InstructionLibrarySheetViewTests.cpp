/*
 * Runs the instruction library sheet against a real workspace, with fakes in place of the alerts
 * and file panels. Each test starts from the same three instructions, of which "B" is archived,
 * and presses buttons by row id and label. Results are read at three levels: the rows on screen,
 * the list the window holds, and the list stored in the library. Comparing them shows what is
 * merely hidden and what was really changed or saved.
 */
#include "Quorl/Picker/Widgets/InstructionLibrarySheetView.hpp"

#include "Quorl/Picker/Widgets/SheetFrameView.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;

// An instruction that is not archived leaves the field unset instead of storing false.
Instruction named(std::string id, bool archived = false) {
  return Instruction{.id = id,
                     .name = "Name " + id,
                     .body = "Body " + id,
                     .archived = archived ? std::optional(true) : std::nullopt};
}

class InstructionLibrarySheetViewTest : public ::testing::Test {
 protected:
  // The fakes go in before the sheet is built, so whatever it asks for, then or later, is answered
  // by them.
  InstructionLibrarySheetViewTest() {
    testing::install(*window, &WindowHooks::alerts, std::shared_ptr<Alerts>(alerts));
    testing::install(*window, &WindowHooks::filePanels, std::shared_ptr<FilePanels>(panels));
    window->store().setSavedInstructions({named("a"), named("B", true), named("c")});
    sheet = std::make_unique<InstructionLibrarySheetView>(window, [this] { ++closes; });
    sheet->show();
  }
  // The rows as listed now.
  std::vector<std::string> rows() const {
    // Pending events run first, so a rebuild of the rows that is still queued is not missed.
    QCoreApplication::processEvents();
    std::vector<std::string> out;
    for (QWidget* row : sheet->rows()) out.push_back(row->objectName().toStdString());
    return out;
  }
  std::vector<std::string> saved() const {
    std::vector<std::string> out;
    for (const Instruction& i : window->store().savedInstructions().get()) out.push_back(i.id);
    return out;
  }
  // Reads the setting from the library, where saved() reads the window's own list. An absent
  // setting reads as an empty list.
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    for (const Instruction& i :
         window->store().library().setting<std::vector<Instruction>>("instructions", {})) {
      out.push_back(i.id);
    }
    return out;
  }
  // A missing button fails the test and leaves this method before the null pointer is clicked, but
  // the calling test carries on.
  void press(const std::string& row, const QString& text) {
    QAbstractButton* button = sheet->button(row, text);
    ASSERT_TRUE(button) << row << " " << text.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }

  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  std::shared_ptr<testing::FakeAlerts> alerts = std::make_shared<testing::FakeAlerts>();
  std::shared_ptr<testing::ListedPanels> panels = std::make_shared<testing::ListedPanels>();
  int closes = 0;
  std::unique_ptr<InstructionLibrarySheetView> sheet;
};

TEST_F(InstructionLibrarySheetViewTest, ArchiveHidesARowAndShowArchivedBringsItBackToRestore) {
  EXPECT_EQ(sheet->frame().titleLabel().text(), "Instruction library");
  EXPECT_EQ(sheet->frame().size(), QSize(540, 480));
  EXPECT_THAT(rows(), ElementsAre("a", "c"));
  press("a", "Archive");
  EXPECT_THAT(rows(), ElementsAre("c"));
  // Archiving only marks the instruction: it keeps its place in the stored list.
  EXPECT_THAT(stored(), ElementsAre("a", "B", "c"));

  sheet->showArchived().setChecked(true);
  // The switch swaps the two sets rather than adding to the list: "c" is not archived, so it is
  // gone here.
  EXPECT_THAT(rows(), ElementsAre("a", "B"));
  EXPECT_FALSE(sheet->button("a", "Archive"));
  press("B", "Restore");
  EXPECT_THAT(rows(), ElementsAre("a"));
  sheet->showArchived().setChecked(false);
  EXPECT_THAT(rows(), ElementsAre("B", "c"));
}

TEST_F(InstructionLibrarySheetViewTest, MoveUpSwapsWithTheHiddenNeighbourAndIsSaved) {
  // c's neighbour B is archived and hidden: the list on screen does not change.
  press("c", "↑");
  // The move works on the full list, hidden rows included: a, B, c becomes a, c, B. The next press
  // swaps c with a, giving c, a, B, and that one shows on screen.
  EXPECT_THAT(saved(), ElementsAre("a", "c", "B"));
  EXPECT_THAT(stored(), ElementsAre("a", "c", "B"));
  EXPECT_THAT(rows(), ElementsAre("a", "c"));
  press("c", "↑");
  EXPECT_THAT(rows(), ElementsAre("c", "a"));
  // The first one stays first, and nothing is written.
  press("c", "↑");
  EXPECT_THAT(saved(), ElementsAre("c", "a", "B"));
}

TEST_F(InstructionLibrarySheetViewTest, DeleteAsksAndCancelKeepsTheInstruction) {
  // The fake's answer is set before the click that raises the question. Button 1 cancels and
  // button 0 deletes.
  alerts->press(1);
  press("a", "Delete");
  ASSERT_EQ(alerts->asked.size(), 1U);
  EXPECT_EQ(alerts->asked.back().message, "Delete “Name a”?");
  EXPECT_THAT(rows(), ElementsAre("a", "c"));

  alerts->press(0);
  press("a", "Delete");
  EXPECT_THAT(rows(), ElementsAre("c"));
  EXPECT_THAT(saved(), ElementsAre("B", "c"));
}

TEST_F(InstructionLibrarySheetViewTest, DuplicateAppendsACopyAndEditOpensTheEditor) {
  press("a", "Duplicate");
  const auto& list = window->store().savedInstructions().get();
  ASSERT_EQ(list.size(), 4U);
  EXPECT_EQ(list.back().name, "Name a copy");
  // The copy needs its own id, since rows and buttons are looked up by id.
  EXPECT_NE(list.back().id, "a");
  EXPECT_EQ(rows().back(), list.back().id);

  press("c", "Edit");
  // Edit hands over to the drawer: the sheet asks to be closed, and the editor opens on the
  // pressed row's instruction.
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(window->drawer().get());
  EXPECT_EQ(window->drawer().get()->kind, Drawer::Kind::instructionEditor);
  ASSERT_TRUE(window->instructions().editingInstruction().get());
  EXPECT_EQ(window->instructions().editingInstruction().get()->id, "c");
}

TEST_F(InstructionLibrarySheetViewTest, ABrokenImportIsRefusedWithItsSentenceAndChangesNothing) {
  const auto file = fixture.folder / "broken.json";
  testing::writeFile(file, "not json");
  // This is the file the fake panel returns when the import button opens it, so it must be set
  // before the click.
  panels->answers = {file};
  QTest::mouseClick(&sheet->importButton(), Qt::LeftButton);
  EXPECT_THAT(window->notice().get(), ::testing::StartsWith("The data isn’t valid JSON"));
  EXPECT_THAT(saved(), ElementsAre("a", "B", "c"));

  // A good file adds only what is new.
  const auto good = fixture.folder / "good.json";
  testing::writeFile(good,
                     R"([{"id":"c","name":"Dup","body":"x"},{"id":"n","name":"New","body":"y"}])");
  panels->answers = {good};
  QTest::mouseClick(&sheet->importButton(), Qt::LeftButton);
  // The entry with id "c" is skipped even though its name and body differ, because the id is
  // already there. "n" goes to the end.
  EXPECT_THAT(rows(), ElementsAre("a", "c", "n"));
  EXPECT_THAT(stored(), ElementsAre("a", "B", "c", "n"));
}

TEST_F(InstructionLibrarySheetViewTest, WithNothingSavedOnlyTheSwitchAndTransfersShow) {
  // The list is emptied behind the open sheet, which has to follow the store without being built
  // again.
  window->store().setSavedInstructions({});
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(sheet->showArchived().isVisibleTo(sheet.get()));
  EXPECT_TRUE(sheet->importButton().isVisibleTo(sheet.get()));
  EXPECT_TRUE(sheet->exportButton().isVisibleTo(sheet.get()));
  QTest::mouseClick(&sheet->frame().closeButton(), Qt::LeftButton);
  EXPECT_EQ(closes, 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
