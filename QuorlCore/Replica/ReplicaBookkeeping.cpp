/*
 * Keeps track of what this library still has to send to its replicas. Binding an account first
 * seeds shared fields, aliases and drafts from content that predates replication. After that,
 * pendingRecords collects a bounded batch of dirty rows and attachment work, and acknowledge
 * clears the marks of records that went through. AwaitedRecords remembers what was handed out but
 * not yet acknowledged, so that the next batch can start beyond it. The remaining functions choose
 * what to offer for a cloud library and move a library to the current container, which reuses the
 * seeding and binding steps.
 */
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Fields/TurnStore.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "QuorlCore/Replica/CloudAssets.hpp"
#include "QuorlCore/Replica/CloudContainer.hpp"
#include "QuorlCore/Replica/CloudInbox.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftExchange.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include <charconv>
#include <cmath>
#include <mutex>
#include <tuple>

namespace quorl {

namespace {

// Finds an attachment that is stored here and referenced but has no known_asset row. One is
// enough, since a batch carries at most one.
constexpr std::string_view referencedUnknownAsset =
    "SELECT a.id FROM asset a JOIN replica_asset_reference r ON r.asset=a.id\n"
    "WHERE NOT EXISTS (SELECT 1 FROM known_asset k WHERE k.id=a.id) LIMIT 1";

// Finds a known, unretired attachment whose row is gone from `asset` although it is still
// referenced or listed in cloud_gc. The CASE has no ELSE, so an attachment that is present yields
// NULL and is filtered out.
constexpr std::string_view missingKnown =
    "SELECT k.id FROM known_asset k WHERE k.id NOT IN (SELECT id FROM cloud_retired)\n"
    "  AND CASE WHEN NOT EXISTS(SELECT 1 FROM asset WHERE id=k.id) THEN\n"
    "      k.id IN (SELECT id FROM cloud_gc) OR k.id IN (SELECT asset FROM "
    "replica_asset_reference)\n"
    "  END LIMIT 1";

// One row when the library holds content of its own; ?1 is the title of an untouched chat.
constexpr std::string_view localWork =
    "SELECT 1 WHERE EXISTS(SELECT 1 FROM message) OR EXISTS(SELECT 1 FROM shared_field)\n"
    "  OR EXISTS(SELECT 1 FROM chat WHERE title<>?1 OR pin IS NOT NULL)\n"
    "  OR EXISTS(SELECT 1 FROM draft WHERE length(value->>'text')>0\n"
    "    OR json_array_length(value,'$.images')>0 OR json_array_length(value,'$.files')>0)\n"
    "  OR EXISTS(SELECT 1 FROM draft_head WHERE json_type(value,'$.content')='object')";

constexpr std::string_view otherAccount = "This library is linked to a different iCloud account.";

// A JSON array of one text, for the json_each statements.
std::string oneElementArray(Library& library, const std::string& id) {
  return library.encode(std::vector<std::string>{id});
}

// The whole text as a finite decimal number, as the chat's `modified` column may hold it.
std::optional<double> decimalNumber(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // Requiring `stop` to reach the end rejects trailing text such as "12.5x". from_chars also
  // accepts "inf" and "nan", which the finiteness test turns away.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The aim a stored draft's target names; none for a target of another form.
std::optional<DraftTarget> aimOfTarget(std::string_view target) {
  // The prefix is cut by its length, so "reply:abc" becomes a reply to "abc".
  if (target == "root") return DraftTarget::root();
  if (target.starts_with("reply:")) return DraftTarget::reply(std::string(target.substr(6)));
  if (target.starts_with("edit:")) return DraftTarget::edit(std::string(target.substr(5)));
  return std::nullopt;
}

} // namespace

// A library already linked to another account throws before anything is written. Otherwise seeding
// runs first, and then the account is stored and the paused and consent flags are cleared. Binding
// the same account again is allowed.
void ReplicaBookkeeping::bindCloudAccount(std::string_view account) {
  std::lock_guard lock(library_.connectionLock());
  std::optional<std::string> stored = library_.localValue("account");
  if (stored && *stored != account) {
    throw AppError(std::string(otherAccount));
  }
  beginReplication();
  library_.setLocal("account", account);
  library_.setLocal("paused", "0");
  library_.setLocal("needsConsent", "0");
}

// Each seeding step has its own marker and is skipped once that marker exists, whatever its value.
// The markers are written at the end of each step within this transaction, so a failure leaves no
// marker behind and the seeding runs again next time.
void ReplicaBookkeeping::beginReplication() {
  library_.joiningTransaction([&] {
    if (!library_.localValue("mirrorSeeded")) seedSettings();
    if (!library_.localValue("initialized")) seedLibrary();
  });
}

void ReplicaBookkeeping::seedSettings() {
  FieldStore fields(library_);
  const auto favorites = library_.setting("favorites", std::vector<std::string>{});
  const auto instructions = library_.setting("instructions", std::vector<Instruction>{});
  std::vector<std::string> instructionIDs;
  for (const Instruction& instruction : instructions) instructionIDs.push_back(instruction.id);
  for (const auto& [subject, ids] :
       {std::pair<std::string_view, const std::vector<std::string>&>{"favorites", favorites},
        {"instructions", instructionIDs}}) {
    // An empty list has no order worth sharing, and an order already recorded as a field is kept
    // rather than replaced by the local one.
    if (!ids.empty() && !fields.field(SharedValue::ListOrder::kind, subject)) {
      SharedSettings(library_).recordOrder(ids, subject);
    }
  }
  // The setting may hold the JSON text "null", which counts as no recipe.
  if (auto recipe = library_.settingText("lastRecipe"); recipe && *recipe != "null") {
    if (!fields.field(SharedValue::RecipeSeed::kind, "recipeSeed")) {
      fields.record(SharedValue::RecipeSeed{library_.decode<Recipe>(*recipe).forNewChat()},
                    "recipeSeed");
    }
  }
  ConnectionSettings routes(library_);
  for (const ChatConnection& connection :
       library_.setting("connections", std::vector<ChatConnection>{})) {
    // Removed connections and those whose id isn't a UUID get no route.
    if (connection.removed.value_or(false) || !isUUID(connection.id)) continue;
    routes.publishRoute(connection.id, connection.name, connection.baseURL, false);
  }
  library_.setLocal("mirrorSeeded", "1");
}

void ReplicaBookkeeping::seedLibrary() {
  // Aliases start dirty so that they get sent. The first statement makes one row per chat handle
  // with number and turn empty. The second adds one row per numbered turn: turn 3 of a chat with
  // handle "h" becomes "h", "3", the chat and the turn.
  library_.script(
      "INSERT OR IGNORE INTO legacy_alias SELECT handle,'',chat,'',1 FROM chat_ref WHERE handle "
      "IS NOT NULL;\n"
      "INSERT OR IGNORE INTO legacy_alias\n"
      "SELECT c.handle,cast(t.number AS TEXT),c.chat,t.turn,1 FROM turn_ref t JOIN chat_ref c ON "
      "c.chat=t.chat;");
  FieldStore fields(library_);
  ChatStore chats(library_);
  DraftStore drafts(library_);
  for (const Chat& chat : chats.chats()) {
    const std::string& c = chat.id;
    // A title still at its default says nothing, and a title field that already exists wins over
    // the chat's column.
    if (chat.title != Chat::untitled && !fields.field(SharedValue::Title::kind, c)) {
      fields.record(SharedValue::Title{chat.title, TitleSource::manual}, c);
    }
    // Activity is seeded only for chats that have messages. A `modified` value that isn't a plain
    // finite number is skipped instead of failing the whole seeding.
    if (!fields.field(SharedValue::Activity::kind, c) &&
        !library_.query("SELECT 1 FROM message WHERE chat=? LIMIT 1", {c}).empty()) {
      SQLRows modified = library_.query("SELECT modified FROM chat WHERE id=?", {c});
      if (!modified.empty() && modified.front().front()) {
        if (auto time = decimalNumber(*modified.front().front())) {
          fields.record(SharedValue::Activity{*time}, c);
        }
      }
    }
    // Only states that differ from the default become fields: an unpinned chat, or one outside the
    // trash, records nothing here.
    if (chat.pin) fields.record(SharedValue::Pin{chat.pin}, c);
    Place place = chats.storedPlace(c);
    if (place.status == ChatStatus::trash) {
      fields.record(SharedValue::Filing{ChatStatus::trash, place.trashedAt}, c);
    }
    if (place.origin) fields.record(SharedValue::Origin{place.origin}, c);
    for (const SQLRow& row : library_.query("SELECT target,value FROM draft WHERE chat=?", {c})) {
      const std::string target = row.at(0).value_or("");
      // A slot that already has a draft head is left alone, so the local draft doesn't add a
      // second revision beside it.
      if (!library_
               .query("SELECT value FROM draft_head WHERE chat=? AND slot=? ORDER BY id",
                      {c, target})
               .empty()) {
        continue;
      }
      Draft draft = library_.decode<Draft>(row.at(1).value_or(""));
      std::optional<DraftTarget> aim = aimOfTarget(target);
      // A target that is none of the three known forms takes its aim from the chat's saved editor.
      if (!aim) aim = LocalDrafts(library_).savedEditor(c).target;
      drafts.recordDraft(draft, c, target, aim);
    }
  }
  for (const std::string& model : library_.setting("favorites", std::vector<std::string>{})) {
    fields.record(SharedValue::Favorite{true}, model);
  }
  for (const Instruction& instruction :
       library_.setting("instructions", std::vector<Instruction>{})) {
    fields.record(SharedValue::Instruction{instruction}, instruction.id);
  }
  // Written last, so that the marker stands only for a seeding that ran to its end.
  library_.setLocal("initialized", "1");
}

// Attachment records can't wait. `add` doesn't check this itself, and pendingRecords doesn't
// compare its attachment work with the awaited names, so awaiting an attachment wouldn't hold it
// back.
bool AwaitedRecords::canWait(const ReplicaRecord& record) {
  return record.get<ReplicaTurn>() || record.get<DraftRevision>() || record.get<SharedField>() ||
         record.get<LegacyAlias>();
}

// Keeps only the furthest turn, whatever order turns arrive in. After (7, "b"), a call with (7,
// "a") changes nothing, while (8, "a") moves the mark on.
void AwaitedRecords::passTurn(std::int64_t ordinal, const std::string& message) {
  // Compared as the list orders them: ordinal, then the id's bytes.
  if (!lastTurn || std::tie(ordinal, message) > std::tie(lastTurn->ordinal, lastTurn->message)) {
    lastTurn = TurnStore::TurnPlace{ordinal, message};
  }
}

// Turns and aliases are remembered as a position in their pending list, drafts by id and the rest
// by record key. The position covers whatever comes before it too.
void AwaitedRecords::add(const ReplicaRecord& record) {
  if (const auto* turn = record.get<ReplicaTurn>()) {
    passTurn(turn->ordinal, turn->message.id);
  } else if (const auto* revision = record.get<DraftRevision>()) {
    drafts.push_back(revision->id);
  } else if (const auto* alias = record.get<LegacyAlias>()) {
    // Unlike turns, aliases aren't compared: the last one added wins, so they must be added in the
    // order pendingRecords lists them.
    lastAlias = *alias;
  } else {
    names.insert(record.key());
  }
}

// The alias of `other` replaces this one, so `other` has to be the later batch. An `other` without
// a turn or alias leaves the current position in place.
void AwaitedRecords::include(const AwaitedRecords& other) {
  if (other.lastTurn) passTurn(other.lastTurn->ordinal, other.lastTurn->message);
  if (other.lastAlias) lastAlias = other.lastAlias;
  drafts.insert(drafts.end(), other.drafts.begin(), other.drafts.end());
  names.insert(other.names.begin(), other.names.end());
}

// Fills the batch by kind until `limit` is reached: one piece of attachment work, then fields,
// drafts, turns, aliases and, if there is still room, an attachment not known yet. Nothing is
// marked here, so the same records come back until they are acknowledged, awaited or excluded. A
// limit below 1 gives an empty batch.
std::vector<ReplicaRecord>
ReplicaBookkeeping::pendingRecords(std::int64_t limit,
                                   const std::vector<std::string>& excludingDrafts,
                                   const AwaitedRecords& awaited) {
  std::vector<ReplicaRecord> records;
  if (limit < 1) return records;
  std::lock_guard lock(library_.connectionLock());
  auto room = [&] { return limit - static_cast<std::int64_t>(records.size()); };
  // Fields and aliases are small: those awaited are read and dropped here.
  const auto awaitedNames = static_cast<std::int64_t>(awaited.names.size());
  // Room is checked again for each record, because the field query below may return more rows than
  // fit.
  auto add = [&](ReplicaRecord record) {
    if (room() <= 0) return;
    if (!awaited.names.empty() && awaited.names.contains(record.key())) return;
    records.push_back(std::move(record));
  };

  std::optional<ReplicaRecord> work = CloudAssets(library_).pendingAssetWork();
  if (work) records.push_back(std::move(*work));
  if (room() > 0) {
    // Reads extra rows to make up for awaited ones that `add` drops. With room for 10 and 4 names
    // awaited it asks for 14, so at least 10 new ones remain if that many are pending.
    for (SharedField& field : FieldStore(library_).pendingFields(room() + awaitedNames)) {
      add(ReplicaRecord{std::move(field)});
    }
  }
  if (room() > 0) {
    // Drafts are filtered by the store rather than here, so excluded and awaited ids go in as one
    // list.
    std::vector<std::string> heldBack = excludingDrafts;
    heldBack.insert(heldBack.end(), awaited.drafts.begin(), awaited.drafts.end());
    for (DraftRevision& revision :
         DraftExchange(library_).pendingDraftRevisions(room(), heldBack)) {
      records.push_back(ReplicaRecord{std::move(revision)});
    }
  }
  if (room() > 0) {
    for (ReplicaTurn& turn : TurnStore(library_).pendingTurns(room(), awaited.lastTurn)) {
      records.push_back(ReplicaRecord{std::move(turn)});
    }
  }
  if (room() > 0) {
    // Both read the pending index in its order. A last awaited alias that is gone lists nothing,
    // and the caller commits what it awaits and asks again.
    static constexpr std::string_view aliases =
        "SELECT handle,number,chat,turn FROM legacy_alias WHERE dirty=1 ORDER BY rowid LIMIT ?";
    static constexpr std::string_view aliasesAfter =
        "SELECT handle,number,chat,turn FROM legacy_alias WHERE dirty=1 AND rowid>(SELECT rowid "
        "FROM legacy_alias WHERE handle=? AND number=? AND chat=? AND turn=?) ORDER BY rowid "
        "LIMIT ?";
    const std::optional<LegacyAlias>& last = awaited.lastAlias;
    // Without an awaited alias the listing starts at the first dirty row; otherwise it starts
    // after the rowid of the awaited one.
    const SQLRows rows = last
                             ? library_.query(aliasesAfter, {last->handle, last->number, last->chat,
                                                             last->turn, std::to_string(room())})
                             : library_.query(aliases, {std::to_string(room())});
    for (const SQLRow& row : rows) {
      records.push_back(ReplicaRecord{LegacyAlias{row.at(0).value_or(""), row.at(1).value_or(""),
                                                  row.at(2).value_or(""), row.at(3).value_or("")}});
    }
  }
  // Skipped when attachment work already opened the batch, so a batch never holds both.
  if (!work && room() > 0) {
    SQLRows unknown = library_.query(referencedUnknownAsset);
    if (!unknown.empty() && unknown.front().front()) {
      records.push_back(CloudAssets(library_).storedRecord(*unknown.front().front()));
    }
  }
  return records;
}

// Answers whether anything is left to send without building records. Besides dirty rows it counts
// chats that still have a cloud_system row although their purge field is no longer dirty, pending
// attachment work, and referenced attachments not known yet. Awaited records still count as
// pending, since only draft ids can be excluded.
bool ReplicaBookkeeping::hasPendingChanges(const std::vector<std::string>& excludingDrafts) {
  static constexpr std::string_view pending =
      "SELECT 1 WHERE EXISTS(SELECT 1 FROM shared_field WHERE dirty=1)\n"
      "    OR EXISTS(SELECT 1 FROM draft_head WHERE dirty=1 AND id NOT IN (SELECT value FROM "
      "json_each(?)))\n"
      "    OR EXISTS(SELECT 1 FROM turn_version WHERE dirty=1)\n"
      "    OR EXISTS(SELECT 1 FROM legacy_alias WHERE dirty=1)\n"
      "    OR EXISTS(SELECT 1 FROM cloud_system s JOIN shared_field f ON f.kind='purge' AND "
      "f.subject=s.chat WHERE f.dirty=0)\n"
      "    OR EXISTS(SELECT 1 FROM pending_asset_work)\n"
      "    OR EXISTS(SELECT 1 FROM asset a JOIN replica_asset_reference r ON r.asset=a.id\n"
      "        WHERE NOT EXISTS(SELECT 1 FROM known_asset k WHERE k.id=a.id))";
  std::lock_guard lock(library_.connectionLock());
  // The ids travel as one JSON array; an empty array excludes nothing.
  return !library_.query(pending, {library_.encode(excludingDrafts)}).empty();
}

// The per-record calls join this transaction, so a batch is acknowledged as a whole or not at all.
void ReplicaBookkeeping::acknowledge(const std::vector<ReplicaRecord>& records) {
  library_.joiningTransaction([&] {
    for (const ReplicaRecord& record : records) acknowledge(record);
  });
}

void ReplicaBookkeeping::acknowledge(const ReplicaRecord& record) {
  library_.joiningTransaction([&] {
    if (const auto* revision = record.get<DraftRevision>()) {
      library_.query("UPDATE draft_head SET dirty=0 WHERE id IN (SELECT value FROM json_each(?))",
                     {oneElementArray(library_, revision->id)});
    } else if (const auto* turn = record.get<ReplicaTurn>()) {
      TurnStore(library_).acknowledgeTurn(*turn);
    } else if (const auto* field = record.get<SharedField>()) {
      FieldStore(library_).acknowledgeFields({*field});
    } else if (const auto* alias = record.get<LegacyAlias>()) {
      // All four columns are matched, because one handle can have many aliases.
      library_.query(
          "UPDATE legacy_alias SET dirty=0 WHERE handle=? AND number=? AND chat=? AND turn=?",
          {alias->handle, alias->number, alias->chat, alias->turn});
    } else if (const auto* asset = record.get<ReplicaRecord::Asset>()) {
      CloudAssets(library_).recordAssetState(record);
      // The compacted form goes up next.
      library_.query("UPDATE asset_encoding SET dirty=1 WHERE id=?", {asset->id});
    } else if (const auto* compact = record.get<ReplicaRecord::CompactAsset>()) {
      // The digest must match too, so acknowledging one encoding doesn't clear the mark of a
      // different one stored since.
      library_.query("UPDATE asset_encoding SET dirty=0 WHERE id=? AND digest=?",
                     {compact->id, compact->digest});
      CloudAssets(library_).recordAssetState(record);
    } else {
      CloudAssets(library_).recordAssetState(record);
    }
  });
}

// Gives the id of one such attachment, or nothing when no row matches.
std::optional<std::string> ReplicaBookkeeping::missingKnownAsset() {
  SQLRows rows = library_.query(missingKnown);
  if (rows.empty()) return std::nullopt;
  return rows.front().front();
}

bool ReplicaBookkeeping::attachmentAvailable(std::string_view id) {
  return !library_.query("SELECT 1 FROM asset WHERE id=?", {std::string(id)}).empty();
}

// Without an existing zone the action is create, whether or not there is local work. With one, a
// library holding a single message gets merge, and one with no content of its own gets restore.
CloudLibraryOffer ReplicaBookkeeping::cloudOffer(const std::string& account, bool existingZone) {
  CloudLibraryOffer offer{.account = account};
  offer.attachmentBytes = CloudAssets(library_).referencedAttachmentBytes();
  // Referenced attachments alone count as work, and then the query isn't run.
  offer.hasWork = offer.attachmentBytes > 0 || !library_.query(localWork, {"New chat"}).empty();
  if (!existingZone) {
    offer.action = CloudLibraryOffer::Action::create;
  } else {
    offer.action =
        offer.hasWork ? CloudLibraryOffer::Action::merge : CloudLibraryOffer::Action::restore;
  }
  return offer;
}

void ReplicaBookkeeping::finishContainerMigration(const std::string& from, const std::string& to,
                                                  bool creatingZone) {
  library_.transaction([&] {
    const std::optional<std::string> container = library_.localValue("container");
    const std::optional<std::string> account = library_.localValue("account");
    if (container) {
      // Finished before for this user; anything else belongs elsewhere.
      if (*container != currentCloudContainer || account != to) {
        throw AppError(std::string(otherAccount));
      }
      return;
    }
    // A library with no account yet may go on; one linked to an account other than `from` may not.
    if (account && *account != from) throw AppError(std::string(otherAccount));
    beginReplication();
    // Both inboxes are delivered before the reset script runs, and the order matters if that
    // script clears what they hold.
    CloudInbox inbox(library_);
    (void)inbox.deliverCloudInbox(CloudInbox::Inbox::cloud);
    (void)inbox.deliverCloudInbox(CloudInbox::Inbox::containerImport);
    library_.script(zoneReset);
    // The new account must be stored before the bind, which would otherwise still find `from` and
    // throw.
    library_.setLocal("account", to);
    bindCloudAccount(to);
    // A stored container is what makes a repeated call return early, and the transaction ties it
    // to the steps above.
    library_.setLocal("container", currentCloudContainer);
    if (creatingZone) library_.setLocal("creatingContainer", "1");
  });
}

} // namespace quorl
