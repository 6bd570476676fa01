/*
 * Computes what the attachment strip shows and what its controls do, keeping no state between
 * calls. Attachment lists become chips and cells, and a control later hands its chip or cell back
 * to get the matching draft edit, which is returned rather than applied. Editing adds controls and
 * widens items, so one strip's labels, widths and drop positions must be computed with the same
 * flag.
 */
#include "Quorl/Composer/AssetStrip.hpp"

#include "Quorl/Composer/Thumbnail.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

std::vector<AssetStrip::FileChip> AssetStrip::fileChips(const std::vector<Attachment>& files,
                                                        bool editing) {
  std::vector<FileChip> chips;
  chips.reserve(files.size());
  for (const Attachment& file : files) {
    chips.push_back({file, "Attached " + file.name,
                     editing ? std::optional<std::string>("Remove " + file.name) : std::nullopt});
  }
  return chips;
}

std::vector<AssetStrip::PictureCell> AssetStrip::pictureCells(const std::vector<std::string>& ids,
                                                              bool editing) {
  std::vector<PictureCell> cells;
  cells.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string position = std::to_string(i + 1);
    PictureCell cell{ids[i], i, "Enlarge image " + position, std::nullopt, std::nullopt};
    if (editing) {
      cell.removeLabel = "Remove image " + position;
      // The first picture has nothing before it, so it gets no move control.
      if (i >= 1) cell.moveLabel = "Move image earlier";
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

double AssetStrip::fileChipWidth(double nameWidth, bool editing) {
  // A name measuring 250 counts as 180, so an editing chip is 8 + (14 + 5 + 180) + (5 + 18 + 3) =
  // 233 wide.
  const double button = symbolWidth + 5 + std::clamp(nameWidth, 0.0, 180.0);
  const double trailing =
      editing ? chipControlSpacing + chipRemoveWidth + chipTrailingEditing : chipTrailing;
  return std::ceil(chipLeading + button + trailing);
}

double AssetStrip::pictureCellWidth(bool editing) {
  return Thumbnail::stripWidth + (editing ? controlGap + controlSide : 0);
}

double AssetStrip::height(bool editing) {
  const double controls = editing ? 2 * controlSide : 0;
  return std::max({Thumbnail::stripHeight, chipHeight, controls}) + 2 * verticalPadding;
}

std::optional<std::size_t> AssetStrip::dropIndex(double x, double firstCell, bool editing,
                                                 std::size_t count, std::size_t from) {
  if (count == 0 || from >= count) return std::nullopt;
  const double pitch = pictureCellWidth(editing) + spacing;
  // Half the spacing is added so that the border between two cells falls in the middle of their
  // gap.
  const double slot = std::floor((x - firstCell + spacing / 2) / pitch);
  // Clamped while still a double, since converting a negative value to an unsigned type is
  // undefined; the count check above keeps count - 1 from wrapping.
  const auto to = static_cast<std::size_t>(std::clamp(slot, 0.0, static_cast<double>(count - 1)));
  if (to == from) return std::nullopt;
  return to;
}

std::optional<PicturePreview> AssetStrip::preview(const std::vector<std::string>& ids,
                                                  std::size_t index) {
  if (index >= ids.size()) return std::nullopt;
  return PicturePreview{ids, index};
}

DraftAttachments::Edit AssetStrip::removing(const FileChip& chip) {
  return DraftAttachments::removingFile(chip.file);
}

DraftAttachments::Edit AssetStrip::removing(const PictureCell& cell) {
  return DraftAttachments::removingPicture(cell.id);
}

DraftAttachments::Edit AssetStrip::movingEarlier(const PictureCell& cell) {
  return DraftAttachments::movingPictureEarlier(cell.index, cell.id);
}

DraftAttachments::Edit AssetStrip::moving(const PictureCell& cell, std::size_t to) {
  return DraftAttachments::movingPicture(cell.index, to, cell.id);
}

AssetStrip::Size AssetStrip::madePictureSize(double pixelWidth, double pixelHeight) {
  // Also keeps the ratios below from dividing by zero.
  if (pixelWidth <= 0 || pixelHeight <= 0) return {};
  const double boxWidth = std::min(pixelWidth, madePictureEdge);
  const double boxHeight = std::min(pixelHeight, madePictureEdge);
  // The smaller ratio fits both sides: 840 by 420 gives min(0.5, 1), so 420 by 210, while 100 by
  // 50 has ratio 1 and keeps its size.
  const double scale = std::min(boxWidth / pixelWidth, boxHeight / pixelHeight);
  return {pixelWidth * scale, pixelHeight * scale};
}

} // namespace quorl
