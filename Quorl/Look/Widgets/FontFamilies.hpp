#pragma once

// The font families the typography page offers, each list made once per run on first use: fonts
// installed later appear after a restart.

#include <string>
#include <vector>

namespace quorl::FontFamilies {

// The installed families, in the font database's order, without those whose name begins with
// "." (private system faces).
const std::vector<std::string>& installed();
// The installed families with a fixed-pitch face, in the same order.
const std::vector<std::string>& monospaced();
// The installed families that are not monospaced, in order.
const std::vector<std::string>& proportional();

} // namespace quorl::FontFamilies
