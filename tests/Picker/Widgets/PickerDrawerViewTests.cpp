/*
 * Tests the picker inside a whole canvas window, with keys, clicks and pointer moves passing
 * through the same routing the application uses. PickerPane builds the workspace and the view,
 * installs the key monitor on the application and waits for the window to be active. A test then
 * opens a drawer, sends input and calls settle(), which runs scheduled work, animations and
 * events, before it reads state. Two tests skip settle() on purpose, to type while the drawer is
 * still opening.
 */
#include "Quorl/Canvas/Widgets/CanvasView.hpp"
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Commands/KeyRouting.hpp"
#include "Quorl/Commands/Widgets/KeyMonitor.hpp"
#include "Quorl/Composer/Widgets/ModalTextView.hpp"
#include "Quorl/Picker/Widgets/CommandGridView.hpp"
#include "Quorl/Picker/Widgets/DrawerHintLineView.hpp"
#include "Quorl/Picker/Widgets/DrawerListView.hpp"
#include "Quorl/Picker/Widgets/PickerDrawerView.hpp"
#include "Quorl/Picker/Widgets/PickerFieldView.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include "tests/Workspace/DrawerTestSupport.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = Drawer::Kind;

// A pane with the picker installed as the drawer's content, and the window's key handling as the
// application runs it: held keys first, then the key chain.
class DropLeaves : public QObject {
 protected:
  // Returning true swallows the event, so the list never sees a leave; everything else passes
  // through.
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Leave; }
};

struct PickerPane {
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace;
  std::unique_ptr<CanvasView> view;
  std::unique_ptr<KeyMonitor> keys;
  std::unique_ptr<DropLeaves> leaves;

  // The catalogue, its date and the drawer factory are all set before the view is shown, so the
  // first drawer a test opens finds them ready.
  explicit PickerPane(bool threeChats = false) {
    workspace = threeChats ? fixture.startOnThreeChats() : fixture.startOnOneChat();
    // The stored catalogue loads first; the test's replaces it.
    fixture.scheduler.runUntilIdle();
    std::vector<CatalogModel> catalog;
    for (const char* id : {"anthropic/claude-sonnet-4", "anthropic/claude-opus-4.1",
                           "openai/gpt-4.1", "google/gemini-2.5-pro"}) {
      catalog.push_back(CatalogModel{.id = id, .name = id});
    }
    workspace->store().setCatalog(std::move(catalog));
    // Fresh: the catalogue view fetches nothing.
    workspace->store().setCatalogDate(Date::now());
    view = std::make_unique<CanvasView>(workspace);
    view->setDrawerContent([window = workspace](const Drawer& drawer, QWidget* parent) {
      return PickerDrawerView::make(window, drawer, parent);
    });
    // The focus is worked out afresh for each key press, because the same key means different
    // things in a line edit, in the instruction text and elsewhere.
    keys = std::make_unique<KeyMonitor>([this](const KeyPress& press, QObject*) {
      KeyFocus focus;
      QWidget* focused = QApplication::focusWidget();
      focus.editingField = qobject_cast<QLineEdit*>(focused) != nullptr;
      if (auto* text = qobject_cast<ModalTextView*>(focused)) {
        focus.composer = true;
        // Escape belongs to the editor while it has something to leave: a mode other than normal,
        // or a half-typed command. In normal mode with nothing pending it goes on to the key
        // chain.
        focus.editorWantsEscape = text->vim().mode != Mode::normal || !text->vim().pending.empty();
      }
      return KeyRouting::handleKey(press, *workspace, CommandWindow{}, focus) == KeyResult::taken;
    });
    keys->setHolder(
        [this](const QKeyEvent& event, QObject*) { return holdKeyForField(*workspace, event); });
    // Installed on the application, the filter sees keys sent to any widget, including those typed
    // before the drawer's field exists.
    qApp->installEventFilter(keys.get());
    view->resize(1000, 700);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QApplication::setActiveWindow(view.get());
    // Without an active window Qt reports no focus widget, and the focus checks and press() would
    // not work as meant.
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
  }
  // The filter is taken off while the monitor still exists, as the application outlives this pane.
  ~PickerPane() { qApp->removeEventFilter(keys.get()); }

  // One pass is not enough, since each step can cause more work: a scheduled task may start an
  // animation, and its end may post events that schedule another task. Animations are finished at
  // once instead of waited for.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      fixture.scheduler.runUntilIdle();
      for (LayerMotion* motion : view->findChildren<LayerMotion*>()) motion->finish();
      QCoreApplication::processEvents();
    }
  }
  void open(Drawer drawer) {
    workspace->drawers().openDrawer(std::move(drawer));
    settle();
  }
  // Null when the drawer holds something else, such as the command grid, or nothing.
  PickerDrawerView* pane() const {
    return qobject_cast<PickerDrawerView*>(view->drawerLayer().content());
  }
  // Needs an open picker drawer that has a list. The rename drawer has none, so this must not be
  // called there.
  DrawerListView& list() const { return *pane()->list(); }
  QPoint rowCentre(int index) const { return list().rowRect(index).center(); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const ChoiceRow& row : list().rows()) out.push_back(row.id);
    return out;
  }
  // An id that is not listed gives the number of rows, not −1, so a caller must check the result
  // against the row count.
  int indexOf(const std::string& id) const {
    const auto rows = ids();
    return static_cast<int>(std::find(rows.begin(), rows.end(), id) - rows.begin());
  }
  std::vector<std::string> models() const { return workspace->draft().get().recipe.models; }
  // Keys go to the focused widget, as real ones would, and to the window itself when nothing has
  // focus.
  void press(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(),
                    static_cast<Qt::Key>(key), modifiers);
    settle();
  }
  // The pointer moving over the list's rows to `at`, as the rows receive it. The offscreen
  // platform's own pointer stays elsewhere, so the leave events it makes up are kept from the list.
  void moveTo(QPoint at) {
    QWidget* rows = list().viewport();
    // The filter is made once and sits on the list that is open at the first call.
    if (!leaves) {
      leaves = std::make_unique<DropLeaves>();
      list().installEventFilter(leaves.get());
    }
    QMouseEvent move(QEvent::MouseMove, at, rows->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(rows, &move);
  }
  // The models drawer can show favorites alone, so tests that look for catalogue rows switch to
  // the full list first.
  void allModels() {
    workspace->picker().setAllModels(true);
    settle();
  }
};

TEST(PickerDrawerView, TheCommandsDrawerHoldsTheGridAndEveryOtherKindThePane) {
  PickerPane pane;
  pane.open(Drawer{.kind = Kind::commands});
  auto* grid = qobject_cast<CommandGridView*>(pane.view->drawerLayer().content());
  ASSERT_NE(grid, nullptr);
  EXPECT_FALSE(grid->cells().empty());
  // Opening another kind replaces the content directly; the commands drawer is not closed first.
  pane.open(Drawer{.kind = Kind::models});
  EXPECT_NE(pane.pane(), nullptr);
}

TEST(PickerDrawerView, KeysTypedWhileTheDrawerOpensLandInTheFieldInOrder) {
  PickerPane pane;
  // Opened without settle(), which would bring the field on screen and leave no gap to type in.
  pane.workspace->drawers().openDrawer(Drawer{.kind = Kind::models});
  ASSERT_TRUE(pane.workspace->picker().keysAwaitingField());
  // Typed before the drawer's field is on screen: held, not lost.
  QTest::keyClicks(pane.view.get(), "gem");
  EXPECT_EQ(pane.workspace->picker().keysAwaitingField()->size(), 3u);
  pane.settle();
  ASSERT_NE(pane.pane(), nullptr);
  // The holding list is gone, not just empty, so later keys go straight to the field.
  EXPECT_FALSE(pane.workspace->picker().keysAwaitingField());
  EXPECT_EQ(pane.pane()->field()->text().toStdString(), "gem");
  EXPECT_EQ(pane.workspace->picker().query().get(), "gem");
  EXPECT_TRUE(pane.pane()->field()->hasFocus());
  // Typing goes on into the same field, after the replayed keys.
  QTest::keyClicks(pane.pane()->field(), "ini");
  pane.settle();
  EXPECT_EQ(pane.workspace->picker().query().get(), "gemini");
}

TEST(PickerDrawerView, KeysTypedAsTheChatsInstructionOpensLandInItsTextInOrder) {
  PickerPane pane;
  pane.open(Drawer{.kind = Kind::instructions});
  // Again no settle() after this call, so the editor's text is not on screen yet when the typing
  // starts.
  pane.workspace->drawers().editCustomInstruction();
  ASSERT_TRUE(pane.workspace->picker().keysAwaitingField());
  // The chat's own instruction has no name field: its text takes what was typed meanwhile.
  QTest::keyClicks(pane.view.get(), "Be brief");
  pane.settle();
  ASSERT_NE(pane.pane(), nullptr);
  EXPECT_FALSE(pane.workspace->picker().keysAwaitingField());
  ModalTextView* text = pane.pane()->instructionText();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->toPlainText().toStdString(), "Be brief");
  QTest::keyClicks(text, ".");
  pane.settle();
  ASSERT_TRUE(pane.workspace->instructions().editingInstruction().get());
  // Each edit reaches the instruction being edited at once, with no save step in between.
  EXPECT_EQ(pane.workspace->instructions().editingInstruction().get()->body, "Be brief.");
}

TEST(PickerDrawerView, ClicksShiftClicksAndControlClicksOnRows) {
  PickerPane pane;
  pane.open(Drawer{.kind = Kind::models});
  pane.allModels();
  const int gpt = pane.indexOf("openai/gpt-4.1");
  const int opus = pane.indexOf("anthropic/claude-opus-4.1");
  // Guards the click below, since a row that was not found would give an index past the end.
  ASSERT_LT(gpt, static_cast<int>(pane.list().rows().size()));
  // Shift-click ticks and keeps the drawer open; again unticks.
  QTest::mouseClick(pane.list().viewport(), Qt::LeftButton, Qt::ShiftModifier, pane.rowCentre(gpt));
  pane.settle();
  EXPECT_EQ(pane.models(), std::vector<std::string>{"openai/gpt-4.1"});
  EXPECT_TRUE(pane.workspace->drawer().get());
  // Ticking a row with the mouse also moves the focus from the field to the list.
  EXPECT_TRUE(pane.workspace->picker().listFocus().get());
  QTest::mouseClick(pane.list().viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    pane.rowCentre(opus));
  pane.settle();
  EXPECT_EQ(pane.models().size(), 2u);
  // A plain click makes the row the only model and finishes the drawer.
  QTest::mouseClick(pane.list().viewport(), Qt::LeftButton, {}, pane.rowCentre(gpt));
  pane.settle();
  // Both models were ticked before this click, so the plain click replaces the selection instead
  // of adding to it.
  EXPECT_EQ(pane.models(), std::vector<std::string>{"openai/gpt-4.1"});
  EXPECT_FALSE(pane.workspace->drawer().get());
}

TEST(PickerDrawerView, ControlClickOpensAChatInANewTabAndShiftClickTicksIt) {
  PickerPane pane(true);
  std::vector<std::optional<std::string>> opened;
  // The hooks are copied, one is replaced and the whole set is put back, so the others keep
  // working. The replacement records the chat and opens nothing.
  WindowHooks hooks = pane.workspace->hooks();
  hooks.openTab = [&](std::optional<std::string> chat, std::optional<std::string>,
                      std::vector<std::string>, bool) -> std::shared_ptr<Workspace> {
    opened.push_back(chat);
    return nullptr;
  };
  pane.workspace->setHooks(hooks);
  pane.open(Drawer{.kind = Kind::chats});
  // The rows of the chats drawer come from a search, so the search has to finish before there is
  // anything to click.
  testing::finishSearches(*pane.workspace, pane.fixture.scheduler);
  pane.settle();
  ASSERT_GE(pane.list().rows().size(), 3u);
  const std::string second = pane.workspace->picker().search().get().rows[1].first.chat;
  QTest::mouseClick(pane.list().viewport(), Qt::LeftButton, Qt::ShiftModifier, pane.rowCentre(1));
  pane.settle();
  EXPECT_EQ(pane.workspace->picker().searchSelections().get(), std::set<std::string>{second});
  // Row 1 is still ticked at this point, yet only the clicked row 2 opens: Control-click ignores
  // the ticks.
  QTest::mouseClick(pane.list().viewport(), Qt::LeftButton, Qt::ControlModifier, pane.rowCentre(2));
  pane.settle();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], pane.workspace->picker().search().get().rows[2].first.chat);
}

TEST(PickerDrawerView, RestingOnAChatRowHighlightsItAfterTheDwell) {
  PickerPane pane(true);
  pane.open(Drawer{.kind = Kind::chats});
  testing::finishSearches(*pane.workspace, pane.fixture.scheduler);
  pane.settle();
  ASSERT_GE(pane.list().rows().size(), 3u);
  // The highlight starts from a known row, and before the watch below is connected, so this change
  // is not recorded.
  pane.workspace->drawers().highlightRow(0);
  pane.settle();
  std::vector<int> highlighted;
  // The connection has to be kept in a variable: it lasts only as long as this object.
  const ScopedConnection watch =
      pane.workspace->picker().row().changed.connect([&](int row) { highlighted.push_back(row); });
  // A pass over a row shorter than the dwell changes nothing; resting on the next highlights it.
  pane.moveTo(pane.rowCentre(1));
  QTest::qWait(40);
  pane.moveTo(pane.rowCentre(2));
  // The extra 80 milliseconds leave room for a timer that fires late.
  QTest::qWait(RowHover::dwellMilliseconds + 80);
  EXPECT_EQ(highlighted, std::vector<int>{2});
  EXPECT_EQ(pane.workspace->picker().row().get(), 2);
  // A keyboard move parks the pointer: the row under it does not take the highlight back.
  pane.press(Qt::Key_Up);
  EXPECT_EQ(pane.workspace->picker().row().get(), 1);
  // The pointer still rests on row 2. Waiting out the dwell again proves that the highlight stays
  // on row 1.
  QTest::qWait(RowHover::dwellMilliseconds + 80);
  EXPECT_EQ(pane.workspace->picker().row().get(), 1);
}

TEST(PickerDrawerView, EscapeInVimInsertModeStaysInTheInstructionEditor) {
  PickerPane pane;
  Preferences prefs = pane.workspace->store().prefs().get();
  // Vim keys are switched on before the editor opens, so its text starts out in normal mode.
  prefs.vim = true;
  pane.workspace->store().setPrefs(prefs);
  pane.open(Drawer{.kind = Kind::instructions});
  pane.workspace->drawers().editCustomInstruction();
  pane.settle();
  ASSERT_EQ(pane.workspace->drawer().get()->kind, Kind::instructionEditor);
  ModalTextView* text = pane.pane()->instructionText();
  ASSERT_NE(text, nullptr);
  text->setFocus();
  pane.settle();
  // The "i" enters insert mode and is not typed; "be brief" is the text.
  QTest::keyClicks(text, "ibe brief");
  pane.settle();
  ASSERT_NE(text->vim().mode, Mode::normal);
  // The first Escape finds insert mode and goes to the editor. The second finds normal mode with
  // nothing pending, so the key chain takes it and steps back to the instructions drawer.
  pane.press(Qt::Key_Escape);
  EXPECT_EQ(text->vim().mode, Mode::normal);
  EXPECT_EQ(pane.workspace->drawer().get()->kind, Kind::instructionEditor);
  pane.press(Qt::Key_Escape);
  EXPECT_EQ(pane.workspace->drawer().get()->kind, Kind::instructions);
}

TEST(PickerDrawerView, ControlDStarsTheHighlightedModelAndControlReturnCommits) {
  PickerPane pane;
  pane.open(Drawer{.kind = Kind::models});
  pane.allModels();
  const int gemini = pane.indexOf("google/gemini-2.5-pro");
  pane.workspace->drawers().highlightRow(gemini);
  pane.settle();
  pane.press(Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(pane.workspace->store().favorites().get(),
            std::vector<std::string>{"google/gemini-2.5-pro"});
  // The index from before still points at the same model: starring marks the row in the full list
  // without moving it.
  EXPECT_TRUE(pane.list().rows()[static_cast<std::size_t>(gemini)].favorite);
  pane.press(Qt::Key_D, Qt::ControlModifier);
  EXPECT_TRUE(pane.workspace->store().favorites().get().empty());
  // Space ticks the highlighted model; ⌘↩ (Ctrl+Return here) commits the ticks as they stand,
  // without adding the row under the highlight as Return would.
  pane.press(Qt::Key_Space);
  const int gpt = pane.indexOf("openai/gpt-4.1");
  pane.workspace->drawers().highlightRow(gpt);
  pane.settle();
  pane.press(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(pane.workspace->drawer().get());
  // Gemini was ticked and the highlight then moved to GPT, so a commit that took the highlighted
  // row would have given two models here.
  EXPECT_EQ(pane.models(), std::vector<std::string>{"google/gemini-2.5-pro"});
  EXPECT_TRUE(pane.workspace->draft().get().recipeSelected.value_or(false));
}

TEST(PickerDrawerView, HeadAndHintsFollowTheDrawer) {
  PickerPane pane;
  // Set before the drawer opens, which then starts on the favorites and not on the catalogue.
  pane.workspace->store().setFavorites({"openai/gpt-4.1"});
  pane.open(Drawer{.kind = Kind::models});
  PickerFieldView* field = pane.pane()->field();
  EXPECT_EQ(field->placeholderText().toStdString(), "Search favorites");
  EXPECT_EQ(field->accessibleName().toStdString(), "Favorites");
  // Tab switches to the catalogue: the prompt and the Tab hint follow.
  pane.press(Qt::Key_Tab);
  EXPECT_TRUE(pane.workspace->picker().allModels().get());
  EXPECT_EQ(field->placeholderText().toStdString(), "Search the catalog");
  std::vector<std::string> labels;
  for (const DrawerHint& hint : pane.pane()->hints()->line().hints) labels.push_back(hint.label);
  // The Tab hint names the list that Tab leads to, so it reads "Favorites" while the catalogue is
  // showing.
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Favorites"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "Move up"), labels.end());
  // The rename drawer has no list.
  pane.open(Drawer{.kind = Kind::rename});
  EXPECT_EQ(pane.pane()->list(), nullptr);
  // The pane is asked for its field again, as the earlier pointer belongs to the models drawer.
  EXPECT_EQ(pane.pane()->field()->kind(), Kind::rename);
}

TEST(PickerDrawerView, AnUnboundedListShrinksToItsRowsAndABoundedOneStopsAt262) {
  PickerPane pane;
  pane.open(Drawer{.kind = Kind::models});
  pane.allModels();
  DrawerListView& models = pane.list();
  EXPECT_EQ(models.heightForWidth(600), static_cast<int>(models.contentHeight()));
  EXPECT_FALSE(models.bounds().above);
  // The drawer grows to show every row: nothing is left to scroll or fade.
  EXPECT_EQ(models.height(), static_cast<int>(models.contentHeight()));
  EXPECT_EQ(models.verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(models.bounds().below);
  // Filtering shrinks the drawer to the rows that are left.
  pane.workspace->picker().setQuery("claude");
  pane.settle();
  // Two of the four catalogue ids contain "claude", so two rows remain.
  EXPECT_EQ(models.rows().size(), 2u);
  EXPECT_EQ(models.height(), static_cast<int>(models.contentHeight()));
  pane.open(Drawer{.kind = Kind::effort});
  DrawerListView& effort = pane.list();
  EXPECT_LE(effort.heightForWidth(600), 262);
  // The list takes the height of its rows up to the limit: rows of 150 points would give 150, and
  // rows of 400 would give 262.
  EXPECT_EQ(effort.heightForWidth(600), std::min(262, static_cast<int>(effort.contentHeight())));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
