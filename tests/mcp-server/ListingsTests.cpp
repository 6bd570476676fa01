/*
 * Checks what Listings reports about models, tags and attachments in a library that each test
 * fills through the store classes and a few direct SQL statements. Listings then reads it back as
 * text entries or as one attachment. The tag and attachment tests share one rule: content counts
 * only when a chat that is not hidden refers to it, and a deleted branch does not count as a
 * reference. Some tests keep one Listings object while the library changes, so its answers must
 * follow the current state.
 */
#include "mcp-server/Listings.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Images.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Providers/CatalogDiscovery.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include "tests/Archive/PictureFixtures.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

// The same ID has to appear in three places below: the saved connection, the "catalog." key and
// the "@" prefix of the model ID.
constexpr const char* connection = "11111111-1111-4111-8111-111111111111";

// An entry that starts a new page gets a leading "|", so a plain comparison of strings also covers
// the page breaks.
std::vector<std::string> texts(const std::vector<SearchEntry>& entries) {
  std::vector<std::string> lines;
  for (const SearchEntry& entry : entries)
    lines.push_back((entry.startsPage ? "|" : "") + entry.text);
  return lines;
}

class ListingsTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so each one opens its own library and the tests do
  // not depend on their order.
  std::unique_ptr<Library> library = Library::open(std::nullopt);

  // A chat with one prompt carrying the pictures and files given.
  void chat(const std::string& id, std::vector<std::string> images = {},
            std::vector<Attachment> files = {}) {
    // The chat row is written before the message that is inserted under its ID. The title equals
    // the ID.
    library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,?,'root',1)", {id, id});
    Message prompt{.role = Role::user, .text = "look"};
    if (!images.empty()) prompt.info.images = std::move(images);
    if (!files.empty()) prompt.info.files = std::move(files);
    ChatStore(*library).insert(prompt, id);
  }
  // The tag is saved before chats are attached to it. Passing hidden as true hides those chats
  // from the listings, which is how the tests make a chat unreadable.
  void tag(const std::string& name, bool hidden, const std::vector<std::string>& chats) {
    const ChatTag tag = ChatTag::make(name, hidden, "");
    TagEditor(*library).saveTag(tag);
    TagEditor(*library).setTag(tag, chats, true);
  }
};

TEST_F(ListingsTest, ModelsMatchEveryWordAndNameTheirSource) {
  // With no catalog stored, even an empty search gives one entry of advice and not an empty list.
  EXPECT_EQ(texts(Listings(*library).modelEntries("")),
            (std::vector<std::string>{
                "No cached models match. Try another name or refresh the model picker in Quorl."}));

  ConnectionSettings(*library, std::make_shared<MemoryKeychain>())
      .configureConnection({connection, "Home Lab", "https://lab.example/v1", std::nullopt}, "");
  std::vector<CatalogModel> catalog;
  // Counting down stores the models in reverse, so the order checked below can only come from
  // sorting. Adding 100 gives every ID three digits, 100 to 140, so sorting as text agrees with
  // sorting by number.
  for (int i = 40; i >= 0; --i) {
    catalog.push_back(CatalogModel{.id = "vendor/model-" + std::to_string(100 + i),
                                   .name = "Model " + std::to_string(i)});
  }
  catalog.push_back(CatalogModel{.id = "openai/gpt-5", .name = "GPT-5 Turbo"});
  library->set("catalog", catalog);
  // Models under the plain "catalog" key are listed with OpenRouter as their source, those under a
  // connection's key with the connection's name.
  library->set("catalog." + std::string(connection),
               std::vector<CatalogModel>{
                   {.id = "@" + std::string(connection) + "/qwen", .name = "Qwen Local"}});

  Listings listings(*library);
  // One word in the id, the other in the name, in any case.
  EXPECT_EQ(texts(listings.modelEntries("  OPENAI\tturbo ")),
            (std::vector<std::string>{"openai/gpt-5 · GPT-5 Turbo · OpenRouter"}));
  // Neither the model's ID nor its name contains "lab", so the match has to come from its
  // connection.
  EXPECT_EQ(
      texts(listings.modelEntries("lab")),
      (std::vector<std::string>{"@" + std::string(connection) + "/qwen · Qwen Local · Home Lab"}));
  // 41 matches: sorted by id, 40 on the first page.
  const auto all = texts(listings.modelEntries("vendor"));
  ASSERT_EQ(all.size(), 41u);
  EXPECT_EQ(all[0], "vendor/model-100 · Model 0 · OpenRouter");
  EXPECT_EQ(all[40], "|vendor/model-140 · Model 40 · OpenRouter");
  // Exactly one break among 41 entries: the first entry of the first page carries no mark, only
  // the one at index 40 does.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& l) { return l.starts_with("|"); }), 1);
}

// Chat b is hidden by the "private" tag, so "work" counts a and c and drops from 3 to 2. A tag
// left with no readable chat is not listed, and "Alpha" comes before "work".
TEST_F(ListingsTest, TagsCountReadableChatsOnly) {
  EXPECT_EQ(texts(Listings(*library).tagEntries()),
            (std::vector<std::string>{"No tags on visible chats."}));
  for (const char* id : {"a", "b", "c"}) chat(id);
  tag("work", false, {"a", "b", "c"});
  tag("Alpha", false, {"c"});
  tag("only-hidden", false, {"b"});
  tag("private", true, {"b"});
  EXPECT_EQ(texts(Listings(*library).tagEntries()),
            (std::vector<std::string>{"Alpha · 1", "work · 2"}));
}

TEST_F(ListingsTest, AttachmentsAreReadThroughReadableChats) {
  AttachmentStore store(*library);
  const std::string png = testing::drawPicture({}, ".png");
  // Noise keeps the PNG above the largest picture a tool answer carries as it is.
  const std::string large =
      testing::drawPicture({.width = 2000, .height = 1600, .noise = 60}, ".png");
  // Guards the test itself: if the drawn picture were no larger than the limit, the path that
  // makes a smaller copy would not be tested.
  ASSERT_GT(large.size(), Listings::largestPicture);
  const std::string largeID = store.store(large);
  const std::string pngID = store.store(png);
  // The byte 0xFF is not valid in UTF-8. The reading must replace it with U+FFFD and keep the text
  // around it.
  const std::string notes = store.store("line one\n\xff line two");
  const std::string pdf = store.store(std::string(1234, 'd'));
  const std::string odd = store.store("not a picture at all");
  const std::string secret = store.store("secret text");
  // The IDs become readable only through this chat. The text in "odd" is listed as a picture, so
  // its lookup succeeds and the failure comes later, when its format is examined.
  chat("open", {pngID, odd, largeID},
       {{notes, "notes.txt", Attachment::Kind::text}, {pdf, "report.pdf", Attachment::Kind::pdf}});
  chat("hidden", {}, {{secret, "secret.txt", Attachment::Kind::text}});
  tag("private", true, {"hidden"});

  Listings listings(*library);
  const AttachmentReading picture = listings.readAttachment(pngID);
  ASSERT_TRUE(picture.item);
  EXPECT_EQ(
      *picture.item,
      (JSONObject{{"type", "image"}, {"mimeType", "image/png"}, {"data", base64Encode(png)}}));
  // A larger one comes back as a smaller copy, typed by its first bytes.
  const AttachmentReading copy = listings.readAttachment(largeID);
  ASSERT_TRUE(copy.item);
  const JSONObject& item = *copy.item;
  const std::string copied = *base64Decode(*item.find("data")->string());
  // The limit applies to the decoded bytes. The base64 text in the answer is about a third longer.
  EXPECT_LE(copied.size(), 4'000'000u);
  EXPECT_EQ(*item.find("mimeType")->string(),
            copied.starts_with("\x89PNG") ? "image/png" : "image/jpeg");
  const auto info = Images::inspect(copied);
  ASSERT_TRUE(info);
  EXPECT_LE(std::max(info->width, info->height), 3072);
  EXPECT_EQ(listings.readAttachment(notes).text, "line one\n\uFFFD line two");
  // A PDF is described by name, kind and size, and its content is not returned. The 1234 bytes are
  // the length stored above.
  EXPECT_EQ(listings.readAttachment(pdf).item,
            (JSONObject{{"type", "text"}, {"text", "report.pdf · PDF · 1234 bytes"}}));

  // A tool's picture is found as well, and one message whose details are not JSON stops no
  // lookup.
  const std::string drawn = testing::drawPicture({.width = 8, .height = 6}, ".png");
  const std::string drawnID = store.store(drawn);
  library->query("INSERT INTO chat(id,title,target,modified) VALUES('tools','tools','root',1)");
  Message reply{.role = Role::assistant, .text = "drawn"};
  reply.info.toolRounds = std::vector<ToolRound>{
      ToolRound{.calls = {ToolStep{.label = "Draw", .result = "done", .images = {{drawnID}}}}}};
  ChatStore(*library).insert(reply, "tools");
  chat("broken");
  // Replaces the message's details with text that does not parse. The lookups after it must still
  // find both the tool's picture and the prompt's picture.
  library->query("INSERT OR REPLACE INTO message_info(id,value) "
                 "SELECT id,'{not json' FROM message WHERE chat='broken'");
  EXPECT_EQ(
      listings.readAttachment(drawnID).item,
      (JSONObject{{"type", "image"}, {"mimeType", "image/png"}, {"data", base64Encode(drawn)}}));
  EXPECT_EQ(listings.readAttachment(pngID).item, picture.item);

  struct Case {
    std::string id;
    const char* error;
  };
  // A file that only a hidden chat uses gives the same error as an ID that was never stored, so
  // the answer does not reveal that it exists. The 20 bytes are the length of the text stored as
  // "odd".
  const Case failures[] = {
      {secret, "No attachment with that ID in a saved chat"},
      {std::string(64, '0'), "No attachment with that ID in a saved chat"},
      {odd, "Unrecognized picture format (20 bytes)"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(messageOf([&] { (void)listings.readAttachment(c.id); }), c.error);
  }
}

TEST_F(ListingsTest, AttachmentsOnlyInDeletedBranchesAreNotFound) {
  const std::string notes = AttachmentStore(*library).store("kept notes");
  const Attachment file{notes, "notes.txt", Attachment::Kind::text};
  // Each call adds a new message that refers to the same stored file and returns its ID, to be
  // used as a parent or as the branch to delete.
  auto prompt = [&](const std::string& chat, std::optional<std::string> parent) {
    Message message{.parent = std::move(parent), .role = Role::user, .text = "look"};
    message.info.files = std::vector<Attachment>{file};
    ChatStore(*library).insert(message, chat);
    return message.id;
  };
  library->query("INSERT INTO chat(id,title,target,modified) VALUES('a','a','root',1)");
  library->query("INSERT INTO chat(id,title,target,modified) VALUES('b','b','root',1)");
  const std::string first = prompt("a", std::nullopt);
  // Beneath the deleted branch's root, hidden with it.
  (void)prompt("a", first);
  Listings listings(*library);
  EXPECT_EQ(listings.readAttachment(notes).text, "kept notes");
  // Marking the first prompt hides the one beneath it too, so chat a no longer has a visible
  // reference to the file.
  PrunedBranches(*library).setPruned(true, first, "a");
  EXPECT_EQ(messageOf([&] { (void)listings.readAttachment(notes); }),
            "No attachment with that ID in a saved chat");
  // Another chat's own reference still reads, whatever chat a's marks hide.
  const std::string kept = prompt("b", std::nullopt);
  EXPECT_EQ(listings.readAttachment(notes).text, "kept notes");
  // Now both chats hide their references, and the file is not found although it is still stored.
  PrunedBranches(*library).setPruned(true, kept, "b");
  EXPECT_EQ(messageOf([&] { (void)listings.readAttachment(notes); }),
            "No attachment with that ID in a saved chat");
  // Only chat a is restored while b stays marked, so the file is read through a again. One visible
  // reference is enough.
  PrunedBranches(*library).setPruned(false, first, "a");
  EXPECT_EQ(listings.readAttachment(notes).text, "kept notes");
}

TEST(ListingsMIME, EveryPictureTypeHasItsImageSubtype) {
  const std::pair<std::string_view, const char*> cases[] = {
      {Images::jpegType, "image/jpeg"}, {Images::pngType, "image/png"},
      {Images::webpType, "image/webp"}, {Images::gifType, "image/gif"},
      {Images::heicType, "image/heic"}, {Images::heifType, "image/heif"},
      {Images::avifType, "image/avif"}, {Images::tiffType, "image/tiff"},
  };
  for (const auto& [type, mime] : cases) EXPECT_EQ(Listings::mimeType(type), mime) << type;
  // A type that is not a picture gives no value, so callers must handle an empty result.
  EXPECT_EQ(Listings::mimeType("com.adobe.pdf"), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
