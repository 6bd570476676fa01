#pragma once

// The live check's inputs that need the desktop's toolkit: a red picture, a one-page PDF and the
// test whether bytes decode as a picture.

#include "Quorl/Agents/LiveCheck.hpp"

#include <string>
#include <string_view>

namespace quorl {

// A 96 × 96 PNG filled with red.
std::string liveRedSquare();
// One 612 × 792 point page with `sentence` at (72, 680) from the bottom-left corner, in the system
// font at 28 points.
std::string livePdfPage(const std::string& sentence);
bool liveDecodesPicture(std::string_view bytes);

LiveMedia liveMedia();

} // namespace quorl
