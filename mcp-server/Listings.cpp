/*
 * Answers an agent's requests for cached models, tags and single attachments from the library
 * database and its stored bytes. The two listings produce entries that are cut into pages
 * elsewhere, and each gives one explanatory entry when it has nothing to show. An attachment is
 * first traced to a visible message that refers to it; the row found there then decides whether
 * the bytes come back as text, as a one-line description or as a base64 picture. Failures on that
 * path are thrown as AppError. Only the library reference outlives a call, so each answer is read
 * afresh.
 */
#include "mcp-server/Listings.hpp"

#include "QuorlCore/Platform/FileTypes.hpp"
#include "QuorlCore/Platform/Images.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/CatalogDiscovery.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "mcp-server/ReaderPages.hpp"

#include <algorithm>

namespace quorl {

namespace {

// Lowercases and splits at single spaces, relying on the white space having been collapsed first:
// "GPT  Mini" gives "gpt" and "mini". The last word has no space after it, so its end is the
// line's size and start then passes the size, which ends the loop.
std::vector<std::string> words(std::string_view query) {
  std::vector<std::string> result;
  const std::string line = collapsedWhiteSpace(query);
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    result.push_back(lowercased(line.substr(start, end - start)));
    start = end + 1;
  }
  return result;
}

} // namespace

std::vector<SearchEntry> Listings::modelEntries(std::string_view query) {
  StoredCatalog catalog = StoredCatalog::read(library_);
  // Stable, so models that share an id keep their catalogue order.
  std::stable_sort(catalog.models.begin(), catalog.models.end(),
                   [](const CatalogModel& a, const CatalogModel& b) { return a.id < b.id; });
  const std::vector<std::string> wanted = words(query);
  std::vector<SearchEntry> entries;
  for (const CatalogModel& model : catalog.models) {
    // The source shown unless the id names a custom connection that has a display name.
    std::string source = "OpenRouter";
    if (const auto custom = ModelID::custom(model.id)) {
      source = displayName(catalog.connections, custom->connection).value_or(source);
    }
    std::string line = model.id + " · " + model.name + " · " + source;
    // Words are sought in the folded copy as plain substrings, in any order and across id, name
    // and source alike: "router" finds each line whose source is OpenRouter. Without words all_of
    // is true, so an empty query lists the whole catalogue.
    const std::string folded = lowercased(line);
    const bool listed = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& word) {
      return folded.find(word) != std::string::npos;
    });
    if (!listed) continue;
    // Worked out before the push, so the size is the index of the new entry: index 40, the 41st
    // line, opens the second page. The first entry is excluded because it needs no break before
    // it.
    const bool startsPage = !entries.empty() && entries.size() % modelsPerPage == 0;
    entries.push_back(SearchEntry{std::move(line), std::nullopt, startsPage});
  }
  if (entries.empty()) {
    return {SearchEntry{
        "No cached models match. Try another name or refresh the model picker in Quorl.",
        std::nullopt, false}};
  }
  return entries;
}

std::vector<SearchEntry> Listings::tagEntries() {
  std::vector<SearchEntry> entries;
  // The inner joins drop tags that no readable chat carries, so a count is at least 1. Grouping by
  // id keeps tags apart even if their names match.
  for (const SQLRow& row : library_.query("SELECT t.name,count(*) FROM tag t JOIN chat_tag m ON "
                                          "m.tag=t.id\nJOIN (" +
                                          std::string(TagStore::readableChats) +
                                          ") c ON c.id=m.chat\nGROUP BY t.id ORDER BY "
                                          "t.folded,t.id")) {
    entries.push_back(
        SearchEntry{row.at(0).value_or("") + " · " + row.at(1).value_or("0"), std::nullopt, false});
  }
  if (entries.empty()) return {SearchEntry{"No tags on visible chats.", std::nullopt, false}};
  return entries;
}

std::optional<std::string> Listings::mimeType(std::string_view type) {
  // Every picture type's usual extension is its MIME subtype.
  const auto extension = FileTypes::preferredExtension(type);
  // No extension means no MIME type, which readAttachment reports as an error.
  if (!extension) return std::nullopt;
  return "image/" + std::string(*extension);
}

AttachmentReading Listings::readAttachment(std::string_view id) {
  const std::string key(id);
  // Each branch names its array exactly as the partial indexes on message_info do, so only the
  // messages that hold pictures, files or tool rounds are read, never every message's details.
  // Only the messages that hold this attachment are then tested against their chat's deleted
  // branches: the references are materialized first, so the test never runs for the others.
  auto holding = [](std::string_view array) {
    // The array name is pasted into the SQL, so it must be a literal from this code; the
    // attachment id is bound instead.
    return "json_valid(i.value) AND json_array_length(i.value,'$." + std::string(array) + "')>0";
  };
  // The key is bound once for each branch. Picture branches give a null file and priority 0, file
  // branches the attachment's JSON and priority 1, so an id found as both is read as a picture.
  const SQLRows rows = library_.query(
      "WITH refs(chat,id,file,priority) AS MATERIALIZED (\n"
      "    SELECT m.chat,m.id,NULL,0 FROM message m JOIN message_info i ON "
      "i.id=m.id,json_each(i.value,'$.images') a\n"
      "      WHERE " +
          holding("images") +
          " AND a.value=?\n"
          "    UNION ALL\n"
          "    SELECT m.chat,m.id,NULL,0 FROM message m JOIN message_info i ON i.id=m.id," +
          Library::toolImageRows("i.value") + "\n      WHERE " + holding("toolRounds") +
          " AND picture.value=?\n"
          "    UNION ALL\n"
          "    SELECT m.chat,m.id,a.value,1 FROM message m JOIN message_info i ON "
          "i.id=m.id,json_each(i.value,'$.files') a\n"
          "      WHERE " +
          holding("files") +
          " AND a.value->>'id'=?\n"
          ")\n"
          "SELECT r.file FROM refs r JOIN (" +
          std::string(TagStore::readableChats) +
          ") c ON c.id=r.chat\n"
          "WHERE " +
          PrunedBranches::outsidePrunedBranches("r.chat", "r.id") + "\nORDER BY r.priority LIMIT 1",
      {key, key, key});
  // An unknown id and one held only by unreadable chats or deleted branches give the same message.
  if (rows.empty()) throw AppError("No attachment with that ID in a saved chat");

  AttachmentStore store(library_);
  AttachmentReading reading;
  // A null here marks a picture reference, which has no stored description and goes on to the
  // picture code below.
  if (const SQLValue& file = rows[0].at(0)) {
    const Attachment attachment = decodeJSON<Attachment>(*file);
    switch (attachment.kind) {
    case Attachment::Kind::text:
      // The text ends up in a JSON answer, which must be valid UTF-8, while a stored file may hold
      // any bytes.
      reading.text = repairUTF8(store.bytes(attachment.id));
      return reading;
    case Attachment::Kind::pdf:
    case Attachment::Kind::audio:
      reading.item =
          textContent(attachment.name + " · " +
                      (attachment.kind == Attachment::Kind::pdf ? "PDF" : "audio recording") +
                      " · " + std::to_string(store.assetByteCount(attachment.id)) + " bytes");
      return reading;
    }
  }

  // The size and format checks below judge these exported bytes, not the stored ones.
  const std::string bytes = Picture::forExport(store.bytes(key));
  const std::optional<Images::Info> info = Images::inspect(bytes);
  if (!info || info->type.empty()) {
    throw AppError("Unrecognized picture format (" + std::to_string(bytes.size()) + " bytes)");
  }
  // The limit applies before base64, which turns 3 bytes into 4 characters: 6,288,384 bytes become
  // 8,384,512 characters. A picture of exactly the limit still goes out unreduced.
  if (bytes.size() > largestPicture) {
    const std::optional<std::string> copy = Picture::portable(
        bytes, Picture::deliveryLimit, Picture::deliveryEdge, Picture::agentMaxFullPixels);
    if (!copy) throw AppError("Could not prepare this large picture for the tool response");
    // The reduced copy may differ in format from the original, so its MIME type is taken from its
    // own first bytes.
    const bool png = copy->starts_with("\x89PNG");
    reading.item = JSONObject{{"type", "image"},
                              {"mimeType", png ? "image/png" : "image/jpeg"},
                              {"data", base64Encode(*copy)}};
    return reading;
  }
  const std::optional<std::string> type = mimeType(info->type);
  if (!type) throw AppError("No MIME type registered for " + info->type);
  reading.item = JSONObject{{"type", "image"}, {"mimeType", *type}, {"data", base64Encode(bytes)}};
  return reading;
}

} // namespace quorl
