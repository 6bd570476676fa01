#pragma once

// What the ⌘K drawer's grid shows in place of a list: the ⌘K command buttons, the export formats,
// or the read-only keyboard shortcuts, and the column layout of each face. The view only paints
// these and runs a button's key.

#include "Quorl/Workspace/DrawerLayout.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// One line of the keyboard-shortcuts face: the shortcut as the key cap shows it and the title.
struct ShortcutRow {
  std::string keys;
  std::string title;
  friend bool operator==(const ShortcutRow&, const ShortcutRow&) = default;
};

namespace CommandGrid {

// The keyboard shortcuts face wins over the export formats.
enum class Face { commands, exports, shortcuts };
Face face(bool showsKeys, bool showsExport);

// Every command with a main shortcut, in command order, less the window, find and zoom commands
// and settings, then the fixed row for the tab keys.
std::vector<ShortcutRow> shortcutRows();

// The cell layout of a face: shortcuts need a wider column for their 46-point key box.
DownThenAcross layout(Face face);
// What assistive technology calls the grid.
std::string_view accessibleName(Face face);

// The key caps of the shortcut face stand in a box this wide, so titles line up.
inline constexpr double keyBoxWidth = 46;
// Every cell at least this tall, padded this much at each side.
inline constexpr double cellMinimumHeight = 24;
inline constexpr double cellPadding = 5;
// Around the content, inside the pane.
inline constexpr double outerPadding = 11;
inline constexpr double paneRadius = 18;

} // namespace CommandGrid

} // namespace quorl
