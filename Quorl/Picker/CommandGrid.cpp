/*
 * Two flags choose a face, and the face chooses the column layout and the accessible name; the
 * shortcut rows are built afresh from the command list on each call.
 */
#include "Quorl/Picker/CommandGrid.hpp"

#include "Quorl/Commands/Command.hpp"

#include <algorithm>
#include <array>

namespace quorl {

namespace CommandGrid {

Face face(bool showsKeys, bool showsExport) {
  if (showsKeys) return Face::shortcuts;
  return showsExport ? Face::exports : Face::commands;
}

std::vector<ShortcutRow> shortcutRows() {
  // Window, find and zoom keys are the menus' business; the grid lists what acts on the chat.
  static constexpr std::array<Command::Case, 8> left = {
      Command::newWindow, Command::find,    Command::findNext,   Command::findPrevious,
      Command::larger,    Command::smaller, Command::actualSize, Command::settings};
  std::vector<ShortcutRow> rows;
  for (Command command : Command::allCases()) {
    if (!command.shortcut()) continue;
    if (std::ranges::find(left, command.value()) != left.end()) continue;
    rows.push_back({command.shortcutText(), std::string(command.title())});
  }
  // Nine keys share this one row, which no command supplies, so it is added by hand after the
  // loop.
  rows.push_back({"⌘1–9", "Go to tab"});
  return rows;
}

DownThenAcross layout(Face face) {
  return DownThenAcross{.least = face == Face::shortcuts ? 190.0 : 180.0, .gap = 10, .spacing = 2};
}

// The export face shares the name of the command face.
std::string_view accessibleName(Face face) {
  return face == Face::shortcuts ? "Keyboard shortcuts" : "Chat commands";
}

} // namespace CommandGrid

} // namespace quorl
