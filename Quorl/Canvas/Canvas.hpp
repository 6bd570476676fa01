#pragma once

// The chat pane's own decisions: its least size, the name of the editor mode for people, when the
// inspector shows and when the pane compares two replies. The pane's parts each have a type of
// their own (`ReadingColumn`, `BottomBar`, `DrawerFrame`, `TagsButton`, `NoticeLine`).

#include "QuorlCore/Model/Domain.hpp"

#include <string>

namespace quorl {

namespace Canvas {

// The pane never gets smaller than this.
inline constexpr double minimumWidth = 640;
inline constexpr double minimumHeight = 410;
// The pane's text, and the mode line's, on the 13-point interface scale.
inline constexpr double textSize = 12;
inline constexpr double modeLineTextSize = 11;

// "Insert", "Normal", "Visual" and "Visual line".
std::string modeName(Mode mode);

// The inspector shows while the window's flag is set and the open chat is not in the Trash.
inline bool showsInspector(bool inspector, bool inTrash) {
  return inspector && !inTrash;
}

// The pane compares two replies while a comparison is set and the drawer previews no chat.
inline bool isComparing(bool comparison, bool drawerPreview) {
  return comparison && !drawerPreview;
}

// The height handed to a preview transcript for a drawer of the measured height.
inline double pickerHeight(double drawerHeight) {
  return drawerHeight + 16;
}

} // namespace Canvas

} // namespace quorl
