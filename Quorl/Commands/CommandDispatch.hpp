#pragma once

// Running a command in a window (`Command::perform`, defined in CommandDispatch.cpp): a fixed
// preamble (trace, the ⌘K drawer, the Trash rule, closing the drawer), then one operation per
// command. Every error an operation reports becomes the window's notice.

#include "Quorl/Commands/Command.hpp"

namespace quorl {

// The store's new zoom offset after `larger`, `smaller` or `actualSize`, for the preferences'
// font size and the current offset: one point at a time, the shown size kept within 9…30.
double zoomedOffset(Command command, double fontSize, double offset);

} // namespace quorl
