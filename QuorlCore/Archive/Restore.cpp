#include "QuorlCore/Archive/Restore.hpp"

#include "QuorlCore/Archive/EntryRestore.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/LibrarySchema.hpp"
#include "QuorlCore/Store/RecallIndex.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <optional>
#include <set>

namespace quorl {

namespace {

constexpr std::string_view freshLibraryTest[] = {
    "SELECT 1 FROM message LIMIT 1",
    "SELECT 1 FROM draft WHERE length(json_extract(value,'$.text'))>0 OR "
    "json_array_length(value,'$.images')>0 OR json_array_length(value,'$.files')>0 LIMIT 1"};

// The library's list under `key`, then the backup's items whose key it lacks, in backup order.
template <class T, class Key>
std::vector<T> merged(Library& library, std::string_view key, const std::vector<T>& backup,
                      Key&& keyOf) {
  std::vector<T> list = library.setting(key, std::vector<T>{});
  std::set<std::string> known;
  for (const T& item : list) known.insert(keyOf(item));
  for (const T& item : backup)
    if (!known.contains(keyOf(item))) list.push_back(item);
  return list;
}

void validateConnections(const std::vector<ChatConnection>& connections) {
  std::set<std::string> ids;
  for (const auto& connection : connections) {
    if (!ids.insert(connection.id).second || !isUUID(connection.id) || !connection.validAddress() ||
        connection.name.empty())
      throw AppError("Invalid connection in backup");
  }
}

} // namespace

RestoreResult Restore::restore(ArchiveSource& source, Date now, const LegacyTheme& legacyTheme,
                               const std::function<void()>& opening) {
  // One transaction writes the whole backup: under the log, every page it writes would wait
  // there until the commit. Under a rollback journal only pages the library already had are
  // copied, so restoring into a new library journals next to nothing. While another connection
  // has the file open it stays under the log, which holds the same all-or-nothing.
  std::optional<RestoreResult> restored;
  library_.withRollbackJournal([&] { restored = restoreWhole(source, now, legacyTheme, opening); });
  return std::move(*restored);
}

RestoreResult Restore::restoreWhole(ArchiveSource& source, Date now, const LegacyTheme& legacyTheme,
                                    const std::function<void()>& opening) {
  // A restore writes each page once and reads few back, so a large cache would only hold
  // written pages: a small one keeps memory near the largest attachment.
  const std::string cache = library_.query("PRAGMA cache_size").at(0).at(0).value_or("-2000");
  library_.query("PRAGMA cache_size=-8192");
  struct CacheBack {
    Library& library;
    const std::string& size;
    ~CacheBack() {
      try {
        library.query("PRAGMA cache_size=" + size);
      } catch (const AppError&) {
        // The smaller cache only costs speed.
      }
    }
  } back{library_, cache};
  return library_.transaction([&] {
    RestoreResult result;
    ArchiveSettings settings = stageArchive(library_, source);
    restoreTags(settings);
    auto placesText = settings.find("places");
    const auto places = library_.decode<std::map<std::string, Place>>(
        placesText == settings.end() ? "{}" : placesText->second);
    bool fresh = true;
    for (auto sql : freshLibraryTest) fresh = fresh && library_.query(sql).empty();
    if (fresh) convertTheme(settings, legacyTheme);

    // Thousands of chats are indexed for search in one pass at the end rather than row by row.
    RecallIndex::HeldIndexing indexing(library_);
    HeldDerivedTables derived(library_);
    // A backup of at least as many chats as the library holds is a bulk load: the indexes it does
    // not read are built once at the end. A few chats into a large library keep them row by row,
    // as building them again would read every row the library already had.
    std::optional<DeferredIndexes> deferred;
    if (library_
            .query("SELECT (SELECT count(*) FROM temp.archive_entry)>="
                   "(SELECT count(*) FROM main.chat)")
            .at(0)
            .at(0) == "1")
      deferred.emplace(library_);
    EntryRestore entries(library_);
    std::int64_t last = 0;
    std::int64_t withoutID = 0;
    for (;;) {
      SQLRows rows = library_.query(
          "SELECT rowid,value FROM archive_entry WHERE rowid>? ORDER BY rowid LIMIT 1",
          {std::to_string(last)});
      if (rows.empty()) break;
      last = sqlInteger(rows.front().at(0)).value_or(last + 1);
      // A chat of any length is decoded one message at a time: its text is held once, and
      // each message only while it is stored.
      const std::string text = std::move(rows.front().at(1)).value_or("");
      rows.clear();
      EntryParts parts = splitEntry(text);
      JSONValue value = parseJSON(parts.rest);
      parts.rest.clear();
      // An entry whose chat has no id cannot be told apart from any other: pass it over.
      const JSONObject* object = value.object();
      const JSONValue* chat = object ? object->find("chat") : nullptr;
      const JSONValue* id = chat && chat->object() ? chat->object()->find("id") : nullptr;
      if (chat && chat->object() &&
          (!id || id->isNull() || (id->string() && id->string()->empty()))) {
        ++withoutID;
        continue;
      }
      ArchiveEntry entry;
      readJSON(value, entry);
      value = JSONValue();
      auto place = places.find(entry.chat.chat.id);
      std::size_t next = 0;
      auto messages = [&](Message& message) {
        if (next == parts.messages.size()) return false;
        const auto [offset, length] = parts.messages[next++];
        readJSON(parseJSON(std::string_view(text).substr(offset, length)), message);
        return true;
      };
      if (entries.restore(entry, messages,
                          place == places.end() ? std::nullopt : std::optional(place->second), now))
        ++result.added;
    }
    if (withoutID > 0)
      result.notes.push_back(withoutID == 1
                                 ? "One chat in the backup had no id and was skipped."
                                 : std::to_string(withoutID) +
                                       " chats in the backup had no id and were skipped.");
    // The deferred indexes are sorted within the small cache: a large sort spills to a temporary
    // file rather than holding a cache's worth of keys. Indexing reads back the documents it
    // writes: it gets the library's usual cache, as no entry is held any more.
    if (deferred) deferred->finish();
    library_.query("PRAGMA cache_size=" + cache);
    derived.finish();
    indexing.finish();
    for (const auto& [key, json] : settings) restoreSetting(key, json, fresh);
    dropArchiveStaging(library_);
    if (opening) opening();
    return result;
  });
}

void Restore::restoreTags(ArchiveSettings& settings) {
  if (auto deleted = settings.extract("defaultHiddenTagDeleted");
      deleted && deleted.mapped() == "true") {
    const std::string& hidden = ChatTag::hiddenTag().id;
    FieldStore fields(library_);
    if (!fields.field(SharedValue::Tag::kind, hidden)) {
      fields.record(SharedValue::Tag{}, hidden);
      library_.transactionUploads().turn = true;
    }
  }
  auto definitions = settings.extract("chatTagDefinitions");
  if (!definitions) return;
  const auto backupTags = library_.decode<std::vector<ChatTag>>(definitions.mapped());
  TagStore tags(library_);
  std::map<std::string, ChatTag> stored;
  for (auto& tag : tags.tags()) stored.emplace(tag.id, tag);
  FieldStore fields(library_);
  for (const ChatTag& backupTag : backupTags) {
    ChatTag tag = backupTag;
    if (auto found = stored.find(backupTag.id); found != stored.end()) {
      tag = found->second;
      tag.hidden = found->second.hidden || backupTag.hidden;
    }
    fields.record(SharedValue::TagVisibility{tag.hidden}, tag.id);
    fields.record(SharedValue::Tag{tag}, tag.id);
    tags.storeTag(tag);
  }
}

void Restore::convertTheme(ArchiveSettings& settings, const LegacyTheme& legacyTheme) {
  auto preferences = settings.find("preferences");
  if (preferences == settings.end()) return;
  std::optional<ThemeSettings> base;
  if (auto theme = settings.find(std::string(ThemeSettings::settingKey)); theme != settings.end()) {
    base = library_.decode<ThemeSettings>(theme->second);
    if (base->reading) return;
  }
  if (!base && legacyTheme) base = legacyTheme(preferences->second);
  if (!base) base = ThemeStore(library_).themeSettings();
  base->reading = library_.decode<ReadingStyle>(preferences->second);
  settings[std::string(ThemeSettings::settingKey)] = library_.encode(*base);
}

void Restore::restoreSetting(const std::string& key, const std::string& json, bool replacing) {
  if (key == "places" || key == "agentSpending" || key == "trashMigrationNotice" ||
      key == "trashRevision")
    return;
  try {
    (void)parseJSON(json);
  } catch (const JSONError&) {
    throw AppError("Invalid setting");
  }
  SharedSettings shared(library_);
  if (key == "favorites") {
    shared.saveFavorites(merged(library_, key, library_.decode<std::vector<std::string>>(json),
                                [](const std::string& id) { return id; }));
    return;
  }
  if (key == "instructions") {
    shared.saveInstructions(merged(library_, key, library_.decode<std::vector<Instruction>>(json),
                                   [](const Instruction& item) { return item.id; }));
    return;
  }
  if (key == "connections") {
    auto connections = library_.decode<std::vector<ChatConnection>>(json);
    validateConnections(connections);
    library_.storeSetting(
        key, library_.encode(merged(library_, key, connections,
                                    [](const ChatConnection& item) { return item.id; })));
    return;
  }
  if (!replacing && !library_.query("SELECT 1 FROM setting WHERE key=?", {key}).empty()) return;
  if (key == ThemeSettings::settingKey) {
    ThemeStore(library_).saveThemeSettings(library_.decode<ThemeSettings>(json));
  } else if (key == "lastRecipe") {
    shared.saveLastRecipe(library_.decode<Recipe>(json));
  } else if (key == "phoneAutoTitle") {
    shared.saveAutoTitle(library_.decode<bool>(json));
  } else if (key == "phoneVoiceModel") {
    shared.saveVoiceModel(library_.decode<std::string>(json));
  } else {
    library_.query("INSERT OR REPLACE INTO setting(key,value) VALUES(?,?)", {key, json});
  }
}

} // namespace quorl
