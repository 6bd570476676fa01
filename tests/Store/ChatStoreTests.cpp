/*
 * Exercises ChatStore and the stores beside it through a real SQLite library: a test writes rows
 * through the store or with plain SQL, reads them back through the store, and compares them with
 * the written values or with an independent query over the same tables. The fixture owns one
 * library per test, and tests that need several connections replace it with one on a file. Lists,
 * turn order, detail places and summaries are kept data, so their tests write in ways the store
 * does not see and check that the kept data still agrees. Long tests build on the rows earlier
 * steps left, so their steps cannot be reordered freely.
 */
#include "QuorlCore/Store/Library.hpp"

#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/SearchHit.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Store/ChatRow.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <limits>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::messageOf;
using testing::TemporaryFolder;

// The highest value a signed 64-bit SQLite integer can hold, so a revision or ordinal set to it
// has no successor. The ceiling test stores it to make the next increment impossible.
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// GoogleTest builds a new fixture object for each test, so no rows pass from one test to the next.
// The helpers read `library` at the moment they are called, so they follow a test that assigns
// another library to it.
class LibraryChatsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  // Gives the first column of the first row as text. No row and a NULL value both come back as
  // "(none)", so a query that must tell them apart has to wrap the column itself, as the cursor
  // check does with coalesce(cursor,'none').
  std::string one(const std::string& sql, const SQLArguments& arguments = {}) {
    SQLRows rows = library->query(sql, arguments);
    if (rows.empty() || rows.front().empty() || !rows.front().front()) return "(none)";
    return *rows.front().front();
  }
  // A chat row written directly, for reads that must not depend on the chat save.
  void addChat(const std::string& id, const std::string& title = "Chat",
               const std::string& modified = "1000") {
    library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,?,'root',?)",
                   {id, title, modified});
  }
  // The id comes from Message itself, so a test reads it from the returned object to name it as a
  // parent. Without a parent the prompt starts a conversation of its own.
  Message prompt(const std::string& text, std::optional<std::string> parent = std::nullopt) {
    return Message{.parent = std::move(parent), .role = Role::user, .text = text};
  }
  // Takes the parent as a plain string, so a test that needs a reply without one resets `parent`
  // on the result.
  Message reply(const std::string& parent, const std::string& model,
                RunState state = RunState::complete, const std::string& text = "answer") {
    return Message{
        .parent = parent, .role = Role::assistant, .text = text, .model = model, .state = state};
  }
  std::vector<std::string> ids(const std::vector<Message>& messages) {
    std::vector<std::string> result;
    for (const Message& m : messages) result.push_back(m.id);
    return result;
  }
  // Dereferences the first column without a check, so the query must not yield NULL there. The
  // callers that build text with || wrap a possibly NULL ordinal in quote(), which turns NULL into
  // the text NULL.
  std::vector<std::string> column(const std::string& sql, const SQLArguments& arguments = {}) {
    std::vector<std::string> values;
    for (const SQLRow& row : library->query(sql, arguments)) values.push_back(*row.at(0));
    return values;
  }
  // Ids and chats drawn for one write; `number` draws below a bound.
  struct Draw {
    // `id` is the row a write acts on and `other` the new id of a rename. Both come from the same
    // six ids, so they may be equal or name a row that already exists.
    std::string id, other, chat;
    // Draws from the same sequence as the ids and the choice of write, so each call shifts
    // everything drawn after it. A run stays repeatable as long as the callback makes its calls in
    // a fixed order.
    std::function<std::uint64_t(std::uint64_t)> number;
  };
  using Write = std::pair<std::string, SQLArguments>;
  // Writes of a program that knows nothing of the kept tables, over few ids in two chats (so they
  // meet rows that exist, were deleted or moved): messages inserted, replaced, moved, renamed and
  // deleted, and those `writes` adds, 300 with foreign keys on and 300 off; after each, `check`
  // with the step and the write (a refused write changed nothing).
  void writeAtRandom(std::uint64_t seed,
                     const std::function<std::vector<Write>(const Draw&)>& writes,
                     const std::function<void(const std::string&)>& check) {
    const std::vector<std::string> chats{"a", "b"};
    for (const std::string& chat : chats) addChat(chat);
    const std::vector<std::string> pool{"m0", "m1", "m2", "m3", "m4", "m5"};
    // The whole run follows from this one number: the same seed gives the same writes in the same
    // order, so a failing step can be reproduced.
    std::uint64_t state = seed;
    // A linear congruential generator. Unsigned arithmetic wraps at 2^64 by definition, which
    // serves as the modulus, and the shift drops the low 33 bits because the low bits of such a
    // generator repeat after short cycles. With a bound of 6 the result lies in 0 to 5. The bound
    // must not be zero, since it is the divisor.
    auto next = [&](std::uint64_t bound) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      return (state >> 33) % bound;
    };
    // The second pass starts from the rows the first one left, and foreign keys stay off when the
    // function returns. A test that goes on writing and needs them has to switch them on again.
    for (const bool foreignKeys : {true, false}) {
      library->script(foreignKeys ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=OFF");
      for (int step = 0; step < 300; ++step) {
        // Members in a braced list are initialized from left to right, so id, other and chat take
        // their draws in that order and a seed means the same run with each compiler. `next` is
        // copied into `number`, but it captures `state` by reference, so both continue one
        // sequence.
        Draw draw{.id = pool[next(pool.size())],
                  .other = pool[next(pool.size())],
                  .chat = chats[next(chats.size())],
                  .number = next};
        std::vector<Write> choices{
            {"INSERT " + std::string(newMessage), {draw.id, draw.chat}},
            {"INSERT OR REPLACE " + std::string(newMessage), {draw.id, draw.chat}},
            {"UPDATE message SET chat=? WHERE id=?", {draw.chat, draw.id}},
            {"UPDATE message SET id=? WHERE id=?", {draw.other, draw.id}},
            {"DELETE FROM message WHERE id=?", {draw.id}},
        };
        // The caller's writes join the five above on equal terms: with the six turn version writes
        // each of the eleven has the same chance, with the five detail writes each of the ten.
        // They are built anew at each step, because their arguments hold this step's draws.
        std::ranges::move(writes(draw), std::back_inserter(choices));
        const auto& [sql, arguments] = choices[next(choices.size())];
        try {
          library->query(sql, arguments);
        } catch (const AppError&) {
          // A constraint refused the write, which changed nothing.
        }
        check(std::to_string(step) + ": " + sql);
        // A failed ASSERT inside `check` returns from that callback alone. Without this test the
        // loop would go on and report the same broken state again at each later step.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  // Starts at INTO so that a caller can put INSERT, INSERT OR REPLACE or INSERT OR IGNORE before
  // it. The two parameters are the id and the chat; the parent is not named and stays NULL.
  static constexpr std::string_view newMessage =
      "INTO message(id,chat,role,body,model,state,error) "
      "VALUES(?,?,'user','text','','complete','')";
  // Marks the branch that starts at `root` as deleted, as the replicated field does.
  void prune(const std::string& chat, const std::string& root) {
    // The field names the first message of the branch and nothing below it. Descendants disappear
    // from lists because their parent links lead to it, and the chat in the value has to be the
    // one that holds the message.
    SharedField field{.subject = root,
                      .value = SharedValue::Branch{.chat = chat, .pruned = true},
                      .author = library->replicaID()};
    library->query("INSERT INTO shared_field(kind,subject,value,dirty) VALUES('branch',?,?,0)",
                   {root, library->encode(field)});
  }
  // The stored field of a kind for a subject, as its revision and value, or none.
  std::optional<std::pair<std::int64_t, SharedValue>> field(std::string_view kind,
                                                            const std::string& subject) {
    // Keeps just the revision and the value, so that one comparison checks both. The revision
    // counts the recorded changes: it is 1 after the first, and a save that changes nothing leaves
    // it as it was.
    auto stored = FieldStore(*library).field(kind, subject);
    if (!stored) return std::nullopt;
    return std::pair{stored->revision, stored->value};
  }
  // Tells whether `write` asked for its turn to be uploaded at once. The request belongs to the
  // open transaction, so it is read after the write but before the transaction closes.
  bool uploadsTurnWhile(const std::function<void()>& write) {
    bool turn = false;
    library->transaction([&] {
      write();
      turn = library->transactionUploads().turn;
    });
    return turn;
  }
};

// ---- Chats ---------------------------------------------------------------------------------

TEST_F(LibraryChatsTest, ChatRowsMapToChatsAndListNewestFirst) {
  // A and B share one time so that their order can come from the id alone, and they are stored in
  // the opposite order, so insertion order would not pass.
  addChat("B", "Bee", "3000.5");
  addChat("A", "Ay", "3000.5");
  addChat("C", "Sea", "1000");
  library->query("UPDATE chat SET pin=4 WHERE id='A'");
  // A pin that is not a base-10 integer, and a time that is not a number, read as absent.
  library->query("UPDATE chat SET pin='four',modified='soon' WHERE id='C'");

  EXPECT_EQ(ChatStore(*library).chat("A"), (Chat{"A", "Ay", 4}));
  EXPECT_EQ(ChatStore(*library).chat("C"), (Chat{"C", "Sea", std::nullopt}));
  EXPECT_EQ(ChatStore(*library).chat("missing"), std::nullopt);

  // Text sorts above numbers in SQLite, so the unreadable time comes first.
  std::vector<Chat> chats = ChatStore(*library).chats();
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(chats[0].id, "C");
  EXPECT_EQ(chats[1].id, "A"); // ties by id
  EXPECT_EQ(chats[2].id, "B");

  auto [listed, modified] = ChatStore(*library).chatsWithModified();
  EXPECT_EQ(listed, chats);
  // A chat whose time cannot be read is still listed but has no entry here, so code that uses the
  // map has to allow for a missing id.
  EXPECT_EQ(modified.size(), 2u);
  EXPECT_EQ(modified.at("A"), Date::fromUnix(3000.5));
  EXPECT_FALSE(modified.contains("C"));
}

TEST_F(LibraryChatsTest, SavingAChatRecordsOnlyTheTitleAndPinThatChanged) {
  // The title and pin are the defaults of a Chat. A new row that differs from them in nothing has
  // nothing to tell other devices, so no title or pin field appears.
  ChatStore(*library).save(Chat{.id = "C"}, false, TitleSource::automatic);
  EXPECT_EQ(ChatStore(*library).chat("C"), (Chat{"C", "New chat", std::nullopt}));
  // The coalesce makes a NULL cursor visible as text, which `one` could not tell from a missing
  // row.
  EXPECT_EQ(one("SELECT coalesce(cursor,'none')||' '||target FROM chat WHERE id='C'"), "none root");
  EXPECT_EQ(field("title", "C"), std::nullopt);
  EXPECT_EQ(field("pin", "C"), std::nullopt);

  ChatStore(*library).save(Chat{"C", "Renamed", std::nullopt}, false, TitleSource::manual);
  EXPECT_EQ(ChatStore(*library).chat("C")->title, "Renamed");
  EXPECT_EQ(field("title", "C"),
            (std::pair{std::int64_t{1},
                       SharedValue(SharedValue::Title{"Renamed", TitleSource::manual})}));

  ChatStore(*library).save(Chat{"C", "Renamed", 3}, false, TitleSource::manual);
  EXPECT_EQ(field("pin", "C"), (std::pair{std::int64_t{1}, SharedValue(SharedValue::Pin{3})}));
  // Taking a pin off is a change like setting one. The field is not removed but goes to revision 2
  // with an empty pin, so the removal itself is recorded.
  ChatStore(*library).save(Chat{"C", "Renamed", std::nullopt}, false, TitleSource::manual);
  EXPECT_EQ(field("pin", "C"),
            (std::pair{std::int64_t{2}, SharedValue(SharedValue::Pin{std::nullopt})}));
  EXPECT_EQ(ChatStore(*library).chat("C")->pin, std::nullopt);
  // Saving the same chat again records nothing new.
  ChatStore(*library).save(Chat{"C", "Renamed", std::nullopt}, false, TitleSource::manual);
  EXPECT_EQ(field("title", "C")->first, 1);
  EXPECT_EQ(field("pin", "C")->first, 2);

  // A new chat born with a title and a pin records both.
  ChatStore(*library).save(Chat{"D", "Named", 1}, false, TitleSource::provisional);
  EXPECT_EQ(field("title", "D")->second,
            SharedValue(SharedValue::Title{"Named", TitleSource::provisional}));
  EXPECT_EQ(field("pin", "D")->second, SharedValue(SharedValue::Pin{1}));
}

// The bool passed to save decides whether the chat moves to the top. Title and pin changes alone
// keep the stored time and record no activity field.
TEST_F(LibraryChatsTest, OnlyTouchingSavesMoveAChatInTheList) {
  ChatStore(*library).save(Chat{.id = "older"}, false, TitleSource::manual);
  ChatStore(*library).save(Chat{.id = "newer"}, false, TitleSource::manual);
  // Fixed times far in the past make the starting order certain and let a touched chat rise above
  // both.
  library->query("UPDATE chat SET modified=100 WHERE id='older'");
  library->query("UPDATE chat SET modified=200 WHERE id='newer'");

  ChatStore(*library).save(Chat{"older", "Renamed", 2}, false, TitleSource::manual);
  // The integer 100 reads back as "100.0" because the time is held as a real number. The exact
  // text shows that the save left the time alone.
  EXPECT_EQ(one("SELECT modified FROM chat WHERE id='older'"), "100.0");
  EXPECT_EQ(ChatStore(*library).chats().front().id, "newer");
  EXPECT_EQ(field("activity", "older"), std::nullopt);

  // Taken before the save, so it is a lower bound for the time the touch may store.
  const double before = Date::now().unixSeconds();
  ChatStore(*library).save(Chat{"older", "Renamed", 2}, true, TitleSource::manual);
  EXPECT_EQ(ChatStore(*library).chats().front().id, "older");
  const Date modified = ChatStore(*library).chatsWithModified().modified.at("older");
  EXPECT_GE(modified.unixSeconds(), before);
  // The field and the row hold the same moment in different forms. A present-day Unix time has ten
  // digits before the point, so fifteen significant digits leave five after it and rounding moves
  // the row's value by at most 0.000005, well within the 0.0001 allowed below.
  const auto stored = FieldStore(*library).field("activity", "older");
  ASSERT_TRUE(stored.has_value());
  // Gives a pointer to the value, or null when the field holds another kind, so the next line has
  // to stop the test before the pointer is used.
  const auto* activity = stored->value.get<SharedValue::Activity>();
  ASSERT_NE(activity, nullptr);
  // The row holds the time as SQLite prints a real number: fifteen significant digits.
  EXPECT_NEAR(activity->time, modified.unixSeconds(), 1e-4);
}

// The list as the table holds it now, read past the one the library keeps.
std::vector<Chat> listFromScratch(Library& library) {
  std::vector<Chat> chats;
  // Uses the store's own query text, so columns and order are the same by construction and a
  // difference can come only from the kept list being out of date.
  for (const SQLRow& row : library.query(ChatStore::chatListQuery)) {
    chats.push_back(chatFromRow(row));
  }
  return chats;
}

std::vector<std::string> titles(const std::vector<Chat>& chats) {
  std::vector<std::string> result;
  for (const Chat& chat : chats) result.push_back(chat.title);
  return result;
}

// The cases run in order on one library, and each expected list includes what the earlier cases
// did. Adding, removing or moving a case changes the lists expected after it.
TEST_F(LibraryChatsTest, TheKeptChatListFollowsEveryWriteOfThisConnection) {
  addChat("a", "Ay", "100");
  addChat("b", "Bee", "200");
  ChatStore(*library).save(Chat{.id = "scratch"}, false, TitleSource::manual);
  // At time 10 the scratch chat sorts below a (100) and b (200), which is why "New chat" ends the
  // list until a later case gives another chat an even lower time.
  library->query("UPDATE chat SET modified=10 WHERE id='scratch'");
  struct Case {
    const char* name;
    std::function<void()> write;
    // The titles of the whole list, newest first, after the write. Changes that titles cannot
    // show, such as a pin or an id, are caught by the comparison with the table in the loop.
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases{
      {"a new chat",
       [&] {
         ChatStore(*library).save(Chat{"c", "Sea", std::nullopt}, true, TitleSource::manual);
       },
       {"Sea", "Bee", "Ay", "New chat"}},
      {"a rename",
       [&] {
         ChatStore(*library).save(Chat{"a", "Renamed", std::nullopt}, false, TitleSource::manual);
       },
       {"Sea", "Bee", "Renamed", "New chat"}},
      {"a pin",
       [&] {
         // The titles stay as they were after this write. The new pin shows in the comparison of
         // whole chats with the table.
         ChatStore(*library).save(Chat{"b", "Bee", 2}, false, TitleSource::manual);
       },
       {"Sea", "Bee", "Renamed", "New chat"}},
      {"a touch",
       [&] { ChatStore(*library).touch("a", Date::now()); },
       {"Renamed", "Sea", "Bee", "New chat"}},
      {"a received title",
       [&] { library->query("UPDATE chat SET title='Far' WHERE id='b'"); },
       {"Renamed", "Sea", "Far", "New chat"}},
      {"a received time",
       [&] { library->query("UPDATE chat SET modified=1 WHERE id='a'"); },
       {"Sea", "Far", "New chat", "Renamed"}},
      {"a new id",
       [&] { library->query("UPDATE chat SET id='0' WHERE id='a'"); },
       {"Sea", "Far", "New chat", "Renamed"}},
      {"a replaced row",
       [&] {
         // REPLACE removes the old row as part of the insert, and SQLite runs delete triggers for
         // that removal only when recursive triggers are on. The new row has time 5, which places
         // it between the scratch chat at 10 and the chat at 1.
         library->query("INSERT OR REPLACE INTO chat(id,title,target,modified) "
                        "VALUES('b','Replaced','root',5)");
       },
       {"Sea", "New chat", "Replaced", "Renamed"}},
      {"a discarded scratch chat",
       [&] { EXPECT_TRUE(ChatOpening(*library).discardEmpty("scratch")); },
       {"Sea", "Replaced", "Renamed"}},
      {"a deleted conversation",
       [&] { library->transaction([&] { ChatStore(*library).removeConversation("c", false); }); },
       {"Replaced", "Renamed"}},
      {"a transaction rolled back",
       [&] {
         // The list is read before the exception, so a list with the uncommitted chat has been
         // built by the time the rollback comes. That list must not survive it.
         EXPECT_THROW(library->transaction([&] {
           ChatStore(*library).save(Chat{"d", "Undone", std::nullopt}, true, TitleSource::manual);
           EXPECT_EQ(titles(ChatStore(*library).chats()),
                     (std::vector<std::string>{"Undone", "Replaced", "Renamed"}));
           // The exception leaving the callback is what makes the transaction roll back.
           throw AppError("stop");
         }),
                      AppError);
       },
       {"Replaced", "Renamed"}},
      {"a savepoint rolled back in a transaction that commits",
       [&] {
         // The outer transaction commits, so a list that is dropped only when a whole transaction
         // rolls back would keep the undone title.
         library->transaction([&] {
           library->script("SAVEPOINT inner");
           library->query("UPDATE chat SET title='Undone' WHERE id='0'");
           // This reading builds a list from the changed row, so the one after the rollback has
           // something outdated to get rid of. Chat '0' has time 1 and "Replaced" has time 5,
           // hence the order.
           EXPECT_EQ(titles(ChatStore(*library).chats()),
                     (std::vector<std::string>{"Replaced", "Undone"}));
           library->script("ROLLBACK TO inner");
           EXPECT_EQ(titles(ChatStore(*library).chats()),
                     (std::vector<std::string>{"Replaced", "Renamed"}));
           // ROLLBACK TO undoes the changes but leaves the savepoint open, so it still has to be
           // released.
           library->script("RELEASE inner");
         });
       },
       {"Replaced", "Renamed"}},
  };
  for (const Case& c : cases) {
    // A list handed out earlier is shared, never changed under its holder.
    const ChatList held = ChatStore(*library).chatList();
    // A copy of the contents. `held` is a handle to a shared list, so comparing it with itself
    // later would show nothing.
    const std::vector<Chat> before = *held;
    c.write();
    const std::vector<Chat> listed = ChatStore(*library).chats();
    EXPECT_EQ(titles(listed), c.titles) << c.name;
    // Compares whole chats, ids and pins included, with the table. The expected titles say what
    // the write should do, and this says that the kept list missed none of it.
    EXPECT_EQ(listed, listFromScratch(*library)) << c.name;
    // The reading above may have built the list anew, while this one can be served from the kept
    // list. Both have to agree.
    EXPECT_EQ(ChatStore(*library).chats(), listed) << c.name;
    EXPECT_EQ(*held, before) << c.name;
  }
  // Without a write in between, readings share one list.
  EXPECT_EQ(&*ChatStore(*library).chatList(), &*ChatStore(*library).chatList());
}

TEST_F(LibraryChatsTest, TheKeptChatListFollowsOtherConnectionsAndProcesses) {
  TemporaryFolder folder;
  const auto path = folder / "library.sqlite3";
  // Replaces the fixture's library with one on a file, which a second connection and another
  // process can open. The helpers that use `library` now write to that file.
  library = Library::open(path);
  addChat("a", "Ay", "100");
  // Opened after the writer, which has created the file and its tables by then.
  auto reader = Library::openReadOnly(path);
  auto listedBy = [](Library& connection) { return titles(ChatStore(connection).chats()); };
  using Titles = std::vector<std::string>;

  // The writer, as the reader keeps the list.
  EXPECT_EQ(listedBy(*reader), Titles{"Ay"});
  ChatStore(*library).save(Chat{"b", "Bee", std::nullopt}, true, TitleSource::manual);
  EXPECT_EQ(listedBy(*reader), (Titles{"Bee", "Ay"}));

  // Another connection of this process, as the writer keeps the list.
  EXPECT_EQ(listedBy(*library), (Titles{"Bee", "Ay"}));
  // A bare SQLite handle in the same process. The write passes through no Library object, so
  // neither connection is told of it in code.
  sqlite3* beside = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &beside, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(beside, "UPDATE chat SET title='Beside' WHERE id='a'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // Closed before the list is read, so that the change is in the file and no lock is left behind.
  sqlite3_close(beside);
  EXPECT_EQ(listedBy(*library), (Titles{"Bee", "Beside"}));

  // Another program, as both keep it.
  EXPECT_EQ(listedBy(*reader), (Titles{"Bee", "Beside"}));
  // The title is passed as an argument and bound to ?1 in the statement. The time 9e9 lies far
  // beyond the current time given to "Bee", so the changed chat has to move to the top as well as
  // change its title.
  auto writer =
      Process::spawn({{QUORL_SQL_WRITER, path.string(),
                       "UPDATE chat SET title=?1,pin=7,modified=9e9 WHERE id='a'", "Elsewhere"},
                      {{"PATH", "/usr/bin:/bin"}}});
  std::string said;
  using namespace std::chrono_literals;
  // A read may bring part of a line or nothing, so the text gathers in `said` until a newline
  // arrives. One hundred rounds of 100 ms bound the wait at about ten seconds, and the end of the
  // output stops it earlier.
  for (int i = 0; i < 100 && said.find('\n') == std::string::npos; ++i) {
    if (writer->read(said, 64, 100ms) == Process::ReadStatus::endOfFile) break;
  }
  // Waiting for the whole line makes sure the other program has got past its write. Its error
  // output is added to a failure, since it cannot be seen otherwise.
  ASSERT_EQ(said, "done\n") << writer->stderrTail();
  EXPECT_EQ(listedBy(*library), (Titles{"Elsewhere", "Bee"}));
  EXPECT_EQ(listedBy(*reader), (Titles{"Elsewhere", "Bee"}));
  // Titles alone would not show the pin of 7 written by the other program, so whole chats are
  // compared too.
  EXPECT_EQ(ChatStore(*reader).chats(), listFromScratch(*library));
}

TEST_F(LibraryChatsTest, SavingAnEditorStoresItsPositionUnlessItIsScoped) {
  ChatEditor editor{Chat{.id = "C"}, std::string("M"), DraftTarget::reply("M"), std::nullopt};
  ChatStore(*library).save(editor, false, TitleSource::manual);
  EXPECT_EQ(LocalDrafts(*library).savedEditor("C"), editor);

  // The fourth value is the scope. With it set, the title is saved like that of an ordinary
  // editor, but the stored cursor "M" and its reply target stay, as the checks below show.
  ChatEditor scoped{Chat{"C", "Title", std::nullopt}, std::string("N"), DraftTarget::edit("P"),
                    std::string("scope")};
  ChatStore(*library).save(scoped, false, TitleSource::manual);
  ChatEditor saved = LocalDrafts(*library).savedEditor("C");
  EXPECT_EQ(saved.chat.title, "Title");
  EXPECT_EQ(saved.cursor, "M");
  EXPECT_EQ(saved.target, DraftTarget::reply("M"));

  // A purged id refuses the whole save: no row, no fields.
  library->query("INSERT INTO shared_field(kind,subject,value,dirty) VALUES('purge','X','{}',0)");
  ChatEditor purged{Chat{"X", "Back", 1}, std::nullopt, DraftTarget::root(), std::nullopt};
  EXPECT_EQ(messageOf([&] { ChatStore(*library).save(purged, true, TitleSource::manual); }),
            "This chat was permanently deleted");
  EXPECT_EQ(ChatStore(*library).chat("X"), std::nullopt);
  // The refused chat has a title and a pin and was to be touched, each of which would have left a
  // field. Finding just the purge mark shows that the refusal came before any of them was kept.
  EXPECT_EQ(one("SELECT group_concat(kind) FROM shared_field WHERE subject='X'"), "purge");
}

// ---- Messages ------------------------------------------------------------------------------

TEST_F(LibraryChatsTest, MessagesRoundTripWithEveryColumn) {
  addChat("chat");
  Message first = prompt("Hello /there/ \"quoted\"");
  // A quarter is exact in binary, so the date can be compared for equality after its way through
  // text.
  first.info.created = Date{123.25};
  first.info.images = std::vector<std::string>{"abc"};
  // Filled with an instruction, an error and reasoning besides the failed state, so that a column
  // left out on the way in or out breaks the equality below.
  Message second = reply(first.id, "vendor/model", RunState::failed, "partial");
  second.instruction =
      Instruction{.id = "I", .name = "Terse", .body = "Be brief", .isCustom = true};
  second.error = "It broke";
  second.info.reasoning = "thinking";
  ChatStore(*library).insert(first, "chat");
  ChatStore(*library).insert(second, "chat");

  EXPECT_EQ(ChatStore(*library).message(first.id), first);
  EXPECT_EQ(ChatStore(*library).message(second.id), second);
  EXPECT_EQ(ChatStore(*library).messages("chat"), (std::vector<Message>{first, second}));
  EXPECT_EQ(ChatStore(*library).message("nothing"), std::nullopt);
  // Even an empty metadata document has its row.
  EXPECT_EQ(one("SELECT value FROM message_info WHERE id=?", {first.id}),
            library->encode(first.info));
  Message plain = prompt("plain");
  ChatStore(*library).insert(plain, "chat");
  EXPECT_EQ(one("SELECT value FROM message_info WHERE id=?", {plain.id}), "{}");

  // A row without metadata reads with the empty document.
  library->query("DELETE FROM message_info WHERE id=?", {plain.id});
  EXPECT_EQ(ChatStore(*library).message(plain.id)->info, MessageInfo{});
}

TEST_F(LibraryChatsTest, DecodingRefusesUnknownStatesBeforeUnknownRoles) {
  addChat("chat");
  // Writes the row directly, because Message can hold only known roles and states.
  auto raw = [&](const std::string& id, const std::string& role, const std::string& state) {
    library->query("INSERT INTO message(id,chat,role,body,model,state,error) "
                   "VALUES(?,'chat',?,'','',?,'')",
                   {id, role, state});
  };
  raw("S", "user", "thinking");
  raw("R", "robot", "complete");
  // Both values are unknown here, so the message that comes back shows which of them is checked
  // first.
  raw("B", "robot", "thinking");
  EXPECT_EQ(messageOf([&] { (void)ChatStore(*library).message("S"); }), "Unknown message state");
  EXPECT_EQ(messageOf([&] { (void)ChatStore(*library).message("R"); }), "Unknown message role");
  EXPECT_EQ(messageOf([&] { (void)ChatStore(*library).message("B"); }), "Unknown message state");
  // One bad row fails the chat's whole list.
  EXPECT_EQ(messageOf([&] { (void)ChatStore(*library).messages("chat"); }),
            "Unknown message state");

  // Extra columns come first, so callers drop them and decode the rest.
  SQLRows rows = library->query(
      ChatStore::selectMessages({"m.chat", "length(m.body)"}) + " WHERE m.id=?", {"S"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "chat");
  // Two extra columns and nine of the message itself. A column added to the message has to raise
  // this number.
  EXPECT_EQ(rows[0].size(), 11u);
}

TEST_F(LibraryChatsTest, NewTurnsTakeTheNextOrdinalOfTheWholeLibrary) {
  addChat("one");
  addChat("two");
  Message a = prompt("a");
  Message b = prompt("b");
  Message c = reply(a.id, "m", RunState::queued);
  ChatStore(*library).insert(a, "one");
  ChatStore(*library).insert(b, "two");
  // Names an owner other than this library. The turn still draws its ordinal from the same counter
  // as the others.
  ChatStore(*library).insert(c, "one", std::string("peer"));
  auto version = [&](const Message& m) {
    return library
        ->query("SELECT owner,ordinal,revision,dirty FROM turn_version WHERE id=?", {m.id})
        .at(0);
  };
  // The first ordinal is read, not assumed, and the others are checked relative to it: b in the
  // other chat takes base + 1 and c takes base + 2, so the count does not restart for each chat.
  const std::string base = *version(a)[1];
  EXPECT_EQ(version(a), (SQLRow{library->replicaID(), base, "1", "1"}));
  EXPECT_EQ(version(b),
            (SQLRow{library->replicaID(), std::to_string(std::stoll(base) + 1), "1", "1"}));
  EXPECT_EQ(version(c), (SQLRow{"peer", std::to_string(std::stoll(base) + 2), "1", "1"}));
}

TEST_F(LibraryChatsTest, ANewTurnsParentMustBeInItsOwnChat) {
  addChat("one");
  addChat("two");
  Message a = prompt("a");
  ChatStore(*library).insert(a, "one");
  Message elsewhere = reply(a.id, "m");
  Message itself = prompt("b");
  // The id exists as soon as the Message does, so a message can name itself before it is stored.
  itself.parent = itself.id;
  EXPECT_EQ(messageOf([&] { ChatStore(*library).insert(elsewhere, "two"); }),
            "That message can’t be added: its parent is in another chat.");
  EXPECT_EQ(messageOf([&] { ChatStore(*library).insert(itself, "two"); }),
            "That message can’t be added: it names itself as its parent.");
  EXPECT_THAT(ChatStore(*library).messages("two"), IsEmpty());
  // The same message is accepted in the chat that holds its parent. This also shows that the
  // refused attempt left no row under its id.
  ChatStore(*library).insert(elsewhere, "one");
  EXPECT_EQ(ChatStore(*library).messages("one").size(), 2u);
}

TEST_F(LibraryChatsTest, OnlyThisDevicesPromptsAndQueuedRepliesAreUploadedAtOnce) {
  addChat("chat");
  struct Case {
    const char* name;
    Message message;
    // Empty means this library itself, the same as passing its own replica id, which the "named as
    // own" case checks.
    std::optional<std::string> owner;
    bool turn;
  };
  // Stored first and outside the measured writes, so that each case has a parent in the chat and
  // the upload of this prompt is not counted.
  Message parent = prompt("p");
  ChatStore(*library).insert(parent, "chat");
  const Case cases[] = {
      {"own prompt", prompt("q", parent.id), std::nullopt, true},
      {"own queued reply", reply(parent.id, "m", RunState::queued), std::nullopt, true},
      {"own finished reply", reply(parent.id, "m", RunState::complete), std::nullopt, false},
      {"own streaming reply", reply(parent.id, "m", RunState::streaming), std::nullopt, false},
      {"named as own", prompt("q", parent.id), library->replicaID(), true},
      {"another device's prompt", prompt("q", parent.id), std::string("peer"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uploadsTurnWhile([&] { ChatStore(*library).insert(c.message, "chat", c.owner); }),
              c.turn)
        << c.name;
  }
  // A prompt without an owner would be urgent through insert. Through insertHistorical it is not,
  // so bringing in old conversations does not ask for an upload at each turn.
  EXPECT_FALSE(uploadsTurnWhile([&] {
    ChatStore(*library).insertHistorical(prompt("old", parent.id), "chat", std::nullopt);
  }));
}

TEST_F(LibraryChatsTest, HistoricalTurnsNumberWithinTheirChat) {
  addChat("one");
  addChat("two");
  Message a = prompt("a");
  Message b = reply(a.id, "m");
  Message c = prompt("c");
  Message d = prompt("d");
  // Without a given ordinal each chat counts for itself: a and b become 1 and 2 in "one", and c
  // starts again at 1 in "two". The last call gives 40, which is stored as it stands with a gap
  // before it.
  ChatStore(*library).insertHistorical(a, "one", std::nullopt);
  ChatStore(*library).insertHistorical(b, "one", std::nullopt);
  ChatStore(*library).insertHistorical(c, "two", std::nullopt);
  ChatStore(*library).insertHistorical(d, "one", 40);
  auto version = [&](const Message& m) {
    return library
        ->query("SELECT owner,ordinal,revision,dirty FROM turn_version WHERE id=?", {m.id})
        .at(0);
  };
  // These turns belong to "history" and not to this replica, so a later update of them is refused
  // as one of another device's turn.
  EXPECT_EQ(version(a), (SQLRow{"history", "1", "1", "1"}));
  EXPECT_EQ(version(b), (SQLRow{"history", "2", "1", "1"}));
  EXPECT_EQ(version(c), (SQLRow{"history", "1", "1", "1"}));
  EXPECT_EQ(version(d), (SQLRow{"history", "40", "1", "1"}));
}

TEST_F(LibraryChatsTest, MessagesFollowTurnOrderWithRowidsForUnversionedOnes) {
  addChat("chat");
  // Ordinals 10, 30 and 40, one message with no turn version at rowid 20, and a tie at 30.
  Message early = prompt("early");
  Message late = prompt("late");
  Message tieA = prompt("tie");
  // Fixed ids decide the tie at 30. B-tie is stored before A-tie, and the other messages are
  // stored from the latest to the earliest, so neither insertion order nor rowid order gives the
  // expected result.
  tieA.id = "A-tie";
  Message tieB = prompt("tie");
  tieB.id = "B-tie";
  ChatStore(*library).insertHistorical(late, "chat", 40);
  ChatStore(*library).insertHistorical(tieB, "chat", 30);
  ChatStore(*library).insertHistorical(tieA, "chat", 30);
  ChatStore(*library).insertHistorical(early, "chat", 10);
  library->query("INSERT INTO message(rowid,id,chat,role,body,model,state,error) "
                 "VALUES(20,'middle','chat','user','middle','','complete','')");
  EXPECT_THAT(ids(ChatStore(*library).messages("chat")),
              ElementsAre(early.id, "middle", tieA.id, tieB.id, late.id));
}

// Ordinals a tampered or foreign file may hold: reals, texts, blobs, values past the 64-bit
// range. The list keeps SQLite's own order for them, whichever order the rows were stored in.
TEST_F(LibraryChatsTest, MessagesWithOddOrdinalsKeepSQLitesOrder) {
  addChat("chat");
  // SQLite compares integers and reals by value, then puts texts after all numbers and blobs after
  // all texts. So 2 and 2.0 tie and their ids decide, 2.5 lies before 3, and the largest integer
  // comes just before the real that is one greater. Turning both of those into doubles would make
  // them equal.
  const std::vector<std::pair<std::string, std::string>> ordinals = {
      {"text-b", "'b'"},
      {"blob", "X'00'"},
      {"real-past-int", "9223372036854775808.0"},
      {"largest-int", "9223372036854775807"},
      {"text-a", "'a'"},
      {"real-half", "2.5"},
      {"int-three", "3"},
      {"int-two", "2"},
      {"real-two", "2.0"},
      {"negative", "-1"},
  };
  // insertHistorical takes an integer, so each turn is stored with ordinal 1 first and then given
  // its odd value as an SQL literal.
  for (const auto& [id, ordinal] : ordinals) {
    Message m = prompt(id);
    m.id = id;
    ChatStore(*library).insertHistorical(m, "chat", 1);
    library->query("UPDATE turn_version SET ordinal=" + ordinal + " WHERE id=?", {id});
  }
  std::vector<std::string> expected;
  for (const SQLRow& row :
       library->query("SELECT m.id FROM message m LEFT JOIN turn_version v ON v.id=m.id "
                      "WHERE m.chat='chat' ORDER BY coalesce(v.ordinal,m.rowid),m.id")) {
    expected.push_back(row.at(0).value_or(""));
  }
  // Two empty or short lists could agree as well, so the reference list itself is checked first.
  ASSERT_EQ(expected.size(), ordinals.size());
  EXPECT_EQ(ids(ChatStore(*library).messages("chat")), expected);
  EXPECT_EQ(ids(ChatStore(*library).messages("chat", true)), expected);
  // The ends are fixed by hand: the negative number first and the blob last. Together with the
  // reference query they show that the odd values were really stored with their types.
  EXPECT_EQ(expected.front(), "negative");
  EXPECT_EQ(expected.back(), "blob");
}

// A chat's messages are read through the turn order kept per chat. Writes of this library or of
// a program that knows nothing of it, with foreign keys on and off (then a turn version may come
// before its message, or outlive it), keep it equal to the order the turn versions give.
TEST_F(LibraryChatsTest, KeptTurnOrderFollowsEveryWrite) {
  // The join leaves out kept rows whose message is gone, which may exist while foreign keys are
  // off and which no chat reads. quote() keeps the integer 5 apart from the text '5' and shows a
  // NULL.
  const std::string kept = "SELECT t.chat||' '||t.id||' '||quote(t.ordinal) FROM chat_turn t "
                           "JOIN message m ON m.chat=t.chat AND m.id=t.id ORDER BY 1";
  const std::string fromVersions = "SELECT m.chat||' '||m.id||' '||quote(v.ordinal) FROM message "
                                   "m JOIN turn_version v ON v.id=m.id ORDER BY 1";
  // The rule that the kept order has to reproduce: the turn's ordinal, or the rowid for a message
  // without a version, and then the id.
  const std::string inTurnOrder =
      "SELECT m.id FROM message m LEFT JOIN turn_version v ON "
      "v.id=m.id WHERE m.chat=? ORDER BY coalesce(v.ordinal,m.rowid),m.id";
  const std::string newVersion = "INTO turn_version(id,owner,ordinal,revision,dirty) "
                                 "VALUES(?,'peer',?,1,0)";
  writeAtRandom(
      11,
      [&](const Draw& d) {
        // Twelve values for six ids make ties frequent, so the order by id is tested along with
        // the order by ordinal.
        const std::string ordinal = std::to_string(d.number(12));
        return std::vector<Write>{
            {"INSERT " + newVersion, {d.id, ordinal}},
            {"INSERT OR REPLACE " + newVersion, {d.id, ordinal}},
            {"INSERT OR IGNORE " + newVersion, {d.id, ordinal}},
            {"UPDATE turn_version SET ordinal=? WHERE id=?", {ordinal, d.id}},
            {"UPDATE turn_version SET id=? WHERE id=?", {d.other, d.id}},
            {"DELETE FROM turn_version WHERE id=?", {d.id}},
        };
      },
      [&](const std::string& step) {
        // The kept table is compared first, so a failure here points to its upkeep, while a
        // failure in the loop below points to the way a chat is read through it.
        ASSERT_EQ(column(kept), column(fromVersions)) << step;
        for (const std::string c : {"a", "b"}) {
          ASSERT_EQ(ids(ChatStore(*library).messages(c, true)), column(inTurnOrder, {c})) << step;
        }
      });
}

// A chat's details are read where `chat_message_info` says they lie. Writes of a program that
// knows nothing of it, with foreign keys on and off (then details may come before their message,
// or outlive it), keep it pointing at each message's row; a chat reads every message's details as
// a look-up by id does, also once a row has moved where the triggers cannot see it.
TEST_F(LibraryChatsTest, KeptDetailPlacesFollowEveryWrite) {
  // Each line names a message and the rowid of its details as the kept table has it. The second
  // query takes the same rowid from message_info itself.
  const std::string kept = "SELECT p.chat||' '||p.id||' '||p.info FROM chat_message_info p "
                           "JOIN message m ON m.chat=p.chat AND m.id=p.id ORDER BY 1";
  const std::string fromRows = "SELECT m.chat||' '||m.id||' '||i.rowid FROM message m "
                               "JOIN message_info i ON i.id=m.id ORDER BY 1";
  // Each message's details as read alone, by chat and id.
  auto readAlone = [&](const std::string& chat) {
    std::vector<std::string> details;
    for (const SQLRow& row :
         library->query("SELECT id FROM message WHERE chat=? ORDER BY id", {chat})) {
      details.push_back(*row.at(0) + " " +
                        library->encode(ChatStore(*library).message(*row.at(0))->info));
    }
    return details;
  };
  // Reads the chat in one go and encodes each message's details again, so that both ways of
  // reading produce text in the same form.
  auto readTogether = [&](const std::string& chat) {
    std::vector<std::string> details;
    for (const Message& m : ChatStore(*library).messages(chat, true)) {
      details.push_back(m.id + " " + library->encode(m.info));
    }
    // The list comes in turn order and the single readings by id. The ids all have two characters,
    // so sorting the whole strings sorts them by id.
    std::ranges::sort(details);
    return details;
  };
  const std::string message(newMessage);
  const std::string newDetails = "INTO message_info(id,value) VALUES(?,?)";
  writeAtRandom(
      29,
      [&](const Draw& d) {
        // Gives a document such as {"usage":{"prompt_tokens":42}}, with a number from 0 to 98.
        // Changing numbers let a reading from another message's row show up as a difference.
        const std::string details =
            R"({"usage":{"prompt_tokens":)" + std::to_string(d.number(99)) + "}}";
        return std::vector<Write>{
            {"INSERT " + newDetails, {d.id, details}},
            {"INSERT OR REPLACE " + newDetails, {d.id, details}},
            {"UPDATE message_info SET value=? WHERE id=?", {details, d.id}},
            {"UPDATE message_info SET id=? WHERE id=?", {d.other, d.id}},
            {"DELETE FROM message_info WHERE id=?", {d.id}},
        };
      },
      [&](const std::string& step) {
        ASSERT_EQ(column(kept), column(fromRows)) << step;
        for (const std::string c : {"a", "b"}) ASSERT_EQ(readTogether(c), readAlone(c)) << step;
      });
  // Rows moved or places lost behind the triggers' back still read right.
  library->script("PRAGMA foreign_keys=ON");
  for (const std::string id : {"m0", "m1", "m2", "m3", "m4", "m5"}) {
    // Makes sure that all six ids exist after the random writes. A message that is still there
    // keeps the chat it was in, and the next line gives it details.
    library->query("INSERT OR IGNORE " + message, {id, "a"});
    library->query("INSERT OR REPLACE " + newDetails, {id, R"({"usage":{"cost":0.5}})"});
  }
  // None of the statements below changes what a message's details say, only where they lie or are
  // said to lie. So one reading taken now is the expected result after each of them, and their
  // effects may add up.
  const std::vector<std::string> before = readAlone("a");
  for (const std::string damage :
       {"UPDATE message_info SET rowid=rowid+100 WHERE id IN ('m1','m3')",
        "UPDATE chat_message_info SET info=(SELECT min(rowid) FROM message_info) WHERE id='m4'",
        "DELETE FROM chat_message_info WHERE id='m5'"}) {
    library->script(damage);
    EXPECT_EQ(readTogether("a"), before) << damage;
  }
}

// Opening reads every message of a chat as it reads each on its own, details included, in the
// order its turn versions give, hidden branches left out.
TEST_F(LibraryChatsTest, AChatReadsAsItsMessagesOneByOneInTurnOrder) {
  addChat("chat");
  addChat("other");
  Message root = prompt("Compare these.");
  root.info.images = std::vector<std::string>{"picture-digest"};
  root.info.files = std::vector<Attachment>{Attachment{.id = "file-digest", .name = "notes.txt"}};
  Message answer = reply(root.id, "vendor/a");
  answer.info.toolRounds = std::vector<ToolRound>{ToolRound{
      .text = "Looking it up.",
      .calls = {ToolStep{
          .call = ToolCall{.id = "call-1", .function = {.name = "search", .arguments = "{}"}},
          .label = "Search",
          .dispatched = true,
          .result = "Found it."}}}};
  answer.info.usage = Usage{.prompt_tokens = 12, .completion_tokens = 5, .cost = 0.25};
  Message second = reply(root.id, "vendor/b");
  Message follow = prompt("And then?", answer.id);
  Message hidden = prompt("Never mind.", answer.id);
  Message hiddenReply = reply(hidden.id, "vendor/a");
  Message elsewhere = prompt("Elsewhere.");
  // Parents come before their replies, and the order also fixes the ordinals: root, answer,
  // hidden, hiddenReply, follow.
  for (const Message& m : {root, answer, hidden, hiddenReply, follow}) {
    ChatStore(*library).insert(m, "chat");
  }
  ChatStore(*library).insert(elsewhere, "other");
  // Stored after the follow-up, numbered before it.
  ChatStore(*library).insertHistorical(second, "chat", 0);
  prune("chat", hidden.id);

  std::vector<Message> expected;
  for (const SQLRow& row :
       library->query("SELECT m.id FROM message m LEFT JOIN turn_version v ON v.id=m.id WHERE "
                      "m.chat='chat' ORDER BY coalesce(v.ordinal,m.rowid),m.id")) {
    // Both messages of the hidden branch are left out by hand, so the expected list does not rest
    // on the pruning it is meant to check.
    if (*row.at(0) == hidden.id || *row.at(0) == hiddenReply.id) continue;
    expected.push_back(*ChatStore(*library).message(*row.at(0)));
  }
  // Checks the reference itself: `second` has ordinal 0 and therefore comes before the root it
  // answers, and the other three follow as they were stored.
  ASSERT_THAT(ids(expected), ElementsAre(second.id, root.id, answer.id, follow.id));
  // Two readings could lose the same field and still agree, so one message's details are also
  // compared with the object that was stored.
  EXPECT_EQ(expected.at(2).info, answer.info);
  EXPECT_EQ(ChatStore(*library).messages("chat"), expected);
}

// A chat's list reads its columns where SQLite holds them, a single lookup reads them copied out:
// broken bytes, a blob and ordinals stored against rowid order read the same either way.
TEST_F(LibraryChatsTest, AChatsListAndItsLookupsReadTheSameOddRows) {
  addChat("chat");
  // Numbered backwards, so every message needs its own ordinal to land in place; enough of them
  // that ids share slots of the lookup by id.
  std::vector<std::string> numbered;
  // The ordinals run down from 1000 to 701, so the message stored last comes first. Inserting each
  // id at the front of `numbered` builds the same order.
  for (int i = 0; i < 300; ++i) {
    Message m = prompt("turn " + std::to_string(i));
    ChatStore(*library).insertHistorical(m, "chat", 1000 - i);
    numbered.insert(numbered.begin(), m.id);
  }
  // The byte C3 opens a two-byte UTF-8 character, but a space follows. The id gets a byte that
  // occurs nowhere in UTF-8. Reading replaces each with U+FFFD, the bytes EF BF BD in the checks
  // below.
  Message broken = prompt("caf\xC3 au lait");
  broken.id = "broken-\xFF-id";
  broken.info.reasoning = "thought";
  ChatStore(*library).insertHistorical(broken, "chat", 1);
  library->query("UPDATE message_info SET value=? WHERE id=?",
                 {"{\"reasoning\":\"half \xE2\x82 thought\"}", broken.id});
  // No ordinal: its rowid, past every ordinal, places it last.
  library->query("INSERT INTO message(rowid,id,chat,role,body,model,state,error) "
                 "VALUES(5000,'blob','chat','user',CAST('bytes' AS BLOB),'','complete','')");

  const std::vector<Message> listed = ChatStore(*library).messages("chat");
  ASSERT_EQ(listed.size(), numbered.size() + 2);
  // Repaired alike in the message and in its ordinal's row, so its ordinal is found.
  EXPECT_EQ(listed.front().id, "broken-\xEF\xBF\xBD-id");
  EXPECT_EQ(listed.front().text, "caf\xEF\xBF\xBD au lait");
  EXPECT_EQ(listed.front().info.reasoning, "half \xEF\xBF\xBD thought");
  // Leaves out the first message, which has ordinal 1, and the last, which has rowid 5000. Between
  // them lie the 300 turns from 701 to 1000.
  EXPECT_EQ(ids({listed.begin() + 1, listed.end() - 1}), numbered);
  EXPECT_EQ(listed.back().text, "bytes");
  for (const Message& m : listed) {
    // The listed id of the first message is the repaired text, which matches no row. The lookup
    // has to use the id with the bytes that were stored.
    const SQLRows rows = library->query(ChatStore::selectMessages({}) + " WHERE m.id=?",
                                        {m.id == listed.front().id ? broken.id : m.id});
    ASSERT_EQ(rows.size(), 1u);
    SQLRow row = rows.front();
    EXPECT_EQ(ChatStore(*library).takeMessage(row), m) << m.id;
  }
}

TEST_F(LibraryChatsTest, PrunedBranchesAreLeftOutOfListsButNotOfLookups) {
  addChat("chat");
  Message root = prompt("root");
  Message kept = reply(root.id, "m");
  Message branch = prompt("branch", kept.id);
  Message below = reply(branch.id, "m");
  Message sibling = prompt("sibling", kept.id);
  for (const Message& m : {root, kept, branch, below, sibling})
    ChatStore(*library).insert(m, "chat");
  // The field names `branch` alone. `below` is hidden because its parent is `branch`, while
  // `sibling` hangs on the same reply as `branch` and stays.
  prune("chat", branch.id);
  EXPECT_THAT(ids(ChatStore(*library).messages("chat")), ElementsAre(root.id, kept.id, sibling.id));
  EXPECT_THAT(ids(ChatStore(*library).messages("chat", true)),
              ElementsAre(root.id, kept.id, branch.id, below.id, sibling.id));
  EXPECT_EQ(ChatStore(*library).message(below.id), below);
  // A branch field naming another chat prunes nothing here.
  prune("elsewhere", sibling.id);
  EXPECT_EQ(ChatStore(*library).messages("chat").size(), 3u);
  // Parent links that loop (only a damaged file has them) still end the walk.
  library->query("UPDATE message SET parent=? WHERE id=?", {below.id, branch.id});
  // The two hidden messages are now each other's parent. The walk down from `branch` meets it
  // again below itself and has to stop there, with the same three messages left over.
  EXPECT_THAT(ids(ChatStore(*library).messages("chat")), ElementsAre(root.id, kept.id, sibling.id));
}

// A chat or the list read whole goes through a small page cache; the connection gets its own size
// back after every read, a failed one too, and a transaction's cache is left as it is.
TEST_F(LibraryChatsTest, ReadingAChatWholeGivesThePageCacheItsSizeBack) {
  addChat("chat");
  // Longer than a page of SQLite's default size of 4096 bytes, so the text runs over several pages
  // and the read has some work to do in the cache.
  Message root = prompt(std::string(20000, 'x'));
  ChatStore(*library).insert(root, "chat");
  ChatStore(*library).insert(reply(root.id, "m"), "chat");
  // Read from the connection, so the test does not depend on the size a library is opened with.
  const std::string size = one("PRAGMA cache_size");
  EXPECT_EQ(ChatStore(*library).messages("chat").size(), 2u);
  EXPECT_EQ(ChatStore(*library).chatList().size(), 1u);
  EXPECT_EQ(one("PRAGMA cache_size"), size);
  // A negative size counts in KiB where a positive one counts pages. Setting a value of its own
  // shows that the reads return to the current size and not to a fixed one.
  library->query("PRAGMA cache_size=-4096");
  library->transaction([&] {
    ChatStore(*library).insert(prompt("more", root.id), "chat");
    EXPECT_EQ(ChatStore(*library).messages("chat").size(), 3u);
    EXPECT_EQ(one("PRAGMA cache_size"), "-4096");
  });
  // An unknown state makes the decoding fail in the middle of the read. The size has to be put
  // back on this way out as well.
  library->query("UPDATE message SET state='odd' WHERE id=?", {root.id});
  EXPECT_THROW((void)ChatStore(*library).messages("chat"), AppError);
  EXPECT_EQ(one("PRAGMA cache_size"), "-4096");
}

// Most details are read straight from their text and the rest through a tree: a chat mixing both
// reads back every field in turn order, and a damaged document fails the chat with the tree's
// error.
TEST_F(LibraryChatsTest, MessagesReadEveryKindOfDetailsBack) {
  addChat("chat");
  Message question = prompt("Look at these");
  // An eighth of a second is exact in binary, so the date survives its way through text unchanged.
  question.info.created = Date{800000000.125};
  question.info.images = std::vector<std::string>{"P1"};
  question.info.files = std::vector<Attachment>{{"F1", "notes.txt", Attachment::Kind::text}};
  Message tools = reply(question.id, "vendor/a");
  ToolRound round;
  round.text = "Looking.";
  round.calls = {ToolStep{ToolCall{"c1", {"search", R"({"q":"x"})"}, "function", std::nullopt},
                          "S/search", std::nullopt, "Search", true, "found", std::nullopt}};
  tools.info.toolRounds = std::vector<ToolRound>{round};
  tools.info.usage = Usage{
      .prompt_tokens = 10, .cost = 0.5, .prompt_tokens_details = Usage::Prompt{.cached_tokens = 4}};
  tools.info.details = std::vector<JSONObject>{JSONObject{{"type", "reasoning.text"}, {"x", 1}}};
  Message plain = reply(question.id, "vendor/b");
  // The date and the usage have to match the JSON that is later written over this message's
  // details. That document adds unknown keys and nothing else, so the original message stays the
  // expected result.
  plain.info.created = Date{800000001};
  plain.info.usage = Usage{.prompt_tokens = 1200, .completion_tokens = 400, .cost = 0.0042};
  Message branch = prompt("Hidden", plain.id);
  Message follow = prompt("And then?", tools.id);
  for (const Message& m : {question, tools, plain, branch, follow})
    ChatStore(*library).insert(m, "chat");
  prune("chat", branch.id);
  // Unknown keys at each depth are left out, as they always were.
  library->query("UPDATE message_info SET value=? WHERE id=?",
                 {R"({"future":[{"a":1}],"created":800000001,"usage":{"prompt_tokens":1200,)"
                  R"("completion_tokens":400,"cost":0.0042,"later":{"b":null}}})",
                  plain.id});
  EXPECT_EQ(ChatStore(*library).messages("chat"),
            (std::vector<Message>{question, tools, plain, follow}));

  // One document that breaks off in the middle, one with text where the date belongs, and one with
  // a number where a round's text belongs. `follow` is a visible message, so the damage lies
  // within what the chat reads.
  for (const char* damaged : {R"({"created":1,"usage":{"cost")", R"({"created":"soon"})",
                              R"({"toolRounds":[{"text":1}]})"}) {
    library->query("UPDATE message_info SET value=? WHERE id=?", {damaged, follow.id});
    // Taken from decodeJSON itself and not written out, so the test demands the same wording and
    // does not fix what that wording is.
    std::string expected;
    try {
      (void)decodeJSON<MessageInfo>(damaged);
    } catch (const JSONError& e) {
      expected = e.message();
    }
    // Fails if decodeJSON accepts the document, in which case there would be no error to compare
    // with.
    ASSERT_FALSE(expected.empty()) << damaged;
    EXPECT_EQ(messageOf([&] { (void)ChatStore(*library).messages("chat"); }), expected) << damaged;
  }
}

TEST_F(LibraryChatsTest, OnlyTheOwnerUpdatesATurn) {
  addChat("chat");
  Message root = prompt("root");
  Message own = reply(root.id, "m", RunState::streaming, "so far");
  Message theirs = reply(root.id, "m", RunState::streaming, "theirs");
  Message old = reply(root.id, "m", RunState::complete, "old");
  ChatStore(*library).insert(root, "chat");
  ChatStore(*library).insert(own, "chat");
  ChatStore(*library).insert(theirs, "chat", std::string("peer"));
  ChatStore(*library).insertHistorical(old, "chat", std::nullopt);
  // Inserting marks each turn as dirty. Clearing the marks lets the checks see whether an update
  // sets one.
  library->query("UPDATE turn_version SET dirty=0");

  Message changed = own;
  changed.text = "all of it";
  changed.state = RunState::complete;
  changed.error = "late";
  changed.info.finish = "stop";
  // An update never changes parent, role, model or instruction.
  changed.model = "other";
  changed.parent = std::nullopt;
  ChatStore(*library).update(changed);
  // Text, state, error and details follow the changed copy, while model and parent return to the
  // stored ones, because an update leaves those columns alone.
  Message expected = changed;
  expected.model = own.model;
  expected.parent = own.parent;
  EXPECT_EQ(ChatStore(*library).message(own.id), expected);
  // The insert gave revision 1. The update raises it to 2 and marks the turn for upload again.
  EXPECT_EQ(library->query("SELECT revision,dirty FROM turn_version WHERE id=?", {own.id}).at(0),
            (SQLRow{"2", "1"}));

  // One turn belongs to "peer" and the other to "history". Neither is this replica, so both are
  // refused in the same way.
  for (const Message& foreign : {theirs, old}) {
    Message attempt = foreign;
    attempt.text = "overwritten";
    EXPECT_EQ(messageOf([&] { ChatStore(*library).update(attempt); }),
              "This reply belongs to another device");
    EXPECT_EQ(ChatStore(*library).message(foreign.id), foreign);
    // Revision and dirty mark joined as text: "10" is revision 1 with the mark still cleared, so
    // the refused update counted nothing.
    EXPECT_EQ(one("SELECT revision||dirty FROM turn_version WHERE id=?", {foreign.id}), "10");
  }

  // Without a turn version nothing is written and nothing fails.
  library->query("INSERT INTO message(id,chat,role,body,model,state,error) "
                 "VALUES('loose','chat','user','before','','complete','')");
  Message loose = *ChatStore(*library).message("loose");
  loose.text = "after";
  EXPECT_EQ(messageOf([&] { ChatStore(*library).update(loose); }), "(no error)");
  EXPECT_EQ(ChatStore(*library).message("loose")->text, "before");
}

// An upload is urgent when a save takes the reply from a state that is still running (queued,
// streaming, awaiting a tool) to one that ends it. A step between running states is not urgent,
// nor is saving a reply that had already ended.
TEST_F(LibraryChatsTest, AReplyIsUploadedAtOnceOnlyWhenItEnds) {
  addChat("chat");
  Message root = prompt("root");
  ChatStore(*library).insert(root, "chat");
  struct Case {
    RunState from;
    RunState to;
    bool turn;
  };
  const Case cases[] = {
      {RunState::streaming, RunState::streaming, false},
      {RunState::queued, RunState::streaming, false},
      {RunState::streaming, RunState::awaitingTool, false},
      {RunState::streaming, RunState::complete, true},
      {RunState::streaming, RunState::truncated, true},
      {RunState::awaitingTool, RunState::stopped, true},
      {RunState::queued, RunState::failed, true},
      {RunState::streaming, RunState::interrupted, true},
      {RunState::complete, RunState::complete, false},
      {RunState::failed, RunState::complete, false},
  };
  for (const Case& c : cases) {
    // Each case needs a reply of its own, because the update stores the new state and the next
    // case starts from a different one.
    Message m = reply(root.id, "m", c.from);
    ChatStore(*library).insert(m, "chat");
    m.state = c.to;
    EXPECT_EQ(uploadsTurnWhile([&] { ChatStore(*library).update(m); }), c.turn)
        << static_cast<int>(c.from) << " to " << static_cast<int>(c.to);
  }
  // A prompt never ends a run.
  Message edited = prompt("edited");
  ChatStore(*library).insert(edited, "chat");
  edited.text = "edited again";
  EXPECT_FALSE(uploadsTurnWhile([&] { ChatStore(*library).update(edited); }));
}

TEST_F(LibraryChatsTest, AnUpdateRecreatesAMissingMetadataRow) {
  addChat("chat");
  Message m = prompt("p");
  ChatStore(*library).insert(m, "chat");
  // Takes away the details row, so an update that merely changes an existing row would lose the
  // new remoteID without any error.
  library->query("DELETE FROM message_info WHERE id=?", {m.id});
  m.info.remoteID = "gen-1";
  ChatStore(*library).update(m);
  EXPECT_EQ(ChatStore(*library).message(m.id)->info.remoteID, "gen-1");
}

TEST_F(LibraryChatsTest, CountersAtTheirCeilingRefuseTheWriteInsteadOfOverflowing) {
  addChat("chat");
  Message m = reply(newID(), "m", RunState::streaming, "before");
  // The helper requires a parent, but no such message exists in the chat, so the link is removed
  // before the insert.
  m.parent = std::nullopt;
  ChatStore(*library).insert(m, "chat");
  library->query("UPDATE turn_version SET revision=? WHERE id=?", {std::to_string(largest), m.id});
  Message changed = m;
  changed.text = "after";
  EXPECT_EQ(messageOf([&] { ChatStore(*library).update(changed); }),
            "This reply can’t be saved again: it has reached the highest revision number.");
  EXPECT_EQ(ChatStore(*library).message(m.id)->text, "before");
  // SQLite turns an integer sum that overflows into a real number without an error. Checking the
  // type as well as the value shows that no addition took place.
  EXPECT_EQ(one("SELECT typeof(revision)||revision FROM turn_version WHERE id=?", {m.id}),
            "integer" + std::to_string(largest));

  // A turn received with the largest ordinal leaves no number for a new one.
  ChatStore(*library).insertHistorical(prompt("far"), "chat", largest);
  Message next = prompt("next");
  EXPECT_EQ(messageOf([&] { ChatStore(*library).insert(next, "chat"); }),
            "This library can’t number any more turns: the highest turn number is in use.");
  // Numbering fails inside the insert, so the message row must not be left behind without a turn
  // version.
  EXPECT_EQ(ChatStore(*library).message(next.id), std::nullopt);
  EXPECT_EQ(one("SELECT count(*) FROM turn_version WHERE typeof(ordinal)<>'integer'"), "0");
}

TEST_F(LibraryChatsTest, ReadsStopWhenAReaderIsCancelled) {
  TemporaryFolder folder;
  auto path = folder / "library.sqlite3";
  Message m = prompt("p");
  {
    // The writer lives only in this block. It creates the file and fills it, and it is closed
    // before the reader opens the same path.
    auto writer = Library::open(path);
    writer->query("INSERT INTO chat(id,title,target,modified) VALUES('chat','t','root',1)");
    ChatStore(*writer).insert(m, "chat");
  }
  auto reader = Library::openReadOnly(path);
  // The rows are fetched before the cancellation, so what is interrupted further down is the
  // decoding and not the query.
  const SQLRows rows = reader->query(ChatStore::selectMessages({}) + " WHERE m.id=?", {m.id});
  auto decoded = [&](Library& decoder) {
    // Each call decodes a copy of its own, because the fetched rows are const and serve both
    // libraries.
    SQLRow row = rows.at(0);
    return ChatStore(decoder).takeMessage(row);
  };
  EXPECT_EQ(decoded(*reader), m);
  CancellationToken token;
  CancellationScope scope(token);
  token.cancel();
  EXPECT_EQ(messageOf([&] { decoded(*reader); }), "interrupted");
  // The writer keeps decoding: only readers stop.
  auto writer = Library::open(std::nullopt);
  // The token is still cancelled and its scope still open, so the success comes from the kind of
  // library and not from the end of the cancellation.
  EXPECT_EQ(decoded(*writer), m);
}

// ---- Summaries -----------------------------------------------------------------------------

TEST_F(LibraryChatsTest, SummariesShowTheLatestUnprunedPromptAndEachModelOnce) {
  for (const char* id : {"full", "pruned", "replies", "empty", "other"}) addChat(id);
  Message first = prompt("# First **prompt** here");
  Message a = reply(first.id, "vendor/a");
  Message b = reply(first.id, "vendor/b");
  // A second reply from a model that already answered. It has to add nothing to the list of
  // models.
  Message a2 = reply(first.id, "vendor/a");
  Message second = prompt(std::string(120, 'x'), a.id);
  // A reply with an empty model name, which is left out of the models.
  Message none = reply(second.id, "");
  for (const Message& m : {first, a, b, a2, second, none}) ChatStore(*library).insert(m, "full");

  // The latest prompt and the only reply of model c are in a pruned branch.
  Message kept = prompt("kept words");
  Message keptReply = reply(kept.id, "vendor/d");
  Message gone = prompt("gone", keptReply.id);
  Message goneReply = reply(gone.id, "vendor/c");
  for (const Message& m : {kept, keptReply, gone, goneReply})
    ChatStore(*library).insert(m, "pruned");
  prune("pruned", gone.id);

  // A reply without any prompt in its chat.
  ChatStore(*library).insert(prompt("elsewhere"), "other");
  // The reply has no parent and its chat has no prompt, so its summary has an empty text but still
  // a model.
  Message lone = reply("", "vendor/e");
  lone.parent.reset();
  ChatStore(*library).insert(lone, "replies");

  auto all = ChatStore(*library).chatSummaries(std::nullopt);
  // Four of the five chats: "empty" has no messages and gets no entry, so a caller has to allow
  // for a missing id.
  EXPECT_EQ(all.size(), 4u);
  // The latest prompt is 120 characters long and is cut to 90 with an ellipsis after it. The
  // models stand in the order of their first reply, with vendor/a once in spite of its two
  // replies.
  EXPECT_EQ(all.at("full"), (ChatSummary{std::string(90, 'x') + "…", {"vendor/a", "vendor/b"}}));
  EXPECT_EQ(all.at("pruned"), (ChatSummary{"kept words", {"vendor/d"}}));
  EXPECT_EQ(all.at("replies"), (ChatSummary{"", {"vendor/e"}}));
  EXPECT_FALSE(all.contains("empty"));

  auto some =
      ChatStore(*library).chatSummaries(std::vector<std::string>{"pruned", "empty", "unknown"});
  EXPECT_EQ(some.size(), 1u);
  EXPECT_EQ(some.at("pruned"), all.at("pruned"));
  // An empty list asks for no chat, while no list at all asks for every one. The two must not be
  // confused.
  EXPECT_THAT(ChatStore(*library).chatSummaries(std::vector<std::string>{}), IsEmpty());

  // Markdown of the prompt is cleaned the same way as everywhere else.
  for (const Message& m : {none, second}) library->query("DELETE FROM message WHERE id=?", {m.id});
  // With the later prompt deleted the first one is the latest again, so the summary has to go back
  // to it. "# First **prompt** here" loses its heading and bold marks.
  EXPECT_EQ(ChatStore(*library).chatSummaries(std::vector<std::string>{"full"}).at("full").prompt,
            "First prompt here");
}

// The summaries worked out over the whole library at once, as the chat list defines them.
std::map<std::string, ChatSummary> summariesFromScratch(Library& library) {
  std::map<std::string, ChatSummary> summaries;
  // Relies on a rule of SQLite: next to a single max(), the other columns of a group come from the
  // row that holds the maximum. So the body is that of the latest prompt left in the chat.
  for (const SQLRow& row :
       library.query("SELECT chat,substr(body,1,400),max(rowid) FROM message\nWHERE role='user' "
                     "AND id NOT IN pruned_turn GROUP BY chat")) {
    summaries[*row.at(0)].prompt = firstWords(row.at(1).value_or(""), 90);
  }
  // Grouping by chat and model gives each model once, and the lowest rowid of the group puts the
  // models in the order of their first reply.
  for (const SQLRow& row :
       library.query("SELECT chat,model FROM message WHERE role='assistant' AND model<>'' AND id "
                     "NOT IN pruned_turn \nGROUP BY chat,model ORDER BY min(rowid)")) {
    // Creates the entry when the chat has no prompt, which leaves its prompt empty.
    summaries[*row.at(0)].models.push_back(*row.at(1));
  }
  return summaries;
}

// Random sends, edits, prunes, restores and deletions between readings: the kept summaries, the
// writer's and a reader's, always equal the ones worked out from scratch.
TEST_F(LibraryChatsTest, KeptSummariesFollowEveryChange) {
  TemporaryFolder folder;
  auto path = folder / "library.sqlite3";
  library = Library::open(path);
  const std::vector<std::string> chats{"a", "b", "c"};
  for (const std::string& chat : chats) addChat(chat);
  // The ids in each chat as the test believes them to be. The steps below change it together with
  // the table, so a draw names a message that exists.
  std::map<std::string, std::vector<std::string>> messages;
  // The same kind of generator as in writeAtRandom with a fixed seed, so each run makes the same
  // 400 steps.
  std::uint64_t state = 7;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % bound;
  };
  // Gives nothing for a chat without messages, which also keeps a bound of zero, and so a division
  // by zero, away from `next`.
  auto anyMessage = [&](const std::string& chat) -> std::optional<std::string> {
    const auto& ids = messages[chat];
    if (ids.empty()) return std::nullopt;
    return ids[next(ids.size())];
  };
  const char* models[] = {"vendor/a", "vendor/b", "vendor/c", ""};
  std::unique_ptr<Library> reader;

  for (int step = 0; step < 400; ++step) {
    const std::string chat = chats[next(chats.size())];
    // Eight equal chances, two of which send a prompt, so chats grow faster than deletions shrink
    // them.
    switch (next(8)) {
    case 0:
    case 1: {
      // Two prompts in three continue from some earlier message and the rest start a new root, as
      // do all prompts in a chat that is still empty. That gives trees with branches at different
      // depths.
      Message m =
          prompt("prompt " + std::to_string(step), next(3) ? anyMessage(chat) : std::nullopt);
      ChatStore(*library).insert(m, chat);
      messages[chat].push_back(m.id);
      break;
    }
    case 2: {
      if (auto parent = anyMessage(chat)) {
        Message m = reply(*parent, models[next(4)]);
        ChatStore(*library).insert(m, chat);
        messages[chat].push_back(m.id);
      }
      break;
    }
    case 3: {
      // Prune or restore a branch; now and then a field naming another chat, which prunes nothing.
      if (auto root = anyMessage(chat)) {
        SharedField field{.subject = *root,
                          .value = SharedValue::Branch{.chat = next(8) ? chat : "elsewhere",
                                                       .pruned = next(3) > 0},
                          .author = library->replicaID()};
        // REPLACE lets a later step overwrite the field of the same message, which is how a pruned
        // branch is restored. Two fields in three prune, and one in eight names a chat that does
        // not hold the message.
        library->query("INSERT OR REPLACE INTO shared_field(kind,subject,value,dirty) "
                       "VALUES('branch',?,?,0)",
                       {*root, library->encode(field)});
      }
      break;
    }
    case 4: {
      if (auto id = anyMessage(chat)) {
        // The message may be a prompt, in which case the condition on the role matches no row and
        // the step changes nothing.
        library->query("UPDATE message SET model=? WHERE id=? AND role='assistant'",
                       {std::string(models[next(4)]), *id});
      }
      break;
    }
    case 5: {
      // Deleting a leaf, or the branch field of one.
      if (auto id = anyMessage(chat)) {
        // Half of these steps remove the branch field, if there is one, which brings a pruned
        // branch back. The others delete the message, but only when no other message names it as
        // parent, so no reply loses its parent.
        if (next(2)) {
          library->query("DELETE FROM shared_field WHERE kind='branch' AND subject=?", {*id});
        } else if (library->query("SELECT 1 FROM message WHERE parent=?", {*id}).empty()) {
          // The details and the turn version go before the message they belong to, so no row is
          // left naming a message that is gone.
          library->query("DELETE FROM message_info WHERE id=?", {*id});
          library->query("DELETE FROM turn_version WHERE id=?", {*id});
          library->query("DELETE FROM message WHERE id=?", {*id});
          // Keeps the list of ids in step with the table, or later steps would choose a deleted
          // message as a parent.
          std::erase(messages[chat], *id);
        }
      }
      break;
    }
    case 7: {
      // An edited prompt, often the latest one: the list shows its new words.
      std::optional<std::string> id = anyMessage(chat);
      if (next(2)) {
        // In a chat without prompts this gives "(none)", which is no message's id, so the update
        // below changes nothing.
        id = one("SELECT id FROM message WHERE chat=? AND role='user' ORDER BY rowid DESC LIMIT 1",
                 {chat});
      }
      library->query("UPDATE message SET body=? WHERE id=? AND role='user'",
                     {"edited at " + std::to_string(step), id});
      break;
    }
    case 6: {
      // Opened at the first of these steps and then kept, so its later readings come after writes
      // by the other connection since its last one.
      if (!reader) reader = Library::openReadOnly(path);
      EXPECT_EQ(ChatStore(*reader).chatSummaries(std::nullopt), summariesFromScratch(*library))
          << step;
      break;
    }
    }
    // Reading at each fifth step lets several changes gather, so a summary may have to catch up
    // with more than one of them.
    if (step % 5 == 0) {
      EXPECT_EQ(ChatStore(*library).chatSummaries(std::nullopt), summariesFromScratch(*library))
          << step;
      std::map<std::string, ChatSummary> expected;
      // A chat with neither a visible prompt nor a visible reply with a model has no summary, and
      // the expected map then stays empty.
      if (auto all = summariesFromScratch(*library); all.contains(chat)) expected[chat] = all[chat];
      EXPECT_EQ(ChatStore(*library).chatSummaries(std::vector<std::string>{chat}), expected)
          << step;
    }
  }
  (void)ChatStore(*library).chatSummaries(std::nullopt);
  // The reading just before covers all chats, so it must have renewed each summary that a write
  // had marked as stale.
  EXPECT_EQ(one("SELECT count(*) FROM chat_summary WHERE stale=1"), "0");
}

// ---- Places --------------------------------------------------------------------------------

TEST_F(LibraryChatsTest, PlacesReadBackAndOneBadValueFailsTheWholeRead) {
  addChat("a");
  addChat("b");
  // Sets a status, a date, an origin and a mode, so that the reading back covers more than the
  // defaults, which the second chat stands for.
  Place trashed;
  trashed.status = ChatStatus::trash;
  trashed.trashedAt = Date{5000.125};
  trashed.origin = Origin{"src", "msg", "copied"};
  trashed.mode = Mode::normal;
  ChatStore(*library).storePlace(trashed, "a");
  ChatStore(*library).storePlace(Place{}, "b");
  auto places = ChatStore(*library).places();
  EXPECT_EQ(places.size(), 2u);
  EXPECT_EQ(places.at("a"), trashed);
  EXPECT_EQ(places.at("b"), Place{});

  // Valid JSON, but a list where a place has to be an object. The chat with the good place gets no
  // result either, because the read fails as a whole.
  library->query("UPDATE place SET value='[]' WHERE chat='b'");
  EXPECT_THROW((void)ChatStore(*library).places(), JSONError);
}

TEST_F(LibraryChatsTest, TrashExpiresThirtyDaysAfterItWasTrashed) {
  const Date now{1'000'000'000};
  struct Case {
    const char* chat;
    ChatStatus status;
    std::optional<Date> trashedAt;
    bool expired;
  };
  // The limit itself counts as expired, and one second less does not. A trashed chat without a
  // date does not expire, and an old date means nothing once the chat is active again.
  const Case cases[] = {
      {"exactly", ChatStatus::trash, now.adding(-Place::trashLifetime), true},
      {"long ago", ChatStatus::trash, now.adding(-10 * Place::trashLifetime), true},
      {"a second short", ChatStatus::trash, now.adding(-Place::trashLifetime + 1), false},
      {"undated", ChatStatus::trash, std::nullopt, false},
      {"restored", ChatStatus::active, now.adding(-10 * Place::trashLifetime), false},
  };
  for (const Case& c : cases) {
    addChat(c.chat);
    Place place;
    place.status = c.status;
    place.trashedAt = c.trashedAt;
    ChatStore(*library).storePlace(place, c.chat);
  }
  std::set<std::string> expected;
  for (const Case& c : cases) {
    if (c.expired) expected.insert(c.chat);
  }
  EXPECT_EQ(ChatStore(*library).expiredTrash(now), expected);
}

TEST_F(LibraryChatsTest, SavingAPlaceRecordsFilingAndOriginOnlyWhenTheyChange) {
  ChatStore(*library).save(Chat{.id = "C"}, false, TitleSource::manual);
  Place place;
  place.mode = Mode::insert;
  // The mode belongs to this device. The place is stored, but no filing or origin field is
  // recorded for other devices.
  ChatStore(*library).save(place, "C");
  EXPECT_EQ(ChatStore(*library).storedPlace("C"), place);
  EXPECT_EQ(field("filing", "C"), std::nullopt);
  EXPECT_EQ(field("origin", "C"), std::nullopt);

  place.status = ChatStatus::trash;
  place.trashedAt = Date{1000.5};
  ChatStore(*library).save(place, "C");
  EXPECT_EQ(field("filing", "C"),
            (std::pair{std::int64_t{1},
                       SharedValue(SharedValue::Filing{ChatStatus::trash, Date{1000.5}})}));
  // Only the local parts changed: no new field.
  place.mode = Mode::normal;
  // A second local part. Together with the mode it changes the stored place and leaves the filing
  // field at revision 1.
  place.runs = std::map<std::string, std::string>{{"slot", "M"}};
  ChatStore(*library).save(place, "C");
  EXPECT_EQ(field("filing", "C")->first, 1);
  EXPECT_EQ(ChatStore(*library).storedPlace("C"), place);
  // A date that differs by a fraction is a change.
  place.trashedAt = Date{1000.25};
  ChatStore(*library).save(place, "C");
  EXPECT_EQ(field("filing", "C")->first, 2);

  place.origin = Origin{"source", "message", "copied"};
  // The status and date are the same as in the last save, so this change concerns the origin
  // alone.
  ChatStore(*library).save(place, "C");
  EXPECT_EQ(field("origin", "C")->second,
            SharedValue(SharedValue::Origin{Origin{"source", "message", "copied"}}));
  // The origin is compared as a whole, so a change in one of its parts records it again, at
  // revision 2.
  place.origin->copied = "other";
  ChatStore(*library).save(place, "C");
  EXPECT_EQ(field("origin", "C")->first, 2);
}

TEST_F(LibraryChatsTest, PurgingDeletesTrashedChatsForGoodAndLeavesTheirMark) {
  // Two attachments: the trashed chat alone uses the first, and the active chat uses the second,
  // so a purge has one to delete and one to keep.
  const std::string picture(64, 'a');
  const std::string shared(64, 'b');
  for (const std::string& id : {picture, shared}) {
    library->writeBlob("bytes", id, "INSERT INTO asset(bytes,id) VALUES(?,?)");
  }
  // Gives a chat a prompt with an image, a reply, a draft and a place, so that each table the
  // purge has to clear holds something for it.
  auto addChatWith = [&](const std::string& id, ChatStatus status) {
    ChatStore(*library).save(Chat{.id = id}, false, TitleSource::manual);
    Message m = prompt("hello");
    m.info.images = std::vector<std::string>{id == "trashed" ? picture : shared};
    ChatStore(*library).insert(m, id);
    ChatStore(*library).insert(reply(m.id, "vendor/m"), id);
    LocalDrafts(*library).storeLocalDraft(Draft{.text = "draft"}, id, "composer");
    Place place;
    place.status = status;
    // Both chats get the same old date, the active one too. What protects it from the purge is its
    // status.
    place.trashedAt = Date{0};
    ChatStore(*library).save(place, id);
  };
  addChatWith("trashed", ChatStatus::trash);
  addChatWith("active", ChatStatus::active);
  std::vector<std::string> notices;
  // The connection lasts as long as `watch`, so `watch` has to stay in scope until the purge has
  // sent its notices.
  ScopedConnection watch =
      library->attachmentNotices().connect([&](const std::string& id) { notices.push_back(id); });

  ChatStore(*library).purgeTrash({"trashed", "active", "unknown"});
  EXPECT_EQ(ChatStore(*library).chat("trashed"), std::nullopt);
  for (const char* table : {"message", "draft", "place"}) {
    EXPECT_EQ(one(std::string("SELECT count(*) FROM ") + table + " WHERE chat='trashed'"), "0")
        << table;
  }
  // Two rows are the prompt and the reply of the active chat. These tables have no chat column, so
  // the total is what shows that the purged chat's rows are gone.
  EXPECT_EQ(one("SELECT count(*) FROM message_info"), "2");
  EXPECT_EQ(one("SELECT count(*) FROM turn_version"), "2");
  EXPECT_EQ(one("SELECT group_concat(kind) FROM shared_field WHERE subject='trashed'"), "purge");
  EXPECT_TRUE(FieldStore(*library).isPurged("trashed"));
  // The attachment only the purged chat used is gone, and its observers hear of it.
  EXPECT_EQ(one("SELECT group_concat(id) FROM asset"), shared);
  EXPECT_THAT(notices, ElementsAre(picture));

  // An active chat is left alone, however it is named.
  EXPECT_EQ(ChatStore(*library).messages("active").size(), 2u);
  EXPECT_TRUE(LocalDrafts(*library).draft("active", "composer").has_value());
  ChatStore(*library).purgeTrash({});
  EXPECT_EQ(ChatStore(*library).chats().size(), 1u);
  // Inside a caller's transaction the purge joins it, and goes back with it.
  ChatStore(*library).save(Place{.status = ChatStatus::trash, .trashedAt = Date{0}}, "active");
  // The exception comes after the purge has deleted the chat inside the transaction, so the two
  // messages counted at the end were brought back by the rollback.
  EXPECT_THROW(library->transaction([&] {
    ChatStore(*library).purgeTrash({"active"});
    EXPECT_FALSE(ChatStore(*library).chat("active"));
    throw AppError("Stopped");
  }),
               AppError);
  EXPECT_EQ(ChatStore(*library).messages("active").size(), 2u);
}

// The path of a send through to the chat's permanent deletion.
TEST_F(LibraryChatsTest, AChatGoesFromItsFirstSendToPermanentDeletion) {
  library->observeUploads([] {});
  Message question = prompt("Compare the two answers");
  Message first = reply(question.id, "vendor/a", RunState::queued, "");
  Message second = reply(question.id, "vendor/b", RunState::queued, "");
  // The chat and its first turns are stored in one transaction, so a reader sees either the whole
  // send or nothing of it.
  library->transaction([&] {
    ChatStore(*library).save(Chat{"chat", "Two views", std::nullopt}, true,
                             TitleSource::provisional);
    for (const Message& m : {question, first, second}) ChatStore(*library).insert(m, "chat");
  });
  EXPECT_TRUE(library->uploadSchedule().turnDue.has_value());
  EXPECT_THAT(ids(ChatStore(*library).messages("chat")),
              ElementsAre(question.id, first.id, second.id));
  EXPECT_EQ(ChatStore(*library).chatSummaries(std::nullopt).at("chat"),
            (ChatSummary{"Compare the two answers", {"vendor/a", "vendor/b"}}));

  // Replies stream in and end; only the last save of each is urgent.
  for (Message* m : {&first, &second}) {
    // Works through pointers, so `first` and `second` themselves end up with the final text and
    // state that the list is compared with later.
    m->state = RunState::streaming;
    m->text = "Part";
    EXPECT_FALSE(uploadsTurnWhile([&] { ChatStore(*library).update(*m); }));
    m->text = "Part and the rest";
    m->state = RunState::complete;
    EXPECT_TRUE(uploadsTurnWhile([&] { ChatStore(*library).update(*m); }));
  }
  EXPECT_EQ(ChatStore(*library).messages("chat"), (std::vector<Message>{question, first, second}));
  // The question was stored once. Each reply was inserted at revision 1 and updated twice, once
  // while streaming and once at its end, which makes 3.
  EXPECT_EQ(one("SELECT group_concat(revision) FROM turn_version"), "1,3,3");

  const Date trashed = Date::now();
  Place place;
  place.status = ChatStatus::trash;
  place.trashedAt = trashed;
  ChatStore(*library).save(place, "chat");
  // One second before the lifetime is over the chat must not be offered for deletion. The next
  // check uses the full lifetime and gets it.
  EXPECT_THAT(ChatStore(*library).expiredTrash(trashed.adding(Place::trashLifetime - 1)),
              IsEmpty());
  const std::set<std::string> expired =
      ChatStore(*library).expiredTrash(trashed.adding(Place::trashLifetime));
  EXPECT_EQ(expired, (std::set<std::string>{"chat"}));

  ChatStore(*library).purgeTrash(expired);
  EXPECT_THAT(ChatStore(*library).chats(), IsEmpty());
  // Asks for hidden messages too, so messages that were merely left out of the list would still be
  // found.
  EXPECT_THAT(ChatStore(*library).messages("chat", true), IsEmpty());
  EXPECT_THAT(ChatStore(*library).chatSummaries(std::nullopt), IsEmpty());
  EXPECT_THAT(RecallSearch(*library).search("answers"), IsEmpty());

  // The mark refuses the id for good, whatever is saved under it.
  EXPECT_EQ(messageOf([&] {
              ChatStore(*library).save(Chat{"chat", "Back again", std::nullopt}, true,
                                       TitleSource::manual);
            }),
            "This chat was permanently deleted");
  EXPECT_EQ(ChatStore(*library).chat("chat"), std::nullopt);
  // Just the purge mark is left. The refused save would otherwise have added a title or an
  // activity field.
  EXPECT_EQ(one("SELECT count(*) FROM shared_field WHERE subject='chat'"), "1");
}

// ---- Search --------------------------------------------------------------------------------

TEST_F(LibraryChatsTest, SearchFlattensTheHitsOfEveryFoundChat) {
  addChat("astro", "Telescope notes");
  addChat("garden", "Roses");
  Message question = prompt("Which telescope mirror should I buy?");
  Message answer = reply(question.id, "vendor/m", RunState::complete,
                         "A parabolic telescope mirror of 200 mm is a good start.");
  ChatStore(*library).insert(question, "astro");
  ChatStore(*library).insert(answer, "astro");
  Message roses = prompt("Pruning roses with a mirror nearby");
  ChatStore(*library).insert(roses, "garden");
  Message hidden = prompt("telescope in a deleted branch");
  ChatStore(*library).insert(hidden, "garden");
  prune("garden", hidden.id);

  std::vector<SearchHit> hits = RecallSearch(*library).search("telescope");
  // Collected in a set, since the rank of the hits does not matter here. A hit on a title has the
  // chat's id, which is why "astro" stands beside the two message ids. The message in the pruned
  // branch matches the word but is missing.
  std::set<std::string> found;
  for (const SearchHit& hit : hits) found.insert(hit.id());
  EXPECT_EQ(found, (std::set<std::string>{"astro", question.id, answer.id}));
  // Chat after chat: the hits of one chat are never interleaved with another's.
  hits = RecallSearch(*library).search("mirror");
  // Two hits in "astro" and one in "garden", so one chat has enough hits to be split if the
  // results were mixed.
  EXPECT_EQ(hits.size(), 3u);
  // Notes a chat whenever it differs from the one before. If the hits of two chats were
  // interleaved, one of them would be noted twice and the size would exceed 2.
  std::vector<std::string> order;
  for (const SearchHit& hit : hits) {
    if (order.empty() || order.back() != hit.chat) order.push_back(hit.chat);
  }
  EXPECT_EQ(order.size(), 2u);
  for (const SearchHit& hit : hits) {
    EXPECT_FALSE(hit.excerpt.empty());
    EXPECT_EQ(hit.excerpt.find('\x02'), std::string::npos);
  }

  // The text is never read as search syntax.
  for (const char* text : {"\"", "mirror\" OR \"roses", "NEAR(a b)", "title:roses", "*", "-", ""}) {
    EXPECT_EQ(messageOf([&] { (void)RecallSearch(*library).search(text); }), "(no error)") << text;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
