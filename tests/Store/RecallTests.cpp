/*
 * Checks recall search from its SQL functions up to its use by a library. The first tests run on
 * Database, a bare connection with a hand-written base schema, where the triggers that keep search
 * documents in step with chats and messages can be watched directly. The later ones open a
 * writable library or older files made by oldLibrary, for which prepareRecall builds what the file
 * lacks as temporary tables. Throughout, a chat's title document has a negative number and a
 * message's document a positive one.
 */
#include "QuorlCore/Store/RecallIndex.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

// The tables of the first schema steps that recall search builds on, with the old passage index
// that its migration replaces.
constexpr const char* baseSchema = R"sql(
CREATE TABLE chat(id TEXT PRIMARY KEY,title TEXT NOT NULL,cursor TEXT,target TEXT NOT NULL,
  pin INTEGER,modified REAL NOT NULL);
CREATE TABLE message(id TEXT UNIQUE NOT NULL,chat TEXT NOT NULL REFERENCES chat(id),
  parent TEXT REFERENCES message(id),role TEXT NOT NULL,body TEXT NOT NULL,model TEXT NOT NULL,
  instruction TEXT,state TEXT NOT NULL,error TEXT NOT NULL);
CREATE VIRTUAL TABLE passages USING fts5(body);
CREATE TRIGGER add_passage AFTER INSERT ON message BEGIN
  INSERT INTO passages(rowid,body) VALUES(new.rowid,new.body);
END;
CREATE TRIGGER change_passage AFTER UPDATE OF body ON message BEGIN
  UPDATE passages SET body=new.body WHERE rowid=new.rowid;
END;
CREATE TRIGGER remove_passage AFTER DELETE ON message BEGIN
  DELETE FROM passages WHERE rowid=old.rowid;
END;
)sql";

// A raw connection with the recall functions, as the library opens them.
class Database {
 public:
  // SQL functions belong to a connection and are not stored with the database, so they are
  // registered before any schema text that calls them runs.
  Database() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw AppError("open failed");
    RecallIndex::registerRecallFunctions(db_, true);
  }
  ~Database() { sqlite3_close_v2(db_); }
  // A copy would close the same connection a second time.
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // For tests that call SQLite's C interface directly; the connection stays owned by this object.
  sqlite3* handle() const { return db_; }

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw AppError(message);
    }
  }

  // Runs a single statement to its end and returns the cells as text, with NULL as an empty
  // optional. SQL after the first statement is not run, so scripts go through exec. A parameter
  // without an argument stays NULL.
  Rows rows(const std::string& sql, const std::vector<std::optional<std::string>>& args = {}) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw AppError(sqlite3_errmsg(db_));
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      // SQLite numbers parameters from 1.
      const int index = static_cast<int>(i) + 1;
      if (args[i]) {
        // The length is passed, so text with a NUL byte inside is bound whole; SQLITE_TRANSIENT
        // makes SQLite take its own copy.
        sqlite3_bind_text(statement, index, args[i]->data(), static_cast<int>(args[i]->size()),
                          SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(statement, index);
      }
    }
    Rows result;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      Row row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        // The type is asked for before the value is read, so that NULL stays apart from empty
        // text.
        if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          row.emplace_back(
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
        }
      }
      result.push_back(std::move(row));
    }
    // The message is fetched before finalizing, while it still belongs to the failed step. The
    // throw comes last, so the statement is released on both paths.
    std::string error = step == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    if (!error.empty()) throw AppError(error);
    return result;
  }

  // Returns nothing both when there is no row and when the first cell is NULL; a test that needs
  // the difference has to use rows.
  std::optional<std::string> value(const std::string& sql,
                                   const std::vector<std::optional<std::string>>& args = {}) {
    Rows result = rows(sql, args);
    if (result.empty()) return std::nullopt;
    return result.front().front();
  }

  // Counts rows changed by triggers as well, which is how tests notice index writes that a
  // statement sets off.
  int totalChanges() const { return sqlite3_total_changes(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// Wraps a C string so that it fits into an argument list of optionals. The pointer must not be
// null.
std::optional<std::string> text(const char* value) {
  return std::string(value);
}

// ---- Word lists and functions ---------------------------------------------------------------

TEST(RecallWordsTest, ListsKeepTheirLengthsAndOrder) {
  // Slugs are picked from these lists by digest, so adding, removing or moving a word would give
  // existing identifiers other slugs.
  ASSERT_EQ(recallAdjectives().size(), 104u);
  ASSERT_EQ(recallNouns().size(), 203u);
  EXPECT_EQ(recallAdjectives().front(), "amber");
  EXPECT_EQ(recallAdjectives()[17], "clover"); // first of the second line
  EXPECT_EQ(recallAdjectives().back(), "zinc");
  EXPECT_EQ(recallNouns().front(), "acorn");
  EXPECT_EQ(recallNouns()[17], "berry");
  EXPECT_EQ(recallNouns().back(), "yew");
}

TEST(RecallFunctionsTest, SlugPicksWordsFromTheDigest) {
  // Expected values computed independently from SHA-256 with the two lists.
  Database db;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "lemon-isle"},
      {"chat-1", "dusk-well"},
      {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "snow-cart"},
      {"caf\xC3\xA9", "mint-mole"},
  };
  for (const auto& [input, slug] : cases) {
    EXPECT_EQ(recallSlug(input), slug) << input;
    // The SQL function has to agree with the C++ one, as the triggers use the former.
    EXPECT_EQ(db.value("SELECT quorl_slug(?)", {input}), slug) << input;
  }
  // NULL stays NULL; it is not treated as empty text, which would give lemon-isle.
  EXPECT_EQ(db.value("SELECT quorl_slug(NULL)"), std::nullopt);
}

TEST(RecallFunctionsTest, AnswerLeavesOutTheReasoningBlock) {
  Database db;
  struct Case {
    std::optional<std::string> body;
    std::optional<std::string> state;
    std::optional<std::string> answer;
  };
  // The state decides how an unfinished tag is read. While streaming, "<th" may still grow into
  // the opening tag and is held back; once interrupted, it is plain text and is kept. A block that
  // never closes leaves an empty answer. A missing or unknown state gives NULL, and "Complete"
  // shows that case matters.
  const std::vector<Case> cases = {
      {"<think>\nplan the reply\n</think>\n\nThe answer.", "complete", "The answer."},
      {"Plain reply", "failed", "Plain reply"},
      {"<think>\nunclosed", "stopped", ""},
      {"<th", "streaming", ""},
      {"<th", "interrupted", "<th"},
      {"", "complete", ""},
      {"reply", std::nullopt, std::nullopt},
      {std::nullopt, "complete", std::nullopt},
      {"reply", "done", std::nullopt},
      {"reply", "Complete", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db.value("SELECT quorl_answer(?,?)", {c.body, c.state}), c.answer)
        << c.body.value_or("NULL") << " / " << c.state.value_or("NULL");
  }
  for (const char* state : {"queued", "awaitingTool", "truncated", "streaming", "complete",
                            "stopped", "failed", "interrupted"}) {
    // Text without a reasoning block comes back whole in each of these states, finished or not.
    EXPECT_EQ(db.value("SELECT quorl_answer('x',?)", {text(state)}), "x") << state;
  }
}

TEST(RecallFunctionsTest, AnswerRepairsBytesAndKeepsTheWholeText) {
  Database db;
  // A blob with a broken sequence and an embedded NUL: the result is valid text of full length.
  const Rows rows =
      db.rows("SELECT quorl_answer(x'61FF00620A', 'complete'), typeof(quorl_answer(x'61', "
              "'complete')), length(CAST(quorl_answer(x'61FF00620A','complete') AS BLOB))");
  ASSERT_EQ(rows.size(), 1u);
  // Of the five input bytes, FF alone is replaced, by the three bytes of U+FFFD: 5 - 1 + 3 = 7.
  // The explicit length keeps the NUL in the expected string.
  EXPECT_EQ(rows[0][0], std::string("a\xEF\xBF\xBD\0b\n", 7));
  EXPECT_EQ(rows[0][1], "text");
  // Cast to a blob because length() of a text stops at the first NUL and would give 2 characters.
  EXPECT_EQ(rows[0][2], "7");
}

TEST(RecallFunctionsTest, ContainsIgnoresCaseButNotDiacritics) {
  Database db;
  struct Case {
    std::string text;
    std::string needle;
    bool contained;
  };
  const std::string precomposed = "caf\xC3\xA9"; // café with U+00E9
  const std::string decomposed = "cafe\xCC\x81"; // café with e + U+0301
  // A match may not end just before a combining mark, so cafe is not found in the decomposed word.
  // The search does go on past such a spot, which is why "cafe " in front of it still counts. The
  // two spellings of é are equal to each other in both directions.
  const std::vector<Case> cases = {
      {"Hello World", "hello", true},
      {"Hello World", "O W", true},
      {"Hello World", "worlds", false},
      {precomposed, "cafe", false},
      {decomposed, "cafe", false},
      {decomposed + "s", "cafe", false},
      {"cafe " + decomposed, "cafe", true}, // the plain occurrence still counts
      {"CAF\xC3\x89", precomposed, true},
      {precomposed, decomposed, true},
      {decomposed, "CAF\xC3\x89", true},
      {"STRASSE",
       "stra\xC3\x9F"
       "e",
       true},                       // full folding: ß is ss
      {"\xEF\xBD\x81", "a", false}, // fullwidth a is not folded to a
      {"\xCE\xA3\xCE\x99\xCE\xA3", "\xCF\x83\xCE\xB9\xCF\x82", true}, // ΣΙΣ contains σις
      {"\xF0\x9F\x98\x80 smile", "SMILE", true},
      {"anything", "", true},
      {"", "a", false},
      {"a\xFF"
       "b",
       "\xEF\xBF\xBD"
       "B",
       true}, // a broken byte reads as U+FFFD
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recallContains(c.text, c.needle), c.contained) << c.text << " / " << c.needle;
    // Cells are read as text, so the truth value arrives as "1" or "0".
    EXPECT_EQ(db.value("SELECT quorl_contains(?,?)", {c.text, c.needle}), c.contained ? "1" : "0")
        << c.text << " / " << c.needle;
  }
  // NULL on either side gives NULL, not false.
  EXPECT_EQ(db.value("SELECT quorl_contains(NULL,'a')"), std::nullopt);
  EXPECT_EQ(db.value("SELECT quorl_contains('a',NULL)"), std::nullopt);
  // Numbers are compared by their text: "34" occurs in "12345".
  EXPECT_EQ(db.value("SELECT quorl_contains(12345,34)"), "1");
}

TEST(RecallFunctionsTest, OnlyInnocuousFunctionsServeAnUntrustedSchema) {
  for (const bool innocuous : {true, false}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    RecallIndex::registerRecallFunctions(db, innocuous);
    // With trusted_schema off, SQLite refuses application-defined functions inside views and
    // triggers unless they are marked innocuous. Creating the view works either way, because the
    // check comes when the view is used.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA trusted_schema=OFF;"
                           "CREATE VIEW v AS SELECT quorl_slug('x') AS s, quorl_contains('ab','B') "
                           "AS c, quorl_answer('a','complete') AS a",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const int result = sqlite3_exec(db, "SELECT * FROM v", nullptr, nullptr, nullptr);
    // The same query must succeed with the mark and fail without it.
    EXPECT_EQ(result == SQLITE_OK, innocuous) << sqlite3_errmsg(db);
    sqlite3_close_v2(db);
  }
}

TEST(RecallFunctionsTest, FailedRegistrationThrows) {
  Database db;
  // SQLite refuses to replace a function while a statement that may use it is running.
  sqlite3_stmt* statement = nullptr;
  // Two rows are needed: after the first step the second is still to come, so the statement
  // remains active during the registration below.
  ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "SELECT quorl_slug('a') UNION ALL SELECT 'b'", -1,
                               &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  try {
    RecallIndex::registerRecallFunctions(db.handle(), true);
    ADD_FAILURE() << "registration succeeded";
  } catch (const AppError& error) {
    // SQLite's refusal has to surface as an AppError with the text meant for the user.
    EXPECT_EQ(error.message(), "Couldn’t initialize library search");
  }
  sqlite3_finalize(statement);
}

// ---- Schema -------------------------------------------------------------------------------------

// A database with the base tables, at step 3 or at step 8 of the schema.
class RecallSchemaTest : public ::testing::TestWithParam<bool> {
 protected:
  // The order matters: the recall step replaces the passage index of the base schema, and the
  // prefix step builds on the tables of the recall step. Without the parameter, the database stops
  // before the prefix step.
  void SetUp() override {
    db.exec(baseSchema);
    db.exec(RecallIndex::recallMigration());
    if (prefixSearch()) db.exec(RecallIndex::prefixSearchMigration());
  }

  bool prefixSearch() const { return GetParam(); }
  // The stored documents, ordered by number.
  std::string documents() const {
    // After the prefix step the documents live in recall_docs, keyed by doc; before it they are
    // the rows of the full-text table itself.
    return prefixSearch() ? "SELECT doc,chat,turn,title,prompt,reply FROM recall_docs ORDER BY doc"
                          : "SELECT rowid,chat,turn,title,prompt,reply FROM recall ORDER BY rowid";
  }

  void addChat(const std::string& id, const std::string& title = "Untitled") {
    db.rows("INSERT INTO chat(id,title,target,modified) VALUES(?,?,'root',0)", {id, title});
  }
  // The default state counts as finished, so such a message is indexed on insertion. With queued
  // or streaming it gets a number but no document yet.
  void addMessage(const std::string& id, const std::string& chat,
                  const std::optional<std::string>& parent, const std::string& role,
                  const std::string& body, const std::string& state = "complete") {
    db.rows("INSERT INTO message(id,chat,parent,role,body,model,state,error) "
            "VALUES(?,?,?,?,?,'m',?,'')",
            {id, chat, parent, role, body, state});
  }
  // Reads turn_ref, whose rows outlive their messages, so this also answers for a deleted message.
  std::optional<std::string> turnNumber(const std::string& id) {
    return db.value("SELECT number FROM turn_ref WHERE turn=?", {id});
  }
  std::string table() const { return prefixSearch() ? "recall_docs" : "recall"; }
  std::string key() const { return prefixSearch() ? "doc" : "rowid"; }
  // The document of a message as "prompt|reply", or none.
  std::optional<std::string> turnDocument(const std::string& id) {
    // The join goes through the message's document number, so a message that is numbered but not
    // indexed gives nothing. A NULL prompt or reply would give nothing too, since || with NULL is
    // NULL.
    return db.value("SELECT d.prompt||'|'||d.reply FROM " + table() +
                        " d JOIN turn_ref r ON r.doc=d." + key() + " WHERE r.turn=?",
                    {id});
  }
  // Stored documents must be exactly what the source view computes (the chat trigger writes NULL
  // where the view has empty text), and each full-text index must agree with them.
  void expectConsistent() {
    EXPECT_EQ(db.rows("SELECT " + key() +
                      ",chat,turn,title,coalesce(prompt,''),coalesce(reply,'') "
                      "FROM " +
                      table() + " ORDER BY 1"),
              db.rows("SELECT doc,chat,turn,title,coalesce(prompt,''),coalesce(reply,'') FROM "
                      "recall_source ORDER BY 1"));
    // The command fails when an index disagrees, and exec turns that into an exception. Rank 1
    // makes FTS5 also compare the index with its content table, which matters once the text is
    // kept outside the index.
    if (prefixSearch()) {
      db.exec("INSERT INTO recall(recall,rank) VALUES('integrity-check',1);"
              "INSERT INTO picker_words(picker_words,rank) VALUES('integrity-check',1);");
    } else {
      db.exec("INSERT INTO recall(recall) VALUES('integrity-check');");
    }
  }
  // The chats and turns whose documents hold a word, by the stemmed index.
  Rows matches(const std::string& query) {
    // Ordered by document number, so title documents come before those of messages.
    return db.rows("SELECT chat,turn FROM recall WHERE recall MATCH ? ORDER BY rowid", {query});
  }

  Database db;
};

TEST_P(RecallSchemaTest, ChatsGetHandlesAndNegativeDocuments) {
  addChat("chat-1", "Garden plans");
  addChat("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "Tax questions");
  EXPECT_EQ(db.rows("SELECT doc,chat,handle FROM chat_ref ORDER BY doc"),
            (Rows{{"1", "chat-1", "dusk-well"},
                  {"2", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "snow-cart"}}));
  const Rows docs = db.rows(documents());
  ASSERT_EQ(docs.size(), 2u);
  // The second chat has reference number 2 and so document -2, which sorts ahead of -1.
  EXPECT_EQ(docs[0][0], "-2");
  // A title document has no turn, and the chat trigger leaves prompt and reply NULL.
  EXPECT_EQ(docs[1],
            (Row{"-1", "chat-1", std::nullopt, "Garden plans", std::nullopt, std::nullopt}));
  EXPECT_EQ(matches("garden"), (Rows{{"chat-1", std::nullopt}}));

  // The title document follows the title and goes with the chat; the handle stays.
  db.exec("UPDATE chat SET title='Vegetable beds' WHERE id='chat-1'");
  EXPECT_TRUE(matches("garden").empty());
  EXPECT_EQ(matches("vegetable"), (Rows{{"chat-1", std::nullopt}}));
  db.exec("DELETE FROM chat WHERE id='chat-1'");
  EXPECT_TRUE(matches("vegetable").empty());
  EXPECT_EQ(db.value("SELECT handle FROM chat_ref WHERE chat='chat-1'"), "dusk-well");
  expectConsistent();
}

TEST_P(RecallSchemaTest, CollidingSlugsGetSuffixesThatAreNeverReused) {
  // These four identifiers all hash to slate-fawn.
  const std::vector<std::string> ids = {"chat-4232", "chat-16205", "chat-17882", "chat-23020"};
  // Stops here if the word lists change, because the suffixes below mean nothing unless all four
  // collide.
  for (const auto& id : ids) ASSERT_EQ(recallSlug(id), "slate-fawn") << id;

  // These three take slate-fawn, slate-fawn-2 and slate-fawn-3, in order.
  for (std::size_t i = 0; i < 3; ++i) addChat(ids[i]);
  db.exec("DELETE FROM chat WHERE id='chat-16205'");
  // The chat with suffix 2 is gone, but its reference row still holds that handle, so this one
  // gets suffix 4.
  addChat(ids[3]);
  // Restoring a chat brings it back under its old handle.
  addChat("chat-16205");
  // A reference row inserted with its handle (a restored backup) keeps it.
  db.exec("INSERT INTO chat_ref(chat,handle) VALUES('restored','slate-fawn-9')");
  // Its reference row already exists, so no handle is made for it and slate-fawn-9 stands.
  addChat("restored");
  EXPECT_EQ(db.rows("SELECT chat,handle FROM chat_ref ORDER BY doc"),
            (Rows{{"chat-4232", "slate-fawn"},
                  {"chat-16205", "slate-fawn-2"},
                  {"chat-17882", "slate-fawn-3"},
                  {"chat-23020", "slate-fawn-4"},
                  {"restored", "slate-fawn-9"}}));
  expectConsistent();
}

TEST_P(RecallSchemaTest, TitleUpdateToTheSameTextLeavesTheIndexAlone) {
  addChat("c", "Same");
  int before = db.totalChanges();
  db.exec("UPDATE chat SET title='Same', modified=1 WHERE id='c'");
  // The update names the title column but leaves its text the same, so no trigger may add a change
  // of its own.
  EXPECT_EQ(db.totalChanges() - before, 1); // the chat row only
  before = db.totalChanges();
  db.exec("UPDATE chat SET title='Other' WHERE id='c'");
  // A real title change also rewrites the document, hence more than the one chat row.
  EXPECT_GT(db.totalChanges() - before, 1);
  expectConsistent();
}

TEST_P(RecallSchemaTest, QueuedReplyIsNumberedAtOnceAndIndexedWhenItEnds) {
  addChat("c");
  addMessage("p", "c", std::nullopt, "user", "How do tides work?");
  // Numbered on insertion although it has no text yet, so a turn's number follows the order of
  // asking, not of finishing.
  addMessage("r", "c", "p", "assistant", "", "queued");
  EXPECT_EQ(turnNumber("p"), "1");
  EXPECT_EQ(turnNumber("r"), "2");
  EXPECT_EQ(turnDocument("r"), std::nullopt);

  db.exec("UPDATE message SET state='streaming' WHERE id='r'");
  // Streamed pieces never touch the index.
  const int before = db.totalChanges();
  // Each of these two updates may change the message row and nothing else, which makes the
  // difference exactly 2.
  db.exec("UPDATE message SET body='The moon' WHERE id='r'");
  db.exec("UPDATE message SET body='The moon pulls' WHERE id='r'");
  EXPECT_EQ(db.totalChanges() - before, 2);
  EXPECT_EQ(turnDocument("r"), std::nullopt);

  db.exec("UPDATE message SET state='complete', body='The moon pulls the oceans.' WHERE id='r'");
  // The document pairs the reply with the body of its parent, read at the moment the reply ends.
  EXPECT_EQ(turnDocument("r"), "How do tides work?|The moon pulls the oceans.");
  // The index stems words, so ocean finds oceans.
  EXPECT_EQ(matches("ocean"), (Rows{{"c", "r"}}));

  // Running it again takes the document away until the new run ends.
  db.exec("UPDATE message SET state='queued', body='' WHERE id='r'");
  EXPECT_EQ(turnDocument("r"), std::nullopt);
  // Stopped counts as ended, just as complete does, so the partial answer is indexed.
  db.exec("UPDATE message SET state='stopped', body='Gravity.' WHERE id='r'");
  EXPECT_EQ(turnDocument("r"), "How do tides work?|Gravity.");

  // Numbers outlive their messages and are never given out again.
  db.exec("DELETE FROM message WHERE id='r'");
  EXPECT_EQ(turnDocument("r"), std::nullopt);
  EXPECT_EQ(turnNumber("r"), "2");
  // Number 2 still belongs to the deleted reply, so the new one gets 3.
  addMessage("r2", "c", "p", "assistant", "Again.");
  EXPECT_EQ(turnNumber("r2"), "3");
  // Numbers count per chat.
  addChat("d");
  addMessage("q", "d", std::nullopt, "user", "Other chat");
  EXPECT_EQ(turnNumber("q"), "1");
  expectConsistent();
}

TEST_P(RecallSchemaTest, EditedPromptReachesTheDocumentsOfItsReplies) {
  addChat("c");
  addMessage("p", "c", std::nullopt, "user", "Tell me about herons");
  addMessage("a", "c", "p", "assistant", "Herons wade.");
  addMessage("b", "c", "p", "assistant", "<think>\nbirds\n</think>\nTall birds.", "truncated");
  // Still streaming: the prompt edit below must not create a document for it.
  addMessage("s", "c", "p", "assistant", "", "streaming");
  // The parent is an assistant message, so an edit of p has no bearing on this document.
  addMessage("x", "c", "a", "user", "And egrets?");
  // A prompt directly under a prompt keeps its own text as its prompt.
  addMessage("u", "c", "p", "user", "Storks too");
  EXPECT_EQ(turnDocument("b"), "Tell me about herons|Tall birds.");

  db.exec("UPDATE message SET body='Tell me about cranes' WHERE id='p'");
  EXPECT_EQ(turnDocument("p"), "Tell me about cranes|");
  // Replies carry a copy of their prompt, so one edit of p has to rewrite its own document and
  // those of a and b.
  EXPECT_EQ(turnDocument("a"), "Tell me about cranes|Herons wade.");
  EXPECT_EQ(turnDocument("b"), "Tell me about cranes|Tall birds.");
  EXPECT_EQ(turnDocument("s"), std::nullopt);
  // A prompt's own document holds its body; a reply to a reply has no prompt.
  EXPECT_EQ(turnDocument("x"), "And egrets?|");
  EXPECT_EQ(turnDocument("u"), "Storks too|");
  // The results come in document order, which here is the order of insertion: p, a, b.
  EXPECT_EQ(matches("crane"), (Rows{{"c", "p"}, {"c", "a"}, {"c", "b"}}));
  // Limited to the prompt column, because the reply in a still says Herons.
  EXPECT_TRUE(matches("prompt : heron").empty());
  expectConsistent();
}

TEST_P(RecallSchemaTest, ReasoningIsNotIndexed) {
  addChat("c");
  addMessage("r", "c", std::nullopt, "assistant",
             "<think>\nconsider the walrus\n</think>\n\nPenguins swim.");
  // quorl_answer gives NULL for a state it does not know, yet the insertion itself has to succeed.
  addMessage("u", "c", std::nullopt, "assistant", "Seals", "bogus-state");
  // A reply without a parent gets an empty prompt, not NULL, or this text would read as no
  // document.
  EXPECT_EQ(turnDocument("r"), "|Penguins swim.");
  EXPECT_TRUE(matches("walrus").empty());
  EXPECT_EQ(matches("penguin"), (Rows{{"c", "r"}}));
  // An unreadable state leaves the reply empty rather than failing the write.
  EXPECT_EQ(db.value("SELECT reply FROM recall_source WHERE turn='u'"), std::nullopt);
  expectConsistent();
}

// Stands in for quorl_answer. It returns the body unchanged and adds one to the counter that was
// handed over at registration.
void countingAnswer(sqlite3_context* context, int, sqlite3_value** arguments) {
  ++*static_cast<int*>(sqlite3_user_data(context));
  sqlite3_result_value(context, arguments[0]);
}

TEST_P(RecallSchemaTest, AMessageWriteComputesOnlyItsOwnDocument) {
  // Enough rows that recomputing the whole source would show up as twenty or more calls instead of
  // one.
  for (int i = 0; i < 20; ++i) {
    addChat("c" + std::to_string(i));
    addMessage("r" + std::to_string(i), "c" + std::to_string(i), std::nullopt, "assistant", "x");
  }
  int answers = 0;
  // The same name and number of arguments replace the real function. This happens after the rows
  // are in, so the count starts from 0.
  ASSERT_EQ(sqlite3_create_function_v2(db.handle(), "quorl_answer", 2,
                                       SQLITE_UTF8 | SQLITE_DETERMINISTIC, &answers, countingAnswer,
                                       nullptr, nullptr, nullptr),
            SQLITE_OK);
  addMessage("q", "c0", "r0", "assistant", "", "queued");
  // A queued message has no document, so its insertion must not ask for an answer.
  EXPECT_EQ(answers, 0);
  db.exec("UPDATE message SET state='complete', body='done' WHERE id='q'");
  // Exactly one call: the trigger looks up this message's document and does not walk through the
  // others.
  EXPECT_EQ(answers, 1);
  addMessage("n", "c1", "r1", "assistant", "new");
  EXPECT_EQ(answers, 2);
  expectConsistent();
}

// Runs each schema test twice: false stops at the first recall step, true adds the prefix step.
INSTANTIATE_TEST_SUITE_P(Steps, RecallSchemaTest, ::testing::Values(false, true),
                         [](const auto& step) { return step.param ? "PrefixSearch" : "Recall"; });

TEST(RecallMigrationTest, ExistingChatsAndMessagesAreNumberedInInsertionOrder) {
  Database db;
  db.exec(baseSchema);
  // The rows are in place before the migration, so it is the migration, not the triggers, that
  // numbers and indexes them. Messages of the two chats are mixed, and m3 is still streaming.
  db.exec(R"sql(
    INSERT INTO chat(id,title,target,modified) VALUES('E621E1F8-C36C-495A-93FC-0C247A3E6E5F','Tax',
      'root',0),('chat-1','Garden','root',0);
    INSERT INTO message(id,chat,parent,role,body,model,state,error) VALUES
      ('m1','chat-1',NULL,'user','Where do carrots grow?','', 'complete',''),
      ('t1','E621E1F8-C36C-495A-93FC-0C247A3E6E5F',NULL,'user','Deductions','','complete',''),
      ('m2','chat-1','m1','assistant','<think>
hmm
</think>
In loose soil.','model','complete',''),
      ('m3','chat-1','m1','assistant','Half','model','streaming','');
  )sql");
  db.exec(RecallIndex::recallMigration());

  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE name IN ('passages','add_passage',"
                    "'change_passage','remove_passage')"),
            Rows{});
  EXPECT_EQ(db.value("SELECT sql FROM sqlite_master WHERE name='message_parent'"),
            "CREATE INDEX message_parent ON message(parent)");
  EXPECT_EQ(db.rows("SELECT doc,chat,handle FROM chat_ref ORDER BY doc"),
            (Rows{{"1", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "snow-cart"},
                  {"2", "chat-1", "dusk-well"}}));
  // Counted within each chat: t1 lies between m1 and m2 but takes no number from chat-1. The
  // unfinished m3 is numbered as well.
  EXPECT_EQ(db.rows("SELECT chat,turn,number FROM turn_ref ORDER BY chat,number"),
            (Rows{{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "t1", "1"},
                  {"chat-1", "m1", "1"},
                  {"chat-1", "m2", "2"},
                  {"chat-1", "m3", "3"}}));
  // Only the sign of a document number is compared here, and title documents are sorted first. m3
  // has no row because it has not ended. Prompt and reply of the titles are empty text, where the
  // trigger would write NULL.
  EXPECT_EQ(db.rows("SELECT sign(rowid),chat,turn,title,prompt,reply FROM recall ORDER BY rowid<0 "
                    "DESC,chat,turn"),
            (Rows{{"-1", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", std::nullopt, "Tax", "", ""},
                  {"-1", "chat-1", std::nullopt, "Garden", "", ""},
                  {"1", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "t1", "", "Deductions", ""},
                  {"1", "chat-1", "m1", "", "Where do carrots grow?", ""},
                  {"1", "chat-1", "m2", "", "Where do carrots grow?", "In loose soil."}}));
  // Looks for documents filed under another turn's number. IS NOT also catches a NULL turn, which
  // <> would pass over.
  EXPECT_EQ(db.rows("SELECT r.rowid FROM recall r JOIN turn_ref t ON t.doc=r.rowid "
                    "WHERE r.turn IS NOT t.turn"),
            Rows{});

  // Step 8 moves the same documents under both indexes.
  db.exec(RecallIndex::prefixSearchMigration());
  // The full list of triggers, so one that is missing or left over from the earlier step fails the
  // test.
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
            (Rows{{"name_chat"},
                  {"picker_words_doc_delete"},
                  {"picker_words_doc_insert"},
                  {"picker_words_doc_update"},
                  {"recall_change"},
                  {"recall_chat_delete"},
                  {"recall_chat_insert"},
                  {"recall_chat_title"},
                  {"recall_delete"},
                  {"recall_doc_delete"},
                  {"recall_doc_insert"},
                  {"recall_doc_update"},
                  {"recall_insert"}}));
  // Two titles and three ended messages; m3 is still left out.
  EXPECT_EQ(db.value("SELECT count(*) FROM recall_docs"), "5");
  // The stemmed index finds inflections; the literal one finds prefixes of the words as written.
  EXPECT_EQ(db.rows("SELECT turn FROM recall WHERE recall MATCH 'grows'"), (Rows{{"m1"}, {"m2"}}));
  EXPECT_EQ(db.rows("SELECT turn FROM picker_words WHERE picker_words MATCH 'grows'"), Rows{});
  EXPECT_EQ(db.rows("SELECT turn FROM picker_words WHERE picker_words MATCH 'deduc*'"),
            (Rows{{"t1"}}));
  db.exec("INSERT INTO recall(recall,rank) VALUES('integrity-check',1);"
          "INSERT INTO picker_words(picker_words,rank) VALUES('integrity-check',1);");
}

// ---- Through the library ----------------------------------------------------------------------

std::vector<std::string> texts(const SQLRows& rows) {
  // Joins the cells of a row with bars and writes NULL as a word, so it differs from empty text:
  // "-1|C1|NULL|Trip plans||" ends in two empty cells.
  std::vector<std::string> result;
  for (const SQLRow& row : rows) {
    std::string line;
    for (const SQLValue& value : row) line += (line.empty() ? "" : "|") + value.value_or("NULL");
    result.push_back(line);
  }
  return result;
}

// Two chats and four messages, inserted in an order that the expected row numbers rely on: U1, U2,
// A1, A2. A2 is queued, so an index over this data holds five documents, two titles and three
// messages. The word Madrid occurs only inside reasoning.
constexpr const char* oldData = R"sql(
CREATE TABLE setting(key TEXT PRIMARY KEY,value TEXT NOT NULL);
CREATE TABLE message_info(id TEXT PRIMARY KEY REFERENCES message(id) ON DELETE CASCADE,
  value TEXT NOT NULL);
CREATE TABLE draft(chat TEXT REFERENCES chat(id),target TEXT,value TEXT NOT NULL,
  PRIMARY KEY(chat,target));
CREATE TABLE asset(id TEXT PRIMARY KEY,png TEXT NOT NULL);
CREATE TABLE place(chat TEXT PRIMARY KEY REFERENCES chat(id) ON DELETE CASCADE,
  value TEXT NOT NULL);
INSERT INTO chat(id,title,target,modified) VALUES('C1','Trip plans','root',0),('C2','Bread','root',0);
INSERT INTO message(id,chat,parent,role,body,model,state,error) VALUES
  ('U1','C1',NULL,'user','Where should we go in May?','','complete',''),
  ('U2','C2',NULL,'user','Bread without yeast?','','complete',''),
  ('A1','C1','U1','assistant','<think>
maybe Madrid
</think>
Lisbon or Porto.','m','complete',''),
  ('A2','C2','U2','assistant','','m','queued','');
)sql";

// A library file as an older build left it: the base tables at version 2, or with the first
// recall index at version 3.
std::filesystem::path oldLibrary(const testing::TemporaryFolder& folder, int version) {
  // The file lies in the caller's folder, which therefore has to outlive the library opened on it.
  const std::filesystem::path url = folder / "old.sqlite3";
  Database db;
  db.exec(baseSchema);
  db.exec(oldData);
  // Runs after the data is in, so the file's index is filled by the migration itself.
  if (version >= 3) db.exec(RecallIndex::recallMigration());
  db.exec("PRAGMA user_version=" + std::to_string(version));
  // Writes the in-memory database out as a new file, including its version number.
  db.rows("VACUUM INTO ?", {url.string()});
  return url;
}

// Takes the connection from a statement prepared on it. It still belongs to the library and must
// not be closed by the caller.
sqlite3* connectionOf(Library& library) {
  sqlite3* db = nullptr;
  library.withStatement("SELECT 1",
                        [&](sqlite3_stmt* statement) { db = sqlite3_db_handle(statement); });
  return db;
}

TEST(RecallLibraryTest, WriterKeepsBothIndexesCurrent) {
  auto library = Library::open(std::nullopt);
  library->transaction([&] {
    library->query("INSERT INTO chat(id,title,target,modified) VALUES('chat-1','Knots','root',0)");
    library->query("INSERT INTO message(id,chat,role,body,model,state,error) "
                   "VALUES('p','chat-1','user','Which knots hold under load?','','complete','')");
    library->query("INSERT INTO message(id,chat,parent,role,body,model,state,error) "
                   "VALUES('r','chat-1','p','assistant','<think>\nropes\n</think>\nA bowline.',"
                   "'m','complete','')");
  });
  EXPECT_EQ(texts(library->query("SELECT handle FROM chat_ref")),
            std::vector<std::string>{"dusk-well"});
  // The title document comes first as -1. The reply's document 2 repeats the prompt of its parent
  // and leaves the reasoning out.
  EXPECT_EQ(texts(library->query("SELECT doc,turn,prompt,reply FROM recall_docs ORDER BY doc")),
            (std::vector<std::string>{"-1|NULL|NULL|NULL", "1|p|Which knots hold under load?|",
                                      "2|r|Which knots hold under load?|A bowline."}));
  // Holding and hold share a stem. The reply is found as well, through its copy of the prompt.
  EXPECT_EQ(texts(library->query("SELECT turn FROM recall WHERE recall MATCH 'holding'")),
            (std::vector<std::string>{"p", "r"}));
  EXPECT_EQ(texts(library->query("SELECT turn FROM picker_words WHERE picker_words MATCH 'bowl*'")),
            std::vector<std::string>{"r"});
  EXPECT_TRUE(library->query("SELECT 1 FROM recall WHERE recall MATCH 'ropes'").empty());

  // The file has both indexes: no temporary table or view is built.
  RecallIndex(*library).prepareRecall(false);
  // With true, the prefix index picker_words is asked for; with false, the stemmed index recall.
  RecallIndex(*library).prepareRecall(true);
  EXPECT_TRUE(
      library->query("SELECT name FROM sqlite_temp_master WHERE type IN ('table','view')").empty());
}

TEST(RecallLibraryTest, ReaderOfAFileWithoutReferenceTablesBuildsItsIndexOnce) {
  testing::TemporaryFolder folder;
  // A file at version 2 has neither reference tables nor a recall index, and a read-only library
  // cannot add them to it.
  auto reader = Library::openReadOnly(oldLibrary(folder, 2));
  RecallIndex(*reader).prepareRecall(false);
  EXPECT_EQ(
      texts(reader->query("SELECT name FROM sqlite_temp_master WHERE type IN ('view','table') "
                          "AND name IN ('chat_ref','turn_ref','recall') ORDER BY name")),
      (std::vector<std::string>{"chat_ref", "recall", "turn_ref"}));
  // Chat documents are numbered by the chat's row, turns by the message's; no handles or numbers.
  EXPECT_EQ(texts(reader->query("SELECT rowid,chat,turn,title,prompt,reply FROM temp.recall "
                                "ORDER BY rowid")),
            (std::vector<std::string>{"-2|C2|NULL|Bread||", "-1|C1|NULL|Trip plans||",
                                      "1|C1|U1||Where should we go in May?|",
                                      "2|C2|U2||Bread without yeast?|",
                                      "3|C1|A1||Where should we go in May?|Lisbon or Porto."}));
  EXPECT_EQ(texts(reader->query("SELECT DISTINCT number FROM turn_ref")),
            std::vector<std::string>{"NULL"});

  // A second call finds the index this connection built and leaves it as it is.
  reader->query("INSERT INTO temp.recall(rowid,chat,title) VALUES(99,'marker','zebra')");
  // A rebuild would drop the marker row, which is in no chat or message of the file.
  RecallIndex(*reader).prepareRecall(false);
  EXPECT_EQ(texts(reader->query("SELECT chat FROM temp.recall WHERE recall MATCH 'zebra'")),
            std::vector<std::string>{"marker"});

  // Now the prefix index is added too: "yea*" finds yeast in U2 and "lisb*" finds Lisbon in A1, in
  // row order.
  RecallIndex(*reader).prepareRecall(true);
  EXPECT_EQ(texts(reader->query("SELECT turn FROM temp.picker_words WHERE picker_words MATCH "
                                "'yea*' OR picker_words MATCH 'lisb*' ORDER BY rowid")),
            (std::vector<std::string>{"U2", "A1"}));
}

TEST(RecallLibraryTest, ReaderOfAFileWithTheFirstIndexBuildsOnlyThePrefixIndex) {
  testing::TemporaryFolder folder;
  auto reader = Library::openReadOnly(oldLibrary(folder, 3));
  const char* temporary = "SELECT name FROM sqlite_temp_master WHERE name IN "
                          "('chat_ref','turn_ref','recall','picker_words')";
  RecallIndex(*reader).prepareRecall(false);
  // The file's own index serves here, so nothing temporary is made.
  EXPECT_TRUE(reader->query(temporary).empty());
  RecallIndex(*reader).prepareRecall(true);
  // Only the prefix index is missing from this file; the reference tables and the stemmed index
  // are used from the file.
  EXPECT_EQ(texts(reader->query(temporary)), std::vector<std::string>{"picker_words"});
  // Same documents under the same numbers as the file's own index.
  EXPECT_EQ(texts(reader->query("SELECT rowid,chat,turn,title,prompt,reply FROM temp.picker_words "
                                "ORDER BY rowid")),
            texts(reader->query("SELECT rowid,chat,turn,title,prompt,reply FROM main.recall "
                                "ORDER BY rowid")));
  // The join with the file's turn_ref works because the temporary index uses the same document
  // numbers. A1 is the second message of its chat, hence 2.
  EXPECT_EQ(texts(reader->query("SELECT number FROM turn_ref JOIN temp.picker_words p ON "
                                "p.rowid=turn_ref.doc WHERE picker_words MATCH 'lisb*'")),
            std::vector<std::string>{"2"});
}

// Stands in for quorl_answer with an error, which makes any statement that calls it fail.
void failingAnswer(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_error(context, "interrupted", -1);
}

// quorl_rank against bm25 with the same column weights, row by row, and the order each gives
// the index's matches. Equal to the last bit or the order of near ties could differ.
void expectRankAgreesWithBm25(Library& library, const std::string& index,
                              const std::vector<std::string>& expressions) {
  // One weight for each column in order: chat and turn count nothing, title 4, prompt and reply 1
  // each.
  const std::string bm25 = "bm25(" + index + ",0,0,4,1,1)";
  const std::string rank = "quorl_rank(" + index + ",'" + index + "',0,0,4,1,1)";
  for (const std::string& expression : expressions) {
    SCOPED_TRACE(index + " MATCH " + expression);
    // The two ranks are compared inside SQL as numbers, before any conversion to text could round
    // them. The third column checks that the rank is below zero, as FTS5 ranks are for a match, so
    // two equal zeros would not pass.
    const SQLRows rows = library.query("SELECT rowid," + bm25 + "=" + rank + "," + bm25 +
                                           "<0 FROM " + index + " WHERE " + index + " MATCH ?",
                                       {expression});
    // Without a match the loop below would check nothing and still pass.
    ASSERT_FALSE(rows.empty());
    for (const SQLRow& row : rows) {
      EXPECT_EQ(row.at(1), "1") << "row " << *row.at(0);
      EXPECT_EQ(row.at(2), "1") << "row " << *row.at(0);
    }
    // A MATCH on the rank column sets the function that ORDER BY rank uses. It is given as an SQL
    // string, so quotes inside it have to be doubled.
    auto ranked = [&](const std::string& function) {
      return texts(library.query("SELECT rowid FROM " + index + " WHERE " + index +
                                     " MATCH ? AND rank MATCH '" + function + "' ORDER BY rank",
                                 {expression}));
    };
    EXPECT_EQ(ranked("bm25(0,0,4,1,1)"), ranked("quorl_rank(''" + index + "'',0,0,4,1,1)"));
  }
}

TEST(RecallLibraryTest, RankWeighsEveryMatchAsBm25Does) {
  auto library = Library::open(std::nullopt);
  testing::addRankedChats(*library, 12, "common ");
  // Covers prefixes and whole words, phrases, AND and OR, a filter on one column, and words
  // outside ASCII.
  const std::vector<std::string> expressions{"\"orbit\"*",
                                             "\"orbit\"",
                                             "\"garden\"* AND \"orbit\"*",
                                             "(\"garden\"* OR \"soil\"*)",
                                             "\"garden soil\" AND (\"rotation\"* OR \"orbit\"*)",
                                             "reply : (\"orbit\"*)",
                                             "\"common\"",
                                             "\"東京\"*",
                                             "\"péri\"*"};
  expectRankAgreesWithBm25(*library, "recall", expressions);
  expectRankAgreesWithBm25(*library, "picker_words", expressions);

  // A reader's temporary index, in the temporary schema.
  testing::TemporaryFolder folder;
  auto reader = Library::openReadOnly(oldLibrary(folder, 2));
  RecallIndex(*reader).prepareRecall(false);
  expectRankAgreesWithBm25(*reader, "recall", {"\"lisbon\"*", "\"where\"* OR \"bread\""});

  // Without the index's name there is nothing to read sizes from.
  EXPECT_THROW(library->query("SELECT quorl_rank(recall) FROM recall WHERE recall MATCH 'orbit'"),
               AppError);
}

TEST(RecallLibraryTest, AFailedBuildLeavesNoIndexBehind) {
  testing::TemporaryFolder folder;
  auto reader = Library::openReadOnly(oldLibrary(folder, 2));
  sqlite3* db = connectionOf(*reader);
  // Replaces the real function on the reader's own connection before the index is built, so the
  // build breaks off while it computes documents.
  ASSERT_EQ(sqlite3_create_function_v2(db, "quorl_answer", 2, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                       nullptr, failingAnswer, nullptr, nullptr, nullptr),
            SQLITE_OK);
  try {
    RecallIndex(*reader).prepareRecall(false);
    ADD_FAILURE() << "the build succeeded";
  } catch (const AppError& error) {
    // The function's own error text has to reach the caller.
    EXPECT_EQ(error.message(), "interrupted");
  }
  // A half-built table would be taken for a finished index by the next call, which leaves an
  // existing one as it is.
  EXPECT_TRUE(reader->query("SELECT 1 FROM sqlite_temp_master WHERE name='recall'").empty());

  // Puts the real function back, after which the same connection can build the index.
  RecallIndex::registerRecallFunctions(db, true);
  RecallIndex(*reader).prepareRecall(false);
  // All five documents are there: two titles, U1, U2 and A1.
  EXPECT_EQ(reader->query("SELECT count(*) FROM temp.recall"), (SQLRows{{"5"}}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
