/*
 * Checks how an attachment's stored bytes are replaced by a more compact encoding while its
 * identifier stays the same. Encodings enter through installEncoding inside a transaction, or
 * through replaceImage, and the results are read back through AttachmentStore and the dirty flag
 * in asset_encoding. The tests cover when readers and listeners see a change, which data is
 * refused, which of two encodings is kept, and which attachments are offered for compaction. The
 * fixture gives each test its own library and a list that collects the identifiers announced as
 * changed.
 */
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Store/PDFFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::drawPicture;
using testing::messageOf;
using testing::paddedTo;
using Names = std::vector<std::string>;

class EncodingsTest : public ::testing::Test {
 protected:
  // The member initializers have already run here, so the library is open before its notices are
  // connected.
  EncodingsTest() {
    watch = library->attachmentNotices().connect(
        [this](const std::string& id) { notices.push_back(id); });
  }

  std::string first(const std::string& sql, const SQLArguments& arguments = {}) {
    const SQLRows rows = library->query(sql, arguments);
    return rows.empty() ? "<none>" : rows.front().front().value_or("<null>");
  }
  std::string dirty(const std::string& id) {
    return first("SELECT dirty FROM asset_encoding WHERE id=?", {id});
  }
  // Computes the digest from the data itself, so it always matches. Tests that need a wrong digest
  // call installEncoding directly.
  void install(Library& into, const std::string& id, const std::string& data, bool outgoing,
               bool preserve = false) {
    into.transaction([&] {
      AttachmentStore(into).installEncoding(id, Library::digest(data), data, outgoing, preserve);
    });
  }

  std::unique_ptr<Library> library = Library::open(std::nullopt);
  Names notices;
  // Declared after the library and the list, so it is destroyed before them and the callback's
  // captured pointer is not left connected to a dead list.
  ScopedConnection watch;
  // The picture first stored, and two compact encodings of it.
  const std::string original = drawPicture({.width = 120, .height = 90, .noise = 40}, ".png");
  const std::string heic = drawPicture({.width = 120, .height = 90, .noise = 40}, ".heic");
  // Lossless matters here, since installEncoding refuses lossy WebP.
  const std::string webp = drawPicture({.profile = true}, ".webp[lossless]");
};

TEST_F(EncodingsTest, AnInstalledEncodingIsWhatEveryReaderGetsAfterTheCommit) {
  const std::string id = AttachmentStore(*library).store(original);
  // Drops whatever storing the original announced, so that only the installation is counted below.
  notices.clear();
  EXPECT_EQ(AttachmentStore(*library).attachmentDigest(id), id);
  // Reading the size before the change lets the later check catch a remembered value that was not
  // discarded.
  EXPECT_EQ(AttachmentStore(*library).textBytes(id), static_cast<std::int64_t>(original.size()));

  library->transaction([&] {
    AttachmentStore(*library).installEncoding(id, Library::digest(heic), heic, true, false);
    // The notice is held back until the commit, so a listener is not told of bytes that could
    // still be rolled back.
    EXPECT_TRUE(notices.empty());
  });
  EXPECT_EQ(notices, Names{id});
  EXPECT_EQ(AttachmentStore(*library).bytes(id), heic);
  EXPECT_EQ(AttachmentStore(*library).attachmentDigest(id), Library::digest(heic));
  EXPECT_EQ(AttachmentStore(*library).textBytes(id), static_cast<std::int64_t>(heic.size()))
      << "the remembered size went with the old bytes";
  EXPECT_EQ(dirty(id), "1");
  // A well-formed identifier that is not held yields no digest rather than an error.
  EXPECT_EQ(AttachmentStore(*library).attachmentDigest(std::string(64, 'a')), std::nullopt);

  // An encoding for an attachment never held creates it under the identifier given.
  const std::string absent = Library::digest("never stored here");
  install(*library, absent, webp, false);
  EXPECT_EQ(AttachmentStore(*library).bytes(absent), webp);
  EXPECT_EQ(dirty(absent), "0");
}

TEST_F(EncodingsTest, OnlyWellFormedCompactEncodingsAreInstalled) {
  const std::string id = AttachmentStore(*library).store(original);
  const std::string lossy = drawPicture({.noise = 40}, ".webp[Q=80]");
  const std::string animated =
      drawPicture({.width = 32, .height = 32, .noise = 20, .frames = 2}, ".webp[lossless]");
  struct Case {
    std::string name;
    std::string id;
    std::string digest;
    std::string data;
  };
  // The length stays at 64, so the upper-case digit is the only reason for refusal.
  std::string upper = id;
  upper[0] = 'A';
  if (upper == id) upper[1] = 'B';
  // Each row breaks one rule. The digest matches the data everywhere except in the row about
  // digests, so a refusal there cannot be mistaken for another.
  const std::vector<Case> refused{
      {"63 characters", id.substr(1), Library::digest(heic), heic},
      {"65 characters", id + "0", Library::digest(heic), heic},
      {"an upper-case digit", upper, Library::digest(heic), heic},
      {"a digest of other bytes", id, Library::digest(webp), heic},
      {"lossy WebP", id, Library::digest(lossy), lossy},
      {"animated WebP", id, Library::digest(animated), animated},
      {"PNG", id, Library::digest(original), original},
      {"a damaged PDF", id, Library::digest("%PDF-1.4 nonsense"), "%PDF-1.4 nonsense"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(messageOf([&] {
                library->transaction([&] {
                  AttachmentStore(*library).installEncoding(c.id, c.digest, c.data, true, false);
                });
              }),
              "Damaged compacted attachment")
        << c.name;
  }
  // None of the failed transactions left a new encoding or a row behind.
  EXPECT_EQ(AttachmentStore(*library).bytes(id), original);
  EXPECT_EQ(first("SELECT count(*) FROM asset_encoding"), "0");

  // An intact PDF is accepted, which shows that the earlier one was refused for its damage and not
  // for its format.
  const std::string pdf = testing::makePDF({"A page"});
  install(*library, id, pdf, true);
  EXPECT_EQ(AttachmentStore(*library).bytes(id), pdf);
}

TEST_F(EncodingsTest, TheSmallerEncodingWinsAndAtEqualSizeTheFirstDigest) {
  const std::string id = AttachmentStore(*library).store(original);
  // Padding both to one length takes size out of the contest. With lengths of 700 and 900, both
  // become 910 bytes, and only the digests can decide.
  const std::size_t size = std::max(heic.size(), webp.size()) + 10;
  const std::string a = paddedTo(heic, size);
  const std::string b = paddedTo(webp, size);
  // The digests are compared as text, and the lower one wins.
  const std::string winner = Library::digest(a) < Library::digest(b) ? a : b;
  const std::string loser = winner == a ? b : a;

  // Two devices meet the same pair in opposite orders.
  auto other = Library::open(std::nullopt);
  // Equal bytes get an equal identifier, so the same id names the attachment in both libraries.
  AttachmentStore(*other).store(original);
  install(*library, id, winner, false);
  install(*library, id, loser, false);
  install(*other, id, loser, false);
  install(*other, id, winner, false);
  EXPECT_EQ(AttachmentStore(*library).bytes(id), winner);
  EXPECT_EQ(AttachmentStore(*other).bytes(id), winner);
  EXPECT_EQ(dirty(id), "1") << "the kept encoding is offered to the cloud again";

  // The same encoding again: from this device nothing changes, from the cloud it is clean.
  install(*library, id, winner, true);
  EXPECT_EQ(dirty(id), "1");
  install(*library, id, winner, false);
  EXPECT_EQ(dirty(id), "0");

  // A larger one loses; a smaller one replaces.
  install(*library, id, paddedTo(winner, size + 1), false);
  EXPECT_EQ(AttachmentStore(*library).bytes(id), winner);
  // The unpadded picture is at least 10 bytes shorter than the winner, so size decides before any
  // digest is compared.
  install(*library, id, heic, false);
  EXPECT_EQ(AttachmentStore(*library).bytes(id), heic);

  // A restore never replaces what the library holds, however small.
  const std::string kept = AttachmentStore(*library).store(original + "x");
  install(*library, kept, heic, true, true);
  EXPECT_EQ(AttachmentStore(*library).bytes(kept), original + "x");
  EXPECT_EQ(dirty(kept), "<none>");
}

TEST_F(EncodingsTest, CandidatesArePicturesNamedAsPicturesAndLargeEnough) {
  library->query("INSERT INTO chat(id,title,target,modified) VALUES('C','Chat','root','0')");
  // The tag makes each content, and so each identifier, distinct. These bytes are padded text, not
  // pictures, so candidates are chosen by size and by how records name them.
  auto storeSized = [&](const std::string& tag, std::size_t size) {
    return AttachmentStore(*library).store(paddedTo(tag, size));
  };
  const std::string drafted = storeSized("drafted", 40000);
  // The limit is inclusive: 32768 bytes qualifies, while 32767 just below does not.
  const std::string tool = storeSized("tool", 32768);
  const std::string small = storeSized("small", 32767);
  const std::string filed = storeSized("filed", 50000);
  const std::string head = storeSized("head", 50000);
  const std::string sent = storeSized("sent", 40000);
  const std::string toolReply = storeSized("tool reply", 40000);
  const std::string sentAsFile = storeSized("sent as a file", 40000);
  const std::string plain = storeSized("named by no picture", 40000);
  // The filed attachment is named both as an image and as a file, and being a file rules it out
  // despite its 50000 bytes.
  library->query("INSERT INTO draft(chat,target,value) VALUES('C','composer',?)",
                 {R"({"images":[")" + drafted + R"(",")" + small + R"(",")" + filed +
                  R"("],"files":[{"id":")" + filed + R"(","name":"a.png","kind":"text"}]})"});
  library->query(
      "INSERT INTO incoming_turn(id,parent,value) VALUES('T',NULL,?)",
      {R"({"message":{"info":{"toolRounds":[{"calls":[{"images":[")" + tool + R"("]}]}]}}})"});
  library->query("INSERT INTO draft_head(id,chat,slot,value,dirty) VALUES('H','C','composer',?,0)",
                 {R"({"content":{"images":[")" + head + R"("]}})"});

  // Messages: one with pictures and files (read twice, listed once), one with a tool round's
  // picture, and one with neither.
  library->query("INSERT INTO message(id,chat,role,body,model,state,error) VALUES"
                 "('U','C','user','','','complete',''),('A','C','assistant','','m','complete',''),"
                 "('P','C','user','','','complete','')");
  // The last message holds an identifier only as its text, which does not make that attachment a
  // picture.
  library->query("INSERT INTO message_info(id,value) VALUES('U',?),('A',?),('P',?)",
                 {R"({"images":[")" + sent + R"(",")" + sentAsFile + R"("],"files":[{"id":")" +
                      sentAsFile + R"(","name":"b.png","kind":"text"}]})",
                  R"({"toolRounds":[{"calls":[{"images":[")" + toolReply + R"("]}]}]})",
                  R"({"text":")" + plain + R"("})"});

  std::vector<std::string> expected{drafted, tool, head, sent, toolReply};
  // Results come back in identifier order, which has nothing to do with the order of storing.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> found;
  for (const StoredImage& image : AttachmentStore(*library).optimizableImages()) {
    // Nothing has been compacted yet, so the current digest is still the identifier.
    EXPECT_EQ(image.digest, image.id);
    found.push_back(image.id);
  }
  EXPECT_EQ(found, expected);
  // Passing an identifier narrows the search to that attachment, with the same rules applied: a
  // filed one gives an empty list.
  EXPECT_EQ(AttachmentStore(*library).optimizableImages(tool).size(), 1u);
  EXPECT_TRUE(AttachmentStore(*library).optimizableImages(filed).empty());
  EXPECT_EQ(AttachmentStore(*library).optimizableImages(sent).size(), 1u);
  EXPECT_TRUE(AttachmentStore(*library).optimizableImages(sentAsFile).empty());

  // A replacement made from bytes that changed meanwhile is dropped.
  const StoredImage candidate{drafted, drafted};
  // At 36000 bytes this replaces the original, so the digest held by the candidate no longer
  // matches.
  install(*library, drafted, paddedTo(heic, 36000), false);
  EXPECT_FALSE(AttachmentStore(*library).replaceImage(candidate, heic));
  EXPECT_EQ(AttachmentStore(*library).bytes(drafted), paddedTo(heic, 36000));
  // With the current digest the replacement goes through, and the flag becomes "1" because the new
  // bytes were made on this device.
  const StoredImage current{drafted, Library::digest(paddedTo(heic, 36000))};
  EXPECT_TRUE(AttachmentStore(*library).replaceImage(current, heic));
  EXPECT_EQ(AttachmentStore(*library).bytes(drafted), heic);
  EXPECT_EQ(dirty(drafted), "1");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
