// read_chat on a library written by the store: targets, excerpts around passages, and the wait.
#include "mcp-server/ReadChat.hpp"

#include "QuorlCore/Store/BranchPruning.hpp"

#include "tests/mcp-server/MCPLibraryFixture.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

class ReadChatTest : public ::testing::Test {
 protected:
  // Opens the library anew for the call and joins the pages into one string. An AppError becomes
  // its message, so the tests compare results and failures in the same way.
  std::string read(std::string_view arguments) {
    auto reader = Library::openReadOnly(fixture.path());
    try {
      std::string all;
      for (const auto& page : ReadChat::pages(*reader, *parseJSON(arguments).object())) all += page;
      return all;
    } catch (const AppError& e) {
      return e.message();
    }
  }
  // Resolves the target without reading the chat. "(none)" stands for a chat named without a turn,
  // and a refusal comes back as its sentence.
  std::string focus(std::string_view arguments) {
    auto reader = Library::openReadOnly(fixture.path());
    try {
      auto target = ReadChat::target(*reader, *parseJSON(arguments).object());
      return target.focus.value_or("(none)");
    } catch (const AppError& e) {
      return e.message();
    }
  }

  // Members are initialised in the order of their declaration: the fixture needs the folder's path
  // and the handle needs the fixture, so these three lines cannot be reordered.
  testing::TemporaryFolder folder;
  testing::MCPLibraryFixture fixture{folder.path()};
  std::string h = fixture.handle("C1");
};

// The short link ending in /2 shows that turn 2 is R1, so a link to R1 with focus 2 agrees with
// itself, while focus P1 beside the same link is a contradiction. The chats HID and TR get the
// same sentence as an unknown id, so the answer does not reveal that they exist.
TEST_F(ReadChatTest, ChatsAndTurnsResolveByLinkIdHandleAndNumber) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"chat":"C1"})", "(none)"},
      {R"({"chat":"quorl://chat/C1/message/R1"})", "R1"},
      {R"({"chat":"quorl://c/)" + h + R"(/2"})", "R1"},
      {R"({"chat":")" + h + R"(","focus":"3"})", "P2"},
      {R"({"chat":")" + h + R"(","focus":"R2"})", "R2"},
      // Only the number's own digits name it, not text SQLite would compare equal to it.
      {R"({"chat":")" + h + R"(","focus":"03"})", "03"},
      {R"({"chat":")" + h + R"(","focus":"3.0"})", "3.0"},
      // Named by its id, a focus that is a turn id stays that id.
      {R"({"chat":"C1","focus":"P1"})", "P1"},
      {R"({"chat":"quorl://chat/C1/message/R1","focus":"2"})", "R1"},
      {R"({"chat":"quorl://chat/C1/message/R1","focus":"P1"})",
       "The link and focus name different messages"},
      {R"({"chat":"HID"})", "That chat is no longer in the library"},
      {R"({"chat":"TR"})", "That chat is no longer in the library"},
      {R"({"chat":"nothing"})", "That chat is no longer in the library"},
      {R"({"chat":"quorl:nonsense"})", "Invalid Quorl chat link"},
  };
  for (const auto& [arguments, outcome] : cases) EXPECT_EQ(focus(arguments), outcome) << arguments;
}

TEST_F(ReadChatTest, ReadingAChatGivesItsHeaderAndShortNumbers) {
  const std::string text = read(R"({"chat":"C1"})");
  EXPECT_TRUE(text.starts_with("# Trip &amp; plans · <quorl://c/" + h +
                               ">\n\n<quorl-message "
                               "id=\"1\" role=\"user\">\nWhere should we go in spring?"))
      << text;
  // The parent is given by the same short numbers as the ids, so message 4 points at 3; the
  // opening message above carries no parent.
  EXPECT_NE(text.find("<quorl-message id=\"4\" parent=\"3\" role=\"assistant\""),
            std::string::npos);
}

TEST_F(ReadChatTest, APassageLinkOpensAnExcerptAroundTheCitedText) {
  // The link carries an offset and the cited words, percent-encoded. "Lisbon is lovely in spring."
  // takes 27 characters and its line break one more, so "The light" starts at 28.
  const std::string link = "quorl://chat/C1/message/R1#p=28.The%20light";
  EXPECT_EQ(read(R"({"chat":")" + link + R"("})"),
            "Trip & plans · vendor/model\nFull turn · <quorl://c/" + h +
                "/2>\n\nLisbon is lovely in spring.\nThe light is soft.\nTake the tram.");
  // The turn starts with Lisbon, so the words cited at offset 0 are not there. The answer is then
  // one sentence with the link to the full turn, not an excerpt around the wrong place.
  EXPECT_EQ(read(R"({"chat":"quorl://chat/C1/message/R1#p=0.Paris"})"),
            "The cited text has changed. Full turn · <quorl://c/" + h + "/2>");
}

TEST_F(ReadChatTest, WaitingEndsAtOnceWhenNothingIsPendingAndAtTheDeadlineOtherwise) {
  auto reader = Library::openReadOnly(fixture.path());
  int naps = 0;
  // Stands in for sleeping, so the test spends no real time. The third nap finishes the reply QR
  // through the writer's connection, which means that the wait must look at the library again
  // after a nap and see another connection's commit.
  auto nap = [&](std::chrono::duration<double> d) {
    // A nap of at most 0.2 seconds bounds how late a finished reply is noticed.
    EXPECT_LE(d.count(), 0.2);
    ++naps;
    if (naps == 3) {
      Message done = *ChatStore(fixture.writer()).message("QR");
      done.state = RunState::complete;
      fixture.writer().transaction([&] { ChatStore(fixture.writer()).updateMessage(done); });
    }
  };
  EXPECT_TRUE(ReadChat::waitForReplies(*reader, "C1", "P1", 30, nap).empty());
  EXPECT_EQ(naps, 0);
  // With no seconds to wait, the models still replying are returned instead of an error.
  EXPECT_EQ(ReadChat::waitForReplies(*reader, "Q", "QP", 0, nap),
            std::vector<std::string>{"vendor/model"});
  EXPECT_TRUE(ReadChat::waitForReplies(*reader, "Q", "QP", 30, nap).empty());
  // The wait ends with the nap that completed the reply, long before its 30 seconds are over.
  EXPECT_EQ(naps, 3);
}

TEST_F(ReadChatTest, WaitingLeavesOutRepliesInDeletedBranches) {
  Library& writer = fixture.writer();
  writer.transaction([&] {
    // A second unfinished reply to the same prompt, so that one of the two can be deleted while
    // the other remains pending.
    Message other = testing::messageNamed("QR2", "QP", Role::assistant, RunState::streaming, "");
    other.model = "other/model";
    ChatStore(writer).insert(other, "Q");
  });
  auto reader = Library::openReadOnly(fixture.path());
  EXPECT_EQ(ReadChat::waitForReplies(*reader, "Q", "QP", 0),
            (std::vector<std::string>{"other/model", "vendor/model"}));
  // Another chat's deleted branch hides nothing here.
  writer.transaction([&] { PrunedBranches(writer).setPruned(true, "R1", "C1"); });
  EXPECT_EQ(ReadChat::waitForReplies(*reader, "Q", "QP", 0).size(), 2U);
  // QR2 is still marked as streaming, but its branch is now deleted in its own chat, so it is no
  // longer waited for. The reader opened earlier sees the change without being reopened.
  writer.transaction([&] { PrunedBranches(writer).setPruned(true, "QR2", "Q"); });
  EXPECT_EQ(ReadChat::waitForReplies(*reader, "Q", "QP", 0),
            std::vector<std::string>{"vendor/model"});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
