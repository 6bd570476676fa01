/*
 * Checks the fields that devices share: one row per kind and subject, with a value, a revision, an
 * author and a flag for pending upload. `storeField` writes a given field as it is, while `record`
 * compares a local change with the stored one and counts the revision up if the change wins.
 * Fields then go out through `pendingFields` and are cleared by `acknowledgeFields`. Later tests
 * go through the chat, tag and settings stores, where the chat row has to follow the winning
 * field. The last group removes a whole chat, with or without recovering this device's unsent
 * drafts.
 */
#include "QuorlCore/Store/Library.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

// An in-memory library with helpers that read its rows directly.
class SharedFields : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  const std::string& me() { return library->replicaID(); }

  // Inserted with plain SQL so that no shared field comes with the row. Tests that count title
  // revisions from 1, or expect no title field at all, need that.
  void addChat(const std::string& id, const std::string& title = "New chat") {
    library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,?,'root',0)", {id, title});
  }
  // Adds the message and its version row, which is tied to the chat only through the message's id.
  // Removal has to find it that way.
  void addMessage(const std::string& id, const std::string& chat) {
    library->query("INSERT INTO message(id,chat,parent,role,body,model,instruction,state,error) "
                   "VALUES(?,?,NULL,'user','hi','',NULL,'complete','')",
                   {id, chat});
    library->query("INSERT INTO turn_version(id,owner,ordinal,revision,dirty) VALUES(?,?,1,1,0)",
                   {id, me()});
  }
  // The first column of the first row, or "(none)".
  std::string one(const std::string& sql, const SQLArguments& arguments = {}) {
    SQLRows rows = library->query(sql, arguments);
    // A NULL column and a missing row read alike, so a test that must tell them apart needs a
    // second query.
    if (rows.empty() || !rows.front().front()) return "(none)";
    return *rows.front().front();
  }
  // "1" means the field still has to be uploaded, "0" that it was received or acknowledged, and
  // "(none)" that there is no such row.
  std::string dirty(std::string_view kind, const std::string& subject) {
    return one("SELECT dirty FROM shared_field WHERE kind=? AND subject=?",
               {std::string(kind), subject});
  }
  // Kind and subject of every row, in row-id order.
  std::vector<std::string> rows() {
    std::vector<std::string> names;
    for (const SQLRow& row :
         library->query("SELECT kind,subject FROM shared_field ORDER BY rowid")) {
      names.push_back(*row.at(0) + " " + *row.at(1));
    }
    return names;
  }
  std::vector<std::string> subjects(const std::vector<SharedField>& fields) {
    std::vector<std::string> names;
    for (const SharedField& field : fields) names.push_back(field.subject);
    return names;
  }
  // The stored JSON text, quotes included. Tests look at whether it changes and how long it is,
  // not at its content.
  std::string trashRevision() { return one("SELECT value FROM setting WHERE key='trashRevision'"); }
};

// The default author stands for another device. Passing `me()` instead describes a field as
// `record` would write it here.
SharedField fieldOf(SharedValue value, std::string subject, std::int64_t revision,
                    std::string author = "peer") {
  return SharedField{1, std::move(subject), std::move(value), revision, std::move(author)};
}

// ---- Rows ------------------------------------------------------------------------------------

TEST_F(SharedFields, StoringReplacesTheRowMovesItLastAndFollowsTheOutgoingFlag) {
  // The last argument is the outgoing flag: false for a received field, true for one that still
  // has to be sent.
  FieldStore(*library).storeField(fieldOf(SharedValue::Favorite{true}, "a", 1), false);
  FieldStore(*library).storeField(fieldOf(SharedValue::Favorite{true}, "b", 1), true);
  EXPECT_EQ(dirty("favorite", "a"), "0");
  EXPECT_EQ(dirty("favorite", "b"), "1");

  SharedField again = fieldOf(SharedValue::Favorite{false}, "a", 2);
  FieldStore(*library).storeField(again, true);
  // Storing "a" again gives its row a new, higher row id, so it comes after "b". Pending fields
  // are uploaded in this order, which puts the latest write last.
  EXPECT_EQ(rows(), (std::vector<std::string>{"favorite b", "favorite a"}));
  EXPECT_EQ(dirty("favorite", "a"), "1");
  EXPECT_EQ(FieldStore(*library).field("favorite", "a"), again);
  EXPECT_EQ(FieldStore(*library).field("favorite", "missing"), std::nullopt);
}

// A purge and a branch marked true renew the value. Moving a chat to the trash, a branch marked
// false and a tag membership leave it alone.
TEST_F(SharedFields, OnlyPurgesAndPrunedBranchesRenewTheTrashRevision) {
  struct Case {
    SharedValue value;
    bool renews;
  };
  const Case cases[] = {
      {SharedValue::Purge{}, true},
      {SharedValue::Branch{"c", true}, true},
      {SharedValue::Branch{"c", false}, false},
      {SharedValue::Filing{ChatStatus::trash, Date{5}}, false},
      {SharedValue::Membership{"c", "t", true}, false},
  };
  for (const Case& c : cases) {
    // Read inside the loop because earlier cases may have renewed the value; each case is measured
    // against the state just before it.
    std::string before = trashRevision();
    FieldStore(*library).storeField(fieldOf(c.value, "subject", 1), false);
    std::string after = trashRevision();
    EXPECT_EQ(after != before, c.renews) << c.value.kind();
    if (c.renews) {
      EXPECT_EQ(after.size(), 34u) << after; // a JSON string of 32 hex digits
    }
  }
}

// ---- Recording ---------------------------------------------------------------------------------

TEST_F(SharedFields, RecordingStartsAtOneAndCountsUpOnlyOnChange) {
  library->transaction([&] {
    FieldStore(*library).record(SharedValue::Pin{4}, "c");
    // The upload request belongs to the running transaction, so it is read before that ends. A pin
    // can wait and sets no flag.
    EXPECT_FALSE(library->transactionUploads().turn);
  });
  EXPECT_EQ(FieldStore(*library).field("pin", "c"), fieldOf(SharedValue::Pin{4}, "c", 1, me()));
  EXPECT_EQ(dirty("pin", "c"), "1");

  // Uploaded, then recorded again unchanged: nothing moves, not even the dirty flag.
  FieldStore(*library).acknowledgeFields({*FieldStore(*library).field("pin", "c")});
  FieldStore(*library).record(SharedValue::Pin{4}, "c");
  EXPECT_EQ(FieldStore(*library).field("pin", "c")->revision, 1);
  EXPECT_EQ(dirty("pin", "c"), "0");

  // Unpinning is a value of its own, not a deleted row. It gets revision 2 and is uploaded like
  // any other change.
  FieldStore(*library).record(SharedValue::Pin{std::nullopt}, "c");
  EXPECT_EQ(FieldStore(*library).field("pin", "c"), fieldOf(SharedValue::Pin{}, "c", 2, me()));
  EXPECT_EQ(dirty("pin", "c"), "1");

  // Another device's later revision is overtaken by one.
  FieldStore(*library).storeField(fieldOf(SharedValue::Pin{1}, "c", 40, "peer"), false);
  FieldStore(*library).record(SharedValue::Pin{2}, "c");
  EXPECT_EQ(FieldStore(*library).field("pin", "c"), fieldOf(SharedValue::Pin{2}, "c", 41, me()));
}

TEST_F(SharedFields, RecordingKeepsTheMergeRulesPreferences) {
  // A stronger title, a later activity, and at equal revisions an added membership stand.
  FieldStore(*library).storeField(fieldOf(SharedValue::Title{"Mine", TitleSource::manual}, "c", 2),
                                  false);
  // An automatic title doesn't displace a manual one, even as the newer change, so the call leaves
  // the field as it is and reports no error. Callers have to read the field back to learn which
  // title holds.
  FieldStore(*library).record(SharedValue::Title{"Generated", TitleSource::automatic}, "c");
  EXPECT_EQ(FieldStore(*library).field("title", "c")->value,
            SharedValue(SharedValue::Title{"Mine", TitleSource::manual}));

  FieldStore(*library).storeField(fieldOf(SharedValue::Activity{2000}, "c", 1), false);
  FieldStore(*library).record(SharedValue::Activity{1000}, "c");
  EXPECT_EQ(FieldStore(*library).field("activity", "c")->value,
            SharedValue(SharedValue::Activity{2000}));
  // The earlier time lost, so nothing was written and the received field isn't queued for upload.
  EXPECT_EQ(dirty("activity", "c"), "0");

  // 3000 is later than 2000 and wins: the revision goes from 1 to 2 and this device becomes the
  // author.
  FieldStore(*library).record(SharedValue::Activity{3000}, "c");
  EXPECT_EQ(FieldStore(*library).field("activity", "c"),
            fieldOf(SharedValue::Activity{3000}, "c", 2, me()));
}

// Recording a filing or a purge sets the transaction's `turn` flag; the other kinds tried here are
// stored as pending but don't set it.
TEST_F(SharedFields, OnlyFilingsAndPurgesAskForAnUploadAtOnce) {
  struct Case {
    SharedValue value;
    bool atOnce;
  };
  const Case cases[] = {
      {SharedValue::Filing{ChatStatus::trash, Date{1}}, true},
      {SharedValue::Purge{}, true},
      {SharedValue::Title{"T", TitleSource::manual}, false},
      {SharedValue::Activity{10}, false},
      {SharedValue::Favorite{true}, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own transaction. In a shared one, the flag raised by the filing would
    // still be set when the title is checked.
    library->transaction([&] {
      FieldStore(*library).record(c.value, "chat");
      EXPECT_EQ(library->transactionUploads().turn, c.atOnce) << c.value.kind();
    });
  }
  // An unchanged filing is no change and asks for nothing.
  library->transaction([&] {
    // The first case already stored this very filing, so the values are equal, no revision is made
    // and the flag stays down.
    FieldStore(*library).record(SharedValue::Filing{ChatStatus::trash, Date{1}}, "chat");
    EXPECT_FALSE(library->transactionUploads().turn);
  });
}

// A changed value needs the stored revision plus one, which doesn't exist at the 64-bit maximum.
// The call has to throw instead of wrapping round to a negative number that would lose against
// every other revision.
TEST_F(SharedFields, ARevisionAtTheCeilingFailsWithoutTouchingTheField) {
  constexpr std::int64_t ceiling = std::numeric_limits<std::int64_t>::max();
  SharedField last = fieldOf(SharedValue::Favorite{true}, "m", ceiling);
  FieldStore(*library).storeField(last, false);
  std::string message = messageOf([&] {
    library->transaction([&] { FieldStore(*library).record(SharedValue::Favorite{false}, "m"); });
  });
  // Pins no wording, just that there is an error and that it reads as a sentence.
  EXPECT_NE(message, "(no error)");
  EXPECT_TRUE(message.ends_with(".")) << message;
  EXPECT_EQ(FieldStore(*library).field("favorite", "m"), last);
  // An equal value is still no change and no failure.
  FieldStore(*library).record(SharedValue::Favorite{true}, "m");
}

// `record` has to read the stored field to compare and count on from it. The text '{}' is valid
// JSON but no field, so reading throws and the row stays as found, instead of being replaced by a
// field that starts again at revision 1.
TEST_F(SharedFields, AFieldThatDoesNotDecodeIsNeverOverwritten) {
  library->query("INSERT INTO shared_field(kind,subject,value,dirty) VALUES('pin','c','{}',0)");
  EXPECT_ANY_THROW(FieldStore(*library).record(SharedValue::Pin{1}, "c"));
  EXPECT_EQ(one("SELECT value FROM shared_field WHERE kind='pin'"), "{}");
}

// ---- Pending fields ----------------------------------------------------------------------------

TEST_F(SharedFields, PendingFieldsComeOldestWriteFirstWithinTheLimit) {
  FieldStore(*library).record(SharedValue::Favorite{true}, "a");
  FieldStore(*library).record(SharedValue::Favorite{true}, "b");
  FieldStore(*library).storeField(fieldOf(SharedValue::Favorite{true}, "received", 1), false);
  FieldStore(*library).record(SharedValue::Favorite{true}, "c");
  EXPECT_EQ(subjects(FieldStore(*library).pendingFields(-1)),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(subjects(FieldStore(*library).pendingFields(2)), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(FieldStore(*library).pendingFields(0).empty());

  // Changing "a" again writes its row anew, which moves it behind "b" and "c". A field that
  // changes often can't hold up the others when the limit is small.
  FieldStore(*library).record(SharedValue::Favorite{false}, "a");
  EXPECT_EQ(subjects(FieldStore(*library).pendingFields(-1)),
            (std::vector<std::string>{"b", "c", "a"}));
}

// The fields given back are compared with the stored ones. "a" is still at revision 1 and is
// cleared; "b" has reached revision 2 since the list was taken, so its flag stays and the newer
// value goes out next time.
TEST_F(SharedFields, AcknowledgingClearsOnlyFieldsUnchangedSinceTheUpload) {
  FieldStore(*library).record(SharedValue::Favorite{true}, "a");
  FieldStore(*library).record(SharedValue::Favorite{true}, "b");
  std::vector<SharedField> uploaded = FieldStore(*library).pendingFields(-1);
  FieldStore(*library).record(SharedValue::Favorite{false}, "b"); // changed while uploading
  FieldStore(*library).acknowledgeFields(uploaded);
  EXPECT_EQ(subjects(FieldStore(*library).pendingFields(-1)), (std::vector<std::string>{"b"}));
}

TEST_F(SharedFields, OnePendingRowThatDoesNotDecodeFailsTheBatch) {
  FieldStore(*library).record(SharedValue::Favorite{true}, "a");
  // A pending row whose value isn't valid JSON. The call throws as a whole, so the good field "a"
  // isn't returned either and the damage can't pass unnoticed.
  library->query("INSERT INTO shared_field(kind,subject,value,dirty) VALUES('pin','c','[',1)");
  EXPECT_ANY_THROW((void)FieldStore(*library).pendingFields(-1));
}

// The mark is a field of its own kind with the chat's id as subject. Having some other field, as
// "kept" does, doesn't count.
TEST_F(SharedFields, APurgeMarkSaysTheChatIsGoneForGood) {
  FieldStore(*library).record(SharedValue::Purge{}, "gone");
  FieldStore(*library).record(SharedValue::Title{"T", TitleSource::manual}, "kept");
  EXPECT_TRUE(FieldStore(*library).isPurged("gone"));
  EXPECT_FALSE(FieldStore(*library).isPurged("kept"));
}

// ---- Chat operations ---------------------------------------------------------------------------

TEST_F(SharedFields, TouchingMovesActivityAndModifiedOnlyForward) {
  addChat("c");
  // A quarter second is exact in binary floating point, so the value can be compared as text after
  // its way through the database.
  ChatStore(*library).touch("c", Date::fromUnix(1'700'000'000.25));
  EXPECT_EQ(one("SELECT modified FROM chat WHERE id='c'"), "1700000000.25");

  ChatStore(*library).touch("c", Date::fromUnix(1'600'000'000));
  EXPECT_EQ(one("SELECT modified FROM chat WHERE id='c'"), "1700000000.25");
  // The earlier touch lost against the stored activity: the chat row kept its time, and no second
  // revision was made.
  EXPECT_EQ(FieldStore(*library).field("activity", "c")->revision, 1);

  // A later time from another device wins over a local touch, and the row follows it.
  FieldStore(*library).storeField(fieldOf(SharedValue::Activity{1'800'000'000}, "c", 1), false);
  ChatStore(*library).touch("c", Date::fromUnix(1'750'000'000));
  // The row takes the time that won, 1800000000, not the 1750000000 passed to `touch`. The column
  // holds a real number, hence the ".0" on a whole second.
  EXPECT_EQ(one("SELECT modified FROM chat WHERE id='c'"), "1800000000.0");
}

TEST_F(SharedFields, TheChatRowTakesTheTitleThatWinsTheMerge) {
  addChat("c");
  ChatStore(*library).setTitle("First words", "c", TitleSource::provisional);
  EXPECT_EQ(one("SELECT title FROM chat WHERE id='c'"), "First words");
  ChatStore(*library).setTitle("Renamed", "c", TitleSource::manual);
  ChatStore(*library).setTitle("Generated", "c", TitleSource::automatic);
  EXPECT_EQ(one("SELECT title FROM chat WHERE id='c'"), "Renamed");
  // "First words" made revision 1 and "Renamed" revision 2. "Generated" came last but lost to the
  // manual title, so it neither changed the row nor used up a revision.
  EXPECT_EQ(FieldStore(*library).field("title", "c")->revision, 2);
  // Between two manual titles the new one wins, so a user can rename a chat as often as they like.
  ChatStore(*library).setTitle("Renamed again", "c", TitleSource::manual);
  EXPECT_EQ(one("SELECT title FROM chat WHERE id='c'"), "Renamed again");
}

TEST_F(SharedFields, ATitleOfferedInsideAFailedTransactionLeavesNothing) {
  addChat("c", "Old");
  // `setTitle` changes both the chat row and the shared field. The error after it has to undo the
  // two together, or the field would announce a title the chat doesn't have.
  EXPECT_ANY_THROW(library->transaction([&] {
    ChatStore(*library).setTitle("New", "c", TitleSource::manual);
    throw AppError("stop");
  }));
  EXPECT_EQ(one("SELECT title FROM chat WHERE id='c'"), "Old");
  EXPECT_EQ(FieldStore(*library).field("title", "c"), std::nullopt);
}

TEST_F(SharedFields, AListOrderKeepsEachIdentifierAtItsFirstPlace) {
  // Repeats are dropped after their first appearance: a, b, a, c, b becomes a, b, c.
  SharedSettings(*library).recordOrder({"a", "b", "a", "c", "b"}, "favorites");
  EXPECT_EQ(FieldStore(*library).field("listOrder", "favorites")->value,
            SharedValue(SharedValue::ListOrder{{"a", "b", "c"}}));
}

TEST_F(SharedFields, AChatWithoutAPlaceHasTheDefaultOne) {
  addChat("c");
  EXPECT_EQ(ChatStore(*library).storedPlace("c"), Place{});
  // The value lacks its closing brace. A missing row means the default place, but a row that can't
  // be read is an error, so damage isn't mistaken for a chat that was never placed.
  library->query("INSERT INTO place(chat,value) VALUES('c','{\"status\":\"trash\"')");
  EXPECT_ANY_THROW((void)ChatStore(*library).storedPlace("c"));
}

TEST_F(SharedFields, ThePositionGoesIntoTheChatRowUnlessTheEditorIsScoped) {
  addChat("c");
  library->query("UPDATE chat SET cursor='m0',target='reply:m0' WHERE id='c'");
  // An editor with a draft scope keeps its position to itself: both the cursor and the target in
  // the chat row have to stay at "m0".
  ChatEditor scoped{.chat = Chat{.id = "c"},
                    .cursor = "m1",
                    .target = DraftTarget::edit("m1"),
                    .draftScope = "view"};
  ChatStore(*library).savePosition(scoped);
  EXPECT_EQ(one("SELECT cursor||' '||target FROM chat WHERE id='c'"), "m0 reply:m0");

  ChatStore(*library).savePosition(
      ChatEditor{.chat = Chat{.id = "c"}, .target = DraftTarget::root()});
  // Queried apart from the target because the cursor is now NULL, and joining NULL to other text
  // in SQL gives NULL, which would hide the target.
  EXPECT_EQ(one("SELECT cursor FROM chat WHERE id='c'"), "(none)");
  EXPECT_EQ(one("SELECT target FROM chat WHERE id='c'"), "root");

  ChatStore(*library).savePosition(
      ChatEditor{.chat = Chat{.id = "c"}, .cursor = "m2", .target = DraftTarget::edit("m2")});
  EXPECT_EQ(one("SELECT cursor||' '||target FROM chat WHERE id='c'"), "m2 edit:m2");
  // A chat without a row is no error.
  ChatStore(*library).savePosition(ChatEditor{.chat = Chat{.id = "missing"}});
}

// ---- Removing a chat ---------------------------------------------------------------------------

// Two chats with a row in every table that belongs to a chat, and library-wide fields.
class RemovingChats : public SharedFields {
 protected:
  // Runs after the base class has opened the library. Both chats get the same rows, so a removal
  // that reaches too far shows up on "kept" and one that stops short shows up on "gone".
  RemovingChats() {
    for (std::string chat : {"gone", "kept"}) {
      addChat(chat);
      addMessage(chat + "-m", chat);
      library->query("INSERT INTO place(chat,value) VALUES(?,'{}')", {chat});
      library->query("INSERT INTO draft(chat,target,value) VALUES(?,'composer','{}')", {chat});
      library->query("INSERT INTO chat_tag VALUES(?,'t')", {chat});
      library->query("INSERT INTO local_draft_choice VALUES(?,'composer','r-' || ?)", {chat, chat});
      // The chat is named inside the JSON value here, so removal has to look into the value to
      // find the turns that belong to it.
      library->query("INSERT INTO incoming_turn(id,parent,value) VALUES(?,NULL,?)",
                     {chat + "-in", R"({"chat":")" + chat + R"("})"});
      for (SharedValue value :
           {SharedValue(SharedValue::Title{"T", TitleSource::manual}),
            SharedValue(SharedValue::Pin{1}),
            SharedValue(SharedValue::Filing{ChatStatus::trash, Date{1}}),
            SharedValue(SharedValue::Origin{}), SharedValue(SharedValue::Activity{5})}) {
        FieldStore(*library).record(value, chat);
      }
      // These two fields don't have the chat's id as subject. A branch goes by its message,
      // "gone-m", and a membership by chat and tag, "gone:t", so matching on the plain id would
      // miss both.
      FieldStore(*library).record(SharedValue::Branch{chat, true}, chat + "-m");
      FieldStore(*library).record(SharedValue::Membership{chat, "t", true}, chat + ":t");
    }
    FieldStore(*library).record(SharedValue::Purge{}, "gone");
    // A field for the whole library that happens to mention the chat in its value. It has to
    // survive the removal, as does the favorite below, whose subject equals the chat's id but is
    // of another kind.
    FieldStore(*library).record(SharedValue::DesktopPlace{"gone", std::nullopt}, "macPlace");
    FieldStore(*library).record(SharedValue::Favorite{true},
                                "gone"); // a model that shares the chat's id
  }

  // A head of the chat's composer written by `author`; no content: the slot was emptied.
  void addHead(const std::string& id, const std::string& chat, const std::string& author,
               const std::optional<JSONValue>& content) {
    // Goes straight into the table, past the store's merge. That lets two heads with the same
    // clock {author:1} share the composer, as "h-mine" and "h-emptied" do further down, where a
    // merge would refuse the second as a conflict.
    JSONObject revision{{"version", 1},
                        {"id", id},
                        {"chat", chat},
                        {"slot", "composer"},
                        {"author", author},
                        {"lane", author},
                        {"clock", JSONObject{{author, 1}}}};
    // The key is left out for an emptied slot, not set to null, which matches how a revision
    // without content is encoded.
    if (content) revision.set("content", *content);
    library->query("INSERT INTO draft_head(id,chat,slot,value,dirty) VALUES(?,?,'composer',?,0)",
                   {id, chat, canonicalJSON(revision)});
  }
  // A revision's content: what the draft carries, and its aim.
  static JSONValue contentOf(const Draft& draft, const std::string& aim = "root") {
    JSONValue content = toJSONValue(draft);
    // The draft's own JSON has no aim, and a revision's content can't be decoded without one.
    content.object()->set("aim", aim);
    return content;
  }

  std::string count(const std::string& table, const std::string& where) {
    return one("SELECT count(*) FROM " + table + " WHERE " + where);
  }
};

TEST_F(RemovingChats, RemovalDeletesExactlyTheChatsRowsAndKeepsItsPurgeMark) {
  addHead("h-gone", "gone", me(), contentOf(Draft{.text = "x"}));
  addHead("h-kept", "kept", me(), contentOf(Draft{.text = "x"}));
  // Worked out from the rows before the removal: subjects equal to "gone" are dropped except for
  // the purge mark and the favorite, then the branch and the membership by name. The list keeps
  // row order, so the comparison also fails if a surviving field is written again and thereby
  // moves to the end.
  const std::vector<std::string> keptFields = [&] {
    std::vector<std::string> all = rows();
    std::erase_if(all, [](const std::string& row) {
      return row.ends_with(" gone") && !row.starts_with("purge") && !row.starts_with("favorite");
    });
    std::erase(all, "branch gone-m");
    std::erase(all, "membership gone:t");
    return all;
  }();

  // False asks for no recovery, so even this device's own draft "h-gone" is deleted and no
  // "Recovered draft" chat may appear.
  library->transaction([&] { ChatStore(*library).removeConversation("gone", false); });

  EXPECT_EQ(rows(), keptFields);
  for (const auto& [table, where] :
       std::vector<std::pair<std::string, std::string>>{{"chat", "id='gone'"},
                                                        {"message", "chat='gone'"},
                                                        {"place", "chat='gone'"},
                                                        {"draft", "chat='gone'"},
                                                        {"draft_head", "chat='gone'"},
                                                        {"chat_tag", "chat='gone'"},
                                                        {"local_draft_choice", "chat='gone'"},
                                                        {"incoming_turn", "id='gone-in'"},
                                                        {"turn_version", "id='gone-m'"}}) {
    EXPECT_EQ(count(table, where), "0") << table;
  }
  // The same tables for the other chat: exactly one row each, so nothing was lost and nothing
  // doubled.
  for (const auto& [table, where] :
       std::vector<std::pair<std::string, std::string>>{{"chat", "id='kept'"},
                                                        {"message", "chat='kept'"},
                                                        {"place", "chat='kept'"},
                                                        {"draft", "chat='kept'"},
                                                        {"draft_head", "chat='kept'"},
                                                        {"chat_tag", "chat='kept'"},
                                                        {"local_draft_choice", "chat='kept'"},
                                                        {"incoming_turn", "id='kept-in'"},
                                                        {"turn_version", "id='kept-m'"}}) {
    EXPECT_EQ(count(table, where), "1") << table;
  }
  EXPECT_TRUE(FieldStore(*library).isPurged("gone"));
  EXPECT_EQ(count("chat", "title='Recovered draft'"), "0");
}

// Three heads are set up and one qualifies: "h-mine" was written here and has content. "h-emptied"
// holds nothing to save, and "h-theirs" has another device as its author. The draft gets a new
// chat with the old one's tags, while the old chat is removed and stays purged.
TEST_F(RemovingChats, RecoveringMovesThisDevicesDraftsWithContentIntoChatsOfTheirOwn) {
  library->query("INSERT INTO tag VALUES('t','Work','work',0,'')");
  // The chat has this tag although there is no tag row for it. The new chat has to take it over
  // all the same, so tags are copied by id without asking whether they are known.
  library->query("INSERT INTO chat_tag VALUES('gone','u')"); // a tag not known here yet
  addHead("h-mine", "gone", me(),
          contentOf(Draft{.text = "unsent words",
                          .images = std::vector<std::string>{"p1"},
                          .recipe = Recipe{.models = {"m/a"}}},
                    "reply:gone-m"));
  addHead("h-emptied", "gone", me(), std::nullopt);
  addHead("h-theirs", "gone", "other", contentOf(Draft{.text = "theirs"}));

  library->transaction([&] {
    ChatStore(*library).removeConversation("gone", true);
    EXPECT_TRUE(library->transactionUploads().turn); // the new chat's memberships
    // One slot is handed to the upload schedule: the composer of the new chat.
    EXPECT_EQ(library->transactionUploads().drafts.size(), 1u);
  });

  SQLRows recovered = library->query("SELECT id FROM chat WHERE title='Recovered draft'");
  ASSERT_EQ(recovered.size(), 1u);
  const std::string chat = *recovered.front().front();
  EXPECT_TRUE(isUUID(chat));
  // Same form as the ids of saved revisions: a UUID in capitals.
  EXPECT_EQ(chat, one("SELECT upper(?)", {chat}));
  EXPECT_EQ(SharedSettings(*library).titleSource(chat), TitleSource::manual);
  EXPECT_EQ(TagStore(*library).tagIDs(chat), (std::set<std::string>{"t", "u"}));
  EXPECT_EQ(FieldStore(*library).field("membership", chat + ":t")->value,
            SharedValue(SharedValue::Membership{chat, "t", true}));

  std::optional<Draft> draft = LocalDrafts(*library).draft(chat, "composer");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, "unsent words");
  EXPECT_EQ(draft->images, (std::vector<std::string>{"p1"}));
  EXPECT_EQ(draft->recipe.models, (std::vector<std::string>{"m/a"}));

  // The draft travels as this device's first revision of the new chat's composer, aimed at
  // the root of a chat that has no messages.
  JSONValue head = parseJSON(one("SELECT value FROM draft_head WHERE chat=?", {chat}));
  const JSONObject& revision = *head.object();
  EXPECT_EQ(*revision.find("author")->string(), me());
  EXPECT_EQ(*revision.find("slot")->string(), "composer");
  // The clock starts over at 1 on this device's lane. The new chat's composer has no earlier head,
  // so nothing of the old slot's clock is carried along.
  EXPECT_EQ(*revision.find("clock"), JSONValue(JSONObject{{me(), 1}}));
  EXPECT_EQ(*revision.find("content")->object()->find("aim")->string(), "root");
  EXPECT_EQ(one("SELECT dirty FROM draft_head WHERE chat=?", {chat}), "1");
  // The recovered revision is also the chosen one, so the next save in the new chat continues from
  // it.
  EXPECT_EQ(one("SELECT revision FROM local_draft_choice WHERE chat=?", {chat}),
            *revision.find("id")->string());

  EXPECT_EQ(count("chat", "id='gone'"), "0");
  EXPECT_EQ(count("draft_head", "chat='gone'"), "0");
  EXPECT_TRUE(FieldStore(*library).isPurged("gone"));
}

// A head that can't be decoded stops the whole removal. Skipping it would delete a draft that
// might still hold someone's words, so the chat stays until the row is dealt with.
TEST_F(RemovingChats, ADamagedDraftHeadFailsTheRemovalAndRecoversNothing) {
  // A sound draft beside the damaged one. It could be recovered by itself, but the check at the
  // end shows that no recovered chat is left behind once the transaction fails.
  addHead("h-good", "gone", me(), contentOf(Draft{.text = "a"}));
  JSONObject noClock{{"author", me()}, {"content", contentOf(Draft{.text = "t"})}};
  // Complete apart from the aim: the content comes from `toJSONValue` directly instead of
  // `contentOf`, so this case fails on that one key.
  JSONObject noAim{{"version", 1},
                   {"id", "h-bad"},
                   {"chat", "gone"},
                   {"slot", "composer"},
                   {"author", me()},
                   {"lane", "x"},
                   {"clock", JSONObject{{"x", 1}}},
                   {"content", toJSONValue(Draft{.text = "t"})}};
  const std::string damaged[] = {canonicalJSON(noClock), canonicalJSON(noAim)};
  for (const std::string& value : damaged) {
    library->query("INSERT INTO draft_head(id,chat,slot,value,dirty) VALUES('h-bad','gone',"
                   "'composer',?,0)",
                   {value});
    EXPECT_ANY_THROW(library->transaction([&] {
      ChatStore(*library).removeConversation("gone", true);
    })) << value;
    // Both damaged values use the id "h-bad", so the first row has to go before the second is
    // inserted. It is still there at this point because the failed removal was rolled back.
    library->query("DELETE FROM draft_head WHERE id='h-bad'");
  }
  EXPECT_EQ(count("chat", "id='gone'"), "1");
  EXPECT_EQ(count("chat", "title='Recovered draft'"), "0");
}

TEST_F(SharedFields, PuttingATagOnAChatThatIsGoneFails) {
  addChat("c");
  EXPECT_EQ(messageOf([&] {
              // One missing chat fails the call for all of them: "c" exists, yet it has no tag
              // afterwards.
              TagStore(*library).setTag("t", {"c", "missing"}, true);
            }),
            "This chat is no longer available.");
  EXPECT_EQ(TagStore(*library).tagIDs("c"), std::set<std::string>{});
  // The result is the number of chats that changed: 1 for adding the tag, 0 for adding it again, 1
  // for taking it off.
  EXPECT_EQ(TagStore(*library).setTag("t", {"c"}, true), 1);
  EXPECT_EQ(TagStore(*library).setTag("t", {"c"}, true), 0);
  EXPECT_EQ(TagStore(*library).setTag("t", {"c"}, false), 1);
  // Taking a tag off keeps the field with its flag at false instead of deleting the row, so the
  // removal can be passed on to other devices.
  EXPECT_EQ(FieldStore(*library).field("membership", "c:t")->value,
            SharedValue(SharedValue::Membership{"c", "t", false}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
