#pragma once

// The notice above the transcript while the user's iCloud storage is full: the replica's status
// sentence beside (or, when the pane is narrow, above) a "Retry" button. It shows only while the
// replica is linked and its storage is full, and cannot be dismissed.

#include "Quorl/Workspace/CloudSetup.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorl {

struct CloudStorageNotice {
  static constexpr std::string_view symbol = "exclamationmark.icloud";
  static constexpr std::string_view retryTitle = "Retry";
  static constexpr int rowSpacing = 12;
  static constexpr int stackSpacing = 8;

  // The status sentence; while the storage is full, normally the storage sentence, or why
  // clearing the condition failed.
  std::string text;
  bool retryEnabled = true;

  static std::optional<CloudStorageNotice> of(const CloudSnapshot& cloud);

  enum class Arrangement { row, stacked };
  // The row when the label on one line, the spacing and the button fit the width.
  static Arrangement arrange(int width, int labelWidth, int buttonWidth) {
    return labelWidth + rowSpacing + buttonWidth <= width ? Arrangement::row : Arrangement::stacked;
  }

  friend bool operator==(const CloudStorageNotice&, const CloudStorageNotice&) = default;
};

} // namespace quorl
