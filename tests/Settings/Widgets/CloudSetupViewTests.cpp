/*
 * Drives the iCloud section of the settings against a FakeCloud, which holds a snapshot of the
 * sync state and notes each operation asked of it. The view builds its buttons and labels from the
 * snapshot and is rebuilt when a new one is set, while clicks go back through the binding. Part of
 * this passes through Qt's event queue, so the tests call settleQt() before they look, and find a
 * button by its label again instead of keeping a pointer across a rebuild.
 */
#include "Quorl/Settings/Widgets/CloudSetupView.hpp"

#include "Quorl/Settings/Widgets/LibraryKeySheets.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "Quorl/Settings/Widgets/SettingsSpinnerView.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Workspace/CloudTestSupport.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::FakeCloud;
using Offer = CloudSnapshot::Offer;

// Outside a running event loop processEvents() leaves objects given to deleteLater() alive, so
// their deletion is sent explicitly first. Without it, replaced widgets and closed sheets would
// still be found.
void settleQt() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Gives the first button with exactly this label, or null. isVisibleTo() asks whether the button
// would show if the view did, so it leaves out hidden parts even when the view itself is not on
// screen.
QPushButton* buttonNamed(QWidget& view, const QString& label) {
  for (QPushButton* button : view.findChildren<QPushButton*>())
    if (button->text() == label && button->isVisibleTo(&view)) return button;
  return nullptr;
}

QStringList shownTexts(QWidget& view) {
  QStringList texts;
  for (QLabel* label : view.findChildren<QLabel*>())
    if (label->isVisibleTo(&view) && !label->text().isEmpty()) texts << label->text();
  return texts;
}

// A healthy linked state that the tests copy and alter one aspect at a time.
const CloudSnapshot linkedState{
    .linked = true, .status = "Connected to iCloud", .wasEnabled = true};

TEST(CloudSetupView, EachButtonCallsItsOneOperation) {
  const Offer merge{Offer::Action::merge, 12'000, true, "user-1"};
  CloudSnapshot failed = linkedState;
  failed.needsRetry = true;
  failed.status = "The server could not be reached.";
  CloudSnapshot older = linkedState;
  older.foundLegacyWrite = true;
  CloudSnapshot paused = linkedState;
  paused.wasEnabled = false;
  // Each row pairs a state and a button with the one call expected from it. The failed state comes
  // twice because it offers both a retry and a pause; retrying and resuming lead to the same
  // refresh.
  const struct {
    CloudSnapshot state;
    const char* button;
    const char* call;
  } cases[] = {
      {{.offer = merge}, "Merge Libraries", "start"},
      {failed, "Retry iCloud sync", "refresh"},
      {failed, "Pause on this device", "pause"},
      {paused, "Resume sync", "refresh"},
      {older, "Encrypt older iCloud records", "importLegacyWrites"},
      {{.status = "Sign in to iCloud to sync this library.", .needsRetry = true},
       "Try Again",
       "discover"},
  };
  for (const auto& c : cases) {
    // A new cloud and view for each row, so no calls or widgets carry over.
    FakeCloud cloud;
    cloud.state = c.state;
    CloudSetupView view(cloud.binding());
    view.show();
    // The look for an offer is queued on showing. It has to run before the calls are cleared, or
    // "discover" would land among the calls checked below.
    settleQt();
    cloud.calls.clear(); // the look for an offer on showing
    QPushButton* button = buttonNamed(view, c.button);
    ASSERT_TRUE(button) << c.button;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(cloud.calls, std::vector<std::string>{c.call}) << c.button;
  }
  FakeCloud cloud;
  cloud.state = {.offer = merge};
  CloudSetupView view(cloud.binding());
  view.show();
  // A new offer arrives; the click starts with the one the button showed.
  cloud.set({.offer = Offer{Offer::Action::restore, 0, false, "user-1"}});
  // No settleQt() in between: the button must carry the new offer's label as soon as the state is
  // set.
  QTest::mouseClick(buttonNamed(view, "Open My Library"), Qt::LeftButton);
  EXPECT_EQ(cloud.started, (Offer{Offer::Action::restore, 0, false, "user-1"}));
}

TEST(CloudSetupView, TheKeyButtonsOpenTheSheetsThatShowAndTakeTheKey) {
  FakeCloud cloud;
  cloud.state = linkedState;
  cloud.state.holdsLibraryKey = true;
  // The snapshot decides whether the button is there, while the key is fetched on the click. The
  // two are set separately, so they can disagree, as they do further down.
  cloud.key = CloudLibraryKey::random();
  CloudSetupView view(cloud.binding());
  view.show();
  settleQt();
  QPushButton* show = buttonNamed(view, "Show library key…");
  ASSERT_TRUE(show);
  show->click();
  auto* shown = view.findChild<ShowLibraryKeySheet*>();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->codeLabel().text().toStdString(), LibraryKeyDisplay(*cloud.key).shownCode());
  shown->doneButton().click();
  // Closing only schedules the deletion, so the sheet is gone after the events have run.
  settleQt();
  EXPECT_FALSE(view.findChild<ShowLibraryKeySheet*>()) << "a closed sheet is deleted";

  // The key went between the snapshot and the click: no sheet with nothing to show.
  cloud.key.reset();
  // The snapshot still says that a key is held, so the button is still there to be clicked.
  buttonNamed(view, "Show library key…")->click();
  EXPECT_FALSE(view.findChild<ShowLibraryKeySheet*>());

  // A computer that waits for the key: the typed code is handed over, a refusal keeps the sheet.
  CloudSnapshot waiting{.status = std::string(CloudLibraryKey::waitingForKey),
                        .needsRetry = true,
                        .waitsForLibraryKey = true};
  cloud.set(waiting);
  settleQt();
  QPushButton* enter = buttonNamed(view, "Enter library key…");
  ASSERT_TRUE(enter);
  enter->click();
  auto* sheet = view.findChild<EnterLibraryKeySheet*>();
  ASSERT_TRUE(sheet);
  const std::string code = LibraryKeyRecovery::recoveryCode(CloudLibraryKey::random());
  sheet->codeField().setPlainText(QString::fromStdString(code));
  // The fake refuses because this is set, not because it examines the code, so the same code is
  // accepted once it is reset.
  cloud.keyRefusal = std::string(LibraryKeyRecovery::otherLibrary);
  sheet->useButton().click();
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->errorLine().text().toStdString(), LibraryKeyRecovery::otherLibrary);
  cloud.keyRefusal.reset();
  sheet->useButton().click();
  // The same code twice: the refused attempt and the accepted one. The field therefore kept its
  // text after the refusal.
  EXPECT_EQ(cloud.enteredKeys, (std::vector<std::string>{code, code}));
  settleQt();
  EXPECT_FALSE(view.findChild<EnterLibraryKeySheet*>());
}

TEST(CloudSetupView, FollowsTheReplicaAndKeepsOnlyThePauseEnabledWhileStarting) {
  FakeCloud cloud;
  cloud.state = {.offer = Offer{Offer::Action::create, 0, false, "user-1"}};
  // Accepting starts at once: the section is rebuilt inside the click.
  cloud.answer = [&](const std::string& call) {
    // The state changes while the clicked button is still handling its click, so the rebuild must
    // not destroy that button on the spot.
    if (call == "start")
      cloud.set({.offer = cloud.state.offer, .starting = true, .status = "Connecting to iCloud"});
  };
  CloudSetupView view(cloud.binding());
  view.show();
  settleQt();
  cloud.calls.clear();
  QTest::mouseClick(buttonNamed(view, "Turn On Sync"), Qt::LeftButton);
  settleQt();
  // The offer is still part of the new state, so the rebuilt section has a button with the same
  // label, now disabled.
  ASSERT_TRUE(buttonNamed(view, "Turn On Sync"));
  EXPECT_FALSE(buttonNamed(view, "Turn On Sync")->isEnabled());
  EXPECT_TRUE(shownTexts(view).contains("Connecting to iCloud"));

  CloudSnapshot resuming = linkedState;
  resuming.starting = true;
  resuming.needsRetry = true;
  cloud.set(resuming);
  settleQt();
  EXPECT_FALSE(buttonNamed(view, "Turn On Sync"));
  EXPECT_FALSE(buttonNamed(view, "Retry iCloud sync")->isEnabled());
  EXPECT_TRUE(buttonNamed(view, "Pause on this device")->isEnabled());

  // While checking, the section holds no buttons at all. The search below doesn't filter by
  // visibility, so the old ones must really be deleted, not just hidden.
  cloud.set({.checking = true});
  settleQt();
  EXPECT_TRUE(view.findChildren<QPushButton*>().isEmpty());
  EXPECT_TRUE(shownTexts(view).contains(QString::fromUtf8("Checking iCloud…")));
  EXPECT_FALSE(view.findChildren<SettingsSpinnerView*>().isEmpty());
}

TEST(CloudSetupView, ShowingItLooksForAnOfferOnlyWhileUnlinked) {
  FakeCloud cloud;
  CloudSetupView view(cloud.binding());
  view.show();
  settleQt();
  EXPECT_EQ(cloud.calls, std::vector<std::string>{"discover"});
  view.hide();
  // No events run between showing and hiding, so the queued look finds the view hidden, and the
  // one call from before stays the only one.
  view.show();
  view.hide(); // hidden before the look starts: it is dropped
  settleQt();
  EXPECT_EQ(cloud.calls, std::vector<std::string>{"discover"});

  FakeCloud linked;
  // Set before the view is built, so that it is linked from the start and has no reason to look.
  linked.state = linkedState;
  CloudSetupView shown(linked.binding());
  shown.show();
  settleQt();
  EXPECT_TRUE(linked.calls.empty());
}

TEST(CloudSetupView, TheServerFieldsSaveToTheKeyringAndLookAgain) {
  testing::TemporaryFolder folder;
  // Kept in memory in place of the computer's keyring; its size shows whether anything was stored.
  auto keychain = std::make_shared<MemoryKeychain>();
  auto server = std::make_shared<CloudServerSettings>(
      std::make_shared<UserDefaults>("Quorl", folder / "config"), keychain);
  FakeCloud cloud;
  cloud.state = {.status = "Sign in to iCloud to sync this library.", .needsRetry = true};
  SettingsForm form;
  // Returns the status view, but the section also receives the server form, which is searched for
  // by type below.
  CloudSetupView* status = fillCloudSection(*form.addSection("iCloud"), cloud.binding(), server);
  ASSERT_TRUE(status);
  auto* fields = form.findChild<QLineEdit*>();
  ASSERT_TRUE(fields);
  CloudServerFormView* serverView = nullptr;
  // Each failed cast sets the pointer back to null, so it stays null if no child is a server form.
  for (QWidget* child : form.findChildren<QWidget*>())
    if ((serverView = dynamic_cast<CloudServerFormView*>(child))) break;
  ASSERT_TRUE(serverView);
  EXPECT_FALSE(serverView->saveButton()->isEnabled());

  QTest::keyClicks(serverView->addressField(), "http://sync.example.com");
  QTest::keyClicks(serverView->userField(), "anna");
  QTest::keyClicks(serverView->passwordField(), "secret");
  ASSERT_TRUE(serverView->saveButton()->isEnabled());
  QTest::mouseClick(serverView->saveButton(), Qt::LeftButton);
  // The expected sentence comes from the same check the form uses, so the test doesn't repeat its
  // wording. The plain http address is what it objects to.
  EXPECT_EQ(serverView->messageLine()->text().toStdString(),
            *CloudServerSettings::problem("http://sync.example.com", "anna"));
  EXPECT_EQ(serverView->passwordField()->text(), "secret") << "nothing typed is lost";
  EXPECT_TRUE(cloud.calls.empty());
  // A refused save has no side effects: nothing goes into the keyring and no look for an offer is
  // started.
  EXPECT_EQ(keychain->size(), 0u);

  serverView->addressField()->clear();
  QTest::keyClicks(serverView->addressField(), "https://sync.example.com");
  // Return saves like the button. Only the address is typed again, as the user and the password
  // outlasted the refusal.
  QTest::keyClick(serverView->addressField(), Qt::Key_Return);
  EXPECT_EQ(server->account()->password, "secret");
  // Once saved, the password leaves the field and the placeholder tells that one exists. Nothing
  // is unsaved now, so the button is disabled again.
  EXPECT_EQ(serverView->passwordField()->text(), "");
  EXPECT_EQ(serverView->passwordField()->placeholderText(), "Saved in the keyring");
  EXPECT_FALSE(serverView->saveButton()->isEnabled());
  // The form was never shown, so this single look comes from saving and not from the view
  // appearing.
  EXPECT_EQ(cloud.calls, std::vector<std::string>{"discover"});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
