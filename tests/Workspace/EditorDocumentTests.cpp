/*
 * Checks the two documents through which editor views reach text: the draft of the open chat and
 * the instruction being edited. The draft document reads and writes the workspace's draft, and a
 * change reaches the library only after a pause of 220 ms. The instruction document writes its
 * text into the open instruction but keeps mode and selection itself. The tests change a document,
 * compare the workspace's values and announcements, and advance the clock where the saved draft
 * matters.
 */
#include "Quorl/Workspace/EditorDocuments.hpp"

#include "Quorl/Workspace/SavedInstructions.hpp"
#include "tests/Workspace/BranchTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::storedText;

class EditorDocumentTest : public testing::BranchFixture {
 protected:
  DraftDocument& doc() { return workspace->draftDocument(); }
  InstructionDocument& instruction() { return workspace->instructionDocument(); }
  const Draft& draft() { return workspace->draft().get(); }
  // The lists of past and future steps may be absent from a draft, which counts as no steps.
  std::size_t steps(bool redo) {
    const auto& list = redo ? draft().future : draft().past;
    return list ? list->size() : 0;
  }
  // Reads the draft saved in the library, not the one in the window, so it is empty until the
  // first save has run.
  std::optional<Draft> stored() { return LocalDrafts(lib()).draft("T", "composer"); }
  // Types a run of text through the document, as the text view writes it.
  void type(const std::string& text) { doc().replaceText(draft().text + text); }
};

TEST_F(EditorDocumentTest, TheWorkspaceMakesEachDocumentOnceAndNamesItsText) {
  // Addresses are compared, since an equal copy would not do: both ways of asking must give the
  // same object.
  EXPECT_EQ(&workspace->draftDocument(), &workspace->document(Editing::draft));
  EXPECT_EQ(&workspace->instructionDocument(), &workspace->document(Editing::instruction));
  EXPECT_EQ(doc().identity(), "T/composer");
  EXPECT_TRUE(doc().isDraft());
  EXPECT_FALSE(instruction().isDraft());

  // The showing view is only remembered, and forgotten when it goes away.
  struct View final : EditorView {
  } view;
  // The document holds a plain pointer to a view it does not own, so the view is taken back out
  // before it ends.
  doc().setEditor(&view);
  EXPECT_EQ(doc().editor(), &view);
  doc().setEditor(nullptr);
  EXPECT_EQ(doc().editor(), nullptr);

  // Switching chats changes what the same document stands for.
  open("F");
  EXPECT_EQ(doc().identity(), "F/composer");
}

TEST_F(EditorDocumentTest, DraftSelectionReadsAndWritesTheDraftsCaret) {
  struct Case {
    std::optional<std::int64_t> caret;
    std::optional<std::int64_t> length;
    std::optional<UTF16Range> selection;
  };
  // Without a caret there is no selection, even when a length is set. A caret without a length is
  // an empty range at that place.
  for (const Case& c : {Case{std::nullopt, 3, std::nullopt},
                        Case{2, std::nullopt, UTF16Range{2, 0}}, Case{2, 3, UTF16Range{2, 3}}}) {
    Draft next = draft();
    next.caret = c.caret;
    next.selectionLength = c.length;
    workspace->setDraft(next);
    EXPECT_EQ(doc().selection(), c.selection);
  }

  setText("Hello world");
  // Offset 6 and length 5 cover "world". The range is split into the draft's caret and its
  // selection length.
  doc().setSelection(UTF16Range{6, 5});
  EXPECT_EQ(draft().caret, 6);
  EXPECT_EQ(draft().selectionLength, 5);
  // One millisecond short of the pause nothing is saved yet, and the next one completes the 220.
  advance(219ms);
  EXPECT_EQ(stored(), std::nullopt);
  advance(1ms);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->caret, 6);

  // Clearing the selection removes the caret together with the length, and this is saved after the
  // same pause.
  doc().setSelection(std::nullopt);
  EXPECT_EQ(draft().caret, std::nullopt);
  EXPECT_EQ(draft().selectionLength, std::nullopt);
  advance(220ms);
  EXPECT_EQ(stored()->caret, std::nullopt);
}

TEST_F(EditorDocumentTest, RunsOfTypingBecomeUndoStepsThroughTheDocument) {
  setText("a");
  // Nothing pending: committing changes nothing.
  int announced = 0;
  ScopedConnection watch = workspace->draft().changed.connect([&](const Draft&) { ++announced; });
  doc().commitEdit();
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(steps(false), 0u);

  // Text typed between two commits is one step: "b" and "c" take "a" to "abc", and "d" makes a
  // second step to "abcd".
  type("b");
  type("c");
  doc().commitEdit();
  type("d");
  doc().commitEdit();
  EXPECT_EQ(draft().text, "abcd");
  EXPECT_EQ(steps(false), 2u);

  // False steps back and true steps forward.
  EXPECT_TRUE(doc().stepHistory(false));
  EXPECT_EQ(draft().text, "abc");
  // The caret goes where the step was, within the shorter text.
  EXPECT_EQ(draft().caret, 3);
  EXPECT_TRUE(doc().stepHistory(false));
  EXPECT_EQ(draft().text, "a");
  EXPECT_EQ(draft().caret, 1);
  EXPECT_TRUE(doc().stepHistory(true));
  EXPECT_EQ(draft().text, "abc");

  // An undo first closes a run still open.
  type("X");
  EXPECT_TRUE(doc().stepHistory(false));
  EXPECT_EQ(draft().text, "abc");
  // Typing X after the undo drops the old way forward to "abcd". Closing the run and stepping back
  // leaves only "abcX" to redo, so the count is 1 and not 2.
  EXPECT_EQ(steps(true), 1u);

  advance(220ms);
  EXPECT_EQ(storedText(lib(), "T"), "abc");
}

TEST_F(EditorDocumentTest, UndoAndRedoWithNothingToStepLeaveTheDraftAndStillAnswerTrue) {
  setText("same");
  Draft next = draft();
  // The caret stands inside the text, so a step that wrongly moved it to an end would show when
  // the whole drafts are compared.
  next.caret = 2;
  workspace->setDraft(next);
  const Draft before = draft();
  // True does not mean that a step was taken: the draft answers so even with an empty history.
  EXPECT_TRUE(doc().stepHistory(false));
  EXPECT_TRUE(doc().stepHistory(true));
  EXPECT_EQ(draft(), before);
}

TEST_F(EditorDocumentTest, ATrashedChatsDraftIgnoresNewText) {
  setText("kept");
  moveToTrash("T");
  doc().replaceText("changed");
  EXPECT_EQ(doc().text(), "kept");
  // The refused text must not start a run of typing either, or a later commit would have something
  // to record.
  EXPECT_FALSE(workspace->editBase());
}

TEST_F(EditorDocumentTest, DraftModeIsWrittenEvenWhenUnchangedButAnnouncedOnlyOnChange) {
  int announced = 0;
  ScopedConnection watch = workspace->mode().changed.connect([&](Mode) { ++announced; });
  doc().setMode(Mode::normal);
  EXPECT_EQ(doc().mode(), Mode::normal);
  EXPECT_EQ(announced, 1);
  advance(220ms);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->editMode, Mode::normal);

  // The same mode again still reaches the draft and the save, but not the mode's watchers.
  Draft cleared = draft();
  // Only the draft loses its mode here, while the workspace's mode stays normal. Setting normal
  // again is then no change for watchers but still has to fill the draft.
  cleared.editMode.reset();
  workspace->setDraft(cleared);
  doc().setMode(Mode::normal);
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(draft().editMode, Mode::normal);
  EXPECT_TRUE(workspace->draftSaving().draftSavePending());
}

TEST_F(EditorDocumentTest, AnOpenDrawerStopsTheDraftsSelectionFromBeingWrittenBack) {
  EXPECT_TRUE(doc().recordsSelection());
  workspace->setDrawer(Drawer{.kind = Drawer::Kind::models});
  EXPECT_FALSE(doc().recordsSelection());
  // The drawer holds back only the draft's selection. The instruction document goes on recording
  // its own.
  EXPECT_TRUE(instruction().recordsSelection());
  workspace->closeDrawer();
  EXPECT_TRUE(doc().recordsSelection());
}

TEST_F(EditorDocumentTest, TheInstructionDocumentEditsTheOpenInstructionOnly) {
  // None open: nothing to name, show or change.
  EXPECT_EQ(instruction().identity(), "instruction/");
  EXPECT_EQ(instruction().text(), "");
  // With no instruction open the text is dropped, and no instruction is made to hold it.
  instruction().replaceText("lost");
  EXPECT_FALSE(workspace->instructions().editingInstruction().get());
  // Unlike the draft, this document answers false when it is asked to step.
  EXPECT_FALSE(instruction().stepHistory(false));

  workspace->instructions().setEditingInstruction(
      Instruction{.id = "i1", .name = "Terse", .body = "Be brief."});
  EXPECT_EQ(instruction().identity(), "instruction/i1");
  EXPECT_EQ(instruction().text(), "Be brief.");
  int announced = 0;
  ScopedConnection watch = workspace->instructions().editingInstruction().changed.connect(
      [&](const std::optional<Instruction>&) { ++announced; });
  instruction().replaceText("Be very brief.");
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(workspace->instructions().editingInstruction().get()->body, "Be very brief.");

  // Mode and selection are the document's own, and reset returns them to a fresh start.
  int modes = 0;
  ScopedConnection watchMode = instruction().modeValue().changed.connect([&](Mode) { ++modes; });
  EXPECT_EQ(instruction().mode(), Mode::insert);
  instruction().setMode(Mode::visual);
  instruction().setMode(Mode::visual);
  instruction().setSelection(UTF16Range{1, 2});
  // Visual was set twice but announced once.
  EXPECT_EQ(modes, 1);
  instruction().reset();
  EXPECT_EQ(instruction().mode(), Mode::insert);
  EXPECT_EQ(instruction().selection(), std::nullopt);
  instruction().reset();
  // The first reset went from visual to insert and was announced, making two. The second found
  // insert already set and was silent.
  EXPECT_EQ(modes, 2);
  // The draft's mode is untouched by the instruction's.
  EXPECT_EQ(workspace->mode().get(), Mode::insert);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
