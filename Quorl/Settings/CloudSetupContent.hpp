#pragma once

// What the "iCloud" section of the Connections page shows for one snapshot of the replica: the
// first case that applies (linked; an offer; checking; otherwise the status), its lines in order
// and its buttons with their labels and enabled states. The section has no state of its own.

#include "Quorl/Workspace/CloudSetup.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct CloudSetupContent {
  static constexpr std::string_view header = "iCloud";
  static constexpr std::string_view checkingLabel = "Checking iCloud…";
  static constexpr std::string_view showKeyTitle = "Show library key…";
  static constexpr std::string_view enterKeyTitle = "Enter library key…";

  enum class Case { linked, offer, checking, status };

  enum class Style {
    // The default text style: an offer's title, the status of a linked or quiet replica.
    plain,
    // The callout size in the secondary colour.
    note,
  };
  struct Line {
    std::string text;
    Style style = Style::plain;
    friend bool operator==(const Line&, const Line&) = default;
  };

  // Which one replica operation a button calls.
  enum class Action {
    // start(accepting: the offer shown, resuming: false)
    accept,
    // refresh(userInitiated: true): "Resume sync" and "Retry iCloud sync"
    refresh,
    importLegacyWrites,
    pause,
    // discover(): "Try Again"
    discover,
    // The "Show library key…" sheet with the key this computer holds.
    showLibraryKey,
    // The "Enter library key…" sheet, which hands the key to enterLibraryKey.
    enterLibraryKey,
  };
  struct Button {
    Action action = Action::discover;
    std::string label;
    bool enabled = true;
    friend bool operator==(const Button&, const Button&) = default;
  };

  Case kind = Case::status;
  std::vector<Line> lines;
  std::vector<Button> buttons;
  // The offer the accept button starts with, as shown.
  std::optional<CloudSnapshot::Offer> offer;

  static CloudSetupContent of(const CloudSnapshot& cloud, std::string_view locale = userLocale());
  // Showing the section looks for an offer unless the library is linked already, or a look would
  // only hide that the key is awaited.
  static bool discoversWhenShown(const CloudSnapshot& cloud) {
    return !cloud.linked && !cloud.waitsForLibraryKey;
  }

  friend bool operator==(const CloudSetupContent&, const CloudSetupContent&) = default;
};

} // namespace quorl
