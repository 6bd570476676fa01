/*
 * Checks the SQLite-backed library from the outside: where its file and installation identity go,
 * who may write it, what opening changes, how its log and free space stay bounded, and how
 * statements, transactions and settings behave. File tests build a library in a temporary folder,
 * close it by ending a scope or resetting the pointer, then reopen it, because a second writer on
 * the same file is refused while the first lives. Many arrange or inspect rows with plain SQL, so
 * they depend on the schema too. Process arguments are shared by the whole process, so tests of
 * the application's own path set them first. The statement, transaction and settings tests use a
 * fresh in-memory library.
 */
#include "QuorlCore/Store/Library.hpp"

#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using testing::TemporaryFolder;

// Compared byte for byte, curly apostrophe included, both in this process and in a forked child,
// where a different wording shows up only as exit code 1.
constexpr const char* lockedMessage =
    "Couldn’t open the library for writing. Check whether Quorl is already running.";

// Gives the first column of the first row as text, so numbers are compared as strings such as
// "15". No row, an empty row and NULL all become "(none)", which keeps a failed lookup from
// dereferencing an empty optional.
std::string one(Library& library, const std::string& sql, const SQLArguments& arguments = {}) {
  SQLRows rows = library.query(sql, arguments);
  if (rows.empty() || rows.front().empty() || !rows.front().front()) return "(none)";
  return *rows.front().front();
}

// ---- Location ------------------------------------------------------------------------------

TEST(LibraryLocationTest, FixtureNamesChooseTheFile) {
  TemporaryFolder folder;
  auto data = folder / "data";
  // The arguments are global to the process and would otherwise carry over from whichever test ran
  // before.
  ProcessArguments::set(std::vector<std::string>{"quorl"});
  EXPECT_EQ(Library::applicationPath(), data / "Quorl" / "library.sqlite3");
  ProcessArguments::set(std::vector<std::string>{"quorl", "--sync-fixture", "alpha-2"});
  EXPECT_EQ(Library::applicationPath(), data / "QuorlFixtures" / "alpha-2" / "library.sqlite3");
  // 48 characters is the longest name accepted; the list of refused names below holds the same
  // letter 49 times.
  std::string longest(48, 'a');
  ProcessArguments::set(std::vector<std::string>{"quorl", "--sync-fixture", longest});
  EXPECT_EQ(Library::fixtureName(), longest);
  // Only the first occurrence counts.
  ProcessArguments::set(
      std::vector<std::string>{"quorl", "--sync-fixture", "a", "--sync-fixture", "b"});
  EXPECT_EQ(Library::fixtureName(), "a");

  // Refused are a flag with no value, an empty value, one character too many, and characters
  // outside the accepted set. The name becomes a folder of the path, so "a/b" would otherwise
  // reach one level deeper than a fixture should.
  for (std::vector<std::string> bad :
       std::vector<std::vector<std::string>>{{"quorl", "--sync-fixture"},
                                             {"quorl", "--sync-fixture", ""},
                                             {"quorl", "--sync-fixture", std::string(49, 'a')},
                                             {"quorl", "--sync-fixture", "a_b"},
                                             {"quorl", "--sync-fixture", "a.b"},
                                             {"quorl", "--sync-fixture", "a/b"}}) {
    ProcessArguments::set(bad);
    // The error must come from asking for the path, before a library is opened there.
    EXPECT_EQ(messageOf([] { (void)Library::applicationPath(); }), "Invalid sync fixture name")
        << bad.back();
  }
  // Masking with all permission bits makes this an exact comparison: the data folder must be 0700,
  // with nothing for group or others.
  EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(LibraryLocationTest, TheInstallationIdentityIsCreatedOnceAndChecked) {
  TemporaryFolder folder;
  ProcessArguments::set(std::vector<std::string>{"quorl"});
  auto device = folder / "data" / "Quorl" / "Device";
  std::string first;
  {
    // The block closes this library before the next one opens the same file; two living writers
    // would fail on the lock instead of testing the identity.
    auto library = Library::openApplication();
    std::ifstream in(device / "installation");
    std::getline(in, first);
    EXPECT_TRUE(isUUID(first));
    // The identity is kept twice, in the file and in the database. Opening compares the two to
    // notice a copied library, so they must start out equal.
    EXPECT_EQ(first, one(*library, "SELECT value FROM cloud_local WHERE key='installation'"));
    EXPECT_TRUE(std::filesystem::exists(device / "CACHEDIR.TAG"));
    // The database file must be exactly 0600, readable and writable by its owner alone.
    auto perms =
        std::filesystem::status(folder / "data" / "Quorl" / "library.sqlite3").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  {
    auto library = Library::openApplication();
    std::ifstream in(device / "installation");
    std::string again;
    std::getline(in, again);
    EXPECT_EQ(again, first);
  }
  // Truncates and writes in binary, so the file holds exactly the given bytes and the trailing
  // newline in a case below is really there.
  auto write = [&](const std::string& text) {
    std::ofstream out(device / "installation", std::ios::trunc | std::ios::binary);
    out << text;
  };
  std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
  write(lower);
  // Lowercase hexadecimal digits are accepted. The returned library is dropped at the end of the
  // statement, which frees the lock for the openings that follow.
  EXPECT_NO_THROW(Library::openApplication());
  // The whole content has to be an id: a single trailing newline is refused, and an empty file
  // counts as unreadable rather than as missing, so no new identity quietly replaces it.
  for (std::string bad : {lower + "\n", std::string("not an id"), std::string()}) {
    write(bad);
    EXPECT_EQ(messageOf([] { Library::openApplication(); }),
              "Unreadable Quorl installation identity");
  }
}

// A copy of the whole data folder carries the installation identity along; on another machine or
// for another user it must still count as another installation.
TEST(LibraryLocationTest, ACopiedDataFolderIsAnotherInstallationElsewhere) {
  TemporaryFolder folder;
  ProcessArguments::set(std::vector<std::string>{"quorl"});
  auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
  };
  write(folder / "machine-a", "0123456789abcdef0123456789abcdef\n");
  write(folder / "machine-b", "fedcba9876543210fedcba9876543210\n");
  // An owner is a list of files that may name the machine, plus a user id. Supplying both lets one
  // process play several machines and users.
  const Library::InstallationOwner here{{folder / "machine-a"}, 1000};
  // Reads every byte without trimming, so the UUID check below would also notice stray characters
  // around the id.
  auto identity = [](const std::filesystem::path& data) {
    std::ifstream in(data / "Quorl" / "Device" / "installation");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string replica;
  {
    // Closed at the end of the block, so the folder is copied with no writer open on it.
    auto library = Library::openApplication(here);
    replica = library->replicaID();
  }
  const std::string installation = identity(folder / "data");

  struct Case {
    std::string name;
    Library::InstallationOwner owner;
    bool copied;
  };
  // The flag is the expected answer to three questions at once: whether the replica id changes,
  // whether the library starts paused, and whether the identity file is rewritten. Changing either
  // the machine or the user is enough.
  const Case cases[] = {
      {"the same machine and user", here, false},
      {"another machine", {{folder / "machine-b"}, 1000}, true},
      {"another user", {{folder / "machine-a"}, 1001}, true},
  };
  int copies = 0;
  for (const Case& c : cases) {
    // Each case gets a folder of its own, since opening a copy as another owner rewrites its
    // identity and would spoil the next case.
    const auto copy = folder / ("copy-" + std::to_string(++copies));
    std::filesystem::copy(folder / "data", copy, std::filesystem::copy_options::recursive);
    ::setenv("XDG_DATA_HOME", copy.c_str(), 1);
    auto library = Library::openApplication(c.owner);
    EXPECT_EQ(library->replicaID() != replica, c.copied) << c.name;
    // A missing value compares unequal to "1", so the unchanged case passes without the key being
    // present.
    EXPECT_EQ(library->localValue("paused") == "1", c.copied) << c.name;
    EXPECT_EQ(identity(copy) != installation, c.copied) << c.name;
    EXPECT_TRUE(isUUID(identity(copy))) << c.name;
    // The pointer must be emptied first. In the assignment below the right side runs before the
    // old library is destroyed, so without this the new opening would meet its own process's lock.
    library.reset();
    // Once made, the new installation is this machine's and user's own.
    library = Library::openApplication(c.owner);
    EXPECT_EQ(library->localValue("installation"), identity(copy)) << c.name;
  }

  // The original stays what it was.
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  // Opening the copies must not have touched the source folder, so its original owner still finds
  // the same replica, no pause and the same identity file.
  auto library = Library::openApplication(here);
  EXPECT_EQ(library->replicaID(), replica);
  EXPECT_FALSE(library->localValue("paused"));
  EXPECT_EQ(identity(folder / "data"), installation);
}

TEST(LibraryLocationTest, AnIdentityKeepsItsOwnerWithoutAMachineIDOrAnOwnerRecord) {
  TemporaryFolder folder;
  ProcessArguments::set(std::vector<std::string>{"quorl"});
  std::ofstream(folder / "uninitialized") << "uninitialized\n";
  std::ofstream(folder / "machine") << "0123456789abcdef0123456789abcdef\n";
  // Returns only the replica id; the library itself is a temporary that closes before the lambda
  // returns, so calls can follow each other on the same file.
  auto open = [&](std::vector<std::filesystem::path> files, std::uint32_t uid) {
    return Library::openApplication({std::move(files), uid})->replicaID();
  };
  // No machine id anywhere: the identity belongs to the user alone.
  const std::string replica = open({folder / "absent", folder / "uninitialized"}, 1000);
  // An empty list, an absent file and a file saying "uninitialized" all mean that no machine is
  // known, so the user id alone decides.
  EXPECT_EQ(open({}, 1000), replica);
  // This opening changes the stored replica, which is why the next part takes a new reference
  // value instead of comparing with the old one.
  EXPECT_NE(open({}, 1001), replica);

  // The first file that names a machine is the one that counts.
  const std::string machine = open({folder / "machine"}, 1000);
  EXPECT_EQ(open({folder / "absent", folder / "machine"}, 1000), machine);

  // An identity made before its owner was recorded belongs to whoever opens it next.
  std::filesystem::remove(folder / "data" / "Quorl" / "Device" / "owner");
  // Opening without an owner record keeps the identity and writes the record anew. The second
  // opening below then checks that the new record names the same machine and user.
  EXPECT_EQ(open({folder / "machine"}, 1000), machine);
  EXPECT_TRUE(std::filesystem::exists(folder / "data" / "Quorl" / "Device" / "owner"));
  EXPECT_EQ(open({folder / "machine"}, 1000), machine);
}

// ---- Opening and locking -------------------------------------------------------------------

TEST(LibraryOpenTest, OneWriterPerFileInThisProcessAndOthers) {
  TemporaryFolder folder;
  auto url = folder / "lib" / "library.sqlite3";
  // Asking about a library that has not been created yet, in a folder that does not exist either,
  // simply answers no.
  EXPECT_FALSE(Library::hasWriter(url));
  {
    auto writer = Library::open(url);
    EXPECT_TRUE(Library::hasWriter(url));
    // The lock must also hold between two openings in one process, not just between processes.
    EXPECT_EQ(messageOf([&] { Library::open(url); }), lockedMessage);

    // The child inherits the parent's open descriptors, yet its own attempt to open the library
    // must still be refused.
    pid_t child = ::fork();
    if (child == 0) {
      // Another process may neither write nor take the lock.
      bool refused = false;
      // Only the exact lock message counts as a refusal. Success or another message leaves the
      // flag false, and the child leaves through _exit so that it runs neither the test
      // framework's shutdown nor the destructor of the parent's writer.
      try {
        Library::open(url);
      } catch (const AppError& e) {
        refused = e.message() == lockedMessage;
      }
      ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The flock tool with -n fails at once if the lock is held, which shows that the writer's lock
    // is visible to unrelated programs and not just to this class.
    std::string command = "flock -n '" + url.string() + ".lock' true";
    EXPECT_NE(std::system(command.c_str()), 0);
  }
  // The lock file outlives the writer. What marks a writer is the lock held on it, not its
  // existence, so a leftover file does not block the next opening.
  EXPECT_TRUE(std::filesystem::exists(url.string() + ".lock"));
  EXPECT_FALSE(Library::hasWriter(url));
  EXPECT_NO_THROW(Library::open(url));
}

// Without a path there is nothing to lock or share, yet the schema and a replica id must be set up
// as for a file. The expected schema version has to move along with the library's.
TEST(LibraryOpenTest, InMemoryLibraryHasAReplicaAndNoLockFile) {
  auto library = Library::open(std::nullopt);
  EXPECT_FALSE(library->path());
  EXPECT_EQ(library->replicaID().size(), 32u);
  EXPECT_EQ(one(*library, "PRAGMA user_version"), "15");
}

TEST(LibraryOpenTest, ACopiedLibraryBecomesANewPausedPeer) {
  TemporaryFolder folder;
  auto url = folder / "library.sqlite3";
  std::string replica;
  {
    // "A" is the installation text stored with the library. The openings below repeat it, omit it
    // and change it, and only the change may have an effect.
    auto library = Library::open(url, "A");
    replica = library->replicaID();
    library->setLocal("engine", "state");
    library->setLocal("zoneCursor", "cursor");
    // "catalogue" is the near miss: it shares its first letters with "catalog.x" but has no dot,
    // so it must survive while the dotted keys are removed.
    for (const char* key :
         {"agentSpending", "connections", "catalog.x", "catalogDate.x", "catalogue", "other"}) {
      library->set(key, true);
    }
  }
  {
    // The same installation again changes nothing.
    auto library = Library::open(url, "A");
    EXPECT_EQ(library->replicaID(), replica);
    EXPECT_EQ(library->localValue("engine"), "state");
    EXPECT_FALSE(library->localValue("paused"));
  }
  {
    // Without an installation text the check is skipped.
    auto library = Library::open(url);
    EXPECT_EQ(library->replicaID(), replica);
  }
  // A different text means the file was copied. It gets a new replica id, loses its sync state,
  // and starts paused, with "B" now recorded as its installation.
  auto library = Library::open(url, "B");
  EXPECT_NE(library->replicaID(), replica);
  EXPECT_TRUE(isUUID(library->replicaID()));
  EXPECT_FALSE(library->localValue("engine"));
  EXPECT_FALSE(library->localValue("zoneCursor"));
  EXPECT_EQ(library->localValue("paused"), "1");
  EXPECT_EQ(library->localValue("installation"), "B");
  SQLRows keys = library->query("SELECT key FROM setting ORDER BY key");
  std::vector<std::string> left;
  for (const auto& row : keys) left.push_back(*row[0]);
  // Settings tied to the old installation are gone; unrelated ones stay, so a copy still keeps the
  // user's other choices.
  EXPECT_EQ(left, (std::vector<std::string>{"catalogue", "other"}));
}

TEST(LibraryOpenTest, OpeningInterruptsOnlyThisReplicasUnfinishedTurns) {
  TemporaryFolder folder;
  auto url = folder / "library.sqlite3";
  std::string replica;
  {
    auto library = Library::open(url);
    replica = library->replicaID();
    // Rows are inserted with plain SQL so that unfinished states and a foreign owner can be stored
    // as they would be after a crash or a sync.
    library->transaction([&] {
      library->query("INSERT INTO chat(id,title,target,modified) VALUES('c','t','root',0)");
      int ordinal = 0;
      // Three unfinished states and one finished belong to this replica; the fifth is unfinished
      // but owned by "peer", which may still be working on it. Each starts at revision 3 and
      // clean.
      for (auto [id, state, owner] : std::vector<std::tuple<std::string, std::string, std::string>>{
               {"q", "queued", replica},
               {"s", "streaming", replica},
               {"w", "awaitingTool", replica},
               {"d", "complete", replica},
               {"o", "queued", "peer"}}) {
        library->query("INSERT INTO message(id,chat,role,body,model,state,error) "
                       "VALUES(?,'c','assistant','','m',?,'')",
                       {id, state});
        library->query(
            "INSERT INTO turn_version(id,owner,ordinal,revision,dirty) VALUES(?,?,?,3,0)",
            {id, owner, std::to_string(++ordinal)});
      }
      // A message without a turn version belongs to no device.
      library->query("INSERT INTO message(id,chat,role,body,model,state,error) "
                     "VALUES('n','c','assistant','','m','streaming','')");
    });
  }
  auto library = Library::open(url);
  // The first sort key is 0 for messages with a turn version and 1 for those without, so "n" comes
  // last instead of first, where SQLite would sort its NULL ordinal.
  SQLRows rows = library->query(
      "SELECT m.id,m.state,t.revision,t.dirty FROM message m LEFT JOIN turn_version t USING(id) "
      "ORDER BY t.ordinal IS NULL,t.ordinal");
  std::vector<std::vector<std::string>> got;
  for (const auto& row : rows) {
    got.push_back({*row[0], *row[1], row[2].value_or("-"), row[3].value_or("-")});
  }
  // An interrupted turn goes from revision 3 to 4 and becomes dirty, so the change counts as new.
  // The finished, foreign and versionless messages keep their state and revision.
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"q", "interrupted", "4", "1"},
                                                        {"s", "interrupted", "4", "1"},
                                                        {"w", "interrupted", "4", "1"},
                                                        {"d", "complete", "3", "0"},
                                                        {"o", "queued", "3", "0"},
                                                        {"n", "streaming", "-", "-"}}));

  // A revision at the ceiling stays a whole number.
  library->transaction([&] {
    // In SQLite, adding 1 to the largest 64-bit integer gives a floating-point number. The typeof
    // check below would then read "real" instead of "integer".
    library->query("INSERT INTO message(id,chat,role,body,model,state,error) "
                   "VALUES('x','c','assistant','','m','queued','')");
    library->query("INSERT INTO turn_version(id,owner,ordinal,revision,dirty) "
                   "VALUES('x',?,9,9223372036854775807,0)",
                   {library->replicaID()});
  });
  // Closes the writer first; assigning straight away would open the file while the old library
  // still holds its lock.
  library.reset();
  library = Library::open(url);
  EXPECT_EQ(one(*library, "SELECT revision||' '||typeof(revision) FROM turn_version WHERE id='x'"),
            "9223372036854775807 integer");
  EXPECT_EQ(one(*library, "SELECT state FROM message WHERE id='x'"), "interrupted");
}

// Records, for every statement that runs on a connection opened while it lives, how many rows
// SQLite stepped through in full scans (of a table or an index, in the statement and the triggers
// it fired).
class ScanRecorder {
 public:
  struct Run {
    std::string sql;
    int scanned;
  };
  // SQLite calls an auto extension for each connection opened after its registration, so
  // connections that are already open go unrecorded. The list is static and is emptied here, so
  // only one recorder should live at a time. The cast fits the entry point into the argument type
  // SQLite declares.
  ScanRecorder() {
    runs().clear();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  // Stops the tracing of new connections only. Those already traced keep reporting, which works
  // because the list and its mutex are static and outlive the recorder.
  ~ScanRecorder() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
  // A copy's destructor would cancel the shared registration while the other recorder still relied
  // on it.
  ScanRecorder(const ScanRecorder&) = delete;
  ScanRecorder& operator=(const ScanRecorder&) = delete;
  // Returns a copy made under the lock, so the caller can walk through it while traced connections
  // go on adding runs.
  std::vector<Run> recorded() {
    std::lock_guard lock(mutex());
    return runs();
  }

 private:
  // Static, because the SQLite callbacks have no recorder to refer to, and locked, because
  // statements may finish on different threads.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Run>& runs() {
    static std::vector<Run> list;
    return list;
  }
  // SQLite calls this as a statement finishes, with the prepared statement as the third argument.
  // The recorded text keeps its placeholders, so it can be compared with the library's own SQL
  // constant.
  static int profile(unsigned, void*, void* statement, void*) {
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    const char* sql = sqlite3_sql(stmt);
    // The final 1 resets the counter. A cached statement run twice would otherwise report the
    // scans of both runs the second time.
    const int scanned = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    std::lock_guard lock(mutex());
    runs().push_back({sql ? sql : "", scanned});
    return 0;
  }
  // Runs while a connection is being opened. An error code from here would make that opening fail,
  // so it returns SQLITE_OK.
  static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &profile, nullptr);
    return SQLITE_OK;
  }
};

// Starting and opening a chat cost what they read, not the library: after the writer's open
// (interrupting this device's unfinished turns) and a window opening a long chat with deleted
// branches, a discarded scratch chat and a draft, no statement has read more by scanning than the
// chat list it shows. Scans of the schema itself are the only others.
TEST(LibraryOpenTest, OpeningTheLibraryAndAChatScansNothingLargerThanTheChatList) {
  TemporaryFolder folder;
  const auto url = folder / "library.sqlite3";
  // Also the limit for scans below. SQLite counts steps from one row to the next, so reading a
  // list of 30 chats once takes 29.
  constexpr int chats = 30;
  std::string longChat;
  std::string hiddenReply;
  {
    auto library = Library::open(url, "installation");
    ChatStore store(*library);
    library->transaction([&] {
      for (int c = 0; c < chats; ++c) {
        const std::string chat = "chat-" + std::to_string(c);
        store.save(Chat{.id = chat, .title = "Chat " + std::to_string(c)}, true,
                   TitleSource::manual);
        std::optional<std::string> parent;
        // Twelve exchanges make 24 messages on the visible branch of each chat.
        for (int e = 0; e < 12; ++e) {
          Message prompt{.parent = parent, .role = Role::user, .text = "Question"};
          Message reply{
              .parent = prompt.id, .role = Role::assistant, .text = "Answer", .model = "m"};
          // The last reply of every chat was cut off on this device, or in every third chat is
          // still arriving from another.
          const bool elsewhere = c % 3 == 1;
          if (e == 11) reply.state = elsewhere ? RunState::streaming : RunState::queued;
          store.insert(prompt, chat);
          store.insert(reply, chat,
                       e == 11 && elsewhere ? std::optional<std::string>("peer") : std::nullopt);
          // The retry has the same parent as the ninth question, making it a sibling branch.
          // Pruning hides it with its answer, so the chat stores 26 messages but shows 24.
          if (e == 8) {
            // A second try at the question, deleted since.
            Message retry{.parent = parent, .role = Role::user, .text = "Question again"};
            Message answer{.parent = retry.id, .role = Role::assistant, .model = "m"};
            store.insert(retry, chat);
            store.insert(answer, chat);
            PrunedBranches(*library).setPruned(true, retry.id, chat);
            if (c == 0) hiddenReply = answer.id;
          }
          // The chat continues from the first try's reply, which leaves the retry as a dead end
          // beside the visible branch.
          parent = reply.id;
        }
      }
      longChat = "chat-0";
      store.save(Chat{.id = "scratch"}, false, TitleSource::manual);
    });
    DraftStore(*library).saveDraft(Draft{.text = "Later"}, longChat, Draft::replyKey,
                                   DraftTarget::root());
  }

  // Created after the library was filled and closed, and before it is opened again, so that the
  // connection opened next is traced from its first statement and the setup is not counted.
  ScanRecorder recorder;
  auto library = Library::open(url, "installation");
  ChatEditor editor = LocalDrafts(*library).savedEditor(longChat);
  // The window was left inside a branch deleted since.
  editor.cursor = hiddenReply;
  // The cursor and the draft's target both point into the hidden branch, so the opening has to
  // find its way back to visible messages without a scan.
  editor.target = DraftTarget::reply(hiddenReply);
  const OpenedChat opened = ChatOpening(*library).prepareChat(
      editor, false, std::string("scratch"), [](std::string_view) { return true; },
      [] { return Recipe{}; });
  // The scratch chat is not in the list, and the lookup below confirms that it has been deleted.
  EXPECT_EQ(opened.chats.size(), static_cast<std::size_t>(chats));
  EXPECT_EQ(opened.messages.size(), 24u);
  EXPECT_FALSE(ChatStore(*library).chat("scratch"));
  EXPECT_EQ(ChatStore(*library).message(opened.messages.back().id)->state, RunState::interrupted);

  const std::vector<ScanRecorder::Run> runs = recorder.recorded();
  // Guards against an empty success: if the recorder had seen nothing, the loop below would pass
  // without checking anything.
  EXPECT_TRUE(std::ranges::any_of(runs, [](const ScanRecorder::Run& run) {
    return run.sql == Library::interruptedMessagesUpdate;
  }));
  for (const ScanRecorder::Run& run : runs) {
    if (run.sql.find("sqlite_master") != std::string::npos) continue;
    EXPECT_LT(run.scanned, chats) << run.sql;
  }
}

TEST(LibraryOpenTest, ReadersNeverChangeTheFileAndCanBeInterrupted) {
  TemporaryFolder folder;
  auto url = folder / "library.sqlite3";
  { Library::open(url); }
  // Taken after the writer has closed, so a later difference could only come from the reader.
  auto before = std::filesystem::last_write_time(url);
  auto reader = Library::openReadOnly(url);
  EXPECT_TRUE(reader->readOnly());
  EXPECT_FALSE(reader->legacyAssets());
  EXPECT_FALSE(Library::hasWriter(url));
  EXPECT_THROW(reader->query("INSERT INTO setting VALUES('k','1')"), AppError);
  EXPECT_EQ(std::filesystem::last_write_time(url), before);

  // The first run shows that the count finishes when nothing is cancelled; the second runs the
  // same text and must stop part way.
  const char* counting = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                         "WHERE i<200000) SELECT count(*) FROM n";
  EXPECT_EQ(one(*reader, counting), "200000");
  CancellationToken token;
  token.cancel();
  // The scope lasts until the end of the test, so the writer and both transactions below run with
  // the cancelled token still in place.
  CancellationScope scope(token);
  EXPECT_EQ(messageOf([&] { reader->query(counting); }), "interrupted");
  // A reader's transaction never takes the write lock: a writer can still start one.
  auto writer = Library::open(url);
  // The reader's transaction is open when the writer's begins. If reading took the write lock, the
  // inner one could not start.
  reader->transaction([&] { writer->transaction([&] { writer->set("k", 1); }); });
}

// The exit code of `body` run in a child process that cannot create files in `folder`, or 77 when
// no such process can be made. Root writes into any folder whatever its mode, so a root child
// first becomes the unprivileged user "nobody".
int inUnwritableFolder(const std::filesystem::path& folder, const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    // The order matters: once the user id is dropped, the process no longer has the right to
    // change its groups.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(77);
    }
    // The mode bits alone prove nothing, so the child tries to create a file. Success means that
    // the folder is still writable for it, and the test cannot be made here.
    int probe = ::open((folder / "probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (probe >= 0) ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which differs from the codes the body returns and from 77.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LibraryOpenTest, AReaderOpensALibraryInAFolderNobodyCanWrite) {
  TemporaryFolder folder;
  // A name that must be escaped where the file is named by a URI.
  auto shelf = folder / "shelf #1?%";
  auto url = shelf / "library.sqlite3";
  {
    auto writer = Library::open(url);
    writer->set("k", 1);
  }
  // The writer's closing must have removed the log. The reader then finds only the database file,
  // in a folder where it cannot create anything beside it.
  ASSERT_FALSE(std::filesystem::exists(url.string() + "-wal"));
  namespace fs = std::filesystem;
  // Readable by the unprivileged user a root test runs as.
  fs::permissions(folder.path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(url, fs::perms::owner_read | fs::perms::others_read);
  // The execute bits stay, because a folder without them cannot be passed through to reach the
  // file.
  fs::permissions(shelf, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  // The child reports 0 for the right value, 1 for a wrong one and 2 when opening or reading
  // throws, so the exit code tells which step failed.
  const int result = inUnwritableFolder(shelf, [&] {
    try {
      auto reader = Library::openReadOnly(url);
      return one(*reader, "SELECT value FROM setting WHERE key='k'") == "1" ? 0 : 1;
    } catch (const AppError& e) {
      std::fprintf(stderr, "%s\n", e.message().c_str());
      return 2;
    }
  });
  // Restores the owner's write permission so that the folder's contents can be deleted. It has to
  // come before the skip, which leaves the test at once.
  fs::permissions(shelf, fs::perms::owner_all);
  if (result == 77) GTEST_SKIP() << "no process here is kept from writing into a folder";
  EXPECT_EQ(result, 0);
}

TEST(LibraryOpenTest, ALongLogIsCopiedBackBesideTheWriter) {
  TemporaryFolder folder;
  auto url = folder / "library.sqlite3";
  auto library = Library::open(url);
  library->script("CREATE TABLE filler(b BLOB)");
  auto before = std::filesystem::file_size(url);
  // About 5,000 pages of 4 KiB, in commits of about 1,000 pages.
  for (int commit = 0; commit < 5; ++commit) {
    library->transaction([&] {
      for (int i = 0; i < 64; ++i) library->query("INSERT INTO filler VALUES(zeroblob(65536))");
    });
  }
  // The copying runs beside the writer, so without this wait the file size would depend on timing.
  // The 20 MiB written exceed the 12 MiB required below by two commits, which may still be in the
  // log.
  library->waitForCheckpoints();
  // Only a checkpoint moves the rows from the log into the file itself.
  EXPECT_GT(std::filesystem::file_size(url), before + 12 * 1024 * 1024);
}

// An import writes back to back: the passive copies never catch up, and the writer must bound the
// log itself, while a reader reads beside it.
TEST(LibraryOpenTest, TheLogStaysBoundedUnderSustainedWrites) {
  TemporaryFolder folder;
  auto url = folder / "library.sqlite3";
  auto library = Library::open(url);
  library->script("CREATE TABLE filler(b BLOB)");
  auto reader = Library::openReadOnly(url);
  const std::string log = url.string() + "-wal";
  // A commit may begin just below this limit and end above it, so the final check allows for one
  // more commit.
  constexpr std::int64_t limit = 64 * 1024 * 1024;
  constexpr int rowsPerCommit = 4;
  constexpr std::int64_t rowBytes = 65536;
  // A commit writes its rows' pages and a few of the table's and the file's own.
  constexpr std::int64_t commitBytes = (rowsPerCommit * rowBytes / 4096 + 8) * (4096 + 24);
  // Four rows of 64 KiB are 64 pages; with 8 spare pages that makes 72, each taking 4096 bytes
  // plus a 24-byte frame header in the log, or 296,640 bytes for one commit.
  std::int64_t largest = 0;
  std::int64_t written = 0;
  // At 256 KiB a commit, one gibibyte takes 4096 commits, sixteen times the limit in total.
  for (int commit = 0; written < 1024 * 1024 * 1024; ++commit) {
    library->transaction([&] {
      for (int i = 0; i < rowsPerCommit; ++i) {
        library->query("INSERT INTO filler VALUES(randomblob(?))", {std::to_string(rowBytes)});
      }
    });
    written += rowsPerCommit * rowBytes;
    largest = std::max(largest, static_cast<std::int64_t>(std::filesystem::file_size(log)));
    // Every sixteenth commit the reader must see all rows so far; after commit 16, the
    // seventeenth, that is 68.
    if (commit % 16 == 0) {
      EXPECT_EQ(one(*reader, "SELECT count(*) FROM filler"), std::to_string((commit + 1) * 4));
    }
  }
  EXPECT_LE(largest, limit + commitBytes);
  // The log did restart: most of what was written is in the file itself.
  EXPECT_GT(std::filesystem::file_size(url), 900 * 1024 * 1024);
}

// Run for a library made with incremental vacuuming and for one made before it, which its first
// compaction switches over.
class CompactionVacuumTest : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(MadeBefore, CompactionVacuumTest, ::testing::Bool());

TEST_P(CompactionVacuumTest, CompactionVacuumsOnlyAboveSixteenMebibytesFree) {
  TemporaryFolder folder;
  auto url = folder / "library.sqlite3";
  // SQLite settles the vacuum mode when the first table is made, and later changes need a full
  // vacuum. This file therefore stays at mode 0 even after the library has opened it.
  if (GetParam()) {
    // A file whose first table came before the library set its vacuuming.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(url.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE early(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto vacuumMode = [&] { return one(*Library::openReadOnly(url), "PRAGMA auto_vacuum"); };
  // Sixteen rows of 64 KiB make one mebibyte. Deleting them puts their pages on the free list, and
  // the truncating checkpoint moves that state into the main file. The library closes on return,
  // so no writer from here is left when compaction runs.
  auto fill = [&](int mebibytes) {
    auto library = Library::open(url);
    library->script("CREATE TABLE IF NOT EXISTS filler(b BLOB)");
    library->transaction([&] {
      for (int i = 0; i < mebibytes * 16; ++i) {
        library->query("INSERT INTO filler VALUES(zeroblob(65536))");
      }
    });
    library->script("DELETE FROM filler; PRAGMA wal_checkpoint(TRUNCATE);");
  };
  auto freeBytes = [&] {
    auto library = Library::openReadOnly(url);
    return std::stoll(one(*library, "SELECT page_size * freelist_count FROM pragma_page_size, "
                                    "pragma_freelist_count"));
  };
  fill(4);
  auto small = freeBytes();
  EXPECT_GT(small, 0);
  // About 4 MiB free is below the threshold, so neither the free pages nor the vacuum mode may
  // change: 0 for the older kind of file, 2 (incremental) for the other.
  Library::compactIfNeeded(url);
  EXPECT_EQ(freeBytes(), small);
  EXPECT_EQ(vacuumMode(), GetParam() ? "0" : "2");
  // Twice: the second compaction of a file made before finds it switched over.
  for (int round = 0; round < 2; ++round) {
    fill(20);
    EXPECT_GE(freeBytes(), 16 * 1024 * 1024);
    Library::compactIfNeeded(url);
    EXPECT_EQ(freeBytes(), 0);
    EXPECT_EQ(vacuumMode(), "2");
    // file_size throws for a missing file, so this requires the log to exist and to be empty, not
    // merely to be gone.
    EXPECT_EQ(std::filesystem::file_size(url.string() + "-wal"), 0u);
    EXPECT_EQ(one(*Library::openReadOnly(url), "PRAGMA integrity_check"), "ok");
  }
  // A missing library is reported as an error.
  EXPECT_EQ(messageOf([&] { Library::compactIfNeeded(folder / "missing.sqlite3"); }),
            "Couldn't open the library for compaction");
}

// ---- Statements ----------------------------------------------------------------------------

class LibraryStatementTest : public ::testing::Test {
 protected:
  // Made anew for each test, so cached statements, settings and observers do not carry over.
  std::unique_ptr<Library> library = Library::open(std::nullopt);
};

TEST_F(LibraryStatementTest, OneStatementTextsAreCachedAndTheCacheIsBounded) {
  // Opening the library has already run statements of its own; clearing them makes the counts
  // below exact.
  library->clearStatements();
  library->query("SELECT 1");
  library->query("SELECT 1");
  EXPECT_EQ(library->cachedStatements(), 1u);
  // Adds "SELECT 2" to "SELECT 256", 255 new texts. With "SELECT 1" the cache then holds 256, its
  // limit.
  for (int i = 0; i < 255; ++i) library->query("SELECT " + std::to_string(i + 2));
  EXPECT_EQ(library->cachedStatements(), 256u);
  library->query("SELECT 'one more'");
  // The 257th text empties the whole cache instead of pushing out a single entry, so only the new
  // statement remains.
  EXPECT_EQ(library->cachedStatements(), 1u);
  library->script("SELECT 1");
  // A script can change the schema, and running one drops the cached statements, even when it only
  // reads.
  EXPECT_EQ(library->cachedStatements(), 0u);
}

TEST_F(LibraryStatementTest, SeveralStatementsRunWholeOnlyAsAScript) {
  library->script("CREATE TABLE t(a,b)");
  library->clearStatements();
  // Only the first statement of such a text runs, and the rest is ignored without an error. That
  // leaves (1,2) and (5,6), two rows; the script below runs both of its inserts and makes four.
  library->query("INSERT INTO t VALUES(1,2); INSERT INTO t VALUES(3,4)");
  library->query("INSERT INTO t VALUES(5,6); -- a comment");
  // Anything after the first statement, even a comment, keeps the text out of the cache.
  EXPECT_EQ(library->cachedStatements(), 0u);
  EXPECT_EQ(one(*library, "SELECT count(*) FROM t"), "2");
  library->script("INSERT INTO t VALUES(7,8); INSERT INTO t VALUES(9,10)");
  EXPECT_EQ(one(*library, "SELECT count(*) FROM t"), "4");
}

TEST_F(LibraryStatementTest, ArgumentsAndColumnsAreOptionalTexts) {
  // Three placeholders get two arguments. The second is bound as NULL, and the third, left
  // unbound, reads as NULL too.
  SQLRows rows =
      library->query("SELECT ?, ?, ?, 1.5, NULL, x'ff'", {std::string("a"), std::nullopt});
  ASSERT_EQ(rows.size(), 1u);
  // Every column arrives as text. The byte FF is not valid UTF-8, so it comes back as the
  // replacement character, the three bytes EF BF BD.
  EXPECT_EQ(rows[0],
            (SQLRow{"a", std::nullopt, std::nullopt, "1.5", std::nullopt, "\xEF\xBF\xBD"}));
  EXPECT_TRUE(library->query("SELECT 1 WHERE 0").empty());
  EXPECT_NE(messageOf([&] { library->query("SELEKT 1"); }), "(no error)");
  EXPECT_THROW(library->query("   "), AppError);
}

TEST_F(LibraryStatementTest, BlobsKeepTheirBytes) {
  library->script("CREATE TABLE b(bytes BLOB, id TEXT)");
  // The explicit length is needed because the first byte is zero; without it the string would end
  // there and be empty.
  std::string bytes("\x00\x01\xff", 3);
  library->writeBlob(bytes, "k", "INSERT INTO b VALUES(?,?)");
  library->writeBlob("", "e", "INSERT INTO b VALUES(?,?)");
  library->query("INSERT INTO b VALUES(NULL,'n')");
  EXPECT_EQ(library->readBlob("SELECT bytes FROM b WHERE id=?", "k"), bytes);
  // An empty blob is a value and must not be confused with NULL or a missing row, which both give
  // no result below.
  EXPECT_EQ(library->readBlob("SELECT bytes FROM b WHERE id=?", "e"), std::string());
  EXPECT_FALSE(library->readBlob("SELECT bytes FROM b WHERE id=?", "n"));
  EXPECT_FALSE(library->readBlob("SELECT bytes FROM b WHERE id=?", "missing"));
}

// ---- Transactions --------------------------------------------------------------------------

TEST_F(LibraryStatementTest, AFailedTransactionLeavesNothingBehind) {
  std::vector<std::string> notices;
  auto watch =
      library->attachmentNotices().connect([&](const std::string& id) { notices.push_back(id); });
  int uploads = 0;
  library->observeUploads([&] { ++uploads; });
  // Fills three kinds of pending result, a setting, an attachment notice and an upload, before
  // failing. Each has to be discarded together with the SQL changes.
  EXPECT_THROW(library->transaction([&] {
    library->set("k", 1);
    library->changedAttachments().insert("a1");
    library->transactionUploads().turn = true;
    throw AppError("Nope.");
  }),
               AppError);
  EXPECT_FALSE(library->settingText("k"));
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(uploads, 0);
  EXPECT_TRUE(library->uploadSchedule().empty());
  EXPECT_TRUE(library->autocommit());

  library->transaction([&] { library->changedAttachments().insert("a2"); });
  // Only "a2" arrives, so the failed transaction's "a1" did not linger in the pending set and slip
  // out with the next commit.
  EXPECT_EQ(notices, std::vector<std::string>{"a2"});
  int value = library->transaction([&] { return 7; });
  EXPECT_EQ(value, 7);
  // The transaction in between changed no attachment, so "a2" must not be announced again.
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(LibraryStatementTest, TransactionsDoNotNestButWritersJoinThem) {
  // The inner start fails with SQLite's own message, and that error passes through the outer
  // transaction, which has to roll back; the autocommit check shows that none stays open.
  std::string inner =
      messageOf([&] { library->transaction([&] { library->transaction([] {}); }); });
  EXPECT_EQ(inner, "cannot start a transaction within a transaction");
  EXPECT_TRUE(library->autocommit());

  EXPECT_THROW(library->transaction([&] {
    // Inside a transaction a setting is written as part of it and undone with it. Outside one, as
    // with "alone" below, the same call commits by itself.
    library->set("joined", 1);
    throw AppError("Undo it.");
  }),
               AppError);
  EXPECT_FALSE(library->settingText("joined"));
  library->set("alone", 2);
  EXPECT_EQ(library->setting<int>("alone", 0), 2);
}

TEST_F(LibraryStatementTest, UploadsAreHandedOverOnlyWhileObserved) {
  // A clock set by hand makes the due time exact: a draft committed at 100 seconds is due at 102.
  auto clock = std::make_shared<ManualClock>(std::chrono::seconds(100));
  library->setUploadClock(clock);
  library->transaction([&] { library->transactionUploads().turn = true; });
  // With no observer the noted upload is dropped at the commit, not saved for an observer that
  // connects later.
  EXPECT_TRUE(library->uploadSchedule().empty());

  int calls = 0;
  library->observeUploads([&] { ++calls; });
  library->transaction([] {});
  EXPECT_EQ(calls, 0);
  library->transaction([&] { library->transactionUploads().drafts[{"c", "composer"}] = "r1"; });
  EXPECT_EQ(calls, 1);
  UploadSchedule schedule = library->uploadSchedule();
  ASSERT_EQ(schedule.drafts.size(), 1u);
  EXPECT_EQ(schedule.drafts.begin()->second.due, std::chrono::seconds(102));
  // The commit hands the noted uploads to the schedule and empties the set, so the next
  // transaction starts with none.
  EXPECT_TRUE(library->transactionUploads().empty());

  // Removing the observer also clears what was already scheduled, and later transactions neither
  // call it nor add to the schedule.
  library->observeUploads(nullptr);
  EXPECT_TRUE(library->uploadSchedule().empty());
  library->transaction([&] { library->transactionUploads().turn = true; });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(library->uploadSchedule().empty());
}

// ---- Settings ------------------------------------------------------------------------------

TEST_F(LibraryStatementTest, SettingsWriteOnlyChangesAndDecodeStrictly) {
  std::int64_t before = library->localSettingChanges();
  // JSON can write a slash in two ways, plain or escaped, so repeating this value also checks that
  // an unchanged one is recognised. The counter rises for the first write and for "c", but not for
  // the repeat.
  library->set("name", std::string("a/b"));
  EXPECT_EQ(library->localSettingChanges(), before + 1);
  library->set("name", std::string("a/b"));
  EXPECT_EQ(library->localSettingChanges(), before + 1);
  library->set("name", std::string("c"));
  EXPECT_EQ(library->localSettingChanges(), before + 2);
  EXPECT_EQ(library->settingText("name"), "\"c\"");
  EXPECT_EQ(library->setting<std::string>("name", ""), "c");
  EXPECT_EQ(library->setting<std::string>("missing", "fallback"), "fallback");
  // The fallback serves only for a missing key. A stored value of the wrong type throws, so
  // damaged or mismatched data is not hidden behind a default.
  EXPECT_THROW((void)library->setting<std::int64_t>("name", 0), JSONError);
  // JSON has no form for NaN, so encoding fails before anything is stored under the key.
  EXPECT_THROW(library->set("nan", std::nan("")), JSONError);
  EXPECT_FALSE(library->settingText("nan"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
