/*
 * Drives a Notifier against a notification server that the test answers by hand, and checks what
 * is shown, replaced, closed, opened and logged. Posting leaves callbacks waiting in the fake;
 * capabilities and identifiers reach the notifier when the test calls `answer`. The tests then
 * emit the server's signals with those identifiers and compare the results gathered by the `open`
 * and `log` callbacks. The server is shared, so it can serve two notifiers in one test and outlive
 * either of them.
 */
#include "Quorl/Sharing/Notifier.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A notification server the test answers by hand: calls wait in order until `answer*` runs them.
class FakeServer final : public NotificationPort {
 public:
  void capabilities(std::function<void(std::optional<std::vector<std::string>>)> answer) override {
    capabilityAsks.push_back(std::move(answer));
  }
  void notify(const DesktopNotification& notification,
              std::function<void(std::optional<std::uint32_t>)> answer) override {
    shown.push_back(notification);
    notifyAsks.push_back(std::move(answer));
  }
  void close(std::uint32_t id) override { closes.push_back(id); }

  // Answers every waiting question as a running server with `offered` does (none: no server);
  // each new notification gets the next identifier.
  void answer(std::optional<std::vector<std::string>> offered) {
    // Both queues are checked again after each callback, because an answer can lead the notifier
    // to ask something more: a capabilities answer may bring a notify call, which the same
    // `answer` then serves.
    while (!capabilityAsks.empty() || !notifyAsks.empty()) {
      if (!capabilityAsks.empty()) {
        // The callback is moved out and popped before it runs, so it can push a new question onto
        // the same queue without disturbing itself.
        auto ask = std::move(capabilityAsks.front());
        capabilityAsks.pop_front();
        ask(offered);
        continue;
      }
      auto ask = std::move(notifyAsks.front());
      notifyAsks.pop_front();
      // Counting starts at 1, which leaves 0 to mean that a notification replaces nothing. A
      // replacement gets a new number too, and without a server the count stays where it is.
      ask(offered ? std::optional(++lastID) : std::nullopt);
    }
  }

  std::deque<std::function<void(std::optional<std::vector<std::string>>)>> capabilityAsks;
  std::deque<std::function<void(std::optional<std::uint32_t>)>> notifyAsks;
  std::vector<DesktopNotification> shown;
  std::vector<std::uint32_t> closes;
  std::uint32_t lastID = 0;
};

const std::vector<std::string> fullServer{"actions", "body", "body-markup"};

class NotifierTest : public ::testing::Test {
 protected:
  // The callbacks are set before `install`, so whatever it sets off is already recorded.
  void SetUp() override {
    notifier.open = [this](const std::string& chat, const std::string& message) {
      opened.emplace_back(chat, message);
    };
    notifier.log = [this](const std::string& line) { logged.push_back(line); };
    notifier.install(false);
  }

  // Must stay above `notifier`, whose initializer reads it: members are built in declaration
  // order.
  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
  Notifier notifier{server};
  std::vector<std::pair<std::string, std::string>> opened;
  std::vector<std::string> logged;
};

TEST_F(NotifierTest, TheDefaultActionOpensTheChatAtTheReplyOfItsOwnNotificationOnly) {
  notifier.post({"trip", "r1", "Trip & co", "", "<b>bold</b>"});
  notifier.post({"work", "r2", "Work", "m", "Failed: x"});
  server->answer(fullServer);
  ASSERT_EQ(server->shown.size(), 2u);
  // A server offering "body-markup" gets both texts escaped, so the tags in `<b>bold</b>` are
  // shown as typed. Actions come as pairs of key and label, here "default" and "Show Chat".
  EXPECT_EQ(server->shown[0], (DesktopNotification{.summary = "Trip &amp; co",
                                                   .body = "&lt;b&gt;bold&lt;/b&gt;",
                                                   .actions = {"default", "Show Chat"}}));

  // Invoked in the reverse of posting order: 2 leads to "work" and then 1 to "trip", which shows
  // that the chat is found by identifier and not by what was posted last.
  server->actionInvoked.emit(2, "default");
  server->actionInvoked.emit(1, "default");
  // Another key, an unknown notification, or one the server closed open nothing.
  server->actionInvoked.emit(1, "other");
  server->actionInvoked.emit(7, "default");
  server->closed.emit(2);
  server->actionInvoked.emit(2, "default");
  EXPECT_EQ(opened,
            (std::vector<std::pair<std::string, std::string>>{{"work", "r2"}, {"trip", "r1"}}));
}

TEST_F(NotifierTest, ALaterAnnouncementForAChatReplacesItsNotification) {
  notifier.post({"trip", "r1", "Trip", "", "first"});
  // The first notification needs its identifier before the second post, or there would be nothing
  // for `replaces` to name.
  server->answer(fullServer);
  notifier.post({"trip", "r2", "Trip", "", "second"});
  notifier.post({"work", "r3", "Work", "", "other"});
  server->answer(fullServer);
  ASSERT_EQ(server->shown.size(), 3u);
  EXPECT_EQ(server->shown[1].replaces, 1u);
  EXPECT_EQ(server->shown[2].replaces, 0u);
  // The replaced notification is forgotten; the new one leads to the later reply.
  server->actionInvoked.emit(1, "default");
  // Identifier 2 went to the second "trip" notification, so r2 opens; r1 never does, though its
  // identifier was invoked first.
  server->actionInvoked.emit(2, "default");
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::string>>{{"trip", "r2"}}));
}

TEST_F(NotifierTest, AServerWithoutMarkupOrActionsGetsPlainTextAndNoAction) {
  notifier.post({"trip", "r1", "A & B", "", "x < y"});
  // Without "body-markup" the `&` and `<` must stay as they are, since this server would show an
  // escape such as `&amp;` literally.
  server->answer(std::vector<std::string>{"body"});
  ASSERT_EQ(server->shown.size(), 1u);
  EXPECT_EQ(server->shown[0], (DesktopNotification{.summary = "A & B", .body = "x < y"}));
}

TEST_F(NotifierTest, AMissingServerIsLoggedOnceAndNothingElseHappens) {
  // A second notifier on the same server, writing to the same `logged` as the fixture's, so the
  // counts below cover both.
  Notifier atLaunch{server};
  atLaunch.log = [this](const std::string& line) { logged.push_back(line); };
  atLaunch.install(true);
  server->answer(std::nullopt);
  atLaunch.post({"trip", "r1", "Trip", "", "a"});
  atLaunch.post({"trip", "r2", "Trip", "", "b"});
  server->answer(std::nullopt);
  EXPECT_TRUE(server->shown.empty());
  EXPECT_EQ(logged, std::vector<std::string>{std::string(Notifier::missingServer)});

  // A server that came and went again is worth one more line.
  atLaunch.post({"trip", "r3", "Trip", "", "c"});
  // This post is shown, which ends the silence about a missing server; the next failure then adds
  // the second line.
  server->answer(fullServer);
  atLaunch.post({"trip", "r4", "Trip", "", "d"});
  server->answer(std::nullopt);
  EXPECT_EQ(logged.size(), 2u);
  // The fake records a notification as soon as `notify` is called, so a count of 1 means that the
  // post of "d" stopped at the capabilities question and sent nothing.
  EXPECT_EQ(server->shown.size(), 1u);
}

TEST_F(NotifierTest, WithdrawingClosesWhatIsShownAndAnswersAfterTheNotifierAreDropped) {
  notifier.post({"trip", "r1", "Trip", "", "a"});
  notifier.post({"work", "r2", "Work", "", "b"});
  server->answer(fullServer);
  notifier.withdrawAll();
  EXPECT_EQ(server->closes, (std::vector<std::uint32_t>{1, 2}));
  server->actionInvoked.emit(1, "default");
  EXPECT_TRUE(opened.empty());
  // The first withdrawal forgot both identifiers, so a second one closes nothing and the count
  // stays at 2.
  notifier.withdrawAll();
  EXPECT_EQ(server->closes.size(), 2u);

  // The server answers after the notifier is gone: nothing is touched.
  {
    // The block ends while this notifier's questions still wait in the server's queue, so the
    // `answer` below runs callbacks whose notifier has been destroyed.
    Notifier brief{server};
    brief.install(true);
    brief.post({"trip", "r3", "Trip", "", "c"});
  }
  server->answer(fullServer);
  server->actionInvoked.emit(3, "default");
  EXPECT_TRUE(opened.empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
