#include "QuorlCore/Replica/CloudReplicaEvents.hpp"

#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Replica/CloudInbox.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Replica/CloudReplicaUploads.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"

#include <algorithm>
#include <mutex>

namespace quorl {

namespace {

template <class... Handlers> struct EventHandlers : Handlers... { using Handlers::operator()...; };
template <class... Handlers> EventHandlers(Handlers...) -> EventHandlers<Handlers...>;

} // namespace

void CloudReplica::handleEvent(const CloudSyncEvent& event, CloudSyncEngine& engine) {
  // A late event of an engine that sync has since let go of changes nothing.
  if (!engine_ || engine_.get() != &engine) return;

  // A failure the service reported that sync survives: the status line says it.
  const auto report = [this](const CloudError& error) {
    if (handleServiceError(std::make_exception_ptr(error))) return;
    update(needsRetry_, true);
    update(status_, std::string(error.what()));
  };

  // The engine asks for batches again only once it has reported every one it holds.
  if (std::holds_alternative<cloudsync::SentRecordZoneChanges>(event) ||
      std::holds_alternative<cloudsync::WillSendChanges>(event) ||
      std::holds_alternative<cloudsync::DidSendChanges>(event)) {
    forgetHandedOver();
  }

  std::visit(
      EventHandlers{
          [&](const cloudsync::StateUpdate& stateUpdate) {
            try {
              std::string text;
              {
                std::lock_guard lock(library_.connectionLock());
                text = library_.encode(stateUpdate.state);
              }
              library_.setLocal("engine", text);
            } catch (...) {
              suspend(errorText(std::current_exception()));
            }
          },
          [&](const cloudsync::AccountChange& change) {
            const bool sameAccount = change.kind == cloudsync::AccountChange::Kind::signIn &&
                                     change.currentUser && account_ &&
                                     *change.currentUser == *account_;
            if (!sameAccount) suspend(cloudevents::accountChanged);
          },
          [&](const cloudsync::FetchedDatabaseChanges& changes) {
            if (std::ranges::find(changes.deletedZones, zone_) != changes.deletedZones.end()) {
              zoneRemoved();
            }
          },
          [&](const cloudsync::FetchedRecordZoneChanges& changes) {
            try {
              receiveFetched(changes.modifications, changes.deletions);
            } catch (...) {
              suspend(errorText(std::current_exception()));
            }
          },
          [&](const cloudsync::SentDatabaseChanges& sent) {
            // One failed zone save says what the others would.
            if (!sent.failedZoneSaves.empty()) report(sent.failedZoneSaves.front().second);
          },
          [&](const cloudsync::SentRecordZoneChanges& sent) { handleSentRecordZoneChanges(sent); },
          [&](const cloudsync::DidSendChanges&) {
            // The run's end commits whatever of its bookkeeping still waits.
            try {
              acknowledgeAwaited();
            } catch (...) {
              suspend(errorText(std::current_exception()));
            }
          },
          [&](const cloudsync::DidFetchRecordZoneChanges& fetched) {
            if (fetched.error) report(*fetched.error);
          },
          [](const auto&) {},
      },
      event);
}

void CloudReplica::handleSentRecordZoneChanges(const cloudsync::SentRecordZoneChanges& sent) {
  const auto failedWith = [&](CloudError::Code code) -> const CloudError* {
    for (const auto& [record, error] : sent.failedRecordSaves) {
      if (error.code() == code) return &error;
    }
    return nullptr;
  };

  // A reset of the user's encrypted data: the service-error handling decides.
  for (const auto& [record, error] : sent.failedRecordSaves) {
    if (!error.userDidResetEncryptedDataKey) continue;
    if (handleServiceError(std::make_exception_ptr(error))) return;
    break;
  }
  // Nothing of a zone that is gone is worth recording.
  if (failedWith(CloudError::Code::zoneNotFound)) {
    zoneRemoved();
    return;
  }

  try {
    // The saved records' bookkeeping waits to be committed with later batches', unless the batch
    // also deleted or failed something.
    bool waits = sent.failedRecordSaves.empty() && sent.deletedRecordIDs.empty() &&
                 sent.failedRecordDeletes.empty();
    for (const CloudRecord& record : sent.savedRecords) {
      std::optional<ReplicaRecord> staged = finishUpload(record);
      if (staged) {
        // Attachment records change what the next batch holds: their bookkeeping goes at once.
        if (!AwaitedRecords::canWait(*staged)) waits = false;
        awaited_.add(*staged);
      }
      // Only the system fields are recorded: the sealed values stay behind.
      CloudRecord fields(record.recordType, record.id);
      fields.changeTag = record.changeTag;
      awaiting_.emplace_back(std::move(fields), std::move(staged));
    }
    if (!waits || awaiting_.size() >= clouduploads::acknowledgedTogether) {
      library_.transaction([&] {
        acknowledgeAwaited();
        for (const CloudRecordID& id : sent.deletedRecordIDs) forgetCloudRecord(id.recordName);
        for (const auto& [id, error] : sent.failedRecordDeletes) {
          if (error.code() == CloudError::Code::unknownItem) {
            forgetCloudRecord(id.recordName);
          } else {
            update(needsRetry_, true);
            update(status_, std::string(error.what()));
          }
        }
        for (const auto& [record, error] : sent.failedRecordSaves) {
          const std::optional<ReplicaRecord> staged = finishUpload(record);
          if (error.code() == CloudError::Code::serverRecordChanged && error.serverRecord) {
            const CloudRecord& server = *error.serverRecord;
            if (server.id.zoneName != zone_) continue;
            // The server's version is applied like any received record.
            CloudRecordLayout::Unpacked unpacked = index(server);
            CloudInbox(library_).enqueueCloudRecord(unpacked.item, CloudInbox::Inbox::cloud);
            // The server already holds what was sent: nothing is left to send.
            if (staged && unpacked.item == *staged)
              ReplicaBookkeeping(library_).acknowledge(*staged);
          } else if (error.code() == CloudError::Code::unknownItem) {
            forgetCloudRecord(record.id.recordName);
          } else {
            update(needsRetry_, true);
            update(status_, std::string(error.what()));
          }
        }
      });
    }
  } catch (...) {
    suspend(errorText(std::current_exception()));
    return;
  }

  try {
    drainInbox();
  } catch (...) {
    suspend(errorText(std::current_exception()));
    return;
  }

  // Full storage stops sync, after what was saved is recorded.
  if (const CloudError* full = failedWith(CloudError::Code::quotaExceeded)) {
    (void)handleServiceError(std::make_exception_ptr(*full));
    return;
  }

  if (!engine_) return;
  try {
    engine_->setHasPendingUntrackedChanges(hasReadyUploads());
  } catch (...) {
    suspend(errorText(std::current_exception()));
  }
}

CloudFetchOptions CloudReplica::nextFetchChangesOptions(const CloudFetchContext& context,
                                                        CloudSyncEngine&) {
  CloudFetchOptions options = context.options;
  // The engine never reads another zone.
  options.scope.zoneNames =
      options.scope.contains(zone_) ? std::set<std::string>{zone_} : std::set<std::string>{};
  return options;
}

} // namespace quorl
