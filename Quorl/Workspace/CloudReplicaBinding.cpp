#include "Quorl/Workspace/CloudReplicaBinding.hpp"

#include "QuorlCore/Replica/CloudReplica.hpp"

#include <utility>

namespace quorl {

namespace {

CloudSnapshot::Offer shownOffer(const CloudLibraryOffer& offer) {
  using Action = CloudSnapshot::Offer::Action;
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
  return {action, offer.attachmentBytes, offer.hasWork, offer.account};
}

CloudLibraryOffer acceptedOffer(const CloudSnapshot::Offer& offer) {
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

std::optional<CloudSnapshot::Offer> shownOffer(const std::optional<CloudLibraryOffer>& offer) {
  return offer ? std::optional(shownOffer(*offer)) : std::nullopt;
}

} // namespace

CloudBinding bindCloudReplica(const std::shared_ptr<CloudReplica>& replica) {
  std::weak_ptr<CloudReplica> weak = replica;
  // Runs `operation` on the replica while it lives.
  const auto on = [weak](auto operation) {
    return [weak, operation](auto&&... arguments) {
      if (const auto live = weak.lock()) operation(*live, arguments...);
    };
  };
  CloudBinding binding;
  binding.snapshot = [weak] {
    const auto live = weak.lock();
    if (!live) return CloudSnapshot();
    return CloudSnapshot{.linked = live->linked(),
                         .offer = shownOffer(live->offer()),
                         .prompt = shownOffer(live->prompt()),
                         .checking = live->checking(),
                         .starting = live->starting(),
                         .status = live->status(),
                         .foundLegacyWrite = live->foundLegacyWrite(),
                         .storageFull = live->storageFull(),
                         .wasEnabled = live->wasEnabled(),
                         .needsRetry = live->needsRetry()};
  };
  binding.actions.discover = on([](CloudReplica& cloud) { cloud.discover(); });
  binding.actions.start = on([](CloudReplica& cloud, const CloudSnapshot::Offer& offer) {
    cloud.start(acceptedOffer(offer), false);
  });
  binding.actions.refresh = on([](CloudReplica& cloud) { cloud.refresh(true); });
  binding.actions.importLegacyWrites = on([](CloudReplica& cloud) { cloud.importLegacyWrites(); });
  binding.actions.pause = on([](CloudReplica& cloud) { cloud.pause(); });
  binding.actions.keepLocal = on([](CloudReplica& cloud) { cloud.keepLocal(); });
  binding.observe = [weak](std::function<void()> refresh) -> ScopedConnection {
    const auto live = weak.lock();
    if (!live) return ScopedConnection();
    return live->changed().connect(std::move(refresh));
  };
  return binding;
}

} // namespace quorl
