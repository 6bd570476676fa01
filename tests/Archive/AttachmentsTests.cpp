/*
 * Exercises the attachments of a library: bytes are stored under their SHA-256, read back, turned
 * into data URLs, searched for PDF text and deleted by collectAssets once nothing refers to them.
 * A new attachment is listed in memory.fresh_asset, which protects it until a collection has seen
 * a reference or the connection ends; tests delete from that table to lift the protection. Notices
 * of stores and deletions go out after the commit, to the fixture's list and to attachmentUpdates.
 * AttachmentStore and AssetCollection are made anew for a call, so whatever must last between
 * calls lives in the library.
 */
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/PortableFile.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/PDFText.hpp"
#include "QuorlCore/Store/AssetCollection.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/RecallIndex.hpp"
#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Store/PDFFixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::makePDF;
using testing::messageOf;
using testing::TemporaryFolder;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// A library opened without a path, and a record of its attachment notices in the order they
// arrive. The slot holds `this`, so `watch` is declared last: members are destroyed in reverse
// order, and the connection goes before the list and the library it uses.
class AttachmentsTest : public ::testing::Test {
 protected:
  AttachmentsTest() {
    watch = library->attachmentNotices().connect(
        [this](const std::string& id) { notices.push_back(id); });
  }

  // Gives the first column of the first row as text, with "<null>" for an SQL NULL. The query must
  // yield a row, as count(*) does even on an empty table.
  std::string count(const std::string& sql) {
    return library->query(sql).front().front().value_or("<null>");
  }
  void addChat(const std::string& id) {
    library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,?,?,?)",
                   {id, "Chat", "root", "0"});
  }
  // Asks the table itself rather than AttachmentStore, whose remembered sizes and PDF texts can
  // outlive the row.
  bool stored(const std::string& id) {
    return !library->query("SELECT 1 FROM asset WHERE id=?", {id}).empty();
  }

  std::unique_ptr<Library> library = Library::open(std::nullopt);
  Names notices;
  ScopedConnection watch;
};

TEST_F(AttachmentsTest, BytesAreStoredOnceUnderTheirDigestAndReadBack) {
  // The length is given because the NUL inside would otherwise end the string: 7 letters, the NUL,
  // 5 letters and \xff make 14 bytes.
  const std::string bytes("picture\0bytes\xff", 14);
  const std::string id = AttachmentStore(*library).store(bytes);
  EXPECT_EQ(id, sha256Hex(bytes));
  EXPECT_EQ(notices, Names{id});

  EXPECT_EQ(AttachmentStore(*library).store(bytes), id);
  EXPECT_EQ(count("SELECT count(*) FROM asset"), "1");
  EXPECT_EQ(notices, Names{id}) << "storing the same bytes again notifies nobody";

  EXPECT_EQ(AttachmentStore(*library).bytes(id), bytes);
  EXPECT_EQ(AttachmentStore(*library).base64(id), base64Encode(bytes));
  EXPECT_EQ(AttachmentStore(*library).assetByteCount(id), 14);
  EXPECT_EQ(AttachmentStore(*library).textBytes(id), 14);

  // Empty bytes are a valid attachment of their own.
  const std::string empty = AttachmentStore(*library).store("");
  // Zero bytes must stay distinct from a missing row, which throws instead of giving an empty
  // string or a count of 0.
  EXPECT_EQ(AttachmentStore(*library).bytes(empty), "");
  EXPECT_EQ(AttachmentStore(*library).assetByteCount(empty), 0);
}

TEST_F(AttachmentsTest, InsideATransactionTheNoticeWaitsForTheCommit) {
  std::string id;
  library->transaction([&] {
    id = AttachmentStore(*library).store("late");
    // The row is written by now, but a listener told this early could hear of bytes that a
    // rollback then takes away.
    EXPECT_TRUE(notices.empty());
  });
  EXPECT_EQ(notices, Names{id});

  // The exception rolls the transaction back, and the notice held for the commit is dropped
  // together with the row.
  EXPECT_THROW(library->transaction([&] {
    AttachmentStore(*library).store("never");
    throw AppError("Nope.");
  }),
               AppError);
  EXPECT_EQ(notices, Names{id});
  EXPECT_FALSE(stored(sha256Hex("never")));
}

TEST_F(AttachmentsTest, AMissingAttachmentIsNamedAndNotRemembered) {
  const std::string id = sha256Hex("later");
  const std::string expected = "Missing attachment " + id;
  EXPECT_EQ(messageOf([&] { (void)AttachmentStore(*library).bytes(id); }), expected);
  EXPECT_EQ(messageOf([&] { (void)AttachmentStore(*library).assetByteCount(id); }), expected);
  EXPECT_EQ(messageOf([&] { (void)AttachmentStore(*library).textBytes(id); }), expected);
  EXPECT_EQ(messageOf([&] { (void)AttachmentStore(*library).extractedPDF(id); }), expected);
  // A failed read must leave no cached text; otherwise the empty result would still answer after
  // the real bytes arrive.
  EXPECT_EQ(library->pdfTexts().count(), 0u);

  AttachmentStore(*library).store("later");
  EXPECT_EQ(AttachmentStore(*library).textBytes(id), 5);
  // Remembered from now on: an identifier names fixed content.
  library->query("DELETE FROM memory.fresh_asset");
  // With the protection lifted and nothing naming it, the attachment is deleted here, so the 5
  // read below can come only from the remembered size.
  AssetCollection(*library).collectAssets();
  EXPECT_EQ(AttachmentStore(*library).textBytes(id), 5);
}

TEST_F(AttachmentsTest, DataURLsNameThePictureTypeByTheStartOfTheirText) {
  struct Case {
    std::string bytes;
    std::string type;
  };
  // The last case shows the fallback: a start that is none of the known ones is labelled png.
  const std::vector<Case> cases = {
      {"\xff\xd8\xff\xe0jpeg", "jpeg"},
      {"RIFF\x10\0\0\0WEBPVP8 ", "webp"},
      {"GIF89a", "gif"},
      {"\x89PNG\r\n\x1a\n", "png"},
      {"BM bitmap", "png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string id = AttachmentStore(*library).store(c.bytes);
    const std::string expected = "data:image/" + c.type + ";base64," + base64Encode(c.bytes);
    // For these bytes both URLs carry the stored bytes unchanged; the next test has pictures for
    // which the two differ from the bytes or from each other.
    EXPECT_EQ(AttachmentStore(*library).imageURL(id), expected);
    EXPECT_EQ(AttachmentStore(*library).exportImageURL(id), expected);
  }
}

TEST_F(AttachmentsTest, CompactPicturesLeaveAsPortableCopies) {
  // HEIC is converted to PNG for both URLs. The lossless WebP further down is converted for
  // imageURL alone, while exportImageURL passes its bytes through.
  const std::string heic = testing::drawPicture({.noise = 40}, ".heic");
  const std::string id = AttachmentStore(*library).store(heic);
  EXPECT_TRUE(AttachmentStore(*library).imageURL(id).starts_with("data:image/png;base64,"));
  EXPECT_TRUE(AttachmentStore(*library).exportImageURL(id).starts_with("data:image/png;base64,"));

  // Lossless WebP is exported as it is.
  const std::string webp = testing::drawPicture({.profile = true}, ".webp[lossless]");
  const std::string lossless = AttachmentStore(*library).store(webp);
  EXPECT_TRUE(AttachmentStore(*library).imageURL(lossless).starts_with("data:image/png;base64,"));
  EXPECT_EQ(AttachmentStore(*library).exportImageURL(lossless),
            "data:image/webp;base64," + base64Encode(webp));
}

// ---- PDF text --------------------------------------------------------------------------------

TEST_F(AttachmentsTest, APDFGivesTheTextOfItsPagesAndNamesThePagesWithout) {
  const std::string id =
      AttachmentStore(*library).store(makePDF({"First page", "", "Third page", "  "}));
  const ExtractedPDF text = *AttachmentStore(*library).extractedPDF(id);
  EXPECT_EQ(text.words, "First page\n\nThird page");
  // Pages are numbered from 1, and a page holding only spaces counts as one without text, like the
  // empty page 2.
  EXPECT_EQ(text.missingPages, (std::vector<std::int64_t>{2, 4}));
  // The two pages of 10 bytes each are joined by a blank line, two newlines, which makes 10 + 2 +
  // 10 = 22. The pages without text add no separators.
  EXPECT_EQ(text.byteCount, 22);

  // Read once: the cached text answers even when the bytes are gone.
  EXPECT_EQ(library->pdfTexts().totalCost(), 128u);
  // Deleting the row directly leaves the cache as it is, so the equal text below must come from
  // there.
  library->query("DELETE FROM asset");
  EXPECT_EQ(*AttachmentStore(*library).extractedPDF(id), text);
}

TEST_F(AttachmentsTest, BytesThatAreNotAReadablePDFGiveAnEmptyTextThatIsCached) {
  const std::string valid = makePDF({"Some text"});
  ASSERT_TRUE(PDFText::pageTexts(valid));
  // Past the size cap the parser never sees the bytes.
  EXPECT_FALSE(
      PDFText::pageTexts(valid + std::string(PDFText::maximumBytes + 1 - valid.size(), ' ')));
  // Four ways to be unreadable: no PDF at all, a header with nothing behind it, a file cut in
  // half, and a catalog that names itself as its page tree.
  const std::vector<std::string> unreadable = {
      "plain notes",
      "%PDF-1.4\n",
      valid.substr(0, valid.size() / 2),
      "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 1 0 R >>\nendobj\ntrailer\n<< /Root 1 0 R "
      ">>\n%%EOF\n",
  };
  std::size_t cached = 0;
  for (const std::string& bytes : unreadable) {
    SCOPED_TRACE(bytes.substr(0, 24));
    const std::string id = AttachmentStore(*library).store(bytes);
    const ExtractedPDF text = *AttachmentStore(*library).extractedPDF(id);
    EXPECT_EQ(text, ExtractedPDF{});
    // The failure itself is cached, so the same unreadable bytes need not be parsed again. Each
    // case has its own bytes, hence its own identifier and one more entry.
    EXPECT_EQ(library->pdfTexts().count(), ++cached);
  }
  // An empty text still costs 128, the same as the 22-byte text in the test above, so the four
  // entries add up to 512 and many empty results cannot fill the cache for free.
  EXPECT_EQ(library->pdfTexts().totalCost(), 128u * unreadable.size());
}

// ---- Change signals --------------------------------------------------------------------------

TEST_F(AttachmentsTest, UpdatesSignalAtOnceAndAfterEachCommitThatChangedTheAttachment) {
  const std::string id = sha256Hex("watched");
  auto updates = AttachmentStore(*library).attachmentUpdates(id);
  EXPECT_TRUE(updates->poll()) << "a consumer starts with a read";
  EXPECT_FALSE(updates->poll());

  // The commit sends a notice for the other identifier; the watcher filters by its own.
  AttachmentStore(*library).store("other");
  EXPECT_FALSE(updates->poll());

  EXPECT_THROW(library->transaction([&] {
    AttachmentStore(*library).store("watched");
    throw AppError("Nope.");
  }),
               AppError);
  EXPECT_FALSE(updates->poll()) << "a rolled-back store signals nothing";

  int woken = 0;
  // The callback runs once for each signal, whereas poll reports whether at least one is waiting.
  // Two commits therefore give woken == 2 but a single true from poll.
  updates->onSignal([&] { ++woken; });
  AttachmentStore(*library).store("watched");
  // Putting the identifier into changedAttachments is enough for a notice at the commit, though no
  // asset row changes here.
  library->transaction([&] { library->changedAttachments().insert(id); });
  EXPECT_EQ(woken, 2);
  EXPECT_TRUE(updates->poll()) << "signals that wait merge into one";
  EXPECT_FALSE(updates->poll());

  // Deleted by collection: the watcher hears of it.
  library->query("DELETE FROM memory.fresh_asset");
  AssetCollection(*library).collectAssets();
  EXPECT_TRUE(updates->poll());

  // One slot is the fixture's `watch`, the other belongs to `updates`; destroying the latter must
  // disconnect it.
  EXPECT_EQ(library->attachmentNotices().slotCount(), 2u);
  updates.reset();
  EXPECT_EQ(library->attachmentNotices().slotCount(), 1u);
}

TEST_F(AttachmentsTest, AConsumerOnAnotherThreadWakesForACommit) {
  const std::string id = sha256Hex("across");
  auto updates = AttachmentStore(*library).attachmentUpdates(id);
  // Takes the signal that every new watcher starts with. Left in place, it would end the wait
  // below before the writer had committed.
  ASSERT_TRUE(updates->poll());
  std::thread writer([&] { AttachmentStore(*library).store("across"); });
  // The commit may come before or after this wait begins. A signal that is already there is kept,
  // so neither order loses it.
  EXPECT_TRUE(updates->wait(10s));
  writer.join();
  // The first wait used up the signal, and after the join no further commit can come, so this one
  // must time out.
  EXPECT_FALSE(updates->wait(1ms));
}

// ---- Collection ------------------------------------------------------------------------------

TEST_F(AttachmentsTest, ANewAttachmentWaitsForTheDraftThatNamesIt) {
  addChat("C");
  Draft draft{.text = "Look"};
  // Stores the bytes and puts their identifier into the draft, which so far exists only in memory:
  // the library holds no reference yet.
  PortableFile{.name = "photo.png", .data = "photo"}.attach(draft, *library);
  const std::string id = draft.images->front();

  // The composer saves the draft a moment after storing the bytes; a collection in between must
  // not take them.
  AssetCollection(*library).collectAssets();
  EXPECT_TRUE(stored(id));
  LocalDrafts(*library).storeLocalDraft(draft, "C", "composer");
  // This collection finds the identifier in the saved draft and ends the fresh protection. From
  // here on the draft alone keeps the bytes, which is why dropping the picture below gets them
  // deleted.
  AssetCollection(*library).collectAssets();
  EXPECT_TRUE(stored(id));

  notices.clear();
  draft.images.reset();
  LocalDrafts(*library).storeLocalDraft(draft, "C", "composer");
  AssetCollection(*library).collectAssets();
  EXPECT_FALSE(stored(id)) << "once named and then dropped, it is collected";
  EXPECT_EQ(notices, Names{id});

  // Storing bytes that are already there, unreferenced, protects them again.
  library->transaction([&] {
    // Written past AttachmentStore, the row has no entry in memory.fresh_asset and the next
    // collection would take it. Storing the same bytes adds no second row but must still renew the
    // protection.
    library->writeBlob("again", sha256Hex("again"), "INSERT INTO asset(bytes,id) VALUES(?,?)");
  });
  EXPECT_EQ(AttachmentStore(*library).store("again"), sha256Hex("again"));
  AssetCollection(*library).collectAssets();
  EXPECT_TRUE(stored(sha256Hex("again")));
}

TEST_F(AttachmentsTest, CollectionKeepsWhatAnyReferenceOrTheCloudHolds) {
  addChat("C");
  // Stores bytes and lifts their protection at once, so that only a reference or one of the
  // holding tables can save them.
  auto unprotected = [&](const std::string& bytes) {
    std::string id = AttachmentStore(*library).store(bytes);
    library->query("DELETE FROM memory.fresh_asset WHERE id=?", {id});
    return id;
  };
  const std::string revision = unprotected("revision");
  const std::string turn = unprotected("turn");
  const std::string waiting = unprotected("waiting");
  const std::string spare = unprotected("spare");
  const std::string gc = unprotected("gc");
  const std::string loose = unprotected("loose");
  // Each attachment gets a single holder: a draft head, an incoming turn, or a row in
  // incoming_asset, cloud_spare or cloud_gc. `loose` gets none and must be the only one deleted.
  library->transaction([&] {
    library->query(
        "INSERT INTO draft_head(id,chat,slot,value,dirty) VALUES(?,?,?,?,?)",
        {"R", "C", "composer", R"({"content":{"images":[")" + revision + R"("]}})", "0"});
    library->query("INSERT INTO incoming_turn(id,parent,value) VALUES(?,?,?)",
                   {"T", "P", R"({"message":{"info":{"files":[{"id":")" + turn + R"("}]}}})"});
    library->query("INSERT INTO incoming_asset(id) VALUES(?)", {waiting});
    library->query("INSERT INTO cloud_spare(id) VALUES(?)", {spare});
    library->query("INSERT INTO cloud_gc(id) VALUES(?)", {gc});
  });
  notices.clear();
  AssetCollection(*library).collectAssets();
  for (const auto& id : {revision, turn, waiting, spare, gc}) EXPECT_TRUE(stored(id)) << id;
  EXPECT_FALSE(stored(loose));
  EXPECT_EQ(notices, Names{loose});

  // A waiting attachment whose referrer arrived stops waiting, and then follows its references.
  library->transaction([&] {
    library->query("INSERT INTO incoming_turn(id,parent,value) VALUES(?,?,?)",
                   {"T2", "P", R"({"message":{"info":{"images":[")" + waiting + R"("]}}})"});
  });
  // This run finds `waiting` named by T2 and removes its incoming_asset row. T2 is then its last
  // holder, so deleting T2 lets the next run take the attachment.
  AssetCollection(*library).collectAssets();
  EXPECT_EQ(count("SELECT count(*) FROM incoming_asset"), "0");
  library->transaction([&] { library->query("DELETE FROM incoming_turn WHERE id='T2'"); });
  AssetCollection(*library).collectAssets();
  EXPECT_FALSE(stored(waiting));
}

// A row nobody can read may refer to any attachment: while one exists, collection deletes nothing
// and says why.
TEST_F(AttachmentsTest, AnUnreadableRowThatMayReferToAttachmentsKeepsThemAll) {
  addChat("C");
  ChatStore(*library).insert(testing::messageNamed("M", std::nullopt, Role::user), "C");
  // M went in through ChatStore and has a details row for the UPDATE cases to change. N is a bare
  // message row whose details one of the cases supplies.
  library->query("INSERT INTO message(id,chat,role,body,model,state,error) "
                 "VALUES('N','C','user','','','complete','')");
  auto reason = [](const std::string& what) {
    return "Unused attachments were kept because " + what +
           " can’t be read and may still use them.";
  };
  // `insert` takes the damaged text as ?1, `value` is that text with ID standing where the
  // attachment's identifier goes, and `what` is how the reason names the row.
  struct Case {
    std::string insert;
    std::string value;
    std::string what;
  };
  const std::string intoInfo = "UPDATE message_info SET value=?1 WHERE id='M'";
  const std::string details = "a message’s details";
  // Some values are JSON cut short. Others are complete JSON of the wrong shape: an object wrapped
  // in a string, images as a bare string, toolRounds as an object. All of them still contain the
  // identifier, so finding no readable reference must not count as having none.
  const Case cases[] = {
      {intoInfo, R"({"images":["ID"],"files":[)", details},
      {intoInfo, R"("{\"images\":[\"ID\"]}")", details},
      {intoInfo, R"({"images":"ID"})", details},
      {"INSERT OR REPLACE INTO message_info(id,value) VALUES('N',?1)",
       R"({"toolRounds":{"calls":[{"images":["ID"]}]}})", details},
      {"INSERT INTO draft(chat,target,value) VALUES('C','composer',?1)", R"({"images":["ID")",
       "a draft"},
      {"INSERT INTO draft_head(id,chat,slot,value,dirty) VALUES('R','C','composer',?1,0)",
       R"({"content":{"images":["ID"]})", "a draft version"},
      {"INSERT INTO incoming_turn(id,parent,value) VALUES('T','P',?1)",
       R"({"message":{"info":{"images":["ID"]}})", "a message received from another device"},
  };
  for (const Case& c : cases) {
    // The attachment's bytes are the case's own text with ID still in it, which gives every case a
    // different digest. The identifier replaces ID only in the copy written to the row.
    const std::string id = AttachmentStore(*library).store(c.value);
    library->query("DELETE FROM memory.fresh_asset");
    std::string value = c.value;
    value.replace(value.find("ID"), 2, id);
    library->transaction([&] { library->query(c.insert, {value}); });
    notices.clear();
    // `deleted` stays at its default here: a skipped collection reports the reason, deletes
    // nothing and sends no notice.
    EXPECT_EQ(AssetCollection(*library).collectAssets(),
              AssetCollection::CollectedAssets{.skipped = reason(c.what)})
        << value;
    EXPECT_TRUE(stored(id)) << value;
    EXPECT_TRUE(notices.empty()) << value;

    // All four tables are repaired whichever one the case damaged, so no damage carries over into
    // the next case.
    library->transaction([&] {
      for (const char* repair : {"UPDATE message_info SET value='{}'", "DELETE FROM draft",
                                 "DELETE FROM draft_head", "DELETE FROM incoming_turn"}) {
        library->query(repair);
      }
    });
    // The attachment just kept is now unnamed and goes. A count of exactly 1 also shows that no
    // earlier case left one behind.
    EXPECT_EQ(AssetCollection(*library).collectAssets(),
              AssetCollection::CollectedAssets{.deleted = 1})
        << value;
    EXPECT_FALSE(stored(id)) << value;
  }

  // Damaged message details are read only when something would be deleted: while every
  // attachment is still named elsewhere, the collection runs and finds nothing to do.
  const std::string named = AttachmentStore(*library).store("named");
  library->transaction([&] {
    LocalDrafts(*library).storeLocalDraft(Draft{.images = Names{named}}, "C", "composer");
    library->query("UPDATE message_info SET value='not json'");
  });
  // The result has no skip reason although the details are damaged, because the saved draft names
  // the one attachment left and nothing is up for deletion.
  EXPECT_EQ(AssetCollection(*library).collectAssets(), AssetCollection::CollectedAssets{});
  EXPECT_TRUE(stored(named));
  // Finding the reference also ended the fresh protection, so a run with nothing to delete still
  // does this part of its work.
  EXPECT_EQ(count("SELECT count(*) FROM memory.fresh_asset"), "0");
}

TEST(AttachmentsOnFile, ProtectionOfUnnamedAttachmentsEndsWithTheConnection) {
  TemporaryFolder folder;
  const auto path = folder / "library.sqlite3";
  std::string id;
  {
    // The inner scope closes this connection, and the list of fresh attachments goes with it.
    // Within the scope the collection keeps the bytes though no draft names them; after reopening,
    // the same call deletes them.
    auto library = Library::open(path);
    id = AttachmentStore(*library).store("pasted, then removed before any save");
    AssetCollection(*library).collectAssets();
    EXPECT_EQ(AttachmentStore(*library).bytes(id), "pasted, then removed before any save");
  }
  auto library = Library::open(path);
  AssetCollection(*library).collectAssets();
  EXPECT_EQ(messageOf([&] { (void)AttachmentStore(*library).bytes(id); }),
            "Missing attachment " + id);
}

TEST(AttachmentsOnFile, DetailsDamagedByAnotherConnectionStopTheNextCollection) {
  TemporaryFolder folder;
  const auto path = folder / "library.sqlite3";
  auto library = Library::open(path);
  library->query("INSERT INTO chat(id,title,target,modified) VALUES('C','Chat','root',0)");
  ChatStore(*library).insert(testing::messageNamed("M", std::nullopt, Role::user), "C");
  auto unnamed = [&](const std::string& bytes) {
    const std::string id = AttachmentStore(*library).store(bytes);
    library->query("DELETE FROM memory.fresh_asset");
    return id;
  };
  // The first collection finds all details readable and deletes normally. The damage then comes
  // from outside, so a verdict remembered from this run would be out of date and would cost the
  // second attachment.
  unnamed("first");
  EXPECT_EQ(AssetCollection(*library).collectAssets(),
            AssetCollection::CollectedAssets{.deleted = 1});

  const std::string second = unnamed("second");
  sqlite3* other = nullptr;
  // A plain SQLite connection writes the damage, so it passes none of this library object's own
  // code. The text names the second attachment but lacks its closing brackets.
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  const std::string damage =
      "UPDATE message_info SET value='{\"images\":[\"" + second + "\"' WHERE id='M'";
  EXPECT_EQ(sqlite3_exec(other, damage.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(AssetCollection(*library).collectAssets().skipped,
            "Unused attachments were kept because a message’s details can’t be read and may "
            "still use them.");
  EXPECT_EQ(AttachmentStore(*library).bytes(second), "second");
}

// ---- Attaching files to drafts ---------------------------------------------------------------

TEST_F(AttachmentsTest, AttachingKeepsOnePictureAndOneEntryPerFileName) {
  Draft draft;
  const PortableFile photo{.name = "photo.png", .data = "photo"};
  photo.attach(draft, *library);
  // Pictures are listed by identifier alone, so attaching the same one again changes nothing. They
  // go into `images`, and `files` stays unset.
  photo.attach(draft, *library);
  ASSERT_TRUE(draft.images);
  EXPECT_EQ(*draft.images, Names{sha256Hex("photo")});
  EXPECT_FALSE(draft.files);

  // Files are told apart by identifier and name together. The same bytes under a.pdf and b.pdf
  // make two entries, and the second b.pdf adds none.
  const std::string bytes = makePDF({"Report"});
  PortableFile{.name = "a.pdf", .kind = Attachment::Kind::pdf, .data = bytes}.attach(draft,
                                                                                     *library);
  PortableFile{.name = "b.pdf", .kind = Attachment::Kind::pdf, .data = bytes}.attach(draft,
                                                                                     *library);
  PortableFile{.name = "b.pdf", .kind = Attachment::Kind::pdf, .data = bytes}.attach(draft,
                                                                                     *library);
  const std::string id = sha256Hex(bytes);
  ASSERT_TRUE(draft.files);
  EXPECT_EQ(*draft.files, (std::vector<Attachment>{{id, "a.pdf", Attachment::Kind::pdf},
                                                   {id, "b.pdf", Attachment::Kind::pdf}}));
  // Five attachments of two different contents leave two rows, one for the photo and one for the
  // PDF.
  EXPECT_EQ(count("SELECT count(*) FROM asset"), "2");
}

TEST(AttachmentsReadOnly, AFailedStoreLeavesTheDraftAloneAndLegacyTextReadsBack) {
  TemporaryFolder folder;
  const auto path = folder / "library.sqlite3";
  {
    // A file of the first schema, attachments still as Base64 text; one of them damaged.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::ifstream file(std::filesystem::path(QUORL_FIXTURES) / "library-v1.sql");
    std::stringstream text;
    text << file.rdbuf();
    const std::string sql = text.str() + "INSERT INTO asset(id,png) VALUES('bad','no base64!');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto reader = Library::openReadOnly(path);
  // Opened read-only, the file keeps its first schema, and reads must decode the Base64 text
  // instead of taking stored bytes.
  ASSERT_TRUE(reader->legacyAssets());
  const std::string picture = "f635e7132962296389f4c30751a5907338f71e0261f4e88bc8f4765d56d9f64f";
  const std::string bytes = AttachmentStore(*reader).bytes(picture);
  // The identifier is the digest of the decoded bytes, not of the Base64 text, and the byte count
  // above follows the same rule.
  EXPECT_EQ(sha256Hex(bytes), picture);
  EXPECT_EQ(AttachmentStore(*reader).assetByteCount(picture),
            static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(AttachmentStore(*reader).base64(picture), "iVBORw0KGgpmaXh0dXJlIHBpY3R1cmUgb25l");
  // Text that doesn't decode is reported like an absent attachment, rather than returned as empty
  // or partial bytes.
  EXPECT_EQ(messageOf([&] { (void)AttachmentStore(*reader).bytes("bad"); }),
            "Missing attachment bad");

  Draft draft{.text = "Keep me"};
  const Draft before = draft;
  // messageOf gives "(no error)" when nothing throws, so this asks only that attaching fails and
  // leaves the wording open.
  EXPECT_NE(messageOf([&] { PortableFile{.name = "x.png", .data = "x"}.attach(draft, *reader); }),
            "(no error)");
  // The bytes must be stored before the draft is touched; otherwise a failed store would leave the
  // draft naming an attachment that doesn't exist.
  EXPECT_EQ(draft, before);
}

TEST_F(AttachmentsTest, ReindexRebuildsTheRecallDocuments) {
  addChat("C");
  ChatStore(*library).insert(Message{.id = "M", .role = Role::user, .text = "Harbour lights"}, "C");
  const std::string documents = count("SELECT count(*) FROM recall_docs");
  // Inserting the message has already filled the table. Were it empty, the comparison at the end
  // would hold even if reindex did nothing.
  ASSERT_NE(documents, "0");
  library->query("DELETE FROM recall_docs");
  RecallIndex(*library).reindex();
  EXPECT_EQ(count("SELECT count(*) FROM recall_docs"), documents);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
