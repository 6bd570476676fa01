/*
 * Drives the connections settings page with simulated clicks and keystrokes, then checks what its
 * widgets show against what the window's store, the keychain or a server received. Work moves on
 * two queues: the fixture's scheduler, pushed by advance and runUntil, and Qt's event queue,
 * emptied by settleQt, so a wait has to pump both until its condition holds. The key tests put a
 * real OpenRouter client in front of a scripted server, while the others keep the fixture's
 * default service. The endpoint test goes further and fetches models over loopback from a child
 * process that picks its own port.
 */
#include "Quorl/Settings/Widgets/ConnectionsPageView.hpp"

#include "Quorl/Settings/Widgets/APIKeyFieldView.hpp"
#include "Quorl/Settings/Widgets/CloudSetupView.hpp"
#include "Quorl/Settings/Widgets/EndpointSettingsView.hpp"
#include "Quorl/Settings/Widgets/SettingsSpinnerView.hpp"
#include "Quorl/Settings/Widgets/SettingsSymbols.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "tests/Platform/QueueRunning.hpp"
#include "tests/Providers/ScriptedServer.hpp"
#include "tests/Workspace/CloudTestSupport.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Nine characters of prefix and 64 of body, 73 in all. The tests cut it at 20, which leaves the
// prefix and 11 letters: a key with the right start that is still too short.
const std::string goodKey = "sk-or-v1-" + std::string(64, 'c');

// Deferred deletions are sent by hand because processEvents does not deliver them outside a
// running event loop. Without the first call, a widget closed with deleteLater would still exist
// when a test checks that it has gone.
void settleQt() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// A page on the OpenRouter client, which checks keys with `server` (or with nothing listening).
struct KeyStage {
  // The order matters: the router has to be the fixture's service before startOnOneChat builds the
  // window, and the page needs that window. With offline set, the address points at port 1 on
  // loopback instead of the scripted server, so the request fails to connect rather than getting
  // an error reply.
  explicit KeyStage(std::optional<testing::Script> keyAnswer = std::nullopt, bool offline = false) {
    if (keyAnswer) server.serve("/api/v1/key", *keyAnswer);
    router = std::make_unique<OpenRouter>(
        fixture.scheduler, client,
        APIKeychain("quorl.test", "OpenRouter API key", "Quorl test", keys), "",
        offline ? "http://127.0.0.1:1/api/v1/" : server.url("/api/v1/"));
    // The fixture gets a plain pointer; ownership stays with the router member, which therefore
    // has to outlive the window.
    fixture.service = router.get();
    window = fixture.startOnOneChat();
    page = std::make_unique<ConnectionsPageView>(*window);
    page->resize(640, 700);
    page->show();
    settleQt();
  }
  // Qt is settled before each look at the condition, so a condition may read widgets as well as
  // the router's state. The result is false if the condition was not met, which is why callers
  // wrap it in ASSERT_TRUE.
  bool runUntil(const std::function<bool()>& condition) {
    return testing::runUntil(fixture.scheduler, [&] {
      settleQt();
      return condition();
    });
  }
  // Reads the keychain directly instead of asking the router, so a test sees what was really
  // stored. The first two names must stay the same as those in the constructor, or the lookup
  // would be for another item.
  std::optional<std::string> savedKey() const {
    const auto item = keys->peek(APIKeychain("quorl.test", "OpenRouter API key", "", keys).item());
    return item ? std::optional(item->value) : std::nullopt;
  }

  // Members are destroyed from the bottom up: the page goes before the window it refers to, the
  // window before the router, and the router before the client, server and scheduler it was built
  // on. Keep that order when adding a member.
  testing::WorkspaceFixture fixture;
  testing::ScriptedServer server;
  HTTPClient client;
  // Shared by the router, which writes to it, and savedKey, which looks inside.
  std::shared_ptr<MemoryKeychain> keys = std::make_shared<MemoryKeychain>();
  std::unique_ptr<OpenRouter> router;
  std::shared_ptr<Workspace> window;
  std::unique_ptr<ConnectionsPageView> page;
};

// Runs the same typing through three outcomes: accepted, refused by the server, and no connection.
// The retry flag doubles as the mark of failure, so it also decides whether a saved key is
// expected.
TEST(ConnectionsPage, TheKeyFieldChecksAKeyWithTheServerAndSaysHowItWent) {
  struct Case {
    std::optional<testing::Script> answer; // none: nothing listens
    std::string status;
    std::string symbol;
    bool retry;
  };
  for (const Case& c : std::vector<Case>{
           {testing::json(R"({"data":{"label":"sk-or-v1-ccc...ccc","usage":0}})"),
            "Saved in Keychain", "checkmark.circle.fill", false},
           {testing::json(R"({"error":{"message":"User not found.","code":401}})", 401),
            "OpenRouter 401: API key rejected — User not found.", "exclamationmark.triangle.fill",
            true},
           {std::nullopt, "Couldn’t connect to the server.", "exclamationmark.triangle.fill", true},
       }) {
    SCOPED_TRACE(c.status);
    // A case without an answer also turns offline on, so the third case meets a refused connection
    // and not a server lacking the route.
    KeyStage stage(c.answer, !c.answer);
    APIKeyFieldView* field = stage.page->keyField();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->field()->placeholderText(), "sk-or-v1-…");
    EXPECT_EQ(field->field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->field()->accessibleName(), "OpenRouter API key");
    EXPECT_FALSE(field->status()->isVisible());
    EXPECT_EQ(field->mark()->symbol(), "key");

    // Typed one letter at a time: incomplete, and nothing is sent.
    QTest::keyClicks(field->field(), QString::fromStdString(goodKey.substr(0, 20)));
    EXPECT_EQ(field->status()->text(), "Enter a complete OpenRouter key.");
    EXPECT_EQ(field->mark()->symbol(), "circle.dashed");
    // The remaining 53 characters complete the key, and the field changes to its checking state at
    // once, before the scheduler has run.
    QTest::keyClicks(field->field(), QString::fromStdString(goodKey.substr(20)));
    EXPECT_EQ(field->status()->text(), "Verifying…");
    EXPECT_TRUE(field->spinner()->isVisible());
    EXPECT_FALSE(field->mark()->isVisible());
    // Showing "Verifying…" is not yet a request: the check waits on the scheduler, so typing alone
    // must leave the server's list empty.
    EXPECT_TRUE(stage.server.requests().empty());

    // Moves the scheduler past the pause that follows the last keystroke. The reply then arrives
    // over a real socket, so the end of the check has to be waited for and not assumed.
    stage.fixture.advance(500ms);
    ASSERT_TRUE(stage.runUntil(
        [&] { return stage.router->keyStatus().kind != APIKeyStatus::Kind::checking; }));
    EXPECT_EQ(field->status()->text().toStdString(), c.status);
    EXPECT_EQ(field->mark()->symbol(), c.symbol);
    EXPECT_EQ(field->retry()->isVisible(), c.retry);
    // A key that was refused or could not be checked must not reach the keychain; savedKey is
    // empty in both failing cases.
    EXPECT_EQ(stage.savedKey(), c.retry ? std::nullopt : std::optional(goodKey));
    if (c.retry) {
      QTest::mouseClick(field->retry(), Qt::LeftButton);
      // Read straight after the click, with no scheduler step between, so the retry has to show
      // its state immediately.
      EXPECT_EQ(field->status()->text(), "Verifying…");
    }
  }
}

TEST(ConnectionsPage, APastedKeyLosesItsSpacesAndLineBreaks) {
  KeyStage stage(testing::json(R"({"data":{"label":"x"}})"));
  QLineEdit* field = stage.page->keyField()->field();
  // Inserting the text in one go acts like a paste, unlike keyClicks, which would send 77 separate
  // changes. Two leading spaces, one trailing space and a line break surround the key.
  field->insert(QString::fromStdString("  " + goodKey + " \n"));
  // The router's entry is already stripped here, before the check starts, so what is verified and
  // saved is the bare key.
  EXPECT_EQ(stage.router->keyEntry(), goodKey);
  stage.fixture.advance(500ms);
  ASSERT_TRUE(stage.runUntil(
      [&] { return stage.router->keyStatus().kind == APIKeyStatus::Kind::verified; }));
  EXPECT_EQ(field->text().toStdString(), goodKey);
  EXPECT_EQ(stage.savedKey(), goodKey);
}

// The fixture's default service is not the OpenRouter client, so the page has no key field to
// offer and explains itself with a label. The page is never shown here, which is why the test
// reads texts and check states and not visibility.
TEST(ConnectionsPage, OnATestConnectionTheSectionSaysSoAndTheSwitchFollowsTheGrant) {
  testing::WorkspaceFixture fixture;
  auto window = fixture.startOnOneChat();
  ConnectionsPageView page(*window);
  EXPECT_FALSE(page.keyField());
  EXPECT_EQ(page.openRouterSection()->header()->text(), "OpenRouter");
  bool saysTest = false;
  // The sentence has no accessor of its own, so the section's labels are searched for its exact
  // text.
  for (QLabel* label : page.openRouterSection()->findChildren<QLabel*>()) {
    saysTest = saysTest || label->text() == "Using a test connection.";
  }
  EXPECT_TRUE(saysTest);
  EXPECT_EQ(page.agentsSection()->header()->text(), "Coding agents");

  QCheckBox* toggle = page.agentsSwitch();
  EXPECT_FALSE(toggle->isChecked());
  toggle->click();
  EXPECT_TRUE(toggle->isChecked());
  // The store is checked along with the box: a click has to create the grant, and the second click
  // has to take it away.
  EXPECT_TRUE(window->store().agentSendGrant().get());
  toggle->click();
  EXPECT_FALSE(window->store().agentSendGrant().get());
  // A grant made elsewhere shows at once.
  window->store().setAgentSendGrant("G");
  // No event processing comes between the store's change and this line, so the box has to follow
  // the store directly.
  EXPECT_TRUE(toggle->isChecked());
}

TEST(ConnectionsPage, TheICloudSectionComesFirstOnceAReplicaIsBound) {
  testing::WorkspaceFixture fixture;
  auto window = fixture.startOnOneChat();
  ConnectionsPageView page(*window);
  page.resize(640, 900);
  page.show();
  settleQt();
  // isHidden reads the widget's own hidden flag, so the answer does not depend on whether its
  // parents are on screen.
  EXPECT_TRUE(page.cloudSection()->isHidden());

  // These three values are set before the binding is made, so the page's first look at the cloud
  // finds it linked.
  testing::FakeCloud cloud;
  cloud.state.linked = true;
  cloud.state.wasEnabled = true;
  cloud.state.status = "Connected to iCloud";
  page.showCloud(cloud.binding(), nullptr);
  // Qt lays widgets out again through posted events; without this step the y positions compared
  // below could still be those from before the section appeared.
  settleQt();
  EXPECT_FALSE(page.cloudSection()->isHidden());
  EXPECT_EQ(page.cloudSection()->header()->text(), "iCloud");
  // Coordinates grow downward, so the smaller y is the section nearer the top.
  EXPECT_LT(page.cloudSection()->y(), page.openRouterSection()->y());
  ASSERT_TRUE(page.cloudSetup());
  EXPECT_EQ(page.cloudSetup()->content().kind, CloudSetupContent::Case::linked);
}

// Here the section comes from starting the store's own replica and not from a binding passed to
// showCloud, so this covers the path by which the page notices it unaided.
TEST(ConnectionsPage, TheStoresReplicaBringsTheSectionWithTheServersFields) {
  testing::WorkspaceFixture fixture;
  auto window = fixture.startOnOneChat();
  ConnectionsPageView page(*window);
  page.resize(640, 900);
  page.show();
  settleQt();
  EXPECT_TRUE(page.cloudSection()->isHidden());

  // The application's replica, with no server set up on this computer yet.
  window->reloading().startCloud();
  settleQt();
  ASSERT_FALSE(page.cloudSection()->isHidden());
  QLineEdit* address = nullptr;
  // The field is found by its accessible name, so renaming that label without using the shared
  // constant would break this search.
  for (QLineEdit* field : page.cloudSection()->findChildren<QLineEdit*>()) {
    if (field->accessibleName().toStdString() == CloudServerForm::addressLabel) address = field;
  }
  ASSERT_TRUE(address) << "the server's fields come with the section";
  EXPECT_TRUE(address->text().isEmpty());
  // The section appears after Qt settles, but its content reaches the status case only through
  // scheduled work, so this wait pumps both.
  ASSERT_TRUE(testing::runUntil(fixture.scheduler, [&] {
    settleQt();
    return page.cloudSetup()->content().kind == CloudSetupContent::Case::status;
  }));
  EXPECT_EQ(page.cloudSetup()->content().lines.front().text, CloudReplica::signIn);
}

TEST(ConnectionsPage, ClosingThePageWithTheSheetOpenLeavesNothingBehind) {
  testing::WorkspaceFixture fixture;
  auto window = fixture.startOnOneChat();
  auto page = std::make_unique<ConnectionsPageView>(*window);
  page->show();
  page->endpoints()->settings().addEndpoint();
  // A QPointer turns null when its widget is destroyed, which lets the test ask after the sheet
  // once the page has gone; a plain pointer would dangle.
  QPointer<EndpointEditorView> sheet = page->endpoints()->editorSheet();
  ASSERT_TRUE(sheet);
  page.reset();
  settleQt();
  EXPECT_FALSE(sheet);
  // Closing the page must count as leaving the sheet, not as saving it, so the store holds no
  // half-made connection.
  EXPECT_TRUE(window->store().connections().get().empty());
}

TEST(ConnectionsPage, ALibraryInMemoryKeepsTheAgentsSwitchOffAndSaysWhy) {
  testing::WorkspaceFixture fixture;
  // The library is swapped before the window starts, because the window takes the fixture's
  // library when it is built.
  fixture.library = Library::open(std::nullopt);
  auto window = fixture.start();
  ConnectionsPageView page(*window);
  page.agentsSwitch()->click();
  // The click first ticks the box; the refusal has to put it back, so that it never shows a grant
  // that was not made.
  EXPECT_FALSE(page.agentsSwitch()->isChecked());
  EXPECT_EQ(window->notice().get(), "Agent tools need a library on disk");
}

// The OpenAI-compatible peer, on a port of its own.
class ModelsPeer {
 public:
  // Starts the script and takes the first thing it prints as its port: output of "8123" and a
  // newline gives 8123. If the script ends early or stays silent until the deadline, the port
  // becomes 0, which the test asserts against.
  ModelsPeer()
      : process_(Process::spawn(
            {{"python3", QUORL_PEER_SCRIPTS "/openai-models.py"}, inheritableEnvironment()})) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // A read may return part of a line, so output is gathered until a newline arrives. The
    // one-second limit on each read lets the loop look at the 30-second deadline again.
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (process_->read(out, 64, 1s) == Process::ReadStatus::endOfFile) break;
    }
    port = std::atoi(out.c_str());
  }
  int port = 0;

 private:
  std::unique_ptr<Process> process_;
};

// Follows one endpoint through its whole life: abandoned, added, fetched, fetched again, edited
// badly and removed, with a second, failing endpoint beside it from the middle on. The steps build
// on each other, so the order of the two connections matters to the later ones.
TEST(ConnectionsPage, AnEndpointAddedThroughTheSheetListsItsModels) {
  ModelsPeer peer;
  ASSERT_GT(peer.port, 0) << "the models peer did not start";
  testing::WorkspaceFixture fixture;
  auto window = fixture.startOnOneChat();
  ConnectionsPageView page(*window);
  page.resize(640, 700);
  page.show();
  EndpointSettingsView& endpoints = *page.endpoints();
  EXPECT_TRUE(endpoints.rows().empty());

  // Escape leaves without saving.
  QTest::mouseClick(endpoints.add(), Qt::LeftButton);
  ASSERT_TRUE(endpoints.editorSheet());
  QTest::keyClick(endpoints.editorSheet(), Qt::Key_Escape);
  settleQt();
  EXPECT_FALSE(endpoints.editorSheet());
  EXPECT_TRUE(window->store().connections().get().empty());

  QTest::mouseClick(endpoints.add(), Qt::LeftButton);
  EndpointEditorView* sheet = endpoints.editorSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->title()->text(), "Add endpoint");
  EXPECT_EQ(sheet->address()->text(), "http://127.0.0.1:8080/v1");
  EXPECT_EQ(sheet->name()->placeholderText(), "4090");
  EXPECT_EQ(sheet->key()->placeholderText(), "Optional");
  QTest::keyClicks(sheet->key(), "sk-not-for-long");
  QTest::keyClicks(sheet->name(), "Peer");
  // Selecting first makes the typing replace the default address instead of adding to it.
  sheet->address()->selectAll();
  QTest::keyClicks(sheet->address(), QString("http://127.0.0.1:%1/v1").arg(peer.port));
  // The key was typed while the sheet held another address. Changing the address clears it, so a
  // key meant for one server is not sent to the next.
  EXPECT_EQ(sheet->key()->text(), "");
  QTest::keyClick(sheet->address(), Qt::Key_Return);
  settleQt();
  EXPECT_FALSE(endpoints.editorSheet());
  ASSERT_EQ(endpoints.rows().size(), 1u);
  EXPECT_EQ(endpoints.rows()[0]->name()->text(), "Peer");

  ASSERT_TRUE(testing::runUntil(fixture.scheduler, [&] {
    settleQt();
    // Rows are looked up afresh at each check, and the test for emptiness guards the index.
    return !endpoints.rows().empty() && endpoints.rows()[0]->updated()->isVisible();
  }));
  EndpointRowView* row = endpoints.rows()[0];
  EXPECT_TRUE(row->updated()->text().startsWith("Models updated "));
  EXPECT_FALSE(row->failure()->isVisible());
  EXPECT_FALSE(row->spinner()->isVisible());
  EXPECT_TRUE(row->fetch()->isEnabled());
  EXPECT_EQ(row->options()->accessibleName(), "Options for Peer");
  const std::string id = window->store().connections().get()[0].id;
  bool listed = false;
  for (const CatalogModel& model : window->store().catalog().get()) {
    // A model from an endpoint is listed under its connection: for a connection with the id "abc"
    // this would be "@abc/peer-small".
    listed = listed || model.id == "@" + id + "/peer-small";
  }
  EXPECT_TRUE(listed);

  // Fetching again spins and holds the button until the list is in.
  QTest::mouseClick(row->fetch(), Qt::LeftButton);
  settleQt();
  EXPECT_TRUE(row->spinner()->isVisible());
  EXPECT_FALSE(row->fetch()->isEnabled());
  ASSERT_TRUE(testing::runUntil(fixture.scheduler, [&] {
    settleQt();
    return row->fetch()->isEnabled();
  }));
  EXPECT_FALSE(row->spinner()->isVisible());

  // A fetch that fails says so under its row and in the window's notice line.
  {
    // Uses the editor without a sheet. The address reaches the same peer under /v2, so saving
    // succeeds and the failure comes later, from fetching the models.
    EndpointEditor broken(*window, EndpointSettings::newEndpoint(), "");
    broken.name = "Broken";
    broken.setAddress("http://127.0.0.1:" + std::to_string(peer.port) + "/v2");
    ASSERT_TRUE(broken.save()) << broken.error();
  }
  settleQt();
  ASSERT_EQ(endpoints.rows().size(), 2u);
  ASSERT_TRUE(testing::runUntil(fixture.scheduler, [&] {
    settleQt();
    return endpoints.rows()[1]->failure()->isVisible();
  }));
  EXPECT_FALSE(endpoints.rows()[1]->updated()->isVisible());
  EXPECT_EQ(window->notice().get(),
            "Broken: " + endpoints.rows()[1]->failure()->text().toStdString());

  // A bad address is refused in the sheet, which keeps what was typed.
  endpoints.settings().edit(window->store().connections().get()[0]);
  // The pointer has to be taken again, since the sheet it held before was destroyed after saving.
  sheet = endpoints.editorSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->title()->text(), "Edit endpoint");
  sheet->address()->selectAll();
  QTest::keyClicks(sheet->address(), "gopher://127.0.0.1/v1");
  QTest::mouseClick(sheet->save(), Qt::LeftButton);
  EXPECT_EQ(sheet->error()->text(), "Invalid endpoint address or ID.");
  EXPECT_EQ(sheet->address()->text(), "gopher://127.0.0.1/v1");
  QTest::mouseClick(sheet->cancel(), Qt::LeftButton);
  settleQt();

  // Removal asks first, then hides the row.
  endpoints.settings().askRemoval(window->store().connections().get()[0]);
  QMessageBox* alert = endpoints.confirmation();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->text(), "Remove Peer?");
  EXPECT_EQ(alert->informativeText(), "Existing replies stay in your library.");
  QAbstractButton* remove = nullptr;
  // The button is picked by its label, as the message box has no accessor for it here.
  for (QAbstractButton* button : alert->buttons()) {
    if (button->text() == "Remove") remove = button;
  }
  ASSERT_TRUE(remove);
  QTest::mouseClick(remove, Qt::LeftButton);
  settleQt();
  ASSERT_EQ(endpoints.rows().size(), 1u);
  EXPECT_EQ(endpoints.rows()[0]->name()->text(), "Broken");
  // Removal marks the connection and keeps its record. Peer is still connection 0 while row 0 is
  // now Broken, so from here on a row's index no longer matches a connection's.
  EXPECT_EQ(window->store().connections().get()[0].removed, true);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
