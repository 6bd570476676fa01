/*
 * Exercises the library's backup and restore end to end: a library is filled through the stores,
 * written out as JSON, read back into another library, and the two are compared through a snapshot
 * of their contents. BackupTest supplies the sample data and the expected result, while
 * RefusalTest adds a ready document and a non-empty library that a refused restore must leave
 * unchanged. Further tests hand-build or damage documents and rows to pin down notes, error
 * sentences, attachment decoding, search indexes and journal modes. Two tests start other
 * programs: jq to respell a backup, and a helper that is killed in mid-restore. A fixed clock is
 * passed to writer and restore, so the thirty-day Trash limit doesn't depend on the day the tests
 * run.
 */
#include "QuorlCore/Archive/ArchiveReader.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/BackupWriter.hpp"
#include "QuorlCore/Archive/Restore.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;
using namespace std::chrono_literals;

// Trash dates in `fill` are counted back from this instant, and the same value goes to the writer
// and the restore. Moving one without the other would change which chats count as expired.
const Date now = Date::fromUnix(1'800'000'000);

// Everything a program writes to stdout until it exits.
std::string output(const std::vector<std::string>& arguments) {
  // The child gets only this PATH, not the caller's environment, so jq must be installed in one of
  // these two folders.
  auto process = Process::spawn({arguments, {{"PATH", "/usr/bin:/bin"}}});
  std::string out;
  // A read that times out after 100 ms or returns part of the output simply goes round again; only
  // end of file ends the loop. A program that kept its stdout open would therefore hang the test.
  while (process->read(out, 1 << 16, 100ms) != Process::ReadStatus::endOfFile) {
  }
  return out;
}

// What a restore must carry over, read the same way from any library.
struct Snapshot {
  // The defaulted comparison below covers every member, so a field added here is checked by each
  // test that compares snapshots, provided `snapshot` fills it and `expectedAfterRestore` drops
  // the expired chat from it.
  std::vector<Chat> chats;
  std::map<std::string, std::vector<Message>> messages;
  std::map<std::string, ChatEditor> editors;
  // Chat id, then draft target, then the stored value. A chat without drafts has no entry here,
  // whereas `messages`, `editors` and `tags` get one for each chat, even an empty one.
  std::map<std::string, std::map<std::string, std::string>> drafts;
  std::map<std::string, Place> places;
  std::map<std::string, std::set<std::string>> tags;
  std::vector<ChatTag> tagDefinitions;
  SQLRows turnNumbers;
  SQLRows handles;
  // Subjects of the `branch` fields, which is where `fill` records that a3 was pruned.
  SQLRows pruned;
  // Attachment id to bytes as the store returns them, so a restore that kept the id but changed
  // the content would show.
  std::map<std::string, std::string> attachments;
  SQLRows settings;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(Library& library) {
  // Reads through the stores where they offer the value and by SQL elsewhere. Each query whose
  // rows are kept as a list is ordered, because SQLite promises no row order without it and equal
  // libraries could then compare unequal.
  Snapshot s;
  ChatStore chats(library);
  s.chats = chats.chats();
  for (const auto& chat : s.chats) {
    s.messages[chat.id] = chats.messages(chat.id, true);
    s.editors[chat.id] = LocalDrafts(library).savedEditor(chat.id);
    s.tags[chat.id] = TagStore(library).tagIDs(chat.id);
    for (auto& row : library.query("SELECT target,value FROM draft WHERE chat=?", {chat.id}))
      s.drafts[chat.id][*row.at(0)] = *row.at(1);
  }
  s.places = chats.places();
  s.tagDefinitions = TagStore(library).tags();
  s.turnNumbers = library.query("SELECT chat,turn,number FROM turn_ref ORDER BY chat,turn");
  s.handles = library.query("SELECT chat,handle FROM chat_ref ORDER BY chat");
  s.pruned = library.query("SELECT subject FROM shared_field WHERE kind='branch' ORDER BY 1");
  for (auto& row : library.query("SELECT id FROM asset"))
    s.attachments[*row.at(0)] = AttachmentStore(library).bytes(*row.at(0));
  // These three keys are kept out of the comparison, so source and target may differ in them
  // without failing a test.
  s.settings =
      library.query("SELECT key,value FROM setting WHERE key NOT IN "
                    "('trashRevision','agentSpending','trashMigrationNotice') ORDER BY key");
  return s;
}

class BackupTest : public ::testing::Test {
 protected:
  // Three chats: one with a tree, a pruned branch, a picture, a file, a tag, drafts and a
  // streaming reply; one 29 days in the Trash sharing the picture; one whose 30 days are over.
  void fill(Library& library) {
    // Attachments are stored first because the messages and drafts below refer to them by the ids
    // these calls return.
    AttachmentStore attachments(library);
    // The explicit length keeps the NUL inside the text, at which a plain C string would end. The
    // 22 bytes also take in the literal's own terminator.
    picture = attachments.store(std::string("\x89PNG picture bytes \0\xff", 22));
    // Long enough for its Base64 text to span several 64 KiB reads. Three x's encode as "eHh4",
    // the pattern RefusalTest looks for when it damages or cuts off this attachment. The tail
    // holds quotes and brackets that mean nothing inside an attachment.
    file = attachments.store(std::string(200'000, 'x') + "\"quoted\\ and {braces]");
    expiredOnly = attachments.store("only the expired chat has me");
    ChatStore chats(library);
    library.transaction([&] {
      ChatEditor editor;
      // The title carries curly quotes and unbalanced brackets, so a reader that counted brackets
      // inside strings would lose its place.
      editor.chat = {"chat-a", "Trip “plans” {]", 3};
      // The cursor and the reply target name a2 before that message is inserted; the editor is
      // saved first because the messages need their chat.
      editor.cursor = "a2";
      editor.target = DraftTarget::reply("a2");
      chats.save(editor, true, TitleSource::manual);
      Message prompt = messageNamed("a1", std::nullopt, Role::user);
      prompt.info.images = std::vector<std::string>{picture};
      prompt.info.files = std::vector<Attachment>{{file, "notes.txt", Attachment::Kind::text}};
      chats.insert(prompt, "chat-a");
      // A backup can't carry a reply that is still running: `expectedAfterRestore` turns this
      // state into interrupted.
      chats.insert(messageNamed("a2", "a1", Role::assistant, RunState::streaming), "chat-a");
      chats.insert(messageNamed("a3", "a1", Role::user, RunState::complete, "pruned"), "chat-a");
      // a3 stays in the message table and is only marked as the root of a pruned branch, so a
      // restore has to bring back both the message and the mark.
      FieldStore(library).record(SharedValue::Branch{"chat-a", true}, "a3");
      Draft draft;
      draft.text = "half a thought";
      // The picture is used by this draft, by a1 and by chat-b, yet the backup must count it once.
      draft.images = std::vector<std::string>{picture};
      DraftStore(library).saveDraft(draft, "chat-a", "composer", std::nullopt);
      TagStore(library).storeTag(ChatTag::make("Travel", false, "t"));
      // The tag is made a second time just for its id, which works only while equal arguments give
      // an equal id.
      TagStore(library).setTag(ChatTag::make("Travel", false, "t").id, {"chat-a"}, true);

      chats.save(Chat{"chat-b", "Old", std::nullopt}, true, TitleSource::manual);
      Message shared = messageNamed("b1", std::nullopt, Role::user);
      shared.info.images = std::vector<std::string>{picture};
      chats.insert(shared, "chat-b");
      Place trashed;
      trashed.status = ChatStatus::trash;
      // One day inside the limit, so chat-b is backed up and restored as a trashed chat. A restore
      // dated two days later finds it 31 days old and passes it over.
      trashed.trashedAt = now.adding(-29 * 86400.0);
      chats.save(trashed, "chat-b");

      chats.save(Chat{"chat-c", "Expired", std::nullopt}, true, TitleSource::manual);
      Message gone = messageNamed("c1", std::nullopt, Role::user);
      gone.info.images = std::vector<std::string>{expiredOnly};
      chats.insert(gone, "chat-c");
      // Exactly 30 days, or 2,592,000 seconds, already counts as over. The same Place is used
      // again with only its date changed, so chat-c is in the Trash as well.
      trashed.trashedAt = now.adding(-30 * 86400.0);
      chats.save(trashed, "chat-c");

      // RefusalTest relies on these two favourites and on the window width 812 to tell a merged
      // setting from a replaced one.
      SharedSettings(library).saveFavorites({"vendor/one", "vendor/two"});
      library.storeSetting("windowWidth", "812");
    });
  }

  Snapshot expectedAfterRestore(Library& source) {
    // What the restored library should hold: the source without the expired chat and its
    // attachment, the streaming reply interrupted.
    Snapshot s = snapshot(source);
    // Works on the snapshot alone and leaves the source as it is. `fill` must have run before,
    // since `expiredOnly` names an attachment only from then on.
    s.chats.erase(std::remove_if(s.chats.begin(), s.chats.end(),
                                 [](const Chat& c) { return c.id == "chat-c"; }),
                  s.chats.end());
    for (auto* map : {&s.messages}) map->erase("chat-c");
    s.editors.erase("chat-c");
    s.drafts.erase("chat-c");
    s.tags.erase("chat-c");
    s.places.erase("chat-c");
    s.attachments.erase(expiredOnly);
    // A turn number or handle left behind for the expired chat would be an orphan in the restored
    // library, so both lists lose those rows too.
    std::erase_if(s.turnNumbers, [](const SQLRow& r) { return r.at(0) == "chat-c"; });
    std::erase_if(s.handles, [](const SQLRow& r) { return r.at(0) == "chat-c"; });
    for (auto& m : s.messages["chat-a"])
      if (m.state == RunState::streaming) m.state = RunState::interrupted;
    return s;
  }

  // GoogleTest builds a new fixture for each test, so every test starts with its own empty folder.
  TemporaryFolder folder;
  // Attachment ids, not contents; they stay empty until `fill` stores the bytes.
  std::string picture, file, expiredOnly;
};

TEST_F(BackupTest, ABackupReserialisedByJqRestoresEveryChatMessageFieldAndAttachment) {
  auto source = Library::open(std::nullopt);
  fill(*source);
  const auto path = folder / "Quorl library.json";
  BackupSummary summary = BackupWriter(*source).backup(path, now);
  // The version follows from the content: this library gives 3, while an empty one gives 1.
  EXPECT_EQ(summary.version, 3);
  // chat-a and the trashed chat-b; chat-c has passed its thirty days.
  EXPECT_EQ(summary.chats, 2);
  EXPECT_EQ(summary.attachments, 2); // the picture once, the file; not the expired chat's
  // The mask drops the file type bits from the mode. What remains must be read and write for the
  // owner alone, since the backup holds whole conversations.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // Another writer's spelling: sorted members, indentation, "\/" escapes allowed.
  const auto pretty = folder / "pretty.json";
  // Sorting puts "assets" and "entries" ahead of "version", which comes last. The restore
  // therefore can't count on knowing the version, or on having seen the chats, when the
  // attachments arrive.
  writeFile(pretty, output({"jq", "-S", ".", path.string()}));
  // Indentation makes the respelled file larger. If jq printed nothing, the size would be 0 and
  // the test stops here rather than failing obscurely in the restore.
  ASSERT_GT(std::filesystem::file_size(pretty), std::filesystem::file_size(path));

  auto target = Library::open(folder / "restored.sqlite");
  bool opened = false;
  ArchiveFile archive(pretty);
  // The last argument is a callback that sets the flag, so the check below proves it was called at
  // some point during the restore.
  RestoreResult result = Restore(*target).restore(archive, now, {}, [&] { opened = true; });
  EXPECT_EQ(result.added, 2);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(result.notes.empty());
  EXPECT_EQ(snapshot(*target), expectedAfterRestore(*source));
  EXPECT_TRUE(
      target->query("SELECT name FROM sqlite_temp_master WHERE name LIKE 'archive_%'").empty());

  // A second restore adds nothing and duplicates nothing.
  const Snapshot once = snapshot(*target);
  // The second pass reads the writer's own compact file instead of jq's version, so both spellings
  // must lead to the same ids for the chats to be recognised as present.
  ArchiveFile again(path);
  EXPECT_EQ(Restore(*target).restore(again, now).added, 0);
  EXPECT_EQ(snapshot(*target), once);
}

// Every term each full-text index holds, by document, column and position.
SQLRows indexedTerms(Library& library, const std::string& index) {
  // An earlier call that failed between creating and dropping the table would leave it on this
  // connection, and the creation below would then fail.
  library.script("DROP TABLE IF EXISTS temp.terms");
  // The 'instance' form gives one row for each occurrence of a term, so a term indexed twice shows
  // up. The table lives in temp and must name the schema of the index, main. The index name is
  // pasted into the SQL and has to be a plain table name.
  library.script("CREATE VIRTUAL TABLE temp.terms USING fts5vocab(main," + index + ",'instance')");
  SQLRows rows = library.query("SELECT term,doc,col,offset FROM temp.terms ORDER BY 1,2,3,4");
  library.script("DROP TABLE temp.terms");
  return rows;
}

TEST_F(BackupTest, RestoredChatsAreFoundBySearchAsIfWrittenOneByOne) {
  auto source = Library::open(std::nullopt);
  fill(*source);
  // Prompts under prompts, replies under a prompt, and turns named before their messages.
  ChatStore(*source).save(Chat{"chat-d", "Quiet harbour", std::nullopt}, true, TitleSource::manual);
  // d1 is the root, d2 a prompt below it, and d3 and d4 are two replies to d2, the second one
  // failed. Each body has words of its own, so a search hit can be traced to one message.
  for (const auto& m : {messageNamed("d1", std::nullopt, Role::user, RunState::complete, "otter"),
                        messageNamed("d2", "d1", Role::user, RunState::complete, "heron pier"),
                        messageNamed("d3", "d2", Role::assistant, RunState::complete, "kite"),
                        messageNamed("d4", "d2", Role::assistant, RunState::failed, "wren")})
    ChatStore(*source).insert(m, "chat-d");
  std::string document;
  // The writer hands out the document in pieces; it is complete only once `write` has returned.
  BackupWriter(*source).write(now, [&](std::string_view piece) { document += piece; });

  auto target = Library::open(folder / "searched.sqlite");
  ChatStore(*target).save(Chat{"mine", "Mine", std::nullopt}, true, TitleSource::manual);
  // With a chat already present, restored rows have to join filled tables and indexes instead of
  // merely creating them.
  ChatStore(*target).insert(messageNamed("m1", std::nullopt, Role::user), "mine");
  const auto triggers = [&](const char* schema) {
    return target->query(std::string("SELECT name,sql FROM ") + schema +
                         " WHERE type='trigger' ORDER BY name");
  };
  // The restore puts the triggers aside while it writes in bulk. Comparing name and SQL text shows
  // that each one came back word for word, in both the main and the temporary schema.
  const SQLRows before = triggers("sqlite_master");
  const SQLRows temporaryBefore = triggers("sqlite_temp_master");
  const auto indexes = [&] {
    return target->query("SELECT name,tbl_name,sql FROM sqlite_master WHERE type='index' "
                         "ORDER BY name");
  };
  const SQLRows indexesBefore = indexes();
  ArchiveText text(document);
  // chat-a, chat-b and chat-d; the expired chat-c isn't in the document.
  ASSERT_EQ(Restore(*target).restore(text, now).added, 3);
  EXPECT_EQ(triggers("sqlite_master"), before);
  EXPECT_EQ(triggers("sqlite_temp_master"), temporaryBefore);
  // Indexes built again at the end are the same indexes, and hold every row, old and restored.
  EXPECT_EQ(indexes(), indexesBefore);
  // SQLite's integrity check also compares each index with its table, so a row that an index lacks
  // would be reported here.
  EXPECT_EQ(target->query("PRAGMA integrity_check"), (SQLRows{{"ok"}}));
  // INDEXED BY makes the query fail when that index can't be used, so the answer can't come from a
  // table scan that hides a broken index.
  EXPECT_EQ(target->query("SELECT id FROM message INDEXED BY message_parent WHERE parent='d2' "
                          "ORDER BY id"),
            (SQLRows{{"d3"}, {"d4"}}));

  // The documents and passages are what the library's own definitions give, and each index
  // holds exactly the terms of its rows: what rebuilding it from them would give.
  // Chat documents carry their title alone, as the chat trigger writes them.
  EXPECT_EQ(target->query("SELECT * FROM recall_docs ORDER BY doc"),
            target->query("SELECT doc,chat,turn,title,CASE WHEN doc>0 THEN prompt END,"
                          "CASE WHEN doc>0 THEN reply END FROM recall_source ORDER BY doc"));
  // Eight messages (a1 to a3, b1, d1 to d4) and three chats give 11 documents. Those of turns have
  // a positive `doc`, which is what the CASE above tests.
  EXPECT_EQ(target->query("SELECT count(*) FROM recall_docs WHERE chat!='mine'").at(0).at(0), "11");
  for (const std::string index : {"recall", "picker_words"}) {
    SCOPED_TRACE(index);
    // The terms are taken before the rebuild. Afterwards the index would be right whatever the
    // restore had left in it, and the comparison would prove nothing.
    const SQLRows terms = indexedTerms(*target, index);
    EXPECT_FALSE(terms.empty());
    target->script("INSERT INTO " + index + "(" + index + ") VALUES('rebuild')");
    EXPECT_EQ(indexedTerms(*target, index), terms);
  }
  // Only d2 contains "heron". Its replies d3 and d4 are found because a reply's document also
  // holds the prompt it answers.
  EXPECT_EQ(target->query("SELECT turn FROM recall WHERE recall MATCH 'heron' ORDER BY turn"),
            (SQLRows{{"d2"}, {"d3"}, {"d4"}}));

  // The tables kept under each chat hold what their triggers would have written row by row, the
  // restored chats' summaries wait to be worked out, and their listings, worked out as the
  // restore commits, are what working every chat's out again gives.
  EXPECT_EQ(target->query("SELECT chat,id,ordinal FROM chat_turn ORDER BY 1,2"),
            target->query("SELECT m.chat,m.id,v.ordinal FROM message m JOIN turn_version v "
                          "ON v.id=m.id ORDER BY 1,2"));
  EXPECT_EQ(target->query("SELECT chat,id,info FROM chat_message_info ORDER BY 1,2"),
            target->query("SELECT m.chat,m.id,i.rowid FROM message m JOIN message_info i "
                          "ON i.id=m.id ORDER BY 1,2"));
  // The eight restored messages, without m1 of the library's own chat.
  EXPECT_EQ(target->query("SELECT count(*) FROM chat_turn WHERE chat!='mine'").at(0).at(0), "8");
  const SQLRows restoredChats = {{"chat-a"}, {"chat-b"}, {"chat-d"}};
  EXPECT_EQ(target->query("SELECT chat FROM chat_summary WHERE stale=1 AND chat!='mine' "
                          "ORDER BY 1"),
            restoredChats);
  // Kept whole, every column included, to be compared with the result of working the listings out
  // afresh below.
  const SQLRows listings = target->query("SELECT * FROM chat_listing ORDER BY chat");
  EXPECT_EQ(target->query("SELECT chat FROM chat_listing WHERE chat!='mine' ORDER BY 1"),
            restoredChats);
  // Marking all rows stale inside a transaction makes its commit work them out again. The restore
  // must have left the same rows that this slower way gives.
  target->transaction([&] { target->query("UPDATE chat_listing SET stale=1"); });
  EXPECT_EQ(target->query("SELECT * FROM chat_listing ORDER BY chat"), listings);

  // Writes after the restore are indexed by the triggers again.
  ChatStore(*target).insert(messageNamed("d5", "d3", Role::user, RunState::complete, "lantern"),
                            "chat-d");
  // The triggers have to do more than exist: a message inserted the ordinary way must reach both
  // full-text indexes. The second query searches by prefix.
  EXPECT_EQ(target->query("SELECT turn FROM recall WHERE recall MATCH 'lantern'"),
            (SQLRows{{"d5"}}));
  EXPECT_EQ(target->query("SELECT turn FROM picker_words WHERE picker_words MATCH 'lant*'"),
            (SQLRows{{"d5"}}));
}

TEST_F(BackupTest, AChatLongerThanOneBatchRestoresWithItsOrderNumbersAndBranches) {
  auto source = Library::open(std::nullopt);
  source->transaction([&] {
    ChatStore chats(*source);
    chats.save(Chat{"long", "Long", std::nullopt}, true, TitleSource::manual);
    // 601 messages, a branch every hundred, so batches end mid-branch and at odd places.
    std::optional<std::string> parent;
    // The ids run from m0 to m600, with even numbers as prompts and odd ones as replies.
    for (int i = 0; i < 601; ++i) {
      const std::string id = "m" + std::to_string(i);
      const Role role = i % 2 ? Role::assistant : Role::user;
      // Each body is a single word of its own, such as "wordm600", so the search at the end can
      // find exactly the last message.
      chats.insert(messageNamed(id, parent, role, RunState::complete, "word" + id), "long");
      // At 99, 199 and so on the parent stays put, so the message after it becomes a sibling. For
      // example, m98 gets both m99 and m100 as children; m99 ends its branch and the chain goes on
      // from m100.
      if (i % 100 != 99) parent = id;
    }
  });
  std::string document;
  BackupWriter(*source).write(now, [&](std::string_view piece) { document += piece; });
  auto target = Library::open(std::nullopt);
  ArchiveText text(document);
  ASSERT_EQ(Restore(*target).restore(text, now).added, 1);
  // The chat has no running reply and nothing in it expires, so the snapshots must match without
  // any adjustment.
  EXPECT_EQ(snapshot(*target), snapshot(*source));
  // Lowest 1, highest 601 and 601 different values together mean the numbers have neither gaps nor
  // repeats across batch borders.
  EXPECT_EQ(target->query("SELECT min(ordinal),max(ordinal),count(DISTINCT ordinal) FROM "
                          "turn_version"),
            (SQLRows{{"1", "601", "601"}}));
  EXPECT_EQ(target->query("SELECT turn FROM recall WHERE recall MATCH 'wordm600'"),
            (SQLRows{{"m600"}}));
}

TEST_F(BackupTest, AnEmptyLibraryWritesTheSmallestDocumentAndAFailureKeepsTheOldFile) {
  auto library = Library::open(std::nullopt);
  std::string document;
  BackupWriter(*library).write(now, [&](std::string_view piece) { document += piece; });
  // Compared as exact text, so member order and spacing count too. Version 1 has no "encodings"
  // member, and the value of a setting is JSON text inside a string, hence "{}" in quotes.
  EXPECT_EQ(document, R"({"version":1,"entries":[],"assets":{},"settings":{"places":"{}"}})");

  // An attachment that vanished fails the backup; the destination stays as it was.
  fill(*library);
  // With foreign keys enforced, SQLite could refuse to delete an attachment that is still in use.
  // The setting has no effect inside a transaction, so it is changed outside one.
  library->query("PRAGMA foreign_keys=OFF");
  library->query("DELETE FROM asset WHERE id=?", {file});
  const auto path = folder / "backup.json";
  writeFile(path, "the previous backup");
  // The attachment's absence has to surface before the new file takes the place of the old one;
  // otherwise a failed backup would cost the user the last good one.
  EXPECT_EQ(messageOf([&] { BackupWriter(*library).backup(path, now); }),
            "Missing attachment " + file);
  EXPECT_EQ(readFile(path), "the previous backup");
  // Counts the entries of the folder: only the old backup may be there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1); // no temporary file left beside it (the data folder is not created here)
}

TEST_F(BackupTest, AnAttachmentLargerThanOneReadIsWrittenAsTheBase64OfTheWhole) {
  // Three reads of the blob, the last a part one ending in padding, beside a small attachment.
  auto library = Library::open(std::nullopt);
  // 6,291,458 bytes: two reads of 3 MiB and one of 2 bytes. 3 MiB divides by three, so each full
  // read encodes to 4,194,304 characters without padding and the pieces join up. A read size not
  // divisible by three would put "=" in the middle of the text.
  const std::string large = randomBytes(2 * 3 * 1024 * 1024 + 2);
  const std::string small = "after the large one";
  AttachmentStore attachments(*library);
  // Both ids are needed to find the members in the document, where attachments are keyed by id.
  const std::string largeID = attachments.store(large);
  const std::string smallID = attachments.store(small);
  ChatStore chats(*library);
  chats.save(Chat{"chat", "Large", std::nullopt}, true, TitleSource::manual);
  Message prompt = messageNamed("p", std::nullopt, Role::user);
  prompt.info.images = std::vector<std::string>{largeID, smallID};
  chats.insert(prompt, "chat");

  std::string document;
  BackupWriter(*library).write(now, [&](std::string_view piece) { document += piece; });
  // The search text includes the closing quote, so a value that was cut short or had extra
  // characters would not match.
  EXPECT_NE(document.find("\"" + largeID + "\":\"" + base64Encode(large) + "\""),
            std::string::npos);
  EXPECT_NE(document.find("\"" + smallID + "\":\"" + base64Encode(small) + "\""),
            std::string::npos);
}

TEST_F(BackupTest, AReplicatedLibraryWaitsForAttachmentsThatHaveNotArrived) {
  auto library = Library::open(std::nullopt);
  fill(*library);
  // This local value makes the library count as a replicated one. The deletion below is the same
  // as in the test of a vanished attachment; only this line turns the plain error into advice to
  // wait for syncing.
  library->setLocal("initialized", "1");
  library->query("PRAGMA foreign_keys=OFF");
  library->query("DELETE FROM asset WHERE id=?", {file});
  // The pieces are thrown away, since only the error matters.
  EXPECT_EQ(messageOf([&] { BackupWriter(*library).write(now, [](std::string_view) {}); }),
            "An attachment hasn’t arrived from your other devices yet (" + file +
                "). Let them finish syncing, then back up again.");
}

TEST_F(BackupTest, AChatWithoutAnIdIsLeftOutWithASentenceOnBothSides) {
  auto library = Library::open(std::nullopt);
  // Written by SQL to get a chat whose id is the empty string.
  library->query("INSERT INTO chat(id,title,target,modified) VALUES('','Ghost','root','0')");
  std::string document;
  BackupSummary summary =
      BackupWriter(*library).write(now, [&](std::string_view piece) { document += piece; });
  // The row isn't counted as a chat, but it isn't dropped silently either: the summary carries a
  // sentence about it.
  EXPECT_EQ(summary.chats, 0);
  EXPECT_EQ(summary.notes,
            std::vector<std::string>{"One chat without an id was left out of the backup."});
  // A writer that turned the empty id into null, or left an empty entry in the list, would be
  // caught here.
  EXPECT_EQ(document.find("null"), std::string::npos);

  auto target = Library::open(std::nullopt);
  // On the reading side the id is absent altogether rather than empty. The chat is skipped with a
  // note instead of failing the whole restore.
  ArchiveText text(R"({"version":1,"entries":[{"chat":{"title":"x","target":"root"},"messages":[],)"
                   R"("drafts":{}}],"assets":{},"settings":{}})");
  RestoreResult result = Restore(*target).restore(text, now);
  EXPECT_EQ(result.added, 0);
  EXPECT_EQ(result.notes,
            std::vector<std::string>{"One chat in the backup had no id and was skipped."});
}

// Each damage done to one chat of a library the application still opens: the backup is written
// with a sentence naming what it left out, and restores into a fresh library with everything else.
TEST(DamagedBackupTest, ADamagedRowIsLeftOutWithANoteAndTheRestRestores) {
  // Each case gets a library of its own, so one kind of damage can't influence the next.
  const auto build = [] {
    auto library = Library::open(std::nullopt);
    ChatStore chats(*library);
    library->transaction([&] {
      chats.save(Chat{"good", "Good", std::nullopt}, true, TitleSource::manual);
      chats.insert(messageNamed("g1", std::nullopt, Role::user), "good");
      chats.insert(messageNamed("g2", "g1", Role::assistant), "good");
      chats.save(Chat{"hurt", "Hurt", std::nullopt}, true, TitleSource::manual);
      Message prompt = messageNamed("h1", std::nullopt, Role::user);
      prompt.info.generation = Generation{};
      chats.insert(prompt, "hurt");
      chats.insert(messageNamed("h2", "h1", Role::assistant), "hurt");
      chats.insert(messageNamed("h3", "h2", Role::user), "hurt");
      chats.insert(messageNamed("h4", "h3", Role::assistant), "hurt");
      DraftStore(*library).saveDraft(Draft{.text = "later"}, "hurt", "composer", std::nullopt);
    });
    // Switched off only after the transaction, inside which SQLite ignores the setting. The cases
    // that delete a parent or rename a chat's id need it off.
    library->query("PRAGMA foreign_keys=OFF");
    return library;
  };
  // The damaged chat is one chain, h1 to h4, so losing a message also loses everything after it.
  const std::vector<std::string> whole = {"h1", "h2", "h3", "h4"};
  const std::string brokenTree = "Left out “Hurt”: its conversation tree is broken.";
  // An unreadable message takes its descendants with it, and the note counts the two kinds apart.
  // With h2 and h4 unreadable, "2 messages" are those two, "the message below them" is h3, and
  // only h1 remains. A broken parent link gives no usable order at all, so the whole chat is left
  // out.
  const struct {
    std::string name;
    // Statements are run in the order given. Renaming the chat's id takes two, so that its
    // messages still belong to it.
    std::vector<std::string> damage;
    // The full list in order; an empty one means the damage was mended without a note, which the
    // loop below checks further.
    std::vector<std::string> notes;
    // The damaged chat's messages after the restore; none when the chat was left out whole.
    std::optional<std::vector<std::string>> restored;
  } cases[] = {
      {"details cut short",
       {"UPDATE message_info SET value='{\"generation\":{' WHERE id='h1'"},
       {"Kept a message of “Hurt” without its details (attachments, figures, sources), which "
        "couldn’t be read."},
       whole},
      {"details null",
       {"UPDATE message_info SET value='null' WHERE id IN ('h1','h3')"},
       {"Kept 2 messages of “Hurt” without their details (attachments, figures, sources), "
        "which couldn’t be read."},
       whole},
      {"text and title not UTF-8",
       {"UPDATE message SET body=CAST(X'41FF42' AS TEXT) WHERE id='h2'",
        "UPDATE chat SET title=CAST(X'48FF' AS TEXT) WHERE id='hurt'"},
       {},
       whole},
      {"unknown state",
       {"UPDATE message SET state='pondering' WHERE id='h3'"},
       {"Left out a message of “Hurt” that couldn’t be read, with the message below it."},
       std::vector<std::string>{"h1", "h2"}},
      {"unknown role and instruction cut short",
       {"UPDATE message SET role='oracle' WHERE id='h2'",
        "UPDATE message SET instruction='{\"id\":' WHERE id='h4'"},
       {"Left out 2 messages of “Hurt” that couldn’t be read, with the message below them."},
       std::vector<std::string>{"h1"}},
      {"draft cut short",
       {"UPDATE draft SET value='{\"text\":' WHERE chat='hurt'"},
       {"Left out a draft of “Hurt” that couldn’t be read."},
       whole},
      {"chat id not UTF-8",
       {"UPDATE chat SET id=CAST(X'6875FF' AS TEXT) WHERE id='hurt'",
        "UPDATE message SET chat=CAST(X'6875FF' AS TEXT) WHERE chat='hurt'"},
       {"Left out “Hurt”: its id is damaged."},
       {}},
      {"its own parent", {"UPDATE message SET parent=id WHERE id='h2'"}, {brokenTree}, {}},
      {"parent in another chat",
       {"UPDATE message SET parent='g2' WHERE id='h3'"},
       {brokenTree},
       {}},
      {"parent gone", {"DELETE FROM message WHERE id='h2'"}, {brokenTree}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto library = build();
    // The damage is done by plain SQL, because the stores offer no way to write such rows.
    for (const std::string& sql : c.damage) library->query(sql);
    std::string document;
    const BackupSummary summary =
        BackupWriter(*library).write(now, [&](std::string_view piece) { document += piece; });
    EXPECT_EQ(summary.notes, c.notes);
    // The undamaged chat is always there, so the count is 2 or 1, and the number left out makes up
    // the difference.
    EXPECT_EQ(summary.chats, c.restored ? 2 : 1);
    EXPECT_EQ(summary.chatsLeftOut, c.restored ? 0 : 1);

    auto fresh = Library::open(std::nullopt);
    ArchiveText text(document);
    EXPECT_EQ(Restore(*fresh).restore(text, now).added, c.restored ? 2 : 1);
    // Damage in one chat must not touch its neighbour in any case.
    EXPECT_EQ(ChatStore(*fresh).messages("good", true), ChatStore(*library).messages("good", true));
    std::vector<std::string> ids;
    for (const Message& message : ChatStore(*fresh).messages("hurt", true))
      ids.push_back(message.id);
    // Without a list the chat itself must be absent, not present with no messages.
    if (c.restored)
      EXPECT_EQ(ids, *c.restored);
    else
      EXPECT_FALSE(ChatStore(*fresh).chat("hurt"));
    if (c.notes.empty()) {
      // Mended text travels as the chat reader shows it.
      EXPECT_EQ(ChatStore(*fresh).messages("hurt"), ChatStore(*library).messages("hurt"));
      // The source still holds the damaged bytes. Its reader mends them for display, and the
      // restored chat must hold that same mended title.
      EXPECT_EQ(ChatStore(*fresh).chat("hurt")->title, ChatStore(*library).chat("hurt")->title);
    }
  }
}

// A library with content, and whether a failed restore left it exactly as it was.
class RefusalTest : public BackupTest {
 protected:
  // The source library lives only as long as this function; the tests work from its document.
  // `before` is taken last, once the library has its own chat.
  void SetUp() override {
    auto source = Library::open(std::nullopt);
    fill(*source);
    BackupWriter(*source).write(now, [&](std::string_view piece) { document += piece; });
    library = Library::open(std::nullopt);
    library->transaction([&] {
      ChatStore(*library).save(Chat{"mine", "Mine", std::nullopt}, true, TitleSource::manual);
      ChatStore(*library).insert(messageNamed("m1", std::nullopt, Role::user), "mine");
    });
    before = snapshot(*library);
  }
  // Returns the sentence of the failure, or "(no error)" when the restore went through, so success
  // and failure can be compared in the same way.
  std::string restoreText(std::string text) {
    ArchiveText source(std::move(text));
    return messageOf([&] { Restore(*library).restore(source, now); });
  }
  // The document with the entry of chat-a changed by `edit`.
  std::string edited(const std::function<void(JSONObject&)>& edit) {
    // Goes through the JSON parser instead of replacing text, so the result is valid JSON and only
    // what `edit` changed can be the reason for a refusal.
    JSONValue value = parseJSON(document);
    for (auto& entry : *value.object()->find("entries")->array()) {
      JSONObject& object = *entry.object();
      if (*object["chat"].object()->find("id")->string() == "chat-a") edit(object);
    }
    return encodeJSON(value);
  }
  // The backup of a library filled by `fill`, complete and undamaged; tests change copies of it.
  std::string document;
  // The library that restores are tried on. It has one chat of its own, so it doesn't count as
  // fresh when settings are merged.
  std::unique_ptr<Library> library;
  // Its contents before any restore, which every refused document must leave in place.
  Snapshot before;
};

TEST_F(RefusalTest, TruncatedCorruptAndForeignFilesChangeNothingAndSayWhy) {
  std::string flipped = document;
  // One Base64 character of the file attachment changed: its bytes no longer match its id.
  const auto at = flipped.find("eHh4eHh4");
  ASSERT_NE(at, std::string::npos);
  // The text stays valid Base64: "eHh4" stands for "xxx" and "fHh4" for "|xx". Only comparing the
  // digest of the decoded bytes with the id can reveal the change.
  flipped[at] = 'f';
  const std::string brokenTree =
      "The backup can’t be restored: the conversation tree of “Trip “plans” {]” is broken.";
  std::string badTree = document;
  // Both texts are 13 characters long. One child of a1 now names a parent the chat doesn't
  // contain, while the JSON itself remains sound.
  badTree.replace(badTree.find("\"parent\":\"a1\""), 13, "\"parent\":\"zz\"");
  // Faults in form and version share two general sentences, while faults found inside an entry, an
  // attachment or a setting have their own. The texts are compared exactly, so rewording an error
  // means changing this table.
  const struct {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"truncated in an attachment", document.substr(0, document.find("eHh4") + 1000),
       "Invalid backup JSON"},
      {"truncated in an entry", document.substr(0, 200), "Invalid backup JSON"},
      {"empty", "", "Invalid backup JSON"},
      {"byte-order mark", "\xEF\xBB\xBF" + document, "Invalid backup JSON"},
      {"form feed", "\f" + document, "Invalid backup JSON"},
      {"trailing bytes", document + " x", "Invalid backup JSON"},
      {"foreign JSON", R"({"name":"package","dependencies":{}})", "Invalid backup JSON"},
      {"foreign text", "PK\x03\x04 a zip archive", "Invalid backup JSON"},
      {"version 4", R"({"version":4,"entries":[],"assets":{},"settings":{}})",
       "Unsupported backup version"},
      {"version 0", R"({"version":0})", "Unsupported backup version"},
      {"version twice", R"({"version":1,"version":1,"entries":[],"assets":{},"settings":{}})",
       "Invalid backup JSON"},
      {"version 2 without encodings", R"({"version":2,"entries":[],"assets":{},"settings":{}})",
       "Invalid backup JSON"},
      {"version 1 with encodings",
       R"({"version":1,"entries":[],"assets":{},"encodings":{},"settings":{}})",
       "Invalid backup JSON"},
      {"entries as an object", R"({"version":1,"entries":{},"assets":{},"settings":{}})",
       "Invalid backup JSON"},
      {"damaged attachment", flipped, "Damaged attachment in backup"},
      {"missing attachment",
       R"({"version":1,"entries":[{"chat":{"id":"n","title":"t",)"
       R"("target":"root"},"messages":[{"id":"p","role":"user","text":"",)"
       R"("model":"","state":"complete","error":"","info":{"images":["ab"]}}],)"
       R"("drafts":{}}],"assets":{},"settings":{}})",
       "Missing attachment in backup"},
      {"child before parent", badTree, brokenTree},
      {"a message twice", edited([](JSONObject& e) {
         // The repeated message has a valid parent link; it is the second use of its id that makes
         // the tree broken.
         auto& messages = *e["messages"].array();
         messages.push_back(messages.front());
       }),
       brokenTree},
      {"turn number 0", edited([](JSONObject& e) {
         // a1 does belong to the chat, so the number alone is at fault.
         e["turnNumbers"] = JSONObject{{"a1", 0}};
       }),
       "Invalid turn number in backup"},
      {"unknown deleted branch",
       edited([](JSONObject& e) { e["prunedRoots"] = JSONArray{"elsewhere"}; }),
       "Unknown deleted branch in backup"},
      {"link of another chat", edited([](JSONObject& e) {
         // The link sits in chat-a's entry and names a turn of that chat, but gives chat-b as its
         // chat.
         e["aliases"] = JSONArray{JSONObject{
             {"handle", "able-baker"}, {"number", "1"}, {"chat", "chat-b"}, {"turn", "a1"}}};
       }),
       "Wrong chat in backup link"},
      {"setting not JSON", R"({"version":1,"entries":[],"assets":{},"settings":{"k":"{nope"}})",
       "Invalid setting"},
      {"bad connection",
       R"({"version":1,"entries":[],"assets":{},"settings":{"connections":)"
       R"("[{\"id\":\"x\",\"name\":\"n\",\"baseURL\":\"ftp://h\"}]"}})",
       "Invalid connection in backup"},
  };
  // A failure after the triggers were held back still leaves every one of them, and no
  // temporary stand-in, behind.
  const auto schema = [&] {
    return library->query("SELECT type,name,sql FROM sqlite_master UNION ALL "
                          "SELECT type,name,sql FROM sqlite_temp_master ORDER BY 1,2");
  };
  // Taken once, before all the cases, so a trigger or table lost in one case would also show in
  // those after it.
  const SQLRows schemaBefore = schema();
  // All cases run against the same library. A refused restore that left something open or half
  // done would disturb the next one as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(restoreText(c.text), c.error);
    EXPECT_EQ(snapshot(*library), before);
    EXPECT_EQ(schema(), schemaBefore);
  }
  // An unknown member is skipped only when it is JSON; otherwise the parser's own sentence.
  EXPECT_EQ(restoreText(R"({"version":1,"entries":[],"assets":{},"settings":{},"extra":bare})"),
            messageOf([] { (void)parseJSON("bare"); }));
  // By now all the member names a backup needs have been read, and still a bad value in an unknown
  // member undoes everything.
  EXPECT_EQ(snapshot(*library), before);
}

TEST_F(RefusalTest, SettingsReplaceAFreshLibrarysAndOnlyFillInAnother) {
  // `library` has a message: its own settings stand, missing keys arrive, lists merge.
  library->storeSetting("windowWidth", "640");
  // One favourite is shared with the backup and one is new, so the merge can show both its order
  // and its handling of duplicates.
  SharedSettings(*library).saveFavorites({"vendor/zero", "vendor/two"});
  EXPECT_EQ(restoreText(document), "(no error)");
  EXPECT_EQ(library->settingText("windowWidth"), "640");
  // The library's own entries come first in their own order, then those it lacked: zero and two
  // stay, one is appended, and the second "vendor/two" is dropped.
  EXPECT_EQ(library->setting("favorites", std::vector<std::string>{}),
            (std::vector<std::string>{"vendor/zero", "vendor/two", "vendor/one"}));

  auto fresh = Library::open(std::nullopt);
  // The setting has a value here as well, but without any chat the library counts as fresh and the
  // backup's 812 wins.
  fresh->storeSetting("windowWidth", "640");
  ArchiveText text(document);
  Restore(*fresh).restore(text, now);
  EXPECT_EQ(fresh->settingText("windowWidth"), "812");
}

TEST_F(RefusalTest, ChatsTheLibraryHasDeletedOrLetExpireArePassedOver) {
  // chat-a was deleted for good here; two days later chat-b's thirty days in the Trash are over.
  library->query("INSERT INTO chat(id,title,target,modified) VALUES('chat-a','A','root','0')");
  // The chat is put in the Trash first and then purged by the store, so the library records a real
  // deletion rather than just lacking the row.
  ChatStore(*library).storePlace(Place{.status = ChatStatus::trash, .trashedAt = now}, "chat-a");
  ChatStore(*library).purgeTrash({"chat-a"});
  // If the purge had done nothing, the restore would pass the chat over as already present and the
  // test would succeed for the wrong reason.
  ASSERT_FALSE(ChatStore(*library).chat("chat-a"));
  ArchiveText text(document);
  // chat-b was trashed 29 days before `now`, so here it is 31 days old. With chat-a deleted,
  // nothing is left to add.
  EXPECT_EQ(Restore(*library).restore(text, now.adding(2 * 86400.0)).added, 0);
  EXPECT_FALSE(ChatStore(*library).chat("chat-a"));
  EXPECT_FALSE(ChatStore(*library).chat("chat-b"));

  // A trashed chat without a date goes back to the Trash dated by the restore.
  auto target = Library::open(std::nullopt);
  JSONValue value = parseJSON(document);
  JSONObject& settings = *value.object()->find("settings")->object();
  // Settings hold JSON as text inside JSON, so the places have to be parsed a second time, and
  // encoded again before they are put back.
  JSONValue places = parseJSON(*settings["places"].string());
  places.object()->find("chat-b")->object()->erase("trashedAt");
  settings["places"] = encodeJSON(places);
  ArchiveText withoutDate(encodeJSON(value));
  EXPECT_EQ(Restore(*target).restore(withoutDate, now).added, 2);
  // Dating it by the restore gives the chat a full thirty days. Without a date there would be
  // nothing to count its stay from.
  EXPECT_EQ(ChatStore(*target).places().at("chat-b").trashedAt, now);
}

TEST_F(BackupTest, AReplicatedLibraryCarriesItsDraftRevisionsChoicesAndLinks) {
  auto source = Library::open(std::nullopt);
  fill(*source);
  // Set after `fill`, so the library becomes a replicated one with its drafts already written.
  source->setLocal("initialized", "1");
  source->query("INSERT INTO legacy_alias VALUES('able-baker','','chat-a','',0)");
  std::string document;
  BackupWriter(*source).write(now, [&](std::string_view piece) { document += piece; });
  JSONValue value = parseJSON(document);
  for (const auto& entry : *value.object()->find("entries")->array()) {
    // Checked on each entry, so chat-b, which has no draft and no link, must carry the members
    // too.
    for (const char* member : {"draftHeads", "draftChoices", "aliases"})
      EXPECT_TRUE(entry.object()->contains(member)) << member;
  }

  auto target = Library::open(std::nullopt);
  ArchiveText text(document);
  EXPECT_EQ(Restore(*target).restore(text, now).added, 2);
  const char* revisions = "SELECT id,chat,slot,value FROM draft_head ORDER BY id";
  // The ids are compared along with the values, so the restore must keep the revisions themselves
  // and not write new ones with the same text.
  EXPECT_EQ(target->query(revisions), source->query(revisions));
  // Equal counts mean that every restored revision is marked dirty, whatever its mark was in the
  // source.
  EXPECT_EQ(target->query("SELECT count(*) FROM draft_head WHERE dirty=1"),
            target->query("SELECT count(*) FROM draft_head"));
  EXPECT_EQ(target->query("SELECT handle,chat FROM legacy_alias"),
            (SQLRows{{"able-baker", "chat-a"}}));
}

TEST_F(RefusalTest, WhiteSpaceUnknownMembersAndValuesAcrossChunksAreRead) {
  // Every gap filled with each kind of white space, an unknown member, and a title whose escapes
  // straddle the 64 KiB reads.
  std::string title(65530, 'a');
  // In JSON these are eight characters that decode to five: a quote, a backslash, two opening
  // brackets and a quote. A reader that took an escaped quote for the end of the string would stop
  // inside the title.
  title += "\\\"\\\\{[\\\"";
  std::string text = " \t\r\n{ \"version\" :\n1 ,\t\"extra\" : \"skipped\" , \"entries\" : [ "
                     "{\"chat\":{\"id\":\"long\",\"title\":\"" +
                     title +
                     "\",\"target\":\"root\"},\"messages\":[],\"drafts\":{}} ] , "
                     "\"assets\" : { } , \"settings\" : { } } \r\n\t ";
  EXPECT_EQ(restoreText(text), "(no error)");
  auto chat = ChatStore(*library).chat("long");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, std::string(65530, 'a') + "\"\\{[\"");
}

TEST_F(BackupTest, AttachmentTextAcrossManyReadsIsDecodedWhateverItsJSONForm) {
  // 200,002 bytes: Base64 text of four 64 KiB reads and more, ending in padding.
  std::string bytes = randomBytes(200'002);
  // The id is the digest of the decoded bytes, so all the spellings below are offered under the
  // same id.
  const std::string id = Library::digest(bytes);
  const std::string text = base64Encode(bytes);
  std::string escaped; // "/" may be written "\/" in JSON
  // Base64 uses "/", which JSON allows to be written with a backslash. The escape has to be undone
  // before decoding, and the result is the same attachment.
  for (char c : text) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  std::string nonCanonical = text;
  // The last group holds a single byte, so the character before the padding has four spare bits
  // that must be zero. 'B' has the value 1 and 'C' the value 2, so either one sets a spare bit.
  char& beforePadding = nonCanonical[nonCanonical.find('=') - 1];
  beforePadding = beforePadding == 'B' ? 'C' : 'B'; // bits under the padding
  std::string withBreak = text;
  // These are two characters, a backslash and an n, so the JSON stays valid and the line break
  // appears only once the string is decoded. It lies beyond the first 64 KiB of the text.
  withBreak.insert(70'000, "\\n");
  auto document = [&](const std::string& asset) {
    // The extra member "unused" isn't Base64, and no message refers to it. The cases that succeed
    // show that such a value doesn't fail a restore.
    return R"({"version":1,"entries":[{"chat":{"id":"n","title":"t","target":"root"},)"
           R"("messages":[{"id":"p","role":"user","text":"","model":"","state":"complete",)"
           R"("error":"","info":{"images":[")" +
           id + R"("]}}],"drafts":{}}],"assets":{")" + id + R"(":")" + asset +
           R"(","unused":"not Base64!"},"settings":{}})";
  };
  const struct {
    std::string name;
    std::string asset;
    std::string error;
  } cases[] = {
      {"plain", text, "(no error)"},
      {"escaped", escaped, "(no error)"},
      {"not canonical", nonCanonical, "Damaged attachment in backup"},
      {"line break", withBreak, "Damaged attachment in backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto library = Library::open(std::nullopt);
    ArchiveText source(document(c.asset));
    EXPECT_EQ(messageOf([&] { Restore(*library).restore(source, now); }), c.error);
    if (c.error == "(no error)") {
      EXPECT_EQ(AttachmentStore(*library).bytes(id), bytes);
      // Exactly one attachment: the one named "unused" must not have been stored.
      EXPECT_EQ(library->query("SELECT count(*) FROM asset"), (SQLRows{{"1"}}));
    } else {
      // The good part of a refused attachment must not remain either.
      EXPECT_EQ(library->query("SELECT count(*) FROM asset"), (SQLRows{{"0"}}));
    }
  }
  // Leading white space moves the text so that a 64 KiB read ends at each place around its
  // padding: inside the last group, between it and "=", between "=" and the quote.
  const std::string plain = document(text);
  // With one byte in the last group the text ends in two "=", and this finds the second, the one
  // right before the closing quote.
  const std::size_t padding = plain.find("=\"");
  // Twelve neighbouring positions on both sides of 65,536, so the end of a read passes over each
  // character around the padding in turn.
  for (std::size_t offset = 65530; offset < 65542; ++offset) {
    SCOPED_TRACE(offset);
    // Moves the padding to `offset` modulo 65,536. The added 65,536 makes up for a negative
    // difference: with a remainder of 65,535 and offset 65,530 the shift is 65,531, and the sum of
    // 131,066 leaves 65,530.
    const std::size_t shift = (offset - padding % 65536 + 65536) % 65536;
    auto library = Library::open(std::nullopt);
    ArchiveText source(std::string(shift, ' ') + plain);
    EXPECT_EQ(messageOf([&] { Restore(*library).restore(source, now); }), "(no error)");
    EXPECT_EQ(AttachmentStore(*library).bytes(id), bytes);
  }
}

// A chat of one prompt showing `picture`, as a backup entry.
std::string entryShowing(const std::string& chat, const std::string& picture) {
  // Both arguments go into the JSON as they are, so they must not contain anything that needs
  // escaping. The message is named after the chat, which keeps ids apart when two entries share a
  // document.
  return R"({"chat":{"id":")" + chat + R"(","title":"t","target":"root"},"messages":[{"id":")" +
         chat + R"(-p","role":"user","text":"","model":"","state":"complete","error":"",)" +
         R"("info":{"images":[")" + picture + R"("]}}],"drafts":{}})";
}

std::set<std::string> attachmentIDs(Library& library) {
  std::set<std::string> ids;
  for (auto& row : library.query("SELECT id FROM asset")) ids.insert(*row.at(0));
  return ids;
}

TEST_F(BackupTest, AttachmentsInstalledWhileReadingStayOnlyWhenARestoredChatUsesThem) {
  auto library = Library::open(std::nullopt);
  const std::string own = "the library's own, shown by no chat";
  // Stored before the notices are watched, so it doesn't appear among them.
  const std::string held = AttachmentStore(*library).store(own);
  library->transaction([&] {
    ChatStore(*library).save(Chat{"mine", "Mine", std::nullopt}, true, TitleSource::manual);
  });
  std::vector<std::string> notices;
  ScopedConnection watch =
      library->attachmentNotices().connect([&](const std::string& id) { notices.push_back(id); });
  const std::string used = "shown by the new chat";
  const std::string unused = "shown by nothing";
  const std::string passedOver = "shown only by a chat the library has";
  auto document = [&](const std::string& entries) {
    std::string assets;
    // All four are offered in each document, including one the library already holds, so what
    // stays depends only on the entries.
    for (const std::string* bytes : {&used, &unused, &passedOver, &own})
      assets += (assets.empty() ? "\"" : ",\"") + Library::digest(*bytes) + "\":\"" +
                base64Encode(*bytes) + "\"";
    return R"({"version":1,"entries":[)" + entries + R"(],"assets":{)" + assets +
           R"(},"settings":{}})";
  };

  // Every attachment was in the library before the second entry failed: all of it is undone.
  ArchiveText failing(document(entryShowing("new", Library::digest(used)) + "," +
                               entryShowing("broken", std::string(64, '0'))));
  // The second entry names an attachment that isn't among the assets, so the failure comes after
  // the first chat and its picture were handled.
  EXPECT_EQ(messageOf([&] { Restore(*library).restore(failing, now); }),
            "Missing attachment in backup");
  EXPECT_EQ(attachmentIDs(*library), std::set<std::string>{held});
  EXPECT_FALSE(ChatStore(*library).chat("new"));

  // "mine" is a chat the library already has, so its entry is passed over, and the attachment only
  // that entry shows must go again.
  const std::string text = document(entryShowing("new", Library::digest(used)) + "," +
                                    entryShowing("mine", Library::digest(passedOver)));
  ArchiveText source(text);
  EXPECT_EQ(Restore(*library).restore(source, now).added, 1);
  // The library's own attachment stays although no chat uses it: the clean-up may take only what
  // this restore brought in.
  EXPECT_EQ(attachmentIDs(*library), (std::set<std::string>{held, Library::digest(used)}));
  EXPECT_EQ(AttachmentStore(*library).bytes(Library::digest(used)), used);
  EXPECT_EQ(AttachmentStore(*library).bytes(held), own);
  // The list wasn't emptied after the failed attempt, so a single id also proves that the attempt
  // sent no notice for attachments it then undid.
  EXPECT_EQ(notices, std::vector<std::string>{Library::digest(used)});

  notices.clear();
  ArchiveText again(text);
  EXPECT_EQ(Restore(*library).restore(again, now).added, 0);
  EXPECT_EQ(attachmentIDs(*library), (std::set<std::string>{held, Library::digest(used)}));
  // The chat and its attachment are present already, so offering them again is no news to
  // listeners.
  EXPECT_TRUE(notices.empty());
}

TEST_F(BackupTest, ACompactedAttachmentIsStagedAndInstalledAsItsEncoding) {
  const std::string original =
      testing::drawPicture({.width = 120, .height = 90, .noise = 40}, ".png");
  // The same drawing in another format: the bytes differ, and so does the digest.
  const std::string heic = testing::drawPicture({.width = 120, .height = 90, .noise = 40}, ".heic");
  auto source = Library::open(std::nullopt);
  const std::string id = AttachmentStore(*source).store(original);
  source->transaction([&] {
    // From here on the attachment keeps the id of the PNG while its bytes are the HEIC ones. The
    // two no longer match, so a restore has to check the bytes against the digest of the encoding.
    AttachmentStore(*source).installEncoding(id, Library::digest(heic), heic, false, false);
    ChatStore(*source).save(Chat{"pic", "Picture", std::nullopt}, true, TitleSource::manual);
    Message prompt = messageNamed("p1", std::nullopt, Role::user);
    prompt.info.images = std::vector<std::string>{id};
    ChatStore(*source).insert(prompt, "pic");
  });
  std::string document;
  BackupWriter(*source).write(now, [&](std::string_view piece) { document += piece; });

  auto empty = Library::open(std::nullopt);
  ArchiveText whole(document);
  EXPECT_EQ(Restore(*empty).restore(whole, now).added, 1);
  EXPECT_EQ(AttachmentStore(*empty).bytes(id), heic);
  EXPECT_EQ(AttachmentStore(*empty).attachmentDigest(id), Library::digest(heic));
  // An encoding that arrives by a restore is marked dirty, just as restored draft revisions are.
  EXPECT_EQ(empty->query("SELECT dirty FROM asset_encoding WHERE id=?", {id}), (SQLRows{{"1"}}));

  // A library holding the first bytes keeps them.
  auto holding = Library::open(std::nullopt);
  (void)AttachmentStore(*holding).store(original);
  ArchiveText again(document);
  EXPECT_EQ(Restore(*holding).restore(again, now).added, 1);
  // The backup offers only the compacted form, so taking it would replace the original picture
  // with another encoding of it.
  EXPECT_EQ(AttachmentStore(*holding).bytes(id), original);
  EXPECT_TRUE(holding->query("SELECT 1 FROM asset_encoding").empty());

  // The document with the attachment's bytes and its encoding's digest replaced.
  auto with = [&](const std::string& bytes, const std::string& digest) {
    // Starts from the valid document each time, so the bytes and the promised digest are the only
    // differences.
    JSONValue value = parseJSON(document);
    JSONObject& root = *value.object();
    (*root["assets"].object())[id] = base64Encode(bytes);
    (*root["encodings"].object())[id] = digest;
    return encodeJSON(value);
  };
  // In the second case bytes and digest agree, and it is still refused, because an encoding has to
  // be a compact picture. In the other two the bytes don't have the promised digest.
  const struct {
    std::string name;
    std::string text;
  } damaged[] = {
      {"the first bytes where an encoding is promised", with(original, Library::digest(heic))},
      {"bytes named as their own encoding, not compact", with(original, id)},
      {"compacted bytes of another digest", with(heic, Library::digest("another picture"))},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    auto library = Library::open(std::nullopt);
    ArchiveText text(c.text);
    EXPECT_EQ(messageOf([&] { Restore(*library).restore(text, now); }),
              "Damaged compacted attachment");
    // Neither the attachment nor the chat that shows it may remain.
    EXPECT_TRUE(attachmentIDs(*library).empty());
    EXPECT_FALSE(ChatStore(*library).chat("pic"));
  }
}

TEST_F(BackupTest, ARestoreKilledMidwayLeavesTheLibraryAsItWas) {
  auto source = Library::open(std::nullopt);
  fill(*source);
  const auto backupPath = folder / "backup.json";
  BackupWriter(*source).backup(backupPath, now);
  // Alone with the file, the restore runs under a rollback journal, which the kill leaves hot;
  // beside a reader it runs under the log.
  for (const bool besideReader : {false, true}) {
    SCOPED_TRACE(besideReader ? "beside a reader" : "alone");
    const auto libraryPath = folder / (besideReader ? "beside.sqlite" : "alone.sqlite");
    {
      // The inner block closes the library before the helper starts; an open connection here would
      // spoil the "alone" case.
      auto library = Library::open(libraryPath);
      ChatStore(*library).save(Chat{"mine", "Mine", std::nullopt}, true, TitleSource::manual);
    }
    Snapshot before;
    {
      // The snapshot is taken from a reopened file, the same way the result is read after the
      // kill.
      auto library = Library::open(libraryPath);
      before = snapshot(*library);
    }
    std::unique_ptr<Library> reader;
    if (besideReader) {
      reader = Library::openReadOnly(libraryPath);
      // SQLite takes up a database file with the first query, not on opening it, so this also
      // makes the reader count as present before the helper starts.
      ASSERT_EQ(reader->query("SELECT count(*) FROM chat"), (SQLRows{{"1"}}));
    }
    // The helper restores and stops inside the transaction, after every chat was written, until
    // it is killed.
    auto helper = Process::spawn({{QUORL_RESTORE_HELPER, libraryPath.string(), backupPath.string()},
                                  {{"PATH", "/usr/bin:/bin"}}});
    std::string said;
    // Waits for a whole line, at most 600 reads of 100 ms or about a minute, and gives up early if
    // the helper exits.
    for (int i = 0; i < 600 && said.find('\n') == std::string::npos; ++i)
      if (helper->read(said, 256, 100ms) == Process::ReadStatus::endOfFile) break;
    // The kill has to land inside the open transaction. Without this line from the helper it might
    // come too early or too late and prove nothing.
    ASSERT_EQ(said, "restored 2 chats, waiting\n") << helper->stderrTail();
    ::kill(helper->pid(), SIGKILL);
    while (helper->running()) std::this_thread::sleep_for(10ms);
    const std::filesystem::path journal = libraryPath.string() + "-journal";
    // A journal with content is the trace of a transaction to be rolled back, so it must be there
    // when the helper ran alone. Beside a reader the changes went to the log, and no such journal
    // may exist.
    EXPECT_EQ(std::filesystem::exists(journal) && std::filesystem::file_size(journal) > 0,
              !besideReader);

    auto library = Library::open(libraryPath);
    // SQLite undoes the unfinished transaction when the file is next used, either from the journal
    // or by ignoring log entries that were never committed.
    EXPECT_EQ(snapshot(*library), before);
    if (reader) {
      EXPECT_EQ(reader->query("SELECT count(*) FROM chat"), (SQLRows{{"1"}}));
    }
    // And the same library takes the backup whole afterwards.
    ArchiveFile archive(backupPath);
    // Two chats again, so the killed attempt left no chat behind that would count as present.
    EXPECT_EQ(Restore(*library).restore(archive, now).added, 2);
    EXPECT_EQ(library->query("PRAGMA journal_mode"), (SQLRows{{"wal"}}));
    if (reader) {
      // The library's own chat and the two restored ones: the connection opened before the kill
      // sees the later commit.
      EXPECT_EQ(reader->query("SELECT count(*) FROM chat"), (SQLRows{{"3"}}));
    }
  }
}

// A backup of `chats` chats of `messages` messages, each about 2 KB of text.
std::string sizeableDocument(int chats, int messages) {
  auto source = Library::open(std::nullopt);
  // One transaction for everything, since a commit for each message would make building the sample
  // slow.
  source->transaction([&] {
    ChatStore store(*source);
    for (int c = 0; c < chats; ++c) {
      const std::string chat = "chat" + std::to_string(c);
      store.save(Chat{chat, "Chat " + std::to_string(c), std::nullopt}, true, TitleSource::manual);
      std::optional<std::string> parent;
      for (int i = 0; i < messages; ++i) {
        // The ids look like "chat39-49" and also appear in the body after "word", so each message
        // can be found by search.
        const std::string id = chat + "-" + std::to_string(i);
        store.insert(
            messageNamed(id, parent, i % 2 ? Role::assistant : Role::user, RunState::complete,
                         "word" + id + " " + std::string(2000, static_cast<char>('a' + i % 26))),
            chat);
        // Each message hangs below the one before it, so a chat is a single chain without
        // branches.
        parent = id;
      }
    }
  });
  std::string document;
  BackupWriter(*source).write(now, [&](std::string_view piece) { document += piece; });
  return document;
}

TEST_F(BackupTest, ARestoreLeavesNoLogAsLargeAsWhatItWroteAndTheLibraryBackUnderTheLog) {
  const auto path = folder / "library.sqlite";
  const auto size = [&](const char* suffix) {
    std::error_code missing;
    // The overload with an error code reports a file that isn't there instead of throwing, and
    // such a file counts as 0 bytes.
    const auto bytes = std::filesystem::file_size(path.string() + suffix, missing);
    return missing ? std::uintmax_t{0} : bytes;
  };
  auto library = Library::open(path);
  // 2,000 messages of about 2,000 characters make roughly 4 MB of text before any index is added.
  ArchiveText text(sizeableDocument(40, 50));
  ASSERT_EQ(Restore(*library).restore(text, now).added, 40);
  // Makes sure that more than 4 MiB was written; with a tiny library the comparison with the log
  // below would say little.
  EXPECT_GT(size(""), std::uintmax_t{4} << 20);
  // Writing everything through the log would leave one about as large as the library itself. An
  // eighth leaves room for small writes afterwards.
  EXPECT_LT(size("-wal"), size("") / 8);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
  EXPECT_EQ(library->query("PRAGMA journal_mode"), (SQLRows{{"wal"}}));
  // The inner quotes make it a phrase, because the hyphen in "wordchat39-49" splits the text into
  // two terms. It is the last message of the last chat, so the index was filled to the end.
  EXPECT_EQ(library->query("SELECT turn FROM recall WHERE recall MATCH '\"wordchat39 49\"'"),
            (SQLRows{{"chat39-49"}}));

  // Writes after it go to the log and reach readers as ever.
  ChatStore(*library).save(Chat{"after", "After", std::nullopt}, true, TitleSource::manual);
  // Proves that the library is really writing to the log again, beyond what the journal mode
  // reports.
  EXPECT_GT(size("-wal"), 0u);
  library->waitForCheckpoints();
  auto reader = Library::openReadOnly(path);
  // The 40 restored chats and the one saved afterwards.
  EXPECT_EQ(reader->query("SELECT count(*) FROM chat"), (SQLRows{{"41"}}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
