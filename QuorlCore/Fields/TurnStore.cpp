// Turn versions: which device owns each message, where it stands in the replicated order and how
// often its owner changed it. Received turns are merged here, and a queued reply is claimed here
// before it is sent, so that it runs exactly once.

#include "QuorlCore/Fields/TurnVersions.hpp"

#include "QuorlCore/Fields/TurnStore.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftExchange.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/RecordName.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <span>

namespace quorl {

namespace {

// Received ordinals and revisions stay one below the ceiling, so the owner can still count up.
constexpr std::int64_t largestSyncedNumber = std::numeric_limits<std::int64_t>::max() - 1;

constexpr auto turnFields = [](auto&& f, auto& t) {
  f.field("version", t.version)
      .field("chat", t.chat)
      .field("message", t.message)
      .field("owner", t.owner)
      .field("ordinal", t.ordinal)
      .field("revision", t.revision);
};

std::int64_t storedInteger(const SQLValue& text) {
  auto value = sqlInteger(text);
  if (!value) throw AppError("Invalid stored turn");
  return *value;
}

// Complete beats ended early, which beats still running.
int grade(RunState state) {
  if (state == RunState::complete) return 2;
  return isActive(state) ? 0 : 1;
}

bool validSynced(const ReplicaTurn& turn) {
  auto inRange = [](std::int64_t n) { return n >= 1 && n <= largestSyncedNumber; };
  return turn.version == ReplicaTurn::currentVersion && inRange(turn.ordinal) &&
         inRange(turn.revision) && !turn.owner.empty() && !turn.chat.empty() &&
         !turn.message.id.empty() && turn.message.parent != turn.message.id;
}

} // namespace

// ---- The travelling form ---------------------------------------------------------------------

QUORL_JSON_FIELDS(ReplicaTurn, turnFields);

std::string ReplicaTurn::stamp() const {
  if (historical()) return Library::digest(canonicalJSON(*this));
  return owner + "-" + std::to_string(revision);
}

std::string ReplicaTurn::inboxKey() const {
  if (historical()) return "history-" + stamp();
  return recordName("pending", {message.id, owner, isActive(message.state) ? "live" : "terminal"});
}

// ---- Ownership and upload --------------------------------------------------------------------

std::vector<ReplicaTurn> TurnStore::pendingTurns(std::int64_t limit,
                                                 const std::optional<TurnPlace>& after) {
  static const std::string head =
      ChatStore(library_).selectMessages({"m.chat", "v.owner", "v.ordinal", "v.revision"}) +
      " JOIN turn_version v ON v.id=m.id WHERE v.dirty=1";
  // Ordered by the pending index's own columns: by m.id, SQLite copied every row, message bodies
  // and all, into a sorter for the ties of the ordinal.
  static const std::string all = head + " ORDER BY v.ordinal,v.id LIMIT ?";
  // A seek on the pending index, whatever lies before the place.
  static const std::string rest =
      head + " AND (v.ordinal,v.id)>(?,?) ORDER BY v.ordinal,v.id LIMIT ?";
  std::lock_guard lock(library_.connectionLock());
  std::vector<ReplicaTurn> turns;
  SQLRows rows = after ? library_.query(rest, {std::to_string(after->ordinal), after->message,
                                               std::to_string(limit)})
                       : library_.query(all, {std::to_string(limit)});
  turns.reserve(rows.size());
  for (SQLRow& row : rows) {
    // Built from its parts: a default message draws a fresh id from the kernel first.
    turns.push_back(ReplicaTurn{
        .chat = std::move(row[0]).value_or(""),
        .message = ChatStore(library_).takeMessage(std::span<SQLValue>(row).subspan(4)),
        .owner = std::move(row[1]).value_or(""),
        .ordinal = storedInteger(row[2]),
        .revision = storedInteger(row[3]),
    });
  }
  return turns;
}

void TurnStore::acknowledgeTurns(const std::vector<ReplicaTurn>& turns) {
  library_.joiningTransaction([&] {
    for (const ReplicaTurn& turn : turns) acknowledgeTurn(turn);
  });
}

void TurnStore::acknowledgeTurn(const ReplicaTurn& turn) {
  // A historical turn has no revision to tell a local change by; its text has to match.
  if (turn.historical()) {
    auto stored = ChatStore(library_).message(turn.message.id);
    if (!stored || *stored != turn.message) return;
  }
  library_.query(
      "UPDATE turn_version SET dirty=0 WHERE id=? AND revision=? AND owner=? AND ordinal=?",
      {turn.message.id, std::to_string(turn.revision), turn.owner, std::to_string(turn.ordinal)});
}

// ---- Receiving -------------------------------------------------------------------------------

void TurnStore::receive(const std::vector<ReplicaTurn>& turns,
                        const std::vector<DraftRevision>& drafts, std::string_view peer,
                        std::string_view checkpoint) {
  library_.joiningTransaction([&] {
    // Turns of chats deleted for good are dropped unchecked; the rest must be well formed.
    std::map<std::string, bool, std::less<>> purged;
    std::vector<const ReplicaTurn*> accepted;
    for (const ReplicaTurn& turn : turns) {
      auto known = purged.find(turn.chat);
      if (known == purged.end()) {
        bool gone =
            !library_
                 .query("SELECT 1 FROM shared_field WHERE kind='purge' AND subject=?", {turn.chat})
                 .empty();
        known = purged.emplace(turn.chat, gone).first;
      }
      if (known->second) continue;
      if (!validSynced(turn)) throw AppError("Invalid synced turn");
      accepted.push_back(&turn);
    }

    bool inboxWaiting = !library_.query("SELECT 1 FROM incoming_turn LIMIT 1").empty();
    std::vector<bool> done(accepted.size(), false);
    std::set<std::string> knownChats;

    std::set<std::string_view> ids;
    for (const ReplicaTurn* turn : accepted) ids.insert(turn->message.id);
    // With turns already waiting, or two versions of one turn in the batch, arrival order decides:
    // everything goes through the inbox.
    if (!inboxWaiting && ids.size() == accepted.size()) {
      std::map<std::string_view, std::vector<std::size_t>> children;
      for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (accepted[i]->message.parent) children[*accepted[i]->message.parent].push_back(i);
      }
      std::set<std::string> storedParents;
      if (!children.empty()) {
        JSONWriter parents;
        parents.beginArray();
        for (const auto& [parent, positions] : children) parents.string(parent);
        parents.endArray();
        for (const SQLRow& row :
             library_.query("SELECT id FROM message WHERE id IN (SELECT value FROM json_each(?))",
                            {parents.output()})) {
          if (row[0]) storedParents.insert(*row[0]);
        }
      }
      std::vector<std::size_t> ready;
      for (std::size_t i = 0; i < accepted.size(); ++i) {
        const auto& parent = accepted[i]->message.parent;
        if (!parent || storedParents.contains(*parent)) ready.push_back(i);
      }
      // New turns whose chat and parent are known wait to be inserted together: one statement
      // per table for the run, not per turn. Anything else applies alone, after them.
      std::vector<ChatStore::ReceivedTurn> fresh;
      std::map<std::string_view, std::string_view> freshChats;
      auto insertFresh = [&] {
        ChatStore(library_).insertReceived(fresh);
        fresh.clear();
        freshChats.clear();
      };
      auto joinsFresh = [&](const ReplicaTurn& turn) {
        if (!knownChats.contains(turn.chat) || existingVersion(turn)) return false;
        if (const auto& parent = turn.message.parent) {
          if (const auto found = freshChats.find(*parent); found != freshChats.end()) {
            return found->second == turn.chat;
          }
          const SQLRows rows = library_.query("SELECT chat FROM message WHERE id=?", {*parent});
          if (rows.empty() || rows[0][0] != turn.chat) return false;
        }
        return true;
      };
      // Parents before their replies, breadth first, so a chain in one batch applies in one go.
      for (std::size_t next = 0; next < ready.size(); ++next) {
        std::size_t position = ready[next];
        if (done[position]) continue;
        const ReplicaTurn& turn = *accepted[position];
        if (joinsFresh(turn)) {
          fresh.push_back({&turn.message, turn.chat, turn.owner, turn.ordinal, turn.revision});
          freshChats.emplace(turn.message.id, turn.chat);
        } else {
          insertFresh();
          receive(turn, knownChats);
        }
        done[position] = true;
        auto waiting = children.find(accepted[position]->message.id);
        if (waiting != children.end()) {
          ready.insert(ready.end(), waiting->second.begin(), waiting->second.end());
          children.erase(waiting);
        }
      }
      insertFresh();
    }

    bool parked = false;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (done[i]) continue;
      const ReplicaTurn& turn = *accepted[i];
      library_.query(
          "INSERT INTO incoming_turn(id,parent,value) VALUES(?,?,?) ON CONFLICT(id) DO UPDATE SET\n"
          "parent=excluded.parent,value=excluded.value\n"
          "WHERE json_extract(excluded.value,'$.revision')>"
          "json_extract(incoming_turn.value,'$.revision')",
          {turn.inboxKey(), turn.message.parent, library_.encode(turn)});
      parked = true;
    }

    if (inboxWaiting || parked) {
      while (true) {
        SQLRows rows =
            library_.query("SELECT rowid,value FROM incoming_turn WHERE parent IS NULL OR EXISTS\n"
                           "    (SELECT 1 FROM message m WHERE m.id=incoming_turn.parent) "
                           "ORDER BY rowid LIMIT 1");
        if (rows.empty()) break;
        receive(library_.decode<ReplicaTurn>(rows[0][1].value_or("")), knownChats);
        library_.query("DELETE FROM incoming_turn WHERE rowid=?", {rows[0][0]});
      }
    }

    DraftExchange(library_).receiveDraftRevisions(drafts, peer, checkpoint);
  });
}

void TurnStore::receive(const ReplicaTurn& turn, std::set<std::string>& knownChats) {
  std::lock_guard lock(library_.connectionLock());
  if (auto stored = existingVersion(turn)) {
    bool storedHistory = stored->owner == ReplicaTurn::history;
    if (storedHistory && turn.historical()) return mergeHistory(turn, stored->ordinal);
    // An owned turn is never replaced by a historical one.
    if (turn.historical()) return;
    if (storedHistory) {
      // A device took the historical turn over: from now on its owner's revisions count.
      replaceHistoricalMessage(turn.message);
      library_.query("UPDATE turn_version SET owner=?,ordinal=?,revision=?,dirty=0 WHERE id=?",
                     {turn.owner, std::to_string(turn.ordinal), std::to_string(turn.revision),
                      turn.message.id});
      return;
    }
    if (stored->owner != turn.owner || stored->ordinal != turn.ordinal) {
      throw AppError("Conflicting turn ownership or order");
    }
    if (stored->revision >= turn.revision) return;
    // A finished reply never goes back to running.
    if (stored->state && !isActive(*stored->state) && isActive(turn.message.state)) return;
    ChatStore(library_).updateMessage(turn.message);
    library_.query("UPDATE turn_version SET revision=?,dirty=0 WHERE id=?",
                   {std::to_string(turn.revision), turn.message.id});
    return;
  }

  if (turn.message.parent) {
    SQLRows rows = library_.query("SELECT chat FROM message WHERE id=?", {*turn.message.parent});
    if (rows.empty() || rows[0][0] != turn.chat) {
      throw AppError("Synced turn belongs to a different branch");
    }
  }
  if (!knownChats.contains(turn.chat)) {
    if (!ChatStore(library_).chat(turn.chat))
      ChatStore(library_).save(Chat{.id = turn.chat}, false, TitleSource::manual);
    knownChats.insert(turn.chat);
  }
  ChatStore(library_).insertMessage(turn.message, turn.chat);
  library_.query(
      "INSERT INTO turn_version(id,owner,ordinal,revision,dirty) VALUES(?,?,?,?,0)",
      {turn.message.id, turn.owner, std::to_string(turn.ordinal), std::to_string(turn.revision)});
}

std::optional<StoredVersion> TurnStore::existingVersion(const ReplicaTurn& turn) {
  SQLRows rows =
      library_.query("SELECT m.chat,m.parent,m.role,v.owner,v.ordinal,v.revision,m.state\n"
                     "FROM turn_version v JOIN message m ON m.id=v.id WHERE v.id=?",
                     {turn.message.id});
  if (rows.empty()) return std::nullopt;
  const SQLRow& row = rows[0];
  if (!row[0] || *row[0] != turn.chat || row[1] != turn.message.parent || !row[2] ||
      *row[2] != name(turn.message.role)) {
    throw AppError("Two incompatible turns have the same ID");
  }
  if (!row[3]) throw AppError("Invalid stored turn");
  return StoredVersion{.owner = *row[3],
                       .ordinal = storedInteger(row[4]),
                       .revision = storedInteger(row[5]),
                       .state = row[6] ? runStateNamed(*row[6]) : std::nullopt};
}

void TurnStore::mergeHistory(const ReplicaTurn& turn, std::int64_t localOrdinal) {
  std::lock_guard lock(library_.connectionLock());
  auto stored = ChatStore(library_).message(turn.message.id);
  if (!stored) throw AppError("Missing historical turn");
  if (turn.ordinal == localOrdinal && *stored == turn.message) return;
  Message choice = preferredHistory(*stored, turn.message);
  if (choice != *stored) replaceHistoricalMessage(choice);
  // Clean only when the peer already holds exactly this state; otherwise it goes up again so the
  // peer converges too.
  bool peerHasIt = turn.ordinal <= localOrdinal && choice == turn.message;
  library_.query("UPDATE turn_version SET ordinal=?,dirty=? WHERE id=?",
                 {std::to_string(std::min(turn.ordinal, localOrdinal)), peerHasIt ? "0" : "1",
                  turn.message.id});
}

void TurnStore::replaceHistoricalMessage(const Message& replacement) {
  std::lock_guard lock(library_.connectionLock());
  library_.query("UPDATE message SET model=?,instruction=? WHERE id=?",
                 {replacement.model,
                  replacement.instruction ? SQLValue(library_.encode(*replacement.instruction))
                                          : SQLValue(std::nullopt),
                  replacement.id});
  ChatStore(library_).updateMessage(replacement);
}

// Every device must pick the same version, so the last tie-break is a digest of the canonical JSON,
// which two devices compute alike.
const Message& TurnStore::preferredHistory(const Message& a, const Message& b) {
  int gradeA = grade(a.state);
  int gradeB = grade(b.state);
  if (gradeA != gradeB) return gradeA > gradeB ? a : b;
  if (a.text.size() != b.text.size()) return a.text.size() > b.text.size() ? a : b;
  return Library::digest(canonicalJSON(b)) > Library::digest(canonicalJSON(a)) ? b : a;
}

// ---- Dispatch claims -------------------------------------------------------------------------

bool TurnStore::canDispatch(std::string_view reply, std::string_view chat) {
  // Only the chat's own hidden messages are worked out: every claim asks.
  static const std::string sql =
      PrunedBranches(library_).chatPrunedSet() +
      "SELECT 1 FROM turn_version v JOIN message m ON m.id=v.id\n"
      "WHERE v.id=?2 AND v.owner=?3 AND m.chat=?1 AND m.state='queued' AND "
      "m.role='assistant' AND m.id NOT IN pruned";
  return !library_.query(sql, {std::string(chat), std::string(reply), library_.replicaID()})
              .empty();
}

bool TurnStore::claimDispatch(std::string_view reply, std::string_view chat) {
  return library_.joiningTransaction([&] {
    // The check and the claim share one write transaction, so a reply that stopped being queued
    // or was pruned cannot be claimed, and only one caller ever gets the row back.
    if (!canDispatch(reply, chat)) return false;
    return !library_
                .query("INSERT OR IGNORE INTO local_dispatch(id) VALUES(?) RETURNING id",
                       {std::string(reply)})
                .empty();
  });
}

} // namespace quorl
