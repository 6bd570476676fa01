/*
 * Queues opened cloud records as rows of an SQLite table and later applies them to the library in
 * arrival order. Arrivals are opened and queued by admit; readNext takes rows off again and
 * rebuilds their records. Both delivery methods hand readNext to applyCloudRecords inside one
 * transaction, so taking a row and applying its record commit or roll back together. drainInSlices
 * repeats deliverSlice on background work, passing through the main queue between slices, until
 * the table is empty, a slice fails or the drain is cancelled.
 */
#include "QuorlCore/Replica/CloudInbox.hpp"

#include "QuorlCore/Replica/RecordReceiver.hpp"

#include <algorithm>
#include <mutex>
#include <set>

namespace quorl {

namespace {

// The statements of one inbox table; the table name is part of the text, never a parameter.
struct InboxSQL {
  std::string insertFile;
  std::string insertValue;
  // The third column tells whether the row holds attachment bytes without loading them; readNext
  // then fetches them by rowid.
  std::string first;
  std::string file;
  std::string remove;
  std::string anyRow;
  // Binds the reason first and the rowid second. The name is stored empty because the inserts
  // above keep none.
  std::string setAside;
};

InboxSQL sqlFor(std::string_view table) {
  const std::string t(table);
  return InboxSQL{
      "INSERT INTO " + t + "(file,value) VALUES(?,?)",
      "INSERT INTO " + t + "(value) VALUES(?)",
      "SELECT rowid,value,file IS NOT NULL FROM " + t + " ORDER BY rowid LIMIT 1",
      "SELECT file FROM " + t + " WHERE rowid=?",
      "DELETE FROM " + t + " WHERE rowid=?",
      "SELECT 1 FROM " + t + " LIMIT 1",
      "INSERT INTO cloud_inbox_aside(name,value,file,reason) SELECT '',value,file,? FROM " + t +
          " WHERE rowid=?",
  };
}

// Each set of statements is built on first use and kept until the program ends, so the returned
// reference stays valid.
const InboxSQL& sql(CloudInbox::Inbox inbox) {
  static const InboxSQL cloud = sqlFor("cloud_inbox");
  static const InboxSQL containerImport = sqlFor("temp.container_import");
  return inbox == CloudInbox::Inbox::cloud ? cloud : containerImport;
}

// The message of an error that stopped a record, for the list of records kept aside.
std::string reasonOf(const std::exception& error) {
  std::string reason = error.what();
  return reason.empty() ? "The record couldn't be read." : reason;
}

} // namespace

void writeJSON(JSONWriter& w, const CloudInbox::InboxFile& file) {
  JSONObjectWriter(w).field("id", file.id).field("digest", file.digest);
}

void readJSON(const JSONValue& v, CloudInbox::InboxFile& file) {
  JSONObjectReader(v).field("id", file.id).field("digest", file.digest);
}

// Records other than attachments leave `file` NULL, which is how readNext tells the two kinds of
// row apart. The digest is stored just for the compact form and later decides which attachment
// type is rebuilt.
void CloudInbox::enqueueCloudRecord(const ReplicaRecord& record, Inbox inbox) {
  std::lock_guard lock(library_.connectionLock());
  const InboxSQL& statements = sql(inbox);
  if (const auto* asset = record.get<ReplicaRecord::Asset>()) {
    library_.writeBlob(asset->bytes.bytes, library_.encode(InboxFile{asset->id, std::nullopt}),
                       statements.insertFile);
  } else if (const auto* compact = record.get<ReplicaRecord::CompactAsset>()) {
    library_.writeBlob(compact->bytes.bytes,
                       library_.encode(InboxFile{compact->id, compact->digest}),
                       statements.insertFile);
  } else {
    library_.query(statements.insertValue, {library_.encode(record)});
  }
}

CloudInbox::Intake CloudInbox::admit(const std::vector<Arrival>& arrivals, const Opener& open) {
  Intake intake;
  library_.joiningTransaction([&] {
    for (const Arrival& arrival : arrivals) {
      std::optional<ReplicaRecord> record;
      try {
        // Only the opening is guarded. A failure to queue the opened record further down leaves
        // the loop as an exception instead of putting the arrival aside.
        record = open(arrival);
      } catch (const std::exception& error) {
        intake.setAside.push_back({arrival.name, reasonOf(error)});
        // The body is kept still sealed. Its reason starts empty and is filled in through
        // last_insert_rowid(), so no other insert may come between these two statements.
        library_.writeBlob(arrival.body, arrival.name,
                           "INSERT INTO cloud_inbox_aside(body,name,reason) VALUES(?,?,'')");
        library_.query("UPDATE cloud_inbox_aside SET reason=? WHERE rowid=last_insert_rowid()",
                       {intake.setAside.back().reason});
        continue;
      }
      enqueueCloudRecord(*record, Inbox::cloud);
      ++intake.queued;
    }
  });
  return intake;
}

// The row is deleted before its record is applied, so the caller must hold a transaction around
// both; without one, a failed apply would lose the record.
std::optional<CloudInbox::Entry> CloudInbox::readNext(Inbox inbox,
                                                      std::vector<SetAside>& setAside) {
  const InboxSQL& statements = sql(inbox);
  while (true) {
    SQLRows rows = library_.query(statements.first);
    if (rows.empty()) return std::nullopt;
    const std::string rowid = rows.front().at(0).value_or("");
    const std::string value = rows.front().at(1).value_or("");
    const bool hasFile = rows.front().at(2) == "1";
    std::optional<ReplicaRecord> record;
    try {
      if (hasFile) {
        auto file = library_.decode<InboxFile>(value);
        std::optional<std::string> bytes = library_.readBlob(statements.file, rowid);
        // Thrown inside the try, so a row without readable bytes goes aside just like one with
        // unreadable JSON.
        if (!bytes) throw AppError("Missing iCloud attachment " + file.id);
        if (file.digest) {
          record = ReplicaRecord{ReplicaRecord::CompactAsset{file.id, *file.digest, {*bytes}}};
        } else {
          record = ReplicaRecord{ReplicaRecord::Asset{file.id, {*bytes}}};
        }
      } else {
        record = library_.decode<ReplicaRecord>(value);
      }
    } catch (const std::exception& error) {
      // Kept, not applied: a later version may read it, and nothing behind it waits.
      setAside.push_back({"", reasonOf(error)});
      // This copies from the inbox row, so it must run before the row is removed.
      library_.query(statements.setAside, {setAside.back().reason, rowid});
      library_.query(statements.remove, {rowid});
      continue;
    }
    library_.query(statements.remove, {rowid});
    // For an attachment the size covers its small JSON value, not the bytes in `file`; batching
    // adds up the sizes of turns alone.
    return Entry{std::move(*record), rowid, static_cast<std::int64_t>(value.size())};
  }
}

std::vector<CloudInbox::SetAside> CloudInbox::deliverCloudInbox(Inbox inbox) {
  std::vector<SetAside> setAside;
  library_.joiningTransaction([&] {
    setAside.clear();
    applyCloudRecords([&] { return readNext(inbox, setAside); });
  });
  return setAside;
}

CloudInbox::Slice CloudInbox::deliverSlice(Inbox inbox, const Clock& clock, Duration budget) {
  Slice slice;
  library_.joiningTransaction([&] {
    slice = Slice{};
    const Instant start = clock.now();
    const Instant end = start + budget;
    // Turns read but not yet applied: the batch applies them when the slice stops reading, so
    // the slice stops early enough for them, at the pace it has kept so far.
    std::int64_t unapplied = 0;
    applyCloudRecords([&]() -> std::optional<Entry> {
      // The first row skips the clock check, which guarantees progress under any budget and keeps
      // the division below from dividing by zero.
      if (slice.applied > 0) {
        const Instant now = clock.now();
        const Duration pace = (now - start) / static_cast<std::int64_t>(slice.applied);
        // With 10 entries read in 20 ms the pace is 2 ms; 5 waiting turns need about 10 ms more,
        // so a 30 ms budget stops reading here.
        if (now + pace * unapplied >= end) return std::nullopt;
      }
      std::optional<Entry> entry = readNext(inbox, slice.setAside);
      if (entry) {
        ++slice.applied;
        const bool turn = entry->record.get<ReplicaTurn>() != nullptr;
        // Counts 1 to 64 and then restarts at 1, because the 65th turn makes the full batch apply
        // first. Any other record resets it to 0, since it is applied along with the waiting turns
        // before the next read. Batches cut short for other reasons aren't tracked, so this is an
        // estimate.
        unapplied = turn ? unapplied % static_cast<std::int64_t>(batchTurns) + 1 : 0;
      }
      return entry;
    });
    // Reading stops in the same way for a spent budget and an empty inbox, so the table itself is
    // asked which it was.
    slice.finished = library_.query(sql(inbox).anyRow).empty();
  });
  return slice;
}

void CloudInbox::applyCloudRecords(const Next& next) {
  std::vector<ReplicaTurn> turns;
  std::set<std::string> ids;
  std::int64_t bytes = 0;
  std::string checkpoint;
  // Applies the waiting turns under the checkpoint of the last one, then resets the batch state.
  // With no turns waiting it does nothing.
  auto flush = [&] {
    if (turns.empty()) return;
    std::vector<ReplicaRecord> records;
    records.reserve(turns.size());
    for (ReplicaTurn& turn : turns) records.push_back(ReplicaRecord{std::move(turn)});
    RecordReceiver(library_).receive(records, peer, checkpoint);
    turns.clear();
    ids.clear();
    bytes = 0;
    checkpoint.clear();
  };
  while (std::optional<Entry> entry = next()) {
    auto* turn = std::get_if<ReplicaTurn>(&entry->record.payload);
    if (!turn) {
      // Turns read earlier must be applied before this record, or arrival order would be broken.
      flush();
      RecordReceiver(library_).receive({entry->record}, peer, entry->checkpoint);
      continue;
    }
    // With 900,000 bytes waiting, a turn of 200,000 would exceed 1,048,576, so the batch is
    // applied first. A turn over the limit by itself still enters an empty batch, and the next
    // turn then flushes it.
    if (ids.contains(turn->message.id) || turns.size() >= batchTurns ||
        (!turns.empty() && bytes + entry->size > batchBytes)) {
      flush();
    }
    ids.insert(turn->message.id);
    bytes += entry->size;
    // Set after the flush above, which uses and clears the previous checkpoint; otherwise the
    // earlier batch would claim this turn's progress.
    checkpoint = std::move(entry->checkpoint);
    turns.push_back(std::move(*turn));
  }
  // The last batch is still waiting when the entries run out.
  flush();
}

std::vector<CloudInbox::SetAside> CloudInbox::setAside() {
  std::vector<SetAside> kept;
  for (const SQLRow& row :
       library_.query("SELECT name,reason FROM cloud_inbox_aside ORDER BY rowid")) {
    kept.push_back({row.at(0).value_or(""), row.at(1).value_or("")});
  }
  return kept;
}

Cancellable drainInSlices(Scheduler& scheduler, Library& library, CloudInbox::Inbox inbox,
                          Duration budget, std::function<void(InboxDrainResult)> done) {
  // Shared by the queued closures, so it outlives the call to drainInSlices. The scheduler and
  // library are held by reference and must outlive the drain.
  struct State {
    Scheduler& scheduler;
    Library& library;
    CloudInbox::Inbox inbox;
    Duration budget;
    std::function<void(InboxDrainResult)> done;
    Cancellable token;
    InboxDrainResult result;
    SteadyClock clock;
  };
  // Never run: it only says whether the drain was cancelled.
  Cancellable token([] {});
  auto state = std::make_shared<State>(
      State{scheduler, library, inbox, budget, std::move(done), token, {}, {}});
  auto step = std::make_shared<std::function<void()>>();
  *step = [state, weakStep = std::weak_ptr<std::function<void()>>(step)] {
    // A cancelled drain ends here without calling `done`.
    if (!state->token.isPending()) return;
    bool finished = true;
    try {
      const Instant start = state->clock.now();
      CloudInbox::Slice slice =
          CloudInbox(state->library).deliverSlice(state->inbox, state->clock, state->budget);
      state->result.longestSlice = std::max(state->result.longestSlice, state->clock.now() - start);
      state->result.applied += slice.applied;
      ++state->result.slices;
      for (auto& kept : slice.setAside) state->result.setAside.push_back(std::move(kept));
      finished = slice.finished;
    } catch (...) {
      // Kept as a value so that it reaches `done` with the totals of the earlier slices, instead
      // of escaping on the worker.
      state->result.failure = std::current_exception();
    }
    if (!finished && !state->result.failure) {
      // The next slice is queued from the main queue, so work waiting there for the library
      // gets it before this drain takes it again (the lock hands itself to no one in order).
      if (auto again = weakStep.lock()) {
        state->scheduler.post([state, again] {
          if (state->token.isPending()) state->scheduler.background([again] { (*again)(); });
        });
      }
      return;
    }
    // Cancellation is checked again when the posted work runs, so cancelling after the last slice
    // can still suppress `done`. The result can be moved out because no further step follows.
    state->scheduler.post([state] {
      if (state->token.isPending()) state->done(std::move(state->result));
    });
  };
  // The step lives as long as a queued slice holds it; it refers to itself only weakly.
  state->scheduler.background([step] { (*step)(); });
  return token;
}

} // namespace quorl
