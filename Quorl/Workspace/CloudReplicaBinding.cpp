/*
 * Connects a live `CloudReplica` to the function objects of a `CloudBinding`. State flows out
 * through `snapshot`, which copies the getters and converts the replica's offers to the views'
 * type; the offer a view accepts flows back through `replicaOffer` into `start`. The closures
 * capture a weak pointer and lock it for one call, so the binding doesn't keep the replica alive,
 * yet the replica can't be destroyed in the middle of an operation.
 */
#include "Quorl/Workspace/CloudReplicaBinding.hpp"

#include "QuorlCore/Replica/CloudReplica.hpp"

#include <utility>

namespace quorl {

namespace {

CloudSnapshot::Offer snapshotOffer(const CloudLibraryOffer& offer) {
  using Action = CloudSnapshot::Offer::Action;
  // Each listed action overwrites this; it remains only for a value outside the three.
  Action action = Action::create;
  switch (offer.action) {
  case CloudLibraryOffer::Action::create:
    action = Action::create;
    break;
  case CloudLibraryOffer::Action::restore:
    action = Action::restore;
    break;
  case CloudLibraryOffer::Action::merge:
    action = Action::merge;
    break;
  }
  // The fields are filled by position, so this order has to follow the declaration of
  // `CloudSnapshot::Offer`.
  return {action, offer.attachmentBytes, offer.hasWork, offer.account};
}

CloudLibraryOffer replicaOffer(const CloudSnapshot::Offer& offer) {
  using Action = CloudLibraryOffer::Action;
  Action action = Action::create;
  switch (offer.action) {
  case CloudSnapshot::Offer::Action::create:
    action = Action::create;
    break;
  case CloudSnapshot::Offer::Action::restore:
    action = Action::restore;
    break;
  case CloudSnapshot::Offer::Action::merge:
    action = Action::merge;
    break;
  }
  return {action, offer.attachmentBytes, offer.hasWork, offer.account};
}

// The inner call gets the dereferenced offer and so picks the overload above rather than this one.
std::optional<CloudSnapshot::Offer> snapshotOffer(const std::optional<CloudLibraryOffer>& offer) {
  return offer ? std::optional(snapshotOffer(*offer)) : std::nullopt;
}

} // namespace

CloudBinding bindCloudReplica(const std::shared_ptr<CloudReplica>& replica) {
  std::weak_ptr<CloudReplica> weak = replica;
  // Runs `operation` on the replica while it lives.
  const auto on = [weak](auto operation) {
    // The wrapper discards whatever the operation returns, so it suits only actions without a
    // result.
    return [weak, operation](auto&&... arguments) {
      if (const auto live = weak.lock()) operation(*live, arguments...);
    };
  };
  CloudBinding binding;
  binding.snapshot = [weak] {
    const auto live = weak.lock();
    if (!live) return CloudSnapshot();
    // The library key is asked for only while the replica is linked; otherwise `&&` stops before
    // the call and the key counts as not held.
    return CloudSnapshot{.linked = live->linked(),
                         .offer = snapshotOffer(live->offer()),
                         .prompt = snapshotOffer(live->prompt()),
                         .checking = live->checking(),
                         .starting = live->starting(),
                         .status = live->status(),
                         .foundLegacyWrite = live->foundLegacyWrite(),
                         .storageFull = live->storageFull(),
                         .wasEnabled = live->wasEnabled(),
                         .needsRetry = live->needsRetry(),
                         .holdsLibraryKey = live->linked() && live->libraryKey().has_value(),
                         .waitsForLibraryKey = live->status() == CloudLibraryKey::waitingForKey};
  };
  binding.actions.discover = on([](CloudReplica& cloud) { cloud.discover(); });
  binding.actions.start = on([](CloudReplica& cloud, const CloudSnapshot::Offer& offer) {
    cloud.start(replicaOffer(offer), false);
  });
  binding.actions.refresh = on([](CloudReplica& cloud) { cloud.refresh(true); });
  binding.actions.importLegacyWrites = on([](CloudReplica& cloud) { cloud.importLegacyWrites(); });
  binding.actions.pause = on([](CloudReplica& cloud) { cloud.pause(); });
  binding.actions.keepLocal = on([](CloudReplica& cloud) { cloud.keepLocal(); });
  // Written out because the key has to be returned, which `on` can't do.
  binding.actions.libraryKey = [weak] {
    const auto live = weak.lock();
    return live ? live->storedLibraryKey() : std::nullopt;
  };
  // Also written out: with the replica gone, `done` must still be called, or the caller would wait
  // for an answer that never comes.
  binding.actions.enterLibraryKey = [weak](std::string text,
                                           std::function<void(std::optional<std::string>)> done) {
    if (const auto live = weak.lock())
      return live->enterLibraryKey(std::move(text), std::move(done));
    done(std::string(CloudReplica::syncOff));
  };
  binding.observe = [weak](std::function<void()> refresh) -> ScopedConnection {
    const auto live = weak.lock();
    if (!live) return ScopedConnection();
    return live->changed().connect(std::move(refresh));
  };
  return binding;
}

} // namespace quorl
