/*
 * Checks how open windows follow a library that was changed by another window or another device.
 * The tests write to the library directly, then reload one window or run the refresh for all of
 * them, and compare the chat, draft, tree and preferences that are shown. Typing that is not yet
 * saved has to survive, unless a different draft was stored in its place. Further tests start the
 * replica, call its hooks by hand, and follow drafts left by windows that have closed. Delayed
 * saves and queued work move on when a test advances the time or runs the scheduler.
 */
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::storedText;
using testing::type;

// Lets a test take the keyboard focus away from the window, which decides whether its chat list
// counts as visible.
struct FakeWindow : WindowHost {
  bool key = true;
  bool isKeyWindow() const override { return key; }
  void bringToFront() override {}
};
// Marked text is text an input method has not committed yet; a test switches it on to act as if
// the user were in the middle of composing.
struct FakeComposer : ComposerView {
  bool marked = false;
  bool hasMarkedText() const override { return marked; }
};
class LibraryReloadTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  void SetUp() override { workspace = startOnThreeChats(); }
  Library& lib() { return workspace->store().library(); }
  const std::string& shown(const Workspace& window) const { return window.editor().get().chat.id; }
  // Begins with the stored place, so its other fields are kept. It writes to the library alone,
  // and the windows learn of it at the next reload or refresh.
  void trash(const std::string& chat) {
    Place place = ChatStore(lib()).storedPlace(chat);
    place.status = ChatStatus::trash;
    place.trashedAt = Date::now();
    ChatStore(lib()).save(place, chat);
  }
  static Draft written(const std::string& text, std::optional<Mode> mode = std::nullopt) {
    Draft draft;
    draft.text = text;
    draft.editMode = mode;
    return draft;
  }

  std::shared_ptr<Workspace> workspace;
};

TEST_F(LibraryReloadTest, AWindowWhoseChatWentElsewhereMovesToANewestChatNoWindowShows) {
  auto other = Workspace::further(*workspace, "C");
  trash("A");
  // The chat was trashed behind the store's back, so its places are renewed before the reload
  // looks at them.
  workspace->store().setPlaces(ChatStore(lib()).places());
  workspace->reloading().reload();
  // C is already shown by the second window, which leaves B.
  EXPECT_EQ(shown(*workspace), "B");
  EXPECT_EQ(shown(*other), "C");

  // With nothing left to show, a new blank chat.
  lib().transaction([&] {
    ChatStore(lib()).removeConversation("B", false);
    ChatStore(lib()).removeConversation("C", false);
  });
  // The second window is closed first, so only the window under test is left when both remaining
  // chats are gone.
  other.reset();
  workspace->reloading().reload();
  EXPECT_EQ(workspace->editor().get().chat.title, Chat::untitled);
  EXPECT_TRUE(workspace->tree().get().empty());
  // The blank chat is stored in the library and does not exist in the window alone.
  EXPECT_TRUE(ChatStore(lib()).chat(shown(*workspace)));
}

TEST_F(LibraryReloadTest, AScopedWindowKeepsShowingItsChatInTheTrash) {
  auto scoped = Workspace::further(*workspace, "A");
  type(*scoped, "kept aside");
  // Long enough for the delayed saving of the draft to run, so the typed text is in the library
  // before the chat changes.
  advance(220ms);
  lib().transaction([&] {
    ChatStore(lib()).setTitle("Renamed elsewhere", "A", TitleSource::manual);
    ChatStore(lib()).insert(testing::messageNamed("A-q", "A-r", Role::user), "A");
  });
  trash("A");
  workspace->store().setPlaces(ChatStore(lib()).places());
  // The new title and the new message arrive although the chat is in the Trash, and the text typed
  // in this window stays. A window that was not opened for one chat would move away instead.
  scoped->reloading().reload();
  EXPECT_EQ(shown(*scoped), "A");
  EXPECT_EQ(scoped->editor().get().chat.title, "Renamed elsewhere");
  EXPECT_TRUE(scoped->tree().get().find("A-q"));
  EXPECT_EQ(scoped->draft().get().text, "kept aside");
}

TEST_F(LibraryReloadTest, AReloadKeepsTypingThatMatchesAndTakesADraftChangedElsewhere) {
  int rebuilt = 0;
  // Counts how often the tree is published. A reload that finds the same messages must leave it
  // alone, so the count stays 0 throughout.
  ScopedConnection trees = workspace->tree().changed.connect([&](const Tree&) { ++rebuilt; });
  type(*workspace, "typed here");
  advance(220ms);
  ASSERT_EQ(storedText(lib(), "A"), "typed here");
  // The stored draft holds the typing run as its pending edit: nothing of the window changes.
  workspace->reloading().reload();
  EXPECT_EQ(workspace->draft().get().text, "typed here");
  // The base that the typing left behind survives a reload that finds the same text, and is
  // dropped below when a foreign draft takes over.
  EXPECT_TRUE(workspace->editBase());
  EXPECT_EQ(rebuilt, 0);

  // Another device's draft replaces it, and the mode follows its edit mode.
  DraftStore(lib()).saveDraft(written("from the phone", Mode::normal), "A", "composer",
                              std::nullopt);
  workspace->reloading().reload();
  EXPECT_EQ(workspace->draft().get().text, "from the phone");
  EXPECT_FALSE(workspace->editBase());
  EXPECT_EQ(workspace->mode().get(), Mode::normal);
  EXPECT_EQ(rebuilt, 0);
}

TEST_F(LibraryReloadTest, ASyncRefreshPublishesWhatChangedAndReloadsEveryWindow) {
  auto other = Workspace::further(*workspace, "B");
  WorkspaceStore& store = workspace->store();
  int posts = 0;
  std::vector<Preferences> looks;
  store.setHooks({.applyLook = [&](const Preferences& shown) { looks.push_back(shown); }});
  ScopedConnection posted = store.preferencesPosted().connect([&] { ++posts; });

  // Nothing changed: no preferences write and nothing posted.
  const auto before = lib().settingText("preferences");
  workspace->reloading().syncRefresh();
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(lib().settingText("preferences"), before);

  // What another device left in the library.
  lib().set("favorites", std::vector<std::string>{"vendor/fav"});
  ThemeSettings theme = ThemeStore(lib()).themeSettings();
  // Both values lie outside their ranges: size 8 is raised to 9 and line height 4 is lowered to
  // 2.5.
  theme.reading = ReadingStyle{.family = "Serif", .size = 8, .lineHeight = 4};
  ThemeStore(lib()).saveThemeSettings(theme);
  lib().transaction(
      [&] { ChatStore(lib()).insert(testing::messageNamed("B-q", "B-r", Role::user), "B"); });
  trash("A");

  workspace->reloading().syncRefresh();
  EXPECT_EQ(store.favorites().get(), std::vector<std::string>{"vendor/fav"});
  EXPECT_EQ(store.prefs().get().fontSize, 9);
  EXPECT_EQ(store.prefs().get().lineHeight, 2.5);
  EXPECT_EQ(store.prefs().get().family, "Serif");
  // The adjusted look is also written back to the stored preferences, not just shown.
  EXPECT_EQ(lib().setting<Preferences>("preferences", Preferences{}).family, "Serif");
  // Several things changed at once, yet the preferences are posted a single time.
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(looks.back().fontSize, 9);
  // Every window was reloaded: the one on the trashed chat moved, the other shows the new turn.
  EXPECT_EQ(shown(*workspace), "C");
  EXPECT_TRUE(other->tree().get().find("B-q"));
}

TEST_F(LibraryReloadTest, ASyncRefreshCancelsTheTitlesOfChatsTrashedOrDeletedElsewhere) {
  auto& titles = workspace->store().titleTasks();
  // The task objects are kept here, so their cancellation can still be checked after the list has
  // let go of them.
  const auto trashed = titles.start("A"), deleted = titles.start("B"), kept = titles.start("C");
  // Another device filed A in the Trash and purged B.
  trash("A");
  lib().transaction([&] { ChatStore(lib()).removeConversation("B", true); });
  workspace->reloading().syncRefresh();
  EXPECT_TRUE(trashed->cancel.isCancelled());
  EXPECT_TRUE(deleted->cancel.isCancelled());
  EXPECT_FALSE(kept->cancel.isCancelled());
  // Cancelled tasks also leave the list; the one for C is still the same task that was started.
  EXPECT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles.running("C"), kept);
}

TEST_F(LibraryReloadTest, TheReplicasHooksFlushTheWindowsAndRunTheRefresh) {
  auto window = std::make_shared<FakeWindow>();
  auto composer = std::make_shared<FakeComposer>();
  testing::install(*workspace, &WindowHooks::window, window);
  testing::install(*workspace, &WindowHooks::composer, composer);
  WorkspaceStore& store = workspace->store();
  // Linked before, and no server set up on this computer: the start at launch finds none.
  lib().setLocal("account", "user-1");
  workspace->reloading().startCloud();
  const std::shared_ptr<CloudReplica> replica = store.cloud().get();
  ASSERT_TRUE(replica);
  EXPECT_TRUE(replica->shouldStartAtLaunch());
  // The account makes the replica want to start, but the start is only queued, so its status stays
  // off until the scheduler runs.
  EXPECT_EQ(replica->status(), CloudReplica::syncOff) << "the start waits for the next turn";
  scheduler.runUntilIdle();
  EXPECT_EQ(replica->status(), CloudReplica::signIn);
  EXPECT_TRUE(replica->linked());
  EXPECT_EQ(replica->offer(), std::nullopt) << "a linked library is not offered a setup";

  // While an input method composes, received records wait and nothing is saved.
  type(*workspace, "composing");
  // Leaves a place waiting to be saved beside the typed draft, so the test can show that one call
  // writes both.
  workspace->draftSaving().savePlaceLater();
  composer->marked = true;
  // A refusal tells the replica to hold its records back. Saving now would store text that the
  // input method may still change.
  EXPECT_FALSE(replica->beforeReceive());
  EXPECT_EQ(storedText(lib(), "A"), "(none)");
  composer->marked = false;
  EXPECT_TRUE(replica->beforeReceive());
  EXPECT_EQ(storedText(lib(), "A"), "composing");
  EXPECT_FALSE(workspace->draftSaving().draftSavePending());
  EXPECT_FALSE(workspace->draftSaving().placeSavePending());

  type(*workspace, "composing more");
  // The text is stored without any time passing, so the usual delay is not waited for.
  replica->savePendingDrafts();
  EXPECT_EQ(storedText(lib(), "A"), "composing more");

  // The list counts as visible only with a drawer open in a window that has the focus; the lines
  // below add the first and then take away the second.
  EXPECT_FALSE(replica->isChatListVisible());
  workspace->setDrawer(Drawer{.kind = Drawer::Kind::trash});
  EXPECT_TRUE(replica->isChatListVisible());
  window->key = false;
  EXPECT_FALSE(replica->isChatListVisible());

  // Written behind the store's back, so the new favorite can show up only if the hook runs the
  // refresh.
  lib().set("favorites", std::vector<std::string>{"vendor/fav"});
  replica->afterReceive();
  EXPECT_EQ(store.favorites().get(), std::vector<std::string>{"vendor/fav"});

  // Once the store is gone the hooks answer no and do nothing.
  workspace.reset();
  // The test's own pointer keeps the replica alive after the workspace is gone, so its hooks have
  // to cope without the store they served.
  EXPECT_FALSE(replica->beforeReceive());
  EXPECT_FALSE(replica->isChatListVisible());
  replica->afterReceive();
  replica->savePendingDrafts();
}

TEST_F(LibraryReloadTest, AnUnlinkedLibraryLooksForAnOfferUnlessKeptOnThisComputer) {
  // The order matters: both rounds use the same library, and the setting made in the second would
  // still be there for a round after it.
  for (const bool keptLocal : {false, true}) {
    SCOPED_TRACE(keptLocal ? "kept local" : "setup due");
    if (keptLocal) lib().setLocal("keepLocal", "1");
    auto database = std::make_shared<MemoryCloudDatabase>();
    WorkspaceStore& store = workspace->store();
    store.setHooks({.makeReplica = [&](WorkspaceStore& s) {
      CloudReplica::Environment environment{
          .containers = [database](const std::string& id) -> std::shared_ptr<CloudContainer> {
            return std::make_shared<MemoryCloudContainer>(id, database);
          },
          .keyring = CloudKeyring{s.keychain()},
          .automaticallySync = false};
      return CloudReplica::make(s.library(), s.scheduler(),
                                std::string(CloudReplica::currentContainer), environment);
    }});
    workspace->reloading().startCloud();
    scheduler.runUntilIdle();
    const std::shared_ptr<CloudReplica> replica = store.cloud().get();
    ASSERT_TRUE(replica);
    EXPECT_FALSE(replica->linked());
    // The offer is present in the first round and absent in the second. ASSERT is needed because
    // the next check reads the offer.
    ASSERT_EQ(replica->offer().has_value(), !keptLocal);
    if (!keptLocal) {
      EXPECT_EQ(replica->offer()->action, CloudLibraryOffer::Action::create);
    }
    // Making an offer does not turn syncing on.
    EXPECT_EQ(replica->status(), CloudReplica::syncOff);
  }
}

TEST_F(LibraryReloadTest, WithoutAReplicaTheRecoverableDraftsAreStillListed) {
  auto scoped = Workspace::further(*workspace, "A");
  type(*scoped, "written beside");
  scoped->draftSaving().saveDraft();
  // Closing the window leaves its saved draft in the library, where it becomes one that can be
  // recovered.
  scoped.reset();
  workspace->store().setHooks(
      {.makeReplica = [](WorkspaceStore&) { return std::shared_ptr<CloudReplica>(); }});
  workspace->reloading().startCloud();
  scheduler.runUntilIdle();
  // The hook returned no replica, so none is kept, but starting must still go on to list the
  // drafts.
  EXPECT_EQ(workspace->store().cloud().get(), nullptr);
  EXPECT_EQ(workspace->alternateDrafts().get().size(), 1u);
}

TEST_F(LibraryReloadTest, AnotherWindowsDraftIsOfferedOnceThatWindowClosed) {
  auto scoped = Workspace::further(*workspace, "A");
  type(*scoped, "written beside");
  scoped->draftSaving().saveDraft();
  // Taken while the window is open, to recognize its draft after it has closed.
  const std::string slot = scoped->editor().get().draftKey();
  workspace->reloading().reload();
  // The other window owns the slot: not offered here while it is open.
  EXPECT_TRUE(workspace->alternateDrafts().get().empty());

  scoped.reset();
  workspace->reloading().reload();
  ASSERT_EQ(workspace->alternateDrafts().get().size(), 1u);
  // A copy, because resuming the draft takes it off the list.
  const DraftRevision offered = workspace->alternateDrafts().get().front();
  EXPECT_EQ(offered.slot, slot);

  // A revision that is no longer listed does nothing.
  DraftRevision unknown = offered;
  // Slot and text still fit a real draft; the changed id alone makes the request count as unknown.
  unknown.id = "not-listed";
  workspace->reloading().resumeDraft(unknown);
  EXPECT_EQ(workspace->draft().get().text, "");

  workspace->reloading().resumeDraft(offered);
  EXPECT_EQ(workspace->draft().get().text, "written beside");
  // Once resumed, the draft belongs to this window and is no longer offered.
  EXPECT_TRUE(workspace->alternateDrafts().get().empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
