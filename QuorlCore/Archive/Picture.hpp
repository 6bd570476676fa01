#pragma once

// Every decision about picture bytes: which form to keep when a picture is attached or drawn by a
// model, which smaller copy may replace a stored one, and which bytes leave the library.
//
// Invariants kept here:
// - Nothing under `smallestCompacted` bytes is compacted or re-encoded, and every size threshold
//   is tested before anything is decoded.
// - A compacted copy counts only when it is smaller than the original minus one eighth of it
//   (`smallEnough`).
// - Stored pictures are PNG, JPEG, HEIC or lossless still WebP. What goes to a model is never HEIC
//   or lossless WebP; what is exported is never HEIC.
// - Only the two outward conversions throw; every other operation answers none and its caller
//   keeps the bytes it had.

#include "QuorlCore/Platform/Images.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::Picture {

// The long edge of an optimised copy, in pixels.
inline constexpr int optimizedLongEdge = 1600;
inline constexpr std::size_t smallestCompacted = 32768;

// What leaves for a model: at most this many bytes, else a JPEG at most this long.
inline constexpr std::size_t deliveryLimit = 4000000;
inline constexpr int deliveryEdge = 3072;
// Pictures handed to agents and tool results are also held to this many pixels at full size.
inline constexpr std::int64_t agentMaxFullPixels = 16000000;

// Whether `candidate` bytes may replace `original` bytes: smaller by more than one eighth.
constexpr bool smallEnough(std::size_t candidate, std::size_t original) {
  return candidate < original - original / 8;
}

// Stored pictures are PNG, JPEG, or the compact forms HEIC and lossless WebP, which models and
// exported pages can't all read.
bool isHEIC(std::string_view bytes);
bool isLosslessWebP(std::string_view bytes);

// One image in a format; a quality from 0 to 1 for the lossy ones.
std::optional<std::string> encode(const Images::Image& image, Images::Format format,
                                  std::optional<double> quality = std::nullopt);
// Lossless WebP carrying the picture's colour profile, when it is below `limit` bytes. Only 8-bit
// RGB pictures with a profile qualify; transparent pixels keep their colours.
std::optional<std::string> losslessWebP(const Images::Image& image, std::size_t limit);
// An opaque HEIC copy at quality 0.9 that is small enough against `size`.
std::optional<std::string> smallerHEIC(const Images::Image& image, std::size_t size);

// The bytes to keep for an attached picture: upright, as PNG, JPEG, HEIC or lossless WebP,
// whichever the rules choose; none when the bytes are no picture this build reads.
std::optional<std::string> stored(std::string_view bytes);
// The bytes to keep for a picture a model drew: a large PNG becomes lossless WebP when smaller.
std::string storedGeneratedImage(std::string bytes);
// A HEIC copy at most `optimizedLongEdge` long that is small enough; none otherwise.
// `previouslyReplaced`: the bytes are already a compacted encoding.
std::optional<std::string> optimized(std::string_view bytes, bool previouslyReplaced);

// A PNG within `limit` bytes when the picture has at most `maxFullPixels` pixels (no limit when
// none), else a JPEG whose long edge is at most `edge`, drawn over white.
std::optional<std::string> portable(std::string_view bytes, std::size_t limit, int edge,
                                    std::optional<std::int64_t> maxFullPixels);

// The bytes to send to a model: HEIC and lossless WebP become a portable copy; anything else
// goes out unchanged. "Couldn't prepare the stored picture for sending" when that fails.
std::string forDelivery(std::string bytes);
// The bytes of an exported page: HEIC becomes PNG; anything else goes out unchanged.
// "Couldn't export the stored picture" when that fails.
std::string forExport(std::string bytes);

} // namespace quorl::Picture
