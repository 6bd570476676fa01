#pragma once

// A row of attachments: under the composer (the draft's files and pictures, which it may remove
// and reorder) and under a message (its own, read only). Files come first as chips, then the
// pictures as thumbnails; every item has its size before any picture arrives, so laying the strip
// out never waits for a decoder.
//
// What a press does is decided here: the draft edits it makes (always through
// `DraftAttachments::editAttachments`), the viewer it opens, and where a dragged picture lands.

#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct AssetStrip {
  // ---- Measures, in points
  static constexpr double spacing = 8;
  static constexpr double verticalPadding = 2;
  static constexpr double cornerRadius = 7;
  static constexpr double chipHeight = 28;
  static constexpr double chipTextSize = 11;
  static constexpr double chipLeading = 8;
  static constexpr double chipTrailing = 8;
  static constexpr double chipTrailingEditing = 3;
  // Between a chip's preview button and its remove control.
  static constexpr double chipControlSpacing = 5;
  // A chip's remove control, and the picture's stacked controls.
  static constexpr double chipRemoveWidth = 18;
  static constexpr double chipRemoveHeight = 22;
  static constexpr double controlSide = 22;
  static constexpr double controlGap = 2;
  // The box a kind's symbol is drawn in, at the chip's text size.
  static constexpr double symbolWidth = 14;

  struct FileChip {
    Attachment file;
    // "Attached " and the name.
    std::string label;
    // "Remove " and the name, while editing.
    std::optional<std::string> removeLabel;
    friend bool operator==(const FileChip&, const FileChip&) = default;
  };
  struct PictureCell {
    std::string id;
    std::size_t index = 0;
    // "Enlarge image " and the position counted from 1.
    std::string enlargeLabel;
    // While editing: "Remove image " and the position.
    std::optional<std::string> removeLabel;
    // While editing, from the second picture on: "Move image earlier".
    std::optional<std::string> moveLabel;
    friend bool operator==(const PictureCell&, const PictureCell&) = default;
  };

  static std::vector<FileChip> fileChips(const std::vector<Attachment>& files, bool editing);
  static std::vector<PictureCell> pictureCells(const std::vector<std::string>& ids, bool editing);

  // A chip whose name measures `nameWidth` at the chip's font: symbol, name cut at 180 points, and
  // the remove control while editing.
  static double fileChipWidth(double nameWidth, bool editing);
  static double pictureCellWidth(bool editing);
  // The strip's natural height: its tallest item and the padding.
  static double height(bool editing);

  // Where a picture dragged from `from` lands when dropped at `x`, with the first picture cell
  // starting at `firstCell`: the position whose cell holds `x`, clamped to the pictures. None
  // when it stays where it is.
  static std::optional<std::size_t> dropIndex(double x, double firstCell, bool editing,
                                              std::size_t count, std::size_t from);

  // What an enlarge action shows: the strip's pictures with `index` in front; none when `index`
  // is outside them.
  static std::optional<PicturePreview> preview(const std::vector<std::string>& ids,
                                               std::size_t index);

  // ---- The draft edits of the controls (through `editAttachments`)
  static DraftAttachments::Edit removing(const FileChip& chip);
  static DraftAttachments::Edit removing(const PictureCell& cell);
  static DraftAttachments::Edit movingEarlier(const PictureCell& cell);
  static DraftAttachments::Edit moving(const PictureCell& cell, std::size_t to);

  // A reply's picture: at most 420 points on a side and never larger than its own pixels, the
  // whole picture fitted with its shape kept.
  static constexpr double madePictureEdge = 420;
  static constexpr double madePictureRadius = 9;
  static constexpr double madePictureSpacing = 10;
  struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };
  static Size madePictureSize(double pixelWidth, double pixelHeight);
};

} // namespace quorl
