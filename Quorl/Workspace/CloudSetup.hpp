#pragma once

// The library's replica as the cloud views see it: a copy of its observed state at one moment
// (`CloudSnapshot`), the operations its buttons call (`CloudActions`) and a way to hear of its
// changes, bundled as a `CloudBinding`. The views keep no state of their own: they read a fresh
// snapshot after every change and call exactly one operation per button; results come back only
// as later snapshots. This file also holds the offer's wording, which Settings and the empty
// chat's offer share.
//
// The application binds the store's replica with `bindCloudReplica` (CloudReplicaBinding.hpp);
// tests and the gallery bind fixed snapshots.

#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Replica/CloudLibraryKey.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

struct CloudSnapshot {
  // The replica's first-link choice: what iCloud and this library hold, for whose account.
  struct Offer {
    enum class Action { create, restore, merge };
    Action action = Action::create;
    std::int64_t attachmentBytes = 0;
    bool hasWork = false;
    std::string account;
    friend bool operator==(const Offer&, const Offer&) = default;
  };

  // The status sentence that means nothing is wrong and nothing is linked: no status line, no
  // retry.
  static constexpr std::string_view quietStatus = "Sync is off";

  bool linked = false;
  std::optional<Offer> offer;
  // The offer when it is worth asking about outside Settings.
  std::optional<Offer> prompt;
  bool checking = false;
  bool starting = false;
  std::string status{quietStatus};
  bool foundLegacyWrite = false;
  bool storageFull = false;
  // Linked and not paused on this device.
  bool wasEnabled = false;
  bool needsRetry = false;
  // This computer holds the library's key and can show it to another one.
  bool holdsLibraryKey = false;
  // The zone's key record is there but this computer's keyring lacks its key.
  bool waitsForLibraryKey = false;

  bool quiet() const { return status == quietStatus; }
  friend bool operator==(const CloudSnapshot&, const CloudSnapshot&) = default;
};

// What the views may ask of the replica; each returns at once, outcomes arrive as snapshots.
struct CloudActions {
  std::function<void()> discover = [] {};
  // Starts with the offer as the view showed it, not resuming.
  std::function<void(const CloudSnapshot::Offer&)> start = [](const CloudSnapshot::Offer&) {};
  // A user-initiated refresh: resumes a paused or suspended replica, clears a full storage.
  std::function<void()> refresh = [] {};
  std::function<void()> importLegacyWrites = [] {};
  std::function<void()> pause = [] {};
  std::function<void()> keepLocal = [] {};
  // The key this computer holds, read when the user asks to see it.
  std::function<std::optional<CloudLibraryKey>()> libraryKey = [] {
    return std::optional<CloudLibraryKey>();
  };
  // Checks a typed key or a key file's text against the zone, stores it and starts again; `done`
  // gets the failure's sentence, or none once the key was taken.
  std::function<void(std::string text, std::function<void(std::optional<std::string>)> done)>
      enterLibraryKey = [](std::string, std::function<void(std::optional<std::string>)> done) {
        done(std::string("Sync isn’t set up on this computer."));
      };
};

struct CloudBinding {
  std::function<CloudSnapshot()> snapshot = [] { return CloudSnapshot(); };
  CloudActions actions;
  // Calls `refresh` after every change of what `snapshot` returns, while the connection lasts.
  std::function<ScopedConnection(std::function<void()> refresh)> observe =
      [](std::function<void()>) { return ScopedConnection(); };
};

// The words an offer is put in, by its action.
struct CloudOfferWording {
  static constexpr std::string_view encryptionNote =
      "Quorl encrypts uploads on this device. Turn on iCloud Passwords & Keychain on each device "
      "to share the encryption key.";

  std::string title;
  std::string summary;
  std::string accept;
  // Only the offer outside Settings declines.
  std::string decline;
  // What a first link uploads; none for a restore and for an offer without attachments.
  std::optional<std::string> uploadNote;

  static CloudOfferWording of(const CloudSnapshot::Offer& offer,
                              std::string_view locale = userLocale());
  friend bool operator==(const CloudOfferWording&, const CloudOfferWording&) = default;
};

} // namespace quorl
