#pragma once

#include <string>
#include <string_view>

namespace quorl::Picture {

// Stored pictures are PNG, JPEG, or the compact forms HEIC and lossless WebP, which models and
// exported pages can't all read.
bool isHEIC(std::string_view bytes);
bool isLosslessWebP(std::string_view bytes);

// The bytes to send to a model: HEIC and lossless WebP become a portable copy; anything else
// goes out unchanged. "Couldn't prepare the stored picture for sending" when that fails.
std::string forDelivery(std::string bytes);
// The bytes of an exported page: HEIC becomes PNG; anything else goes out unchanged.
// "Couldn't export the stored picture" when that fails.
std::string forExport(std::string bytes);

} // namespace quorl::Picture
