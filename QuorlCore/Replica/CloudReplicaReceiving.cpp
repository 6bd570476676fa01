#include "QuorlCore/Replica/CloudReplicaReceiving.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Replica/CloudAssets.hpp"
#include "QuorlCore/Replica/CloudInbox.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorl {

namespace cloudreceiving {

namespace {

// What "zoneCursor" holds: the change token that ended the last page read.
struct ArchivedChangeToken {
  std::string token;
};

void writeJSON(JSONWriter& w, const ArchivedChangeToken& archived) {
  JSONObjectWriter(w).field("token", archived.token);
}

void readJSON(const JSONValue& v, ArchivedChangeToken& archived) {
  JSONObjectReader(v).field("token", archived.token);
}

} // namespace

std::string archiveChangeToken(const std::string& token) {
  return base64Encode(encodeJSON(ArchivedChangeToken{token}));
}

std::optional<std::string> unarchiveChangeToken(const std::string& text) {
  const std::optional<std::string> bytes = base64Decode(text);
  if (!bytes) return std::nullopt;
  try {
    if (parseJSON(*bytes).isNull()) return std::nullopt;
    return decodeJSON<ArchivedChangeToken>(*bytes).token;
  } catch (const AppError&) {
    throw AppError(std::string(unreadableCursor));
  }
}

} // namespace cloudreceiving

namespace {

constexpr std::string_view collectUnneededAssets =
    "INSERT OR IGNORE INTO cloud_gc SELECT k.id FROM known_asset k\n"
    "WHERE NOT EXISTS(SELECT 1 FROM cloud_attachment WHERE asset=k.id)\n"
    "  AND NOT EXISTS(SELECT 1 FROM replica_asset_reference WHERE asset=k.id)\n"
    "  AND NOT EXISTS(SELECT 1 FROM cloud_retired WHERE id=k.id)\n"
    "  AND NOT EXISTS(SELECT 1 FROM cloud_repair_wait WHERE id=k.id)";

// A row when the record's attachment references are indexed: its system fields say so, or an
// owner row does (older builds kept one for every synced draft and turn).
constexpr std::string_view indexedRecord =
    "SELECT 1 FROM cloud_system WHERE id=?1 AND indexed=1\n"
    "UNION ALL SELECT 1 FROM cloud_owner WHERE id=?1 LIMIT 1";

std::optional<CloudError> receivedCloudError(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CloudError& error) {
    return error;
  } catch (...) {
    return std::nullopt;
  }
}

bool receivedRecordsWaiting(Library& library) {
  return !library.query("SELECT 1 FROM cloud_inbox LIMIT 1").empty();
}

// A turn or draft record whose references this device indexed when it last received it.
bool turnOrDraftName(const std::string& name) {
  return name.starts_with("turn-") || name.starts_with("draft-");
}

// One pass of reading the zone: its cursor as stored and the token it reads on from.
struct FetchPass {
  std::shared_ptr<CloudSyncEngine> engine;
  std::optional<std::string> token;
  std::optional<std::string> cursorText;
  std::function<void(std::exception_ptr)> done;
};

} // namespace

// The running foreground pass and the callers waiting for its outcome.
struct CloudReplica::ForegroundFetch {
  std::shared_ptr<CloudSyncEngine> engine;
  std::vector<std::function<void(std::exception_ptr)>> waiters;
  bool cancelled = false;
};

// ---- The foreground pass -----------------------------------------------------------------------

void CloudReplica::fetchLibraryChanges(const std::shared_ptr<CloudSyncEngine>& engine,
                                       bool collectAssets,
                                       std::function<void(std::exception_ptr)> done) {
  if (!engine || engine != engine_) {
    if (done) done(nullptr);
    return;
  }
  auto finish = [this, engine, collectAssets, done = std::move(done)](std::exception_ptr failure) {
    if (!failure && collectAssets && engine == engine_) {
      try {
        // Files a waiting record still names must not be collected.
        if (!receivedRecordsWaiting(library_)) library_.query(collectUnneededAssets);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (done) done(failure);
  };
  if (foregroundFetch_) {
    foregroundFetch_->waiters.push_back(std::move(finish));
    return;
  }
  auto pass = std::make_shared<ForegroundFetch>();
  pass->engine = engine;
  pass->waiters.push_back(std::move(finish));
  foregroundFetch_ = pass;
  readLibraryChanges(engine, [this, pass](std::exception_ptr failure) {
    if (pass->cancelled) return;
    Duration delay = cloudreceiving::passDelay;
    if (failure) {
      const std::optional<CloudError> error = receivedCloudError(failure);
      double retryAfter = error && error->retryAfter ? *error->retryAfter : 0;
      // A server's wait beyond a day (or not a number) would overflow the clock's count.
      if (!std::isfinite(retryAfter)) retryAfter = 0;
      retryAfter = std::clamp(retryAfter, 0.0, 86'400.0);
      delay = std::max<Duration>(
          cloudreceiving::failedPassDelay,
          std::chrono::duration_cast<Duration>(std::chrono::duration<double>(retryAfter)));
    }
    if (pass->engine == engine_) {
      if (foregroundFetch_ == pass) foregroundFetch_.reset();
      nextListCheck_ = scheduler_.now() + delay;
    }
    for (auto& waiter : std::exchange(pass->waiters, {})) waiter(failure);
  });
}

void CloudReplica::cancelForegroundFetch() {
  if (!foregroundFetch_) return;
  const std::shared_ptr<ForegroundFetch> pass = std::exchange(foregroundFetch_, nullptr);
  pass->cancelled = true;
  // The waiters hear of it after the suspension that cancelled the pass has finished.
  scheduler_.post([weak = weak_from_this(), waiters = std::exchange(pass->waiters, {})] {
    if (!weak.lock()) return;
    for (const auto& waiter : waiters) waiter(std::make_exception_ptr(CloudError::cancelled()));
  });
}

void CloudReplica::readLibraryChanges(std::shared_ptr<CloudSyncEngine> engine,
                                      std::function<void(std::exception_ptr)> done) {
  auto pass = std::make_shared<FetchPass>();
  pass->engine = std::move(engine);
  pass->done = std::move(done);
  try {
    pass->cursorText = library_.localValue("zoneCursor");
    if (pass->cursorText) pass->token = cloudreceiving::unarchiveChangeToken(*pass->cursorText);
  } catch (...) {
    pass->done(std::current_exception());
    return;
  }

  // Each step runs on the main queue; the database calls run off it in between.
  auto readPage = std::make_shared<std::function<void()>>();
  const std::weak_ptr<std::function<void()>> weakReadPage = readPage;

  // A failure of a page: an expired token reads the zone again from its beginning.
  auto fail = [this, pass, weakReadPage](std::exception_ptr failure, bool withToken) {
    const std::optional<CloudError> error = receivedCloudError(failure);
    if (!error || error->code() != CloudError::Code::changeTokenExpired || !withToken) {
      pass->done(failure);
      return;
    }
    if (pass->engine != engine_) {
      pass->done(nullptr);
      return;
    }
    try {
      library_.query("DELETE FROM cloud_local WHERE key='zoneCursor'");
    } catch (...) {
      pass->done(std::current_exception());
      return;
    }
    pass->cursorText.reset();
    pass->token.reset();
    // The step that failed holds the reader.
    if (const auto readAgain = weakReadPage.lock()) (*readAgain)();
  };

  *readPage = [this, pass, weakReadPage, fail] {
    const std::shared_ptr<std::function<void()>> again = weakReadPage.lock();
    if (pass->engine != engine_) {
      pass->done(nullptr);
      return;
    }
    const bool withToken = pass->token.has_value();
    auto page = std::make_shared<CloudDatabase::ZoneChanges>();
    offMain(
        [page, engine = pass->engine, zone = zone_, token = pass->token] {
          *page = engine->database().recordZoneChanges(
              zone, token, std::vector<std::string>{"format"}, cloudreceiving::pageSize);
        },
        [this, pass, page, again, fail, withToken](std::exception_ptr failure) {
          if (pass->engine != engine_) {
            pass->done(nullptr);
            return;
          }
          if (failure) {
            fail(failure, withToken);
            return;
          }
          // Received records and deletions; then the cursor moves and the next page is read.
          auto afterReceiving = [this, pass, page, again, fail, withToken] {
            try {
              const std::string text = cloudreceiving::archiveChangeToken(page->changeToken);
              if (!pass->cursorText || *pass->cursorText != text) {
                library_.setLocal("zoneCursor", text);
              }
              pass->cursorText = text;
              pass->token = page->changeToken;
            } catch (...) {
              fail(std::current_exception(), withToken);
              return;
            }
            if (page->moreComing) {
              (*again)();
            } else {
              pass->done(nullptr);
            }
          };

          std::vector<CloudRecordID> chosen;
          try {
            // The change tags compared below are those of every record saved so far.
            acknowledgeAwaited();
            if (!page->failed.empty()) throw page->failed.front().second;
            // The page's stored system fields, read with one statement.
            std::vector<CloudRecordID> ids;
            ids.reserve(page->changed.size());
            for (const CloudRecord& record : page->changed) ids.push_back(record.id);
            const std::vector<CloudRecord> known = cloudRecords(ids);
            for (std::size_t i = 0; i < page->changed.size(); ++i) {
              const CloudRecord& record = page->changed[i];
              const CloudRecord& stored = known[i];
              const std::optional<double> format = cloudNumber(record.field("format"));
              const bool older = !format || *format < 100;
              bool choose = older;
              if (!choose && turnOrDraftName(record.id.recordName)) {
                choose = library_.query(indexedRecord, {record.id.recordName}).empty();
              }
              // An unchanged tag means this device already applied that version.
              if (!choose) choose = record.changeTag != stored.changeTag;
              if (choose) chosen.push_back(record.id);
            }
            if (chosen.empty()) {
              if (!page->deleted.empty()) receiveFetched({}, page->deleted);
            }
          } catch (...) {
            fail(std::current_exception(), withToken);
            return;
          }
          if (chosen.empty()) {
            afterReceiving();
            return;
          }

          auto downloaded = std::make_shared<std::map<CloudRecordID, CloudDatabase::FetchResult>>();
          offMain([downloaded, engine = pass->engine,
                   chosen] { *downloaded = engine->database().records(chosen, std::nullopt); },
                  [this, pass, page, chosen, downloaded, afterReceiving, fail,
                   withToken](std::exception_ptr downloadFailure) {
                    if (pass->engine != engine_) {
                      pass->done(nullptr);
                      return;
                    }
                    try {
                      if (downloadFailure) std::rethrow_exception(downloadFailure);
                      std::vector<CloudRecord> records;
                      std::vector<CloudRecordID> deletions = page->deleted;
                      for (const CloudRecordID& id : chosen) {
                        const auto found = downloaded->find(id);
                        if (found == downloaded->end())
                          throw AppError(std::string(cloudreceiving::incompleteDownload));
                        if (auto* record = std::get_if<CloudRecord>(&found->second)) {
                          records.push_back(std::move(*record));
                          continue;
                        }
                        const CloudError& error = std::get<CloudError>(found->second);
                        // Deleted between the page and the download.
                        if (error.code() != CloudError::Code::unknownItem) throw error;
                        deletions.push_back(id);
                      }
                      receiveFetched(records, deletions);
                    } catch (...) {
                      fail(std::current_exception(), withToken);
                      return;
                    }
                    afterReceiving();
                  });
        });
  };
  (*readPage)();
}

// ---- Receiving ---------------------------------------------------------------------------------

void CloudReplica::receiveFetched(const std::vector<CloudRecord>& records,
                                  const std::vector<CloudRecordID>& deletions) {
  try {
    // A received record's system fields are newer than those of an earlier save of it.
    acknowledgeAwaited();
    receiveFetchedRecords(records, deletions);
  } catch (...) {
    // An unencrypted record refused on the way in offers "Encrypt older iCloud records".
    if (layout_.foundLegacyWrite()) {
      layout_.setFoundLegacyWrite(false);
      update(foundLegacyWrite_, true);
    }
    throw;
  }
}

void CloudReplica::receiveFetchedRecords(const std::vector<CloudRecord>& records,
                                         const std::vector<CloudRecordID>& deletions) {
  std::vector<CloudRecord> receiving;
  for (const CloudRecord& record : records) {
    if (record.id.zoneName != zone_) continue;
    if (record.id.recordName == CloudLibraryKey::markerName) {
      // The key record is checked, never stored or applied.
      const std::string id = CloudLibraryKey::markerID(record);
      if (!libraryKey_) throw AppError(std::string(CloudRecordLayout::keyUnavailable));
      if (libraryKey_->id() != id) throw AppError(std::string(cloudreceiving::keyRecordChanged));
      continue;
    }
    receiving.push_back(record);
  }
  for (const CloudRecordID& id : deletions) {
    if (id.zoneName == zone_ && id.recordName == CloudLibraryKey::markerName) {
      throw AppError(std::string(cloudreceiving::keyRecordRemoved));
    }
  }

  // New records go behind those already waiting, so the inbox applies in arrival order.
  if (receiving.empty() || receivedRecordsWaiting(library_)) {
    persist(false, receiving, deletions);
    drainInbox();
    return;
  }
  bool allowed = false;
  std::exception_ptr failure;
  try {
    allowed = beforeReceive();
    if (allowed) persist(true, receiving, deletions);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Nothing received is dropped: it waits in the inbox for the next drain.
    persist(false, receiving, deletions);
    std::rethrow_exception(failure);
  }
  if (!allowed) {
    persist(false, receiving, deletions);
    return;
  }
  afterReceive();
}

void CloudReplica::persist(bool deliver, const std::vector<CloudRecord>& records,
                           const std::vector<CloudRecordID>& deletions) {
  library_.transaction([&] {
    CloudInbox inbox(library_);
    // Decoded records held for applying, within the delivery's budget; the others are opened
    // again one at a time while they are applied.
    std::vector<std::optional<CloudRecordLayout::Unpacked>> entries;
    std::size_t held = 0;
    for (const CloudRecord& record : records) {
      const bool hasFile = cloudAsset(record.field("file")) != nullptr;
      if (deliver && hasFile && !record.field("body") &&
          record.id.recordName.starts_with("asset-")) {
        indexDeferredAsset(record);
        entries.emplace_back();
        continue;
      }
      CloudRecordLayout::Unpacked unpacked = index(record);
      if (!deliver) {
        inbox.enqueueCloudRecord(unpacked.item, CloudInbox::Inbox::cloud);
      } else if (!hasFile && held + unpacked.size <= cloudreceiving::deliveryBudget) {
        held += unpacked.size;
        entries.emplace_back(std::move(unpacked));
      } else {
        entries.emplace_back();
      }
    }
    for (const CloudRecordID& id : deletions) {
      if (id.zoneName == zone_) forgetCloudRecord(id.recordName);
    }
    if (!deliver) return;
    std::size_t next = 0;
    inbox.applyCloudRecords([&]() -> std::optional<CloudInbox::Entry> {
      if (next >= records.size()) return std::nullopt;
      const std::size_t at = next++;
      CloudRecordLayout::Unpacked unpacked =
          entries[at] ? std::move(*entries[at]) : layout_.unpack(records[at], false);
      entries[at].reset();
      return CloudInbox::Entry{std::move(unpacked.item), std::to_string(at + 1),
                               static_cast<std::int64_t>(unpacked.size)};
    });
  });
}

void CloudReplica::drainInbox() {
  if (!receivedRecordsWaiting(library_)) return;
  if (!beforeReceive()) return;
  (void)CloudInbox(library_).deliverCloudInbox(CloudInbox::Inbox::cloud);
  afterReceive();
}

void CloudReplica::forgetCloudRecord(const std::string& name) {
  library_.query("DELETE FROM cloud_owner WHERE id=?", {name});
  library_.query("DELETE FROM cloud_system WHERE id=?", {name});
  if (!name.starts_with("asset-")) return;
  const std::string id = name.substr(6);
  library_.query("DELETE FROM known_asset WHERE id=?", {id});
  CloudAssets(library_).recordAssetState(ReplicaRecord{ReplicaRecord::Retirement{id, false}});
}

} // namespace quorl
