#pragma once

// The application icon drawn in the user's colours, and kept where the desktop finds it: the
// windows' icon while Quorl runs, and PNG files in the user's icon theme
// ($XDG_DATA_HOME/icons/hicolor/<n>x<n>/apps/quorl.png) so that launchers and task bars show the
// themed icon while it does not.
//
// Invariants kept here:
// - The artwork is the SVG in Look/Art, rendered opaque; recolouring maps it by `DockIcon::recolor`
//   before it is scaled, so every size shows the same colours.
// - Icon theme files are written whole (temporary file and rename, private), and for the stock
//   icon they are removed, so the installed icon shows again.

#include "Quorl/Look/DockIcon.hpp"

#include <QIcon>
#include <QImage>
#include <QString>

#include <filesystem>
#include <span>
#include <vector>

namespace quorl::DockIconArt {

// The name launchers look the icon up by (the desktop file's Icon=).
inline constexpr std::string_view iconName = "quorl";
// The sizes written into the icon theme.
inline constexpr std::array<int, 9> themeSizes = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The artwork at `pixels` square, or a null image when the SVG cannot be read.
QImage artwork(int pixels = 1024, const QString& svg = QStringLiteral(":/quorl/AppIcon.svg"));
// The artwork in the icon's ground and ink; opaque.
QImage recolored(const QImage& artwork, const DockIcon& icon);
// One tile of `pixels` square: the rounded shape filled with `ground` over its shadow, the image
// drawn inside it.
QImage tile(const QImage& image, int pixels, std::uint32_t ground);
// The icon with one tile per size, or a null icon when the artwork cannot be read.
QIcon icon(const DockIcon& colors, std::span<const int> sizes = DockIcon::defaultSizes);
// The same in two steps: the tiles are drawn on any thread (drawing takes a good part of a
// second), the icon is made of them on the main thread.
std::vector<QImage> tiles(const DockIcon& colors,
                          std::span<const int> sizes = DockIcon::defaultSizes);
QIcon icon(const std::vector<QImage>& tiles);

// Makes the icon of the appearance being drawn the application's window icon.
void applyToApplication(const DockIcon::Variants& variants, bool dark);
// Writes the icon of the appearance into the user's icon theme under `dataHome`, or removes the
// files for `stock`. Throws AppError when a file cannot be written.
void writeIconTheme(const DockIcon::Variants& variants, bool dark,
                    const std::filesystem::path& dataHome);
// Where the icon of one size lies in the user's icon theme.
std::filesystem::path iconThemeFile(const std::filesystem::path& dataHome, int pixels);

} // namespace quorl::DockIconArt
