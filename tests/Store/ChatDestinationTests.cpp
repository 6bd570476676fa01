/*
 * Covers turning a destination into an open chat: a stored chat at its saved position, a new blank
 * one, or a fork that copies a path of messages into a new chat. Resolving returns an editor and,
 * for a fork, a place, and it also writes to the library. The tests therefore compare the returned
 * values with what ChatStore, LocalDrafts, TagStore and FieldStore read back afterwards.
 */
#include "QuorlCore/Store/ChatDestination.hpp"

#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::messageOf;

class ChatDestinationTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  // Given to each fork made here; it should turn up in the new chat's composer draft.
  const Recipe recipe{.models = {"vendor/fork"}};

  // Creates the chat that `add` writes to and that forks are taken from.
  ChatDestinationTest() {
    ChatStore(*library).save(Chat{.id = "source", .title = "Stars"}, false, TitleSource::manual);
  }

  Message add(Role role, const std::string& text, std::optional<std::string> parent = std::nullopt,
              RunState state = RunState::complete) {
    Message m{.parent = std::move(parent), .role = role, .text = text, .state = state};
    if (role == Role::assistant) m.model = "vendor/m";
    ChatStore(*library).insert(m, "source");
    return m;
  }
  // Hands the path over unchecked, so a test can also pass an empty one or one that repeats a
  // message. Resolving does the copying at once.
  ChatDestination::Resolved fork(std::vector<Message> path, std::string title = "Forked") {
    return ChatDestination{
        ChatDestination::Fork{"source", std::move(title), std::move(path), recipe}}
        .resolve(*library);
  }
  // Reads the first column of the first row. No row and a NULL both give "(none)", so a missing
  // value cannot be mistaken for an empty string.
  std::string one(const std::string& sql, const SQLArguments& arguments = {}) {
    SQLRows rows = library->query(sql, arguments);
    if (rows.empty() || !rows.front().at(0)) return "(none)";
    return *rows.front().at(0);
  }
};

TEST_F(ChatDestinationTest, StoredChatsOpenAtTheirSavedPositionAndBlankOnesAreNew) {
  Message prompt = add(Role::user, "prompt");
  ChatStore(*library).savePosition(
      ChatEditor{*ChatStore(*library).chat("source"), prompt.id, DraftTarget::edit(prompt.id)});
  // Read again after the position was saved, so the comparison uses the chat as the library now
  // holds it.
  const Chat source = *ChatStore(*library).chat("source");
  auto stored = ChatDestination{ChatDestination::Stored{source}}.resolve(*library);
  EXPECT_EQ(stored.editor, (ChatEditor{source, prompt.id, DraftTarget::edit(prompt.id)}));
  EXPECT_EQ(stored.place, std::nullopt);
  EXPECT_EQ(messageOf([&] {
              (void)ChatDestination{ChatDestination::Stored{Chat{.id = "gone"}}}.resolve(*library);
            }),
            "That chat is no longer in the library");

  auto first = ChatDestination{ChatDestination::Blank{}}.resolve(*library);
  auto second = ChatDestination{ChatDestination::Blank{}}.resolve(*library);
  EXPECT_NE(first.editor.chat.id, second.editor.chat.id);
  // A blank chat gets a fresh id on each resolve, and its editor can already be read back as
  // saved. It has no place and no title field yet.
  for (const auto& blank : {first, second}) {
    EXPECT_EQ(blank.editor, (ChatEditor{Chat{.id = blank.editor.chat.id}}));
    EXPECT_EQ(blank.place, std::nullopt);
    EXPECT_EQ(LocalDrafts(*library).savedEditor(blank.editor.chat.id), blank.editor);
    EXPECT_EQ(blank.editor.chat.id.size(), 36u);
    EXPECT_FALSE(FieldStore(*library).field("title", blank.editor.chat.id));
  }
}

TEST_F(ChatDestinationTest, AForkCopiesThePathUnderNewIdentifiersAndKeepsItsOrigin) {
  Message prompt = add(Role::user, "prompt");
  Message sibling = add(Role::assistant, "sibling", prompt.id);
  Message reply = add(Role::assistant, "reply", prompt.id, RunState::streaming);
  // Set on the local copies after they were inserted, so the stored rows do not have these values.
  // That they reach the new chat shows the fork copies the messages it is handed and does not read
  // them again.
  reply.info.history = {sibling.id, prompt.id, "elsewhere", reply.id};
  reply.info.images = {"picture"};
  Message follow = add(Role::user, "follow", reply.id);
  follow.info.history = {reply.id, sibling.id};
  Message last = add(Role::assistant, "last", follow.id, RunState::truncated);

  auto resolved = fork({prompt, reply, follow, last});
  const std::string chat = resolved.editor.chat.id;
  std::vector<Message> copies = ChatStore(*library).messages(chat);
  ASSERT_EQ(copies.size(), 4u);
  const Message& copiedLast = copies[3];
  EXPECT_EQ(resolved.editor, (ChatEditor{Chat{.id = chat, .title = "Forked"}, copiedLast.id,
                                         DraftTarget::reply(copiedLast.id)}));
  EXPECT_EQ(LocalDrafts(*library).savedEditor(chat), resolved.editor);
  // The origin links both sides: the source chat, the last message of the path, and that message's
  // copy in the new chat.
  EXPECT_EQ(resolved.place, (Place{.origin = Origin{"source", last.id, copiedLast.id}}));
  EXPECT_EQ(ChatStore(*library).storedPlace(chat), resolved.place);
  EXPECT_EQ(LocalDrafts(*library).draft(chat, "composer"), (Draft{.recipe = recipe}));

  // The chain holds under the new identifiers; the originals are untouched.
  EXPECT_EQ(copies[0].parent, std::nullopt);
  EXPECT_EQ(copies[1].parent, copies[0].id);
  EXPECT_EQ(copies[2].parent, copies[1].id);
  EXPECT_EQ(copies[3].parent, copies[2].id);
  // Of the four names, `sibling` and "elsewhere" are not on the path and drop out. The prompt and
  // the reply itself are translated in their old order, so a message's own new id must be known
  // before its history is rewritten.
  EXPECT_EQ(copies[1].info.history, (std::vector<std::string>{copies[0].id, copies[1].id}));
  // Names of messages not yet copied are dropped, like names outside the path.
  EXPECT_EQ(copies[2].info.history, (std::vector<std::string>{copies[1].id}));
  // A missing history stays missing and does not become an empty list.
  EXPECT_EQ(copies[0].info.history, std::nullopt);
  // The original was still streaming, but the copy is stored as interrupted. A finished state such
  // as truncated is carried over unchanged.
  EXPECT_EQ(copies[1].state, RunState::interrupted);
  EXPECT_EQ(copies[3].state, RunState::truncated);
  EXPECT_EQ(copies[1].info.images, (std::vector<std::string>{"picture"}));
  const std::vector<Message> originals{prompt, reply, follow, last};
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i].text, originals[i].text);
    EXPECT_EQ(copies[i].model, originals[i].model);
    EXPECT_EQ(copies[i].role, originals[i].role);
    EXPECT_TRUE(ChatStore(*library).ownsRun(copies[i].id));
    for (const Message& original : originals) EXPECT_NE(copies[i].id, original.id);
  }
  // The source keeps its five messages, including the sibling that was not on the path.
  EXPECT_EQ(ChatStore(*library).messages("source").size(), 5u);
  // The old identifiers appear nowhere in the new chat's rows.
  for (const Message& original : originals) {
    // Looks for the old id as a message, as a parent and anywhere in the text of the info value,
    // which catches a name left behind in a history. The numbered parameters let one argument
    // serve all three places.
    EXPECT_EQ(one("SELECT count(*) FROM message m JOIN message_info i ON i.id=m.id "
                  "WHERE m.chat=?1 AND (m.id=?2 OR m.parent=?2 OR instr(i.value,?2))",
                  {chat, original.id}),
              "0");
  }
  EXPECT_EQ(FieldStore(*library).field("title", chat)->value,
            SharedValue(SharedValue::Title{"Forked", TitleSource::manual}));
}

TEST_F(ChatDestinationTest, AForkCarriesTheSourceTagsAndADefaultTitleRecordsNoField) {
  for (const char* id : {"T1", "T2"}) TagStore(*library).storeTag(ChatTag{id, id, false, "key"});
  TagStore(*library).setTag("T1", {"source"}, true);
  TagStore(*library).setTag("T2", {"source"}, true);
  Message prompt = add(Role::user, "prompt");

  // The title equals the default, so no title field is recorded, unlike the fork above, whose own
  // title is stored as a manual one. The tags come from the source chat without being passed in.
  auto resolved = fork({prompt}, std::string(Chat::untitled));
  const std::string chat = resolved.editor.chat.id;
  EXPECT_EQ(TagStore(*library).tagIDs(chat), (std::set<std::string>{"T1", "T2"}));
  EXPECT_FALSE(FieldStore(*library).field("title", chat));
  ASSERT_EQ(ChatStore(*library).messages(chat).size(), 1u);
  const Message copy = ChatStore(*library).messages(chat).front();
  EXPECT_EQ(copy.parent, std::nullopt);
  EXPECT_EQ(resolved.editor.cursor, copy.id);
  EXPECT_EQ(resolved.editor.target, DraftTarget::reply(copy.id));
}

TEST_F(ChatDestinationTest, AFailedForkLeavesNothingBehind) {
  // Counted before the first attempt, so that a chat left over from any of the failed forks would
  // show at the end.
  const std::size_t chats = ChatStore(*library).chats().size();
  EXPECT_EQ(messageOf([&] { fork({}); }), "Select a message to fork from");
  Message prompt = add(Role::user, "prompt");
  // The chosen message twice: its copy's identifier would be stored twice.
  EXPECT_NE(messageOf([&] { fork({prompt, prompt}); }), "(no error)");
  // The same failure inside a caller's transaction. The text must begin with "UNIQUE", which means
  // the database's own error reaches the caller and is not replaced by one from the rollback.
  EXPECT_EQ(
      messageOf([&] { library->transaction([&] {
                        fork({prompt, prompt});
                      }); }).find("UNIQUE"), 0u);
  EXPECT_EQ(ChatStore(*library).chats().size(), chats);
  // The one message is the prompt itself. The first copy of the pair, the new chat and its place
  // must all be gone, although the error comes only with the second copy.
  EXPECT_EQ(one("SELECT count(*) FROM message"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM place"), "0");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
