/*
 * Checks which commands a message offers and what happens when one is chosen. The first cases
 * compare lists of titles, which depend on the role, the run state, the Trash and whether the run
 * belongs to this window. The others perform commands on a workspace with one chat and read the
 * result from its notice, editor, drawer or hooks. The clipboard and the window opener are
 * replaced by fakes or callbacks, so effects can be counted.
 */
#include "Quorl/Commands/Command.hpp"
#include "Quorl/Transcript/MessageActions.hpp"
#include "Quorl/Transcript/MessageHeader.hpp"
#include "Quorl/Transcript/MessageMenu.hpp"

#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using MessageMenu::Entry;
using MessageMenu::Item;

// Reduces entries to their titles, so the lists below check wording and order and nothing else.
std::vector<std::string> titles(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.title);
  return out;
}

TEST(MessageMenuItems, RepliesPromptsAndTheTrashEachGetTheirCommands) {
  const Message reply = testing::messageNamed("r", "p", Role::assistant);
  const Message failed = testing::messageNamed("r", "p", Role::assistant, RunState::failed);
  const Message running = testing::messageNamed("r", "p", Role::assistant, RunState::streaming);
  const Message prompt = testing::messageNamed("p", std::nullopt, Role::user);
  // Taken from the command itself, so the expected lists follow its menu wording instead of
  // repeating it.
  const std::string link = Command(Command::copyLink).menuTitle();

  EXPECT_EQ(titles(MessageMenu::items(reply, {}, false)),
            (std::vector<std::string>{"Copy message", "Reply here", "Run Again", "Info",
                                      "Open in New Window", link, "Fork chat", "Delete branch…"}));
  // Index 2 is the place where a complete reply has Run Again; a failed one says Retry there.
  EXPECT_EQ(titles(MessageMenu::items(failed, {}, false))[2], "Retry");
  // With a run in this window, Stop Reply takes the place of the repeat item, and Info is left out
  // until the reply has finished.
  EXPECT_EQ(titles(MessageMenu::items(running, {.hasRun = true}, false)),
            (std::vector<std::string>{"Copy message", "Reply here", "Stop Reply",
                                      "Open in New Window", link, "Fork chat", "Delete branch…"}));
  // Running elsewhere: nothing to stop here, and no information yet.
  EXPECT_EQ(titles(MessageMenu::items(running, {}, false)),
            (std::vector<std::string>{"Copy message", "Reply here", "Open in New Window", link,
                                      "Fork chat", "Delete branch…"}));
  // The last argument is what adds Collapse for a prompt. A prompt also gets Edit prompt instead
  // of Reply here, and no Info.
  EXPECT_EQ(titles(MessageMenu::items(prompt, {}, true)),
            (std::vector<std::string>{"Copy message", "Edit prompt", "Run Again", "Collapse",
                                      "Open in New Window", link, "Fork chat", "Delete branch…"}));
  // The Trash leaves only commands that change nothing in the chat: copying, reading information
  // and opening a window.
  EXPECT_EQ(titles(MessageMenu::items(reply, {.inTrash = true}, false)),
            (std::vector<std::string>{"Copy message", "Info", "Open in New Window", link}));
  EXPECT_EQ(titles(MessageMenu::items(prompt, {.inTrash = true}, false)),
            (std::vector<std::string>{"Copy message", "Open in New Window", link}));

  // The context menu puts Add Models first for a reply outside the Trash. Prompts and trashed
  // replies start with the copy command, and setting the last flag gives no menu at all.
  EXPECT_EQ(titles(MessageMenu::contextItems(reply, {}, false, false)).front(), "Add Models…");
  EXPECT_EQ(titles(MessageMenu::contextItems(reply, {.inTrash = true}, false, false)).front(),
            "Copy message");
  EXPECT_EQ(titles(MessageMenu::contextItems(prompt, {}, false, false)).front(), "Copy message");
  EXPECT_TRUE(MessageMenu::contextItems(reply, {}, false, true).empty());
}

TEST(MessageActionTexts, TooltipsNameTheCommands) {
  const Message done = testing::messageNamed("r", "p", Role::assistant);
  const Message stopped = testing::messageNamed("r", "p", Role::assistant, RunState::stopped);
  using A = MessageRow::Action;
  EXPECT_EQ(MessageActions::tooltip(A::copy, done), "Copy message");
  // The repeat command keeps one tooltip format but changes its words with the state: a complete
  // reply can be run again, a stopped one is retried. Copy, stop and more are compared with fixed
  // texts.
  EXPECT_EQ(MessageActions::tooltip(A::retry, done), Command(Command::retry).tooltip("Run Again"));
  EXPECT_EQ(MessageActions::tooltip(A::retry, stopped), Command(Command::retry).tooltip("Retry"));
  EXPECT_EQ(MessageActions::tooltip(A::edit, done), Command(Command::editPrompt).tooltip());
  EXPECT_EQ(MessageActions::tooltip(A::stop, done), "Stop Reply");
  EXPECT_EQ(MessageActions::tooltip(A::more, done), "More for this message");
}

class MessageMenuActions : public ::testing::Test {
 protected:
  // Member initializers run before this body, so the fake clipboard already exists when it is
  // installed. The cast gives the hook a pointer to the interface, while the fixture keeps the
  // fake's own type to read its counters.
  MessageMenuActions() {
    window = fixture.startOnOneChat();
    testing::install(*window, &WindowHooks::clipboard,
                     std::static_pointer_cast<Clipboard>(clipboard));
  }
  // Returns a copy, so a case can change the text without touching the tree. The id must exist,
  // because the result of find is dereferenced unchecked.
  Message node(const std::string& id) { return *window->tree().get().find(id); }

  // Declared before the window, so it is destroyed after the window pointer has been released.
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window;
  std::shared_ptr<testing::FakeClipboard> clipboard = std::make_shared<testing::FakeClipboard>();
};

TEST_F(MessageMenuActions, CopyingWritesTheAnswerOrTheTextAndSaysWhat) {
  Message reply = node("A-r");
  // The thinking block must not reach the clipboard: of this text only "The answer." is written.
  reply.text = "<think>\nprivate\n</think>\nThe answer.";
  MessageMenu::perform(*window, reply, Item::copy);
  ASSERT_EQ(clipboard->writes, 1);
  EXPECT_EQ(clipboard->data(Clipboard::textType), "The answer.");
  EXPECT_EQ(window->notice().get(), "Copied message");

  Message empty = reply;
  // An empty message must leave the clipboard as it was, so the write count stays at 1 and the
  // notice explains why.
  empty.text = "";
  MessageActions::perform(*window, empty, MessageRow::Action::copy);
  EXPECT_EQ(clipboard->writes, 1);
  EXPECT_EQ(window->notice().get(), "No message content to copy");

  // A refused write is reported in the notice instead of the usual confirmation.
  clipboard->refuses = true;
  MessageActions::perform(*window, reply, MessageRow::Action::copy);
  EXPECT_EQ(window->notice().get(), "Couldn’t copy the attachments to the clipboard");

  clipboard->refuses = false;
  MessageMenu::perform(*window, reply, Item::copyLink);
  // Parsing what was written proves that the clipboard holds a usable chat link, without fixing
  // its exact form here.
  EXPECT_TRUE(ChatLink::parse(*clipboard->data(Clipboard::textType)));
  EXPECT_EQ(window->notice().get(), "Copied link");
}

TEST_F(MessageMenuActions, InfoNewWindowCollapseAndAddModelsReachTheWindow) {
  const Message reply = node("A-r");
  MessageMenu::perform(*window, reply, Item::info);
  EXPECT_EQ(window->infoFor().get(), "A-r");

  std::vector<std::optional<std::string>> opened;
  // Records the chat and the message in turn, so one call leaves two entries and a second call
  // would show up in the comparison.
  testing::install(*window, &WindowHooks::showWindow,
                   [&](std::optional<std::string> chat, std::optional<std::string> message,
                       std::vector<std::string>) {
                     opened.push_back(chat);
                     opened.push_back(message);
                   });
  MessageMenu::perform(*window, reply, Item::openInNewWindow);
  EXPECT_EQ(opened, (std::vector<std::optional<std::string>>{"A", "A-r"}));

  MessageActions::setExpanded(*window, "A-p", true);
  EXPECT_TRUE(window->expandedPrompts().get().contains("A-p"));
  // The collapse is done by the callback passed in, which here removes A-p from the expanded
  // prompts again.
  MessageMenu::perform(*window, node("A-p"), Item::collapse,
                       [&] { MessageActions::setExpanded(*window, "A-p", false); });
  EXPECT_FALSE(window->expandedPrompts().get().contains("A-p"));

  // Adding models takes two effects together: the models drawer opens, and the reply is noted as
  // the one being answered, so the choice has a target.
  MessageMenu::perform(*window, reply, Item::addModels);
  ASSERT_TRUE(window->drawer().get());
  EXPECT_EQ(window->drawer().get()->kind, Drawer::Kind::models);
  EXPECT_EQ(window->sending().answering().get(), "A-r");
}

TEST_F(MessageMenuActions, EditMovesTheComposerAndForkOpensANewChat) {
  // Editing does not change the prompt at once. It points the composer's draft at A-p.
  MessageActions::perform(*window, node("A-p"), MessageRow::Action::edit);
  EXPECT_EQ(window->editor().get().target, DraftTarget::edit("A-p"));

  MessageMenu::perform(*window, node("A-r"), Item::fork);
  const ChatEditor& forked = window->editor().get();
  EXPECT_NE(forked.chat.id, "A");
  // The fork must remember its source, since the origin is what leads back to chat A. The check
  // comes before the dereference on the next line.
  ASSERT_TRUE(window->placeOrDefault(forked.chat.id).origin);
  EXPECT_EQ(window->placeOrDefault(forked.chat.id).origin->chat, "A");

  // From the fork, its source opens here; the open chat only closes the drawer.
  const std::string fork = forked.chat.id;
  MessageHeader::openFork(*window, "gone");
  EXPECT_EQ(window->notice().get(), "That chat is no longer in the library");
  // The drawer is opened first so that closing it can be seen. Opening the chat that is already
  // open must leave the editor where it is.
  window->setDrawer(Drawer{.kind = Drawer::Kind::chats});
  MessageHeader::openFork(*window, fork);
  EXPECT_FALSE(window->drawer().get());
  EXPECT_EQ(window->editor().get().chat.id, fork);
  MessageHeader::openFork(*window, "A");
  EXPECT_EQ(window->editor().get().chat.id, "A");
}

TEST_F(MessageMenuActions, InTheTrashNothingIsEditedRetriedOrForked) {
  testing::moveToTrash(*window, "A");
  // A full copy taken after the move, so the later comparison covers the open chat, the cursor and
  // the draft target together.
  const ChatEditor before = window->editor().get();
  MessageActions::perform(*window, node("A-p"), MessageRow::Action::edit);
  MessageActions::perform(*window, node("A-r"), MessageRow::Action::retry);
  MessageMenu::perform(*window, node("A-r"), Item::fork);
  EXPECT_EQ(window->editor().get(), before);
  EXPECT_FALSE(window->drawer().get());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
