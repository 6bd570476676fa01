/*
 * Turns an editor mode into its display name, falling back to "Insert" for unlisted values.
 */
#include "Quorl/Canvas/Canvas.hpp"

namespace quorl::Canvas {

std::string modeName(Mode mode) {
  switch (mode) {
  case Mode::insert:
    return "Insert";
  case Mode::normal:
    return "Normal";
  case Mode::visual:
    return "Visual";
  case Mode::line:
    return "Visual line";
  }
  return "Insert";
}

} // namespace quorl::Canvas
