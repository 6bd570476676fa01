// The tool servers' settings, the manual tool sheet and the approval of a tool call, against the
// reference MCP server run with node from the pinned test peers.
#include "Quorl/Settings/Widgets/MCPServerEditorView.hpp"
#include "Quorl/Settings/Widgets/MCPSettingsView.hpp"
#include "Quorl/Settings/Widgets/ManualToolView.hpp"
#include "Quorl/Transcript/Widgets/ToolTraceView.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Providers/StreamChunk.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "tests/Platform/QueueRunning.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::runUntil;

// The directory is fixed at build time by QUORL_PEERS_DIR. It must stay above `entry`, which is
// built from it: objects at namespace scope in one file are initialised in the order they are
// defined.
const std::filesystem::path peers = QUORL_PEERS_DIR;
const std::string entry =
    (peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string();

// Every file under `folder` as one text, to look for a secret in.
std::string everything(const std::filesystem::path& folder) {
  // The files are joined byte by byte with nothing between them. A text that is not found in the
  // result is therefore in none of the files, which is the one thing the secret check needs to
  // know.
  std::string all;
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder)) {
    if (!file.is_regular_file()) continue;
    std::ifstream in(file.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// Reads the file anew on each call, so a wait can poll a log that is still growing. A file that
// does not exist yet gives an empty string.
std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Gives each test a window on a store with one chat, and helpers that reach the tool servers
// through that window's registry. Real server processes are started from here, so results arrive
// later and a test has to wait for them with `pump`.
class MCPSettingsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp before the window exists. GoogleTest then skips the test
    // body but still runs TearDown, which is why TearDown checks `window` first.
    ASSERT_TRUE(std::filesystem::exists(entry))
        << "The MCP peers are missing from " << peers << ": run scripts/setup and rebuild.";
    window = fixture.startOnOneChat();
  }
  void TearDown() override {
    if (window) window->store().mcp().close();
  }

  // Looked up through `window` on each call, so after a test has replaced the window the helpers
  // work on the new window's registry.
  MCPRegistry& registry() { return window->store().mcp(); }
  // Returns null when no server has the name, which is how the removal test sees that a server is
  // gone. Tests ask again after a fetch or a restart instead of holding on to the pointer.
  const MCPServer* named(const std::string& name) {
    for (const MCPServer& server : registry().servers()) {
      if (server.name == name) return &server;
    }
    return nullptr;
  }
  // Matches the server by its id and the tool by its own name, not by its alias. ADD_FAILURE is
  // used because the fatal assertions need a function that returns void; the test goes on with an
  // empty tool but is already marked as failed.
  OfferedTool offered(const std::string& server, const std::string& tool) {
    for (const OfferedTool& candidate : registry().offered()) {
      if (candidate.server == server && candidate.tool.name == tool) return candidate;
    }
    ADD_FAILURE() << "no tool " << tool;
    return {};
  }
  // Drives two sources of work while waiting: the fixture's scheduler, and Qt's events just before
  // each look at the condition. Callers assert on the result, so a condition that is never met
  // fails the test at that line.
  bool pump(const std::function<bool()>& condition) {
    return runUntil(fixture.scheduler, [&] {
      QCoreApplication::processEvents();
      return condition();
    });
  }

  // Declared before `window`, so it is destroyed after it and the window never outlives the
  // fixture it was started from.
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window;
};

TEST_F(MCPSettingsViewTest, AServerAddedInTheEditorListsItsToolsKeepsItsSecretInTheKeyring) {
  auto view = std::make_unique<MCPSettingsView>(*window);
  view->show();
  view->addButton()->click();
  MCPServerEditorView* sheet = view->editorSheet();
  ASSERT_TRUE(sheet);
  // An error first: nothing to run.
  QTest::keyClicks(&sheet->nameField(), "Everything");
  // Only the name is filled in at this point, so saving has to be refused and the sheet has to
  // stay open for the steps below.
  sheet->saveButton().click();
  EXPECT_EQ(sheet->errorLine().text(), "Enter a server name and an address or executable.");
  EXPECT_FALSE(sheet->errorLine().isHidden());

  // "node" is found along the fixed search path; the arguments are one per line.
  QTest::keyClicks(&sheet->addressField(), "node");
  // The line break separates two arguments, the script's path and "stdio". The stored server is
  // checked for exactly these two entries further down.
  sheet->argumentsField().setPlainText(QString::fromStdString(entry + "\nstdio"));
  sheet->addFieldButton().click();
  ASSERT_EQ(sheet->fieldEditors().size(), 1u);
  QTest::keyClicks(sheet->fieldEditors()[0].first, "EVERYTHING_TOKEN");
  QTest::keyClicks(sheet->fieldEditors()[0].second, "t0ken-5ecret");
  // The first editor of the pair takes the variable's name and the second its value; the value
  // must not be readable on screen.
  EXPECT_EQ(sheet->fieldEditors()[0].second->echoMode(), QLineEdit::Password);
  sheet->saveButton().click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(view->editorSheet());
  // Once the server is saved, the section must not keep the typed values in memory.
  EXPECT_TRUE(view->section().credentials().empty());

  const MCPServer* server = named("Everything");
  ASSERT_TRUE(server);
  // Copied out of the server because `server` is looked up again after the fetch, while the id is
  // still needed to find the row.
  const std::string id = server->id;
  EXPECT_TRUE(view->section().fetching().contains(id));
  // The set empties when a fetch ends, whether it succeeded or failed, so the error text is
  // checked next to tell the two apart.
  ASSERT_TRUE(pump([&] { return view->section().fetching().empty(); }));
  EXPECT_EQ(view->section().error(), "");
  server = named("Everything");
  // A lower bound rather than an exact number, so the test does not depend on how many tools the
  // reference server has. The summary is compared with the catalog's real size instead.
  ASSERT_GT(server->catalog.size(), 5u);
  auto* summary = view->findChild<QWidget*>(QString::fromStdString("server-" + id))
                      ->findChild<QLabel*>("summary");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->text().toStdString(),
            "Local command · " + std::to_string(server->catalog.size()) + " tools");
  EXPECT_EQ(server->arguments, (std::vector<std::string>{entry, "stdio"}));

  // The secret is in the keyring and nowhere in the settings or the library.
  EXPECT_EQ(registry().values(*server), (MCPValues{{"EVERYTHING_TOKEN", "t0ken-5ecret"}}));
  EXPECT_EQ(everything(fixture.folder.path()).find("t0ken-5ecret"), std::string::npos);

  // The definition survives a restart.
  const MCPServer before = *server;
  // The order matters: the view goes before the window it was built on, and the connections are
  // closed before the window is released. The library is then opened again from the same file, so
  // the new window reads what was written there.
  view.reset();
  registry().close();
  window.reset();
  fixture.library = Library::open(fixture.folder / "library.sqlite3");
  window = fixture.start();
  const MCPServer* after = named("Everything");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->address, "node");
  EXPECT_EQ(after->arguments, before.arguments);
  // The definition keeps the variable's name only; its value is not part of what is compared here.
  EXPECT_EQ(after->keys, (std::vector<std::string>{"EVERYTHING_TOKEN"}));
  EXPECT_EQ(after->catalog, before.catalog);
}

TEST_F(MCPSettingsViewTest, RemovingAServerAsksFirstAndAMissingCommandIsNamedInTheSection) {
  // Set up directly in the registry, without the editor, with a command that is not meant to
  // exist. No process can start, so the fetch below ends with an error.
  registry().configure(
      MCPServer::make(newID(), "Search", MCPServer::Kind::stdio, "quorl-no-such-server"), {});
  MCPSettingsView view(*window);
  view.show();
  const std::string id = named("Search")->id;
  auto* row = view.findChild<QWidget*>(QString::fromStdString("server-" + id));
  ASSERT_TRUE(row);
  row->findChild<QPushButton*>("fetch")->click();
  ASSERT_TRUE(pump([&] { return view.section().fetching().empty(); }));
  // The line puts the server's name before the error, so with several servers it is clear which
  // one failed.
  EXPECT_EQ(view.errorLine().text(), "Search · Cannot find quorl-no-such-server. Enter an absolute "
                                     "executable path or configure PATH.");

  // The row is looked up again after each change, so the test does not depend on a row widget
  // outliving a fetch or a question.
  row = view.findChild<QWidget*>(QString::fromStdString("server-" + id));
  // Entry 1, the second one in the menu, is the one that removes the server. It is picked by
  // position, so a new entry above it would make this trigger something else.
  row->findChild<QToolButton*>("more")->menu()->actions().at(1)->trigger();
  QMessageBox* confirmation = view.confirmation();
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(confirmation->text(), "Remove Search?");
  // The buttons are told apart by their text, so their order in the box does not matter.
  for (QAbstractButton* button : confirmation->buttons()) {
    if (button->text() == "Cancel") button->click();
  }
  // Pending events run before the check, so a removal that was merely put off would show up here
  // too.
  QCoreApplication::processEvents();
  EXPECT_TRUE(named("Search"));
  row = view.findChild<QWidget*>(QString::fromStdString("server-" + id));
  row->findChild<QToolButton*>("more")->menu()->actions().at(1)->trigger();
  for (QAbstractButton* button : view.confirmation()->buttons()) {
    if (button->text() == "Remove") button->click();
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(named("Search"));
}

TEST_F(MCPSettingsViewTest, TheManualToolSheetRunsAToolAndAttachesItsTextAndPictures) {
  const MCPServer server = registry().configure(
      MCPServer::make(newID(), "Everything", MCPServer::Kind::stdio, "node", {entry, "stdio"}), {});
  bool listed = false;
  // The tools can be looked up by `offered` only after the server has listed them. A failed
  // refresh leaves `listed` false, so the wait below fails instead of passing by mistake.
  registry().refresh(server.id, [&](Result<void> result) { listed = result.ok(); });
  ASSERT_TRUE(pump([&] { return listed; }));

  // Counts how often a sheet asks to be closed, across the sheets below. It is declared before
  // them, so it is still there when the last one is destroyed.
  int dismissed = 0;
  auto echo = std::unique_ptr<ManualToolView>(
      ManualToolView::make(window, offered(server.id, "echo").id(), [&] { ++dismissed; }));
  ASSERT_TRUE(echo);
  echo->show();
  EXPECT_EQ(echo->argumentsEditor().toPlainText(), "{}");
  ASSERT_TRUE(echo->descriptionLabel());
  EXPECT_TRUE(echo->schemaArea().isHidden());
  echo->schemaDisclosure().click();
  EXPECT_FALSE(echo->schemaArea().isHidden());

  // Text that is no JSON object fails in the sheet and stays as typed.
  echo->argumentsEditor().setPlainText("[1, 2]");
  // The text is valid JSON but an array, while a tool's arguments have to be an object. The wait
  // covers a refusal that comes at once as well as one that comes later.
  echo->runButton().click();
  ASSERT_TRUE(pump([&] { return !echo->model().running(); }));
  EXPECT_FALSE(echo->errorLine().text().isEmpty());
  EXPECT_EQ(echo->argumentsEditor().toPlainText(), "[1, 2]");
  EXPECT_TRUE(echo->argumentsEditor().isEnabled());

  echo->argumentsEditor().setPlainText(R"({"message": "from the sheet"})");
  echo->runButton().click();
  // Checked before events are pumped again, while the call is still under way; the disabled button
  // keeps a second run from starting.
  EXPECT_EQ(echo->runButton().text(), "Running…");
  EXPECT_FALSE(echo->runButton().isEnabled());
  ASSERT_TRUE(pump([&] { return !echo->model().running(); }));
  EXPECT_EQ(echo->resultText().text(), "Echo: from the sheet");
  EXPECT_TRUE(echo->argumentsEditor().isHidden());
  EXPECT_FALSE(echo->attachButton().isHidden());
  // Attaching does two things: it asks once for the sheet to be closed, and it puts the text into
  // the window's draft as a file named after the tool.
  echo->attachButton().click();
  EXPECT_EQ(dismissed, 1);
  const Draft& draft = window->draft().get();
  ASSERT_TRUE(draft.files);
  ASSERT_EQ(draft.files->size(), 1u);
  EXPECT_EQ(draft.files->front().name, "echo.txt");

  auto picture = std::unique_ptr<ManualToolView>(ManualToolView::make(
      window, offered(server.id, "get-tiny-image").id(), [&] { ++dismissed; }));
  // Run with its arguments untouched, and without showing the sheet first.
  picture->runButton().click();
  ASSERT_TRUE(pump([&] { return !picture->model().running(); }));
  ASSERT_EQ(picture->pictures().size(), 1u);
  EXPECT_FALSE(picture->pictures()[0]->pixmap().isNull());
  picture->attachButton().click();
  EXPECT_EQ(dismissed, 2);
  // A picture goes into the draft's images, not its files, so it is looked for there.
  ASSERT_TRUE(window->draft().get().images);
  EXPECT_EQ(window->draft().get().images->size(), 1u);

  // "Cancel" during a run stops the call and closes the sheet; so does the sheet going away.
  for (const bool viaCancel : {true, false}) {
    SCOPED_TRACE(viaCancel ? "Cancel" : "panel closed");
    auto slow = std::unique_ptr<ManualToolView>(ManualToolView::make(
        window, offered(server.id, "trigger-long-running-operation").id(), [&] { ++dismissed; }));
    // A duration of 30 keeps the call unfinished when the sheet is cancelled or destroyed right
    // after the click.
    slow->argumentsEditor().setPlainText(R"({"duration": 30, "steps": 3})");
    slow->runButton().click();
    ASSERT_TRUE(slow->model().running());
    // Kept so the count is compared with its value just before the cancel, whatever the earlier
    // sheets and rounds added to it.
    const int before = dismissed;
    if (viaCancel) {
      slow->cancelButton().click();
      EXPECT_FALSE(slow->model().running());
      EXPECT_EQ(dismissed, before + 1);
    }
    // In the first round the call has already been cancelled and this just frees the sheet. In the
    // second round destroying the sheet is itself what has to stop the call.
    slow.reset();
    // The connection is free for the next call at once, not after the slow one.
    auto again = std::unique_ptr<ManualToolView>(
        ManualToolView::make(window, offered(server.id, "echo").id(), [] {}));
    again->argumentsEditor().setPlainText(R"({"message": "next"})");
    again->runButton().click();
    ASSERT_TRUE(pump([&] { return !again->model().running(); }));
    EXPECT_EQ(again->resultText().text(), "Echo: next") << again->errorLine().text().toStdString();
  }
}

// A reply that calls the reference server's echo tool, whose server records every message it
// receives, so a call that never reached it is proven at its end.
class ToolApprovalTest : public MCPSettingsViewTest {
 protected:
  void SetUp() override {
    MCPSettingsViewTest::SetUp();
    log = fixture.folder / "received.jsonl";
    const auto recorder = fixture.folder / "recorded-server";
    // `tee -a` copies what the client sends into the log on its way to node, so the log holds the
    // requests and not the server's replies. Appending keeps earlier entries when the script is
    // started again.
    std::ofstream(recorder) << "#!/bin/sh\ntee -a '" << log.string() << "' | exec node '" << entry
                            << "' stdio\n";
    // The registry starts this script as the server's command, so it has to be executable.
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    server = registry().configure(
        MCPServer::make(newID(), "Everything", MCPServer::Kind::stdio, recorder.string()), {});
    bool listed = false;
    // Listing the tools makes the echo tool available to `parkedReply`. It also leaves a
    // "tools/list" request in the log, which a test uses to show that the recording works.
    registry().refresh(server.id, [&](Result<void> result) { listed = result.ok(); });
    ASSERT_TRUE(pump([&] { return listed; }));
  }

  // Queues a reply offered the echo tool and has the model call it; returns the reply's id once
  // it waits for the user.
  std::string parkedReply() {
    // The reply is stored under A's prompt "A-p" before it is queued, so `stored` can read it back
    // by the same id once the run has changed it.
    Message reply = testing::messageNamed(newID(), "A-p", Role::assistant, RunState::queued, "");
    reply.model = "vendor/m";
    ChatStore(window->store().library()).insert(reply, "A");
    QueuedRun run;
    run.reply = reply;
    run.chat = "A";
    run.body.model = "vendor/m";
    run.registry = window->store().sharedMCP();
    run.body.tools = registry().selectedTools({offered(server.id, "echo").id()});
    window->store().runQueue().add({run});
    EXPECT_TRUE(pump([&] { return !fixture.transport.open().empty(); }));
    auto stream = fixture.transport.open().front();
    // The model calls a tool by the alias it was offered under, so the chunk below has to carry
    // the alias and not the tool's own name.
    const std::string alias = run.body.tools.front().alias;
    // The whole call arrives in one chunk that also ends the turn with "tool_calls". Its arguments
    // are a JSON text inside a JSON string, hence the escaped quotes.
    fixture.transport.send(
        *stream,
        decodeJSON<StreamChunk>(
            R"({"id":"g","choices":[{"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":")" +
            alias +
            R"(","arguments":"{\"message\":\"secret plan\"}"}}]},"finish_reason":"tool_calls"}]})"));
    fixture.transport.end(*stream);
    // The run now stands still under the reply's id until a decision is made. The check is not
    // fatal because this function returns a value.
    EXPECT_TRUE(pump([&] { return window->store().runQueue().approvals().contains(reply.id); }));
    return reply.id;
  }
  Message stored(const std::string& id) {
    return *ChatStore(window->store().library()).message(id);
  }
  // After a decision the run goes back to the model with the call's result and opens another
  // stream. Ending that stream completes the reply, so it can then be read from the library.
  void answerAndFinish() {
    EXPECT_TRUE(pump([&] { return !fixture.transport.open().empty(); }));
    fixture.finishStreams();
  }

  std::filesystem::path log;
  MCPServer server;
};

TEST_F(ToolApprovalTest, ADeclinedCallNeverReachesTheServerAndAnAllowedOneDoes) {
  const std::string declined = parkedReply();
  ToolTraceView trace(window, stored(declined));
  trace.show();
  ASSERT_TRUE(trace.allowButton());
  ASSERT_TRUE(trace.declineButton());
  EXPECT_EQ(trace.allowButton()->text(), "Allow once");
  EXPECT_EQ(trace.declineButton()->text(), "Decline");
  auto* arguments = trace.findChild<QLabel*>("pendingArguments");
  ASSERT_TRUE(arguments);
  // The user has to see what would be sent before deciding, so the arguments are shown while the
  // call still waits.
  EXPECT_EQ(arguments->text(), R"({"message":"secret plan"})");
  // A preview of the same reply offers no decision.
  ToolTraceView preview(std::weak_ptr<Workspace>(), stored(declined));
  EXPECT_FALSE(preview.allowButton());

  trace.declineButton()->click();
  // The buttons go at once, before any events run, so one call cannot be decided twice.
  EXPECT_FALSE(trace.allowButton());
  answerAndFinish();
  const Message reply = stored(declined);
  ASSERT_TRUE(reply.info.toolRounds);
  // The refusal is recorded as the call's result, in the same place where an allowed call has the
  // server's answer.
  EXPECT_EQ(reply.info.toolRounds->at(0).calls.at(0).result, "The user declined this call.");
  ToolTraceView after(window, reply);
  after.setOpen(0, true);
  EXPECT_EQ(after.calls().at(0).outcome, "The user declined this call.");
  // The connection is closed before the log is read, so the three checks look at a finished
  // exchange. The "tools/list" check comes first: it shows that requests do reach the log, so the
  // absence of a call means something.
  registry().close();
  EXPECT_NE(contentsOf(log).find("tools/list"), std::string::npos);
  EXPECT_EQ(contentsOf(log).find("tools/call"), std::string::npos);
  EXPECT_EQ(contentsOf(log).find("secret plan"), std::string::npos);

  const std::string allowed = parkedReply();
  ToolTraceView allowing(window, stored(allowed));
  ASSERT_TRUE(allowing.allowButton());
  allowing.allowButton()->click();
  // The phrase was shown to be absent from the log above, so finding it now can only come from the
  // allowed call. The registry was closed in between, so this call also needs a new connection.
  EXPECT_TRUE(pump([&] { return contentsOf(log).find("secret plan") != std::string::npos; }));
  answerAndFinish();
  EXPECT_EQ(stored(allowed).info.toolRounds->at(0).calls.at(0).result, "Echo: secret plan");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
