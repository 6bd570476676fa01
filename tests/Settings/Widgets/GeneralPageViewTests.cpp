/*
 * Works the general settings page through its controls and compares three things: the widgets, the
 * window's preferences in memory, and what a fresh read of the library returns. The shared fixture
 * prepares the environment and file panels first and leaves the page closed, so a test can change
 * preferences or the service before open builds it. Changes are also made behind the page's back,
 * through the store, to check that it follows them. The diagnostics section is tested apart from
 * the page, with its own trace, scheduler and settings folder.
 */
#include "Quorl/Settings/Widgets/GeneralPageView.hpp"
#include "Quorl/Settings/Widgets/ValueStepperRow.hpp"

#include "Quorl/Settings/SettingsSaving.hpp"
#include "Quorl/Settings/Widgets/ExternalEditorRow.hpp"
#include "Quorl/Settings/Widgets/HiddenTagsSection.hpp"
#include "Quorl/Settings/Widgets/PerformanceDiagnosticsSection.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Recall/SendCosts.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"
#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Returns the texts in the order shown, so comparing the result checks sorting as well as content.
std::vector<std::string> itemsOf(const QComboBox* box) {
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
  return items;
}

// Declaration order carries meaning: the configuration folder and its environment variable come
// before the workspace fixture, so the fixture is built with XDG_CONFIG_HOME already redirected
// and destroyed before it is restored. The page comes last and so goes before the window it refers
// to.
class GeneralPageViewTest : public ::testing::Test {
 protected:
  GeneralPageViewTest() {
    // Set before the window starts, so that the window uses these drafts. With both variables
    // given, VISUAL wins over EDITOR, and the suggested terminal command is "nvim".
    fixture.externalDrafts = testing::privateExternalDrafts(
        fixture.scheduler, fixture.folder / "drafts", {{"VISUAL", "nvim"}, {"EDITOR", "nano"}});
    window = fixture.startOnOneChat();
    // The test keeps its own pointer to the panels, so it can queue answers after the window has
    // taken them.
    testing::install(*window, &WindowHooks::filePanels, std::shared_ptr<FilePanels>(panels));
    // Counts postings of the preferences, whether a control on the page or other code caused them.
    posted = window->store().preferencesPosted().connect([this] { ++saves; });
  }
  // Kept out of the constructor so that a test can arrange its state first. The height of 1400
  // leaves room for a long page.
  void open() {
    page = std::make_unique<GeneralPageView>(*window);
    page->resize(560, 1400);
    page->show();
  }
  // Reads the library and not the store's copy, falling back to default preferences when nothing
  // is saved. Comparing it with prefs() shows whether a change really got there.
  Preferences stored() const {
    return window->store().library().setting<Preferences>(Preferences::settingKey, Preferences());
  }
  const Preferences& prefs() const { return window->store().prefs().get(); }

  testing::TemporaryFolder config;
  testing::ScopedEnvironment configHome{"XDG_CONFIG_HOME", (config / "config").string()};
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window;
  std::shared_ptr<testing::ListedPanels> panels = std::make_shared<testing::ListedPanels>();
  // Empty unless a test creates it; the tests that look only at the store do without.
  std::unique_ptr<SettingsSaving> saving;
  ScopedConnection posted;
  int saves = 0;
  std::unique_ptr<GeneralPageView> page;
};

TEST_F(GeneralPageViewTest, EachControlChangesThePreferencesOnceAndTheWindowSavesIt) {
  // Created before the page, so it is in place for the first change a control makes.
  saving = std::make_unique<SettingsSaving>(*window);
  open();
  EXPECT_EQ(saves, 0) << "showing the page saves nothing";
  EXPECT_EQ(page->sendWith()->currentText(), "⌘Return");
  EXPECT_EQ(page->inspectorWidth()->valueLabel()->text(), "260 pt");

  struct Case {
    const char* what;
    std::function<void()> act;
    std::function<bool(const Preferences&)> changed;
  };
  // The inspector starts at 260 and one step up must give 270, so the step is 10. The other cases
  // each flip a setting away from its default.
  const std::vector<Case> cases = {
      {"vim", [&] { page->vim()->click(); }, [](const Preferences& p) { return p.vim; }},
      {"send with",
       [&] {
         page->sendWith()->setCurrentIndex(1);
         // Qt emits activated for a choice made by the user and not for setCurrentIndex, so the
         // signal is sent by hand to stand for that choice.
         Q_EMIT page->sendWith()->activated(1);
       },
       [](const Preferences& p) { return p.returnToSend; }},
      {"auto-title", [&] { page->autotitle()->click(); },
       [](const Preferences& p) { return !p.autotitle; }},
      {"notify", [&] { page->notify()->click(); }, [](const Preferences& p) { return !p.notify; }},
      {"menu bar", [&] { page->menuBar()->click(); },
       [](const Preferences& p) { return p.menuBar; }},
      {"inspector width", [&] { page->inspectorWidth()->stepUp(); },
       [](const Preferences& p) { return p.inspectorWidth == 270; }},
  };
  int expected = 0;
  for (const Case& c : cases) {
    c.act();
    ++expected;
    // The running count catches a control that posts twice as well as one that posts nothing:
    // after the third case it must be exactly 3.
    EXPECT_EQ(saves, expected) << c.what;
    EXPECT_TRUE(c.changed(prefs())) << c.what;
    EXPECT_EQ(stored(), prefs()) << c.what;
  }
  EXPECT_EQ(page->inspectorWidth()->valueLabel()->text(), "270 pt");

  // The footer follows the toggle; a change made elsewhere shows on the page.
  EXPECT_EQ(page->autotitleNote()->text(), "Uses the start of your first message instead.");
  EXPECT_FALSE(page->costNote()->text().isEmpty()) << "the cost note shows with titles off too";
  // setPrefs replaces the whole value, so the change starts from a copy of the current one; a
  // fresh Preferences would undo the earlier cases.
  Preferences elsewhere = prefs();
  elsewhere.vim = false;
  elsewhere.inspectorWidth = 380;
  window->store().setPrefs(elsewhere);
  EXPECT_FALSE(page->vim()->isChecked());
  EXPECT_EQ(page->inspectorWidth()->valueLabel()->text(), "380 pt");
  // 380 is the top of the range, so there is no further step to offer.
  EXPECT_FALSE(page->inspectorWidth()->upButton()->isEnabled());
  // One more posting, from setPrefs itself. Updating the widgets must not send the change back, or
  // the count would rise by more than one.
  EXPECT_EQ(saves, expected + 1);
}

TEST_F(GeneralPageViewTest, TheTranscriptionPickerListsTheChoiceAndRefreshesAnEmptyCatalogue) {
  Preferences chosen = prefs();
  chosen.voiceModel = "acme/ears-10";
  window->store().setPrefs(chosen);
  // Readiness is set before the page opens, since opening it is what asks for the missing models.
  fixture.transport.isReady = true;
  open();
  EXPECT_NE(window->store().catalogRefresh().get(), nullptr)
      << "a ready service with no models known is asked for them";
  // The chosen model is unknown to the empty catalogue, yet it is listed by its id so that the
  // current choice can still be shown.
  EXPECT_EQ(itemsOf(page->transcription()),
            (std::vector<std::string>{"acme/ears-10", "assemblyai/universal-3-6-pro"}));
  EXPECT_EQ(page->transcription()->currentText(), "acme/ears-10");

  CatalogModel two;
  two.id = "acme/ears-2";
  two.name = "Ears 2";
  CatalogModel ten;
  ten.id = "acme/ears-10";
  ten.name = "Ears 10";
  // The models are handed over as 10, 2 and must be listed as 2, 10. Sorting by plain characters
  // would put "Ears 10" first, because "1" comes before "2". The chosen id now has a name, so its
  // separate row goes.
  window->store().setTranscribers({ten, two});
  EXPECT_EQ(itemsOf(page->transcription()),
            (std::vector<std::string>{"assemblyai/universal-3-6-pro", "Ears 2", "Ears 10"}));
  EXPECT_EQ(page->transcription()->currentText(), "Ears 10");
  page->transcription()->setCurrentIndex(1);
  Q_EMIT page->transcription()->activated(1);
  // Index 1 is "Ears 2" in the new order, and what is stored is its id, not the name shown.
  EXPECT_EQ(prefs().voiceModel, "acme/ears-2");
}

TEST_F(GeneralPageViewTest, TheCostNoteFollowsTheSpendRevisionAndSaysWhenItIsUnavailable) {
  open();
  EXPECT_EQ(page->costNote()->text(), "No new chats tracked yet.");
  // Written straight to the library, which does not notify the page; the note may change only once
  // the cost revision moves.
  SendCosts(window->store().library()).recordChatOpening("A-p", {"A-r"}, false);
  EXPECT_EQ(page->costNote()->text(), "No new chats tracked yet.") << "not read again unasked";
  window->store().advanceCostRevision();
  EXPECT_NE(page->costNote()->text(), "No new chats tracked yet.");
  // A bare number takes the place of the stored costs, so the next read cannot make sense of them
  // and the note has to say so instead of showing a stale figure.
  window->store().library().set("recentChatCosts", 42);
  window->store().advanceCostRevision();
  EXPECT_EQ(page->costNote()->text(), "Title costs unavailable.");
}

TEST_F(GeneralPageViewTest, HiddenTagsAreSavedThroughTheLibraryAndItsErrorsShowInTheSection) {
  TagEditor(window->store().library()).applyTag("work", {"A"});
  // The tag was applied directly in the library, so the window's index has to be reloaded before
  // it knows of it.
  window->reloading().reloadTags();
  open();
  HiddenTagsSection& hidden = page->hiddenTags();
  const std::string initial = hidden.field()->text().toStdString();
  // isVisibleTo asks whether the widget would show if the page did, so the same check still works
  // at the end, when the page is hidden.
  EXPECT_FALSE(hidden.apply()->isVisibleTo(page.get()));

  QTest::keyClicks(hidden.field(), ", work");
  EXPECT_TRUE(hidden.apply()->isVisibleTo(page.get()));
  QTest::mouseClick(hidden.apply(), Qt::LeftButton);
  const std::vector<std::string> names = window->store().tagIndex().get().hiddenNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "work"), names.end())
      << "the tag is hidden in the library and the window's index";
  // After applying, the field shows the list as the library writes it, which need not be the text
  // as typed.
  EXPECT_EQ(hidden.field()->text().toStdString(), ChatTag::hiddenList(names));
  EXPECT_FALSE(hidden.apply()->isVisibleTo(page.get()));
  EXPECT_FALSE(hidden.error()->isVisibleTo(page.get()));

  hidden.field()->setFocus();
  // The quote is never closed, so the text cannot be split into names. The error has to leave it
  // in place for the user to finish.
  QTest::keyClicks(hidden.field(), ", \"open");
  QTest::keyClick(hidden.field(), Qt::Key_Return);
  EXPECT_EQ(hidden.error()->text(), "Close the quoted tag name.");
  EXPECT_TRUE(hidden.error()->isVisibleTo(page.get()));
  EXPECT_TRUE(hidden.field()->text().endsWith("\"open")) << "the typed text stays";

  // Leaving the page applies what was typed.
  hidden.field()->setText(QString::fromStdString(initial));
  // setText does not emit textEdited, so the signal is sent by hand to make the section treat the
  // text as typed.
  Q_EMIT hidden.field()->textEdited(hidden.field()->text());
  page->hide();
  const std::vector<std::string> after = window->store().tagIndex().get().hiddenNames();
  // Hiding the page applied the initial list, which lacks "work", so the tag is visible again
  // without a press of the button.
  EXPECT_EQ(std::find(after.begin(), after.end(), "work"), after.end());
  EXPECT_FALSE(hidden.error()->isVisibleTo(page.get()));
}

TEST_F(GeneralPageViewTest, TheExternalEditorMenuChoosesAndTheCommandFieldStoresEachKeystroke) {
  open();
  ExternalEditorRow& row = page->externalEditor();
  ExternalDrafts& drafts = window->store().externalDrafts();
  EXPECT_FALSE(row.commandRow()->isVisibleTo(page.get()));

  // Item 2 is the terminal command, item 1 asks for an application and item 0 is the system
  // default.
  row.item(2)->trigger();
  EXPECT_EQ(drafts.editor().get(), ExternalEditor::terminal("nvim"));
  EXPECT_EQ(row.menu()->text(), "Terminal command");
  EXPECT_TRUE(row.commandRow()->isVisibleTo(page.get()));
  EXPECT_EQ(row.command()->text(), "nvim");
  QTest::keyClicks(row.command(), " -p");
  EXPECT_EQ(drafts.editor().get(), ExternalEditor::terminal("nvim -p"));
  // Choosing the kind already in use must not reset the command to the suggestion.
  row.item(2)->trigger();
  EXPECT_EQ(drafts.editor().get(), ExternalEditor::terminal("nvim -p")) << "the command stays";

  // An empty answer stands for a cancelled panel, which must leave the earlier editor alone.
  panels->answers = {std::nullopt};
  row.item(1)->trigger();
  EXPECT_EQ(drafts.editor().get(), ExternalEditor::terminal("nvim -p")) << "cancelled";
  const std::filesystem::path writer = fixture.folder / "Writer.desktop";
  // The entry gives no Name, and its command is in lower case, so the "Writer" in the menu matches
  // the file's name.
  testing::writeFile(writer, "[Desktop Entry]\nType=Application\nExec=writer %f\n");
  panels->answers = {writer};
  row.item(1)->trigger();
  EXPECT_EQ(drafts.editor().get().kind, ExternalEditor::Kind::application);
  EXPECT_EQ(row.menu()->text(), "Writer");
  EXPECT_FALSE(row.commandRow()->isVisibleTo(page.get()));

  row.item(0)->trigger();
  EXPECT_EQ(drafts.editor().get(), ExternalEditor::system());
  EXPECT_TRUE(row.menu()->text().startsWith("System default"));
  row.item(2)->trigger();
  // The edited "nvim -p" is not remembered across the other choices; coming back gives "nvim"
  // again.
  EXPECT_EQ(row.command()->text(), "nvim") << "a new terminal choice starts from the suggestion";
}

TEST(PerformanceDiagnosticsSectionTest, TheSwitchIsStoredAndAnExportIsSavedWhereChosen) {
  testing::TemporaryFolder folder;
  PerformanceTrace trace(folder / "trace");
  auto defaults = std::make_shared<UserDefaults>("Quorl", folder / "config");
  ManualScheduler scheduler;
  std::filesystem::create_directories(folder / "temporary");
  auto diagnostics = std::make_shared<PerformanceDiagnostics>(
      trace, defaults, scheduler, [&] { return PerformanceDiagnostics::temporaryFolder(); });
  // Answers for the save question, taken from the front; an empty queue counts as cancelling.
  std::deque<std::optional<std::filesystem::path>> answers;
  SettingsForm form;
  auto* section = new PerformanceDiagnosticsSection(form.addSection("Diagnostics"), diagnostics,
                                                    [&]() -> std::optional<std::filesystem::path> {
                                                      if (answers.empty()) return std::nullopt;
                                                      auto answer = answers.front();
                                                      answers.pop_front();
                                                      return answer;
                                                    });
  form.show();
  // The order follows the work: the trace's file queue finishes first, then the scheduler delivers
  // what it produced, then Qt updates the widgets. Running the scheduler first could miss a result
  // still being written.
  const auto settle = [&] {
    trace.files().sync();
    scheduler.runUntilIdle();
    QCoreApplication::processEvents();
  };

  EXPECT_FALSE(section->toggle()->isChecked());
  QTest::mouseClick(section->exportButton(), Qt::LeftButton);
  // Checked before settling, while the export is still under way.
  EXPECT_FALSE(section->exportButton()->isEnabled()) << "no second export while preparing";
  settle();
  EXPECT_TRUE(section->exportButton()->isEnabled());
  EXPECT_EQ(section->issue()->text(), "There are no recorded events yet.");
  EXPECT_TRUE(section->issue()->isVisibleTo(&form));

  section->toggle()->click();
  // The switch has to change both the stored preference and the running trace.
  EXPECT_TRUE(defaults->boolValue(PerformanceTrace::preference));
  EXPECT_TRUE(trace.enabled());
  const std::filesystem::path kept = folder / "kept.jsonl";
  answers = {kept};
  QTest::mouseClick(section->exportButton(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_FALSE(section->issue()->isVisibleTo(&form)) << "a successful export clears the message";
  // Once saved, the prepared report is let go, so nothing is left waiting to be exported.
  EXPECT_EQ(diagnostics->report().get(), nullptr);
  section->toggle()->click();
  EXPECT_FALSE(trace.enabled());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
