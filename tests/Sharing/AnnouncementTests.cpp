/*
 * Checks how replies that have just ended are turned into at most one notification, and what
 * opening it does. `Announcement::finished` is first tried alone with a made-up context that
 * answers whether a chat is hidden, what its title is and whether the application is in front. The
 * texts are then checked in the form the notification server receives. The last part runs over a
 * real store, where settled replies reach the announcing hook, and follows an announced reply to
 * the window that shows its chat.
 */
#include "Quorl/Sharing/Announcement.hpp"

#include "Quorl/Workspace/ChatOpener.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;

// The defaults describe a plain successful answer, so a case has to spell out only what matters to
// it. The error comes last because just the failing cases need one.
EndedRun ended(const std::string& chat, const std::string& id, RunState state,
               std::string text = "An answer.", std::string model = "vendor/model-a",
               std::string error = "") {
  Message reply = messageNamed(id, "p", Role::assistant, state, std::move(text));
  reply.model = std::move(model);
  reply.error = std::move(error);
  return {reply, chat};
}

// Chats "trip" ("Trip"), "work" ("Work") and the hidden "secret"; "lost" is in no list, and the
// check of "broken" fails.
Announcement::Context tripContext() {
  // Builds a new context on each call, so a test can change one answer without affecting the
  // others.
  Announcement::Context context{.locale = "en_US"};
  context.isHidden = [](const std::string& chat) {
    // Thrown to show that a failed check costs this chat its announcement without stopping the
    // announcement of the rest.
    if (chat == "broken") throw AppError("The library is locked.");
    return chat == "secret";
  };
  context.inFront = [] { return false; };
  context.title = [](const std::string& chat) -> std::optional<std::string> {
    // "secret" and "broken" have titles too, so when they are left out it is because of the hidden
    // check and not because a title was not found.
    static const std::map<std::string, std::string> titles{
        {"trip", "Trip"}, {"work", "Work"}, {"secret", "Secret"}, {"broken", "Broken"}};
    const auto found = titles.find(chat);
    return found == titles.end() ? std::nullopt : std::optional(found->second);
  };
  return context;
}

TEST(AnnouncementTest, SettledRepliesBecomeOneAnnouncementWithTheTextsOfTheirOutcome) {
  const std::string longAnswer = "First line\n\nsecond   line\twith tabs " + std::string(300, 'x');
  // What `longAnswer` should become: each run of spaces, tabs and line breaks turned into one
  // space. The words before the run of x take 33 characters, so a limit of 200 keeps 167 of the x.
  // The text is plain ASCII, so cutting it with `substr` counts characters as well.
  const std::string collapsed = "First line second line with tabs " + std::string(300, 'x');
  // 199 letters, then a thumb with a skin tone: one character of two code points, kept whole.
  const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  // Each case gives the ended replies in order and the announcement expected from them. The chat
  // and message ids come from the first reply that counts, and a model is named by the part after
  // the slash. So failures of "a/model-b" and "b/model-b" give one name, and c, a, c, b are listed
  // as c, a and b. An empty `expected` means that nothing is announced.
  struct Case {
    const char* name;
    std::vector<EndedRun> settled;
    std::optional<Announcement> expected;
  } cases[] = {
      {"one completed answer: its words re-joined, the first 200 characters",
       {ended("trip", "r1", RunState::complete, longAnswer)},
       Announcement{"trip", "r1", "Trip", "", collapsed.substr(0, 200)}},
      {"a long answer that opens with a long run of spaces",
       {ended("trip", "r1", RunState::complete, std::string(9000, ' ') + "\n" + longAnswer)},
       Announcement{"trip", "r1", "Trip", "", collapsed.substr(0, 200)}},
      {"a long answer whose words begin only near where reading first stops",
       {ended("trip", "r1", RunState::complete,
              std::string(4094, ' ') + std::string(199, 'a') + thumb + "b")},
       Announcement{"trip", "r1", "Trip", "", std::string(199, 'a') + thumb}},
      {"a truncated answer counts as finished",
       {ended("trip", "r1", RunState::truncated, "  Cut\nshort  ")},
       Announcement{"trip", "r1", "Trip", "", "Cut short"}},
      {"the limit counts characters, not bytes",
       {ended("trip", "r1", RunState::complete, std::string(199, 'a') + thumb + "tail")},
       Announcement{"trip", "r1", "Trip", "", std::string(199, 'a') + thumb}},
      {"one failure: the model's short name and the error",
       {ended("trip", "r1", RunState::failed, "partial", "openai/gpt-4o:online",
              "The service is busy.")},
       Announcement{"trip", "r1", "Trip", "gpt-4o:online", "Failed: The service is busy."}},
      {"three replies in one chat, none failed: the title alone",
       {ended("trip", "r1", RunState::complete), ended("trip", "r2", RunState::complete),
        ended("trip", "r3", RunState::truncated)},
       Announcement{"trip", "r1", "Trip", "", ""}},
      {"two chats, one failure",
       {ended("trip", "r1", RunState::complete),
        ended("work", "r2", RunState::failed, "", "vendor/model-b", "Bad key.")},
       Announcement{"trip", "r1", "Replies in 2 chats", "", "model-b failed"}},
      {"two failures of one model name it once",
       {ended("trip", "r1", RunState::failed, "", "a/model-b", "x"),
        ended("trip", "r2", RunState::failed, "", "b/model-b", "y")},
       Announcement{"trip", "r1", "Trip", "", "model-b failed"}},
      {"three failed models in order of first appearance, as a list",
       {ended("trip", "r1", RunState::failed, "", "v/c"),
        ended("work", "r2", RunState::failed, "", "v/a"),
        ended("lost", "r3", RunState::failed, "", "v/c"),
        ended("lost", "r4", RunState::failed, "", "v/b")},
       Announcement{"trip", "r1", "Replies in 3 chats", "", "c, a, and b failed"}},
      {"stopped and interrupted replies are left out, and so are hidden chats",
       {ended("trip", "r1", RunState::stopped), ended("trip", "r2", RunState::interrupted),
        ended("secret", "r3", RunState::complete),
        ended("work", "r4", RunState::complete, "Done.")},
       Announcement{"work", "r4", "Work", "", "Done."}},
      {"all stopped or hidden: nothing",
       {ended("trip", "r1", RunState::stopped), ended("secret", "r2", RunState::failed)},
       std::nullopt},
      {"a failing hidden check drops only that chat's replies",
       {ended("broken", "r1", RunState::complete), ended("trip", "r2", RunState::complete, "Hi")},
       Announcement{"trip", "r2", "Trip", "", "Hi"}},
      {"a chat missing from the list is a new chat",
       {ended("lost", "r1", RunState::complete, "")},
       Announcement{"lost", "r1", "New chat", "", ""}},
      {"nothing settled", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The case's name is printed on a failure, since the line number is the same for the whole
    // table.
    EXPECT_EQ(Announcement::finished(c.settled, tripContext()), c.expected) << c.name;
  }
}

TEST(AnnouncementTest, NothingIsAnnouncedWithThePreferenceOffOrWhileTheApplicationIsActive) {
  // One finished and one failed reply, so that neither kind gets through when announcing is off.
  const std::vector<EndedRun> settled{ended("trip", "r1", RunState::complete),
                                      ended("work", "r2", RunState::failed, "", "v/m", "Oops.")};
  Announcement::Context off = tripContext();
  off.notify = false;
  EXPECT_EQ(Announcement::finished(settled, off), std::nullopt);

  // The user watches the replies arrive: nothing is news, now or later.
  Announcement::Context active = tripContext();
  // The context is asked through a function and not given a fixed value, so the answer is the one
  // that holds when the replies settle.
  active.inFront = [] { return true; };
  EXPECT_EQ(Announcement::finished(settled, active), std::nullopt);

  active.inFront = [] { return false; };
  // The same replies and the same context, with just this one answer changed, so it was being in
  // front that held the announcement back.
  EXPECT_NE(Announcement::finished(settled, active), std::nullopt);
}

TEST(AnnouncementTest, TheServerGetsTheTextsEscapedOnlyWhenItRendersMarkup) {
  // The fields are chat, message, title, subtitle and body. Between them the texts contain the
  // five characters that markup needs escaped, and the subtitle and body are joined by a line
  // break.
  const Announcement tricky{"c", "m", "<b>Tom & \"Jerry\"</b>", "it's", "a < b && c > d"};
  struct Case {
    bool markup;
    NotificationText expected;
  } cases[] = {
      {true,
       {"&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;",
        "it&#39;s\na &lt; b &amp;&amp; c &gt; d"}},
      {false, {"<b>Tom & \"Jerry\"</b>", "it's\na < b && c > d"}},
  };
  for (const Case& c : cases) EXPECT_EQ(notificationText(tricky, c.markup), c.expected);

  // No subtitle: the body alone; a failure's subtitle without body stands alone.
  EXPECT_EQ(notificationText({"c", "m", "T", "", "Body"}, true), (NotificationText{"T", "Body"}));
  EXPECT_EQ(notificationText({"c", "m", "T", "sub", ""}, true), (NotificationText{"T", "sub"}));
  // Already escaped text is escaped again: the server shows what the chat holds.
  EXPECT_EQ(markupEscaped("&amp;"), "&amp;amp;");
}

// ---- Over a store and its windows

struct KeyWindow : WindowHost {
  // Stands in for a real window in front of the user. It starts without the focus, and
  // `showsOnScreen` needs both flags, so by default it does not count as being looked at.
  bool key = false;
  bool onScreen = true;
  bool isKeyWindow() const override { return key; }
  bool showsOnScreen() const override { return onScreen && key; }
  // Counts the requests instead of raising anything, so a test can tell one request from several.
  void bringToFront() override { ++broughtForward; }
  int broughtForward = 0;
};

class StoreAnnouncementTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  void SetUp() override {
    first = startOnTwoChats();
    // The store side gets a weak pointer, so the test has to keep the host alive itself, which
    // `firstHost` does.
    testing::install(*first, &WindowHooks::window, std::weak_ptr<WindowHost>(firstHost));
    // The existing hooks are copied and just `announce` is replaced, so the other hooks keep
    // working as the fixture set them up.
    WorkspaceStore::Hooks hooks = first->store().hooks();
    hooks.announce = [this](const std::vector<RunQueue::Ended>& settled, Workspace& window) {
      // The result is recorded even when it is empty, and `active` is read when the hook runs, so
      // a test can switch it between two settlings.
      announced.push_back(Announcement::finished(settled, window, [this] { return active; }));
    };
    first->store().setHooks(std::move(hooks));
  }
  // One finished reply in chat "A", whose title in the fixture is "Apples".
  std::vector<EndedRun> apples() { return {ended("A", "A-r", RunState::complete, "Ripe.")}; }

  std::shared_ptr<Workspace> first;
  std::shared_ptr<KeyWindow> firstHost = std::make_shared<KeyWindow>();
  // One entry for each call of the hook. The length tells how often the store asked, and an entry
  // without a value means that it had nothing to announce.
  std::vector<std::optional<Announcement>> announced;
  bool active = false;
};

TEST_F(StoreAnnouncementTest, TheStoreAnnouncesOnceASettlingWhileTheApplicationIsInactive) {
  const Announcement expected{"A", "A-r", "Apples", "", "Ripe."};
  struct Case {
    const char* name;
    bool active;
    bool notify;
    bool otherWindowShowsA;
    bool hidden;
    bool announces;
  } cases[] = {
      {"application in the background", false, true, false, false, true},
      {"application active", true, true, false, false, false},
      {"application active, the chat in a window behind", true, true, true, false, false},
      {"preference off", false, false, false, false, false},
      {"the chat in a background window, application inactive", false, true, true, false, true},
      {"a hidden chat", false, true, false, true, false},
  };
  for (const Case& c : cases) {
    // The cases share one store, so each round sets the preference again instead of relying on
    // what the round before left.
    Preferences prefs = first->store().prefs().get();
    prefs.notify = c.notify;
    first->store().setPrefs(prefs);
    active = c.active;
    std::shared_ptr<Workspace> other;
    auto otherHost = std::make_shared<KeyWindow>();
    if (c.otherWindowShowsA) {
      // The front window reads "B"; "A" sits in a window behind it.
      first->opening().showChat(*ChatStore(first->store().library()).chat("B"));
      // Opened after the first window has moved to "B", so "A" is shown in the second window
      // alone.
      other = Workspace::further(*first, "A");
      testing::install(*other, &WindowHooks::window, std::weak_ptr<WindowHost>(otherHost));
    }
    TagStore(first->store().library()).storeTag(ChatTag{.id = "h", .name = "Hide", .hidden = true});
    // Written in each round with the case's own value, so the tag hides the chat in the last case
    // and in none of the others.
    TagStore(first->store().library()).storeMembership(c.hidden, "A", "h");
    // Emptied just before the signal, so what is counted below comes from this one settling and
    // not from the preparation.
    announced.clear();
    first->store().changes().runsSettled.emit(apples());
    // The hook has to run once even where nothing should be announced: whether there is something
    // to say is decided by the announcement, not by the store.
    ASSERT_EQ(announced.size(), 1u) << c.name;
    EXPECT_EQ(announced[0], c.announces ? std::optional(expected) : std::nullopt) << c.name;
    if (other) {
      // Puts things back for the next case: the extra window leaves the store, and the first one
      // shows "A" again.
      first->store().removeSession(*other);
      first->opening().showChat(*ChatStore(first->store().library()).chat("A"));
    }
  }
}

// ---- Opening the announced chat

TEST_F(StoreAnnouncementTest, OpeningAnAnnouncedReplyShowsItsChatWhereverItIsShown) {
  Library& stored = first->store().library();
  // A second reply to A's prompt: the reading path follows the first until the second opens.
  ChatStore(stored).insert(messageNamed("A-r2", "A-p", Role::assistant), "A");
  // Moves the only window away from "A", so opening it below has to change the chat as well as the
  // reply.
  first->opening().showChat(*ChatStore(stored).chat("B"));

  // Not shown anywhere: it opens here, at the reply.
  std::shared_ptr<Workspace> shown = first->opening().open("A", "A-r2");
  EXPECT_EQ(shown, first);
  EXPECT_EQ(first->editor().get().chat.id, "A");
  // The cursor has to land on the second reply; opening the chat alone would have left the path on
  // the first.
  EXPECT_EQ(first->editor().get().cursor, "A-r2");

  // A reply no longer in the tree leaves the chat where it stands.
  EXPECT_EQ(first->opening().open("A", "gone"), first);
  // The window is still returned, because the chat itself could be opened; just the unknown reply
  // is ignored.
  EXPECT_EQ(first->editor().get().cursor, "A-r2");

  // A chat no longer in the library opens nothing.
  EXPECT_EQ(first->opening().open("nowhere", "x"), nullptr);
  // A failed opening must not disturb what the window already shows.
  EXPECT_EQ(first->editor().get().chat.id, "A");

  // Shown in another window: that window comes forward and shows the reply.
  auto other = Workspace::further(*first, "B");
  auto otherHost = std::make_shared<KeyWindow>();
  testing::install(*other, &WindowHooks::window, std::weak_ptr<WindowHost>(otherHost));
  // Asked of the first window's opener, though "B" is shown in the other one, so the opener has to
  // look beyond its own window.
  shown = first->opening().open("B", "B-r");
  EXPECT_EQ(shown, other);
  EXPECT_EQ(otherHost->broughtForward, 1);
  EXPECT_EQ(other->editor().get().cursor, "B-r");
  // The window that was asked keeps its own chat; otherwise "B" would be open in two places.
  EXPECT_EQ(first->editor().get().chat.id, "A");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
