#pragma once

// What the transcript's scroll view does for the scroll logic. The view implements it; the
// models only say which offset, which row, which edge and when.

#include <optional>
#include <string>
#include <string_view>

namespace quorl {

// The identifier of the transcript's last view, the spacer under the rows.
inline constexpr std::string_view bottomRowID = "bottom";

enum class RowEdge { top, bottom };

class TranscriptScroller {
 public:
  virtual ~TranscriptScroller() = default;
  // Sets the scroll offset (the document y at the viewport's top), clamped to the document;
  // with a duration, as an ease-in-out animation of that many seconds.
  virtual void scrollToOffset(double y, std::optional<double> animation = std::nullopt) = 0;
  // Scrolls until the row's edge meets the same edge of the viewport. `id` is a message id or
  // `bottomRowID`; a row not built yet is built (or its place estimated) first.
  virtual void scrollToRow(const std::string& id, RowEdge edge,
                           std::optional<double> animation = std::nullopt) = 0;
  // The scroll offset now, and the largest one the document allows.
  virtual double offset() const = 0;
  virtual double maxOffset() const = 0;
};

} // namespace quorl
