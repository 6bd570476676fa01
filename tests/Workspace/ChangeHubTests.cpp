#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Runs/ChangeHub.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::FakeTransport;

// The new reply (any but the chat's first) as one line, each time the tree changes and the line
// differs.
void follow(const Tree& tree, std::vector<std::string>& seen) {
  for (const Message& message : tree) {
    if (message.role != Role::assistant || message.id == "A-r") continue;
    std::string line = std::string(name(message.state)) + " " + message.text;
    if (seen.empty() || seen.back() != line) seen.push_back(std::move(line));
  }
}

class ChangeHubTest : public ::testing::Test, protected testing::WorkspaceFixture {};

// Two windows on one chat and a recorder on the hub each follow a streamed reply, change by
// change and in order; a window on another chat hears the notices and leaves its tree alone.
TEST_F(ChangeHubTest, EverySubscriberSeesAStreamedReplyInOrder) {
  for (const char* id : {"A", "B"}) addChat(*library, id, id);
  library->set("last", std::string("A"));
  auto first = start();
  auto second = Workspace::further(*first, "A");
  auto elsewhere = Workspace::further(*first, "B");

  std::vector<std::string> recorded;
  ScopedConnection recorder = first->store().changes().messageChanged.connect(
      [&](const Message& message, const std::string& chat) {
        if (message.role != Role::assistant || chat != "A") return;
        std::string line = std::string(name(message.state)) + " " + message.text;
        if (recorded.empty() || recorded.back() != line) recorded.push_back(std::move(line));
      });
  std::vector<std::string> firstSaw;
  std::vector<std::string> secondSaw;
  ScopedConnection firstWatch =
      first->tree().changed.connect([&](const Tree& tree) { follow(tree, firstSaw); });
  ScopedConnection secondWatch =
      second->tree().changed.connect([&](const Tree& tree) { follow(tree, secondSaw); });
  int elsewhereChanges = 0;
  ScopedConnection elsewhereWatch =
      elsewhere->tree().changed.connect([&](const Tree&) { ++elsewhereChanges; });

  Draft next = first->draft().get();
  next.text = "Say hello";
  next.recipe.models = {"vendor/a"};
  first->setDraft(std::move(next));
  first->sending().send();
  ASSERT_EQ(first->notice().get(), "");
  scheduler.runUntilIdle();
  ASSERT_EQ(transport.open().size(), 1U);
  const auto stream = transport.open().front();
  transport.send(*stream, FakeTransport::text("Hel"));
  scheduler.runUntilIdle();
  transport.send(*stream, FakeTransport::text("lo", "stop"));
  transport.end(*stream);
  scheduler.runUntilIdle();

  // The reply arrives with the send, is claimed, streams, and ends; the hub's notices are the
  // changes after the first, and each window follows them all.
  const std::vector<std::string> notices{"streaming ", "streaming Hel", "complete Hello"};
  EXPECT_EQ(recorded, notices);
  std::vector<std::string> followed{"queued "};
  followed.insert(followed.end(), notices.begin(), notices.end());
  EXPECT_EQ(firstSaw, followed);
  EXPECT_EQ(secondSaw, followed);
  EXPECT_EQ(elsewhereChanges, 0);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
