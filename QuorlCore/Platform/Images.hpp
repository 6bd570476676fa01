#pragma once

// Decoding, scaling and encoding of pictures over libvips (with libheif for HEIC).
//
// Invariants kept here:
// - Only the loaders of the formats a picture may arrive in run (PNG, JPEG, WebP, HEIF, GIF,
//   TIFF); every other loader, and every loader libvips marks as unsafe for outside input, is
//   blocked once when the library starts (`start`).
// - No pixel is decoded before the header passed the caps (`Limits`): `load`, `thumbnail` and
//   `inspect` read the header first, and a picture over a cap is refused from it, so a small file
//   that claims billions of pixels costs a header read, never a decode.
// - An `Image` keeps the bytes it was read from alive: libvips reads buffers lazily.
// - libvips keeps no cache of operations, so every call decodes afresh: caching decoded pictures
//   is the callers' business (`Thumbnails`), and measured costs are real.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::Images {

// The type identifiers pictures are known by.
inline constexpr std::string_view pngType = "public.png";
inline constexpr std::string_view jpegType = "public.jpeg";
inline constexpr std::string_view webpType = "org.webmproject.webp";
inline constexpr std::string_view heicType = "public.heic";
inline constexpr std::string_view heifType = "public.heif";
inline constexpr std::string_view avifType = "public.avif";
inline constexpr std::string_view gifType = "com.compuserve.gif";
inline constexpr std::string_view tiffType = "public.tiff";

// What a picture may cost to decode. Larger ones are refused from their header.
struct Limits {
  // 128 Mi pixels: beyond the largest camera sensors, far below what would exhaust memory.
  std::int64_t maxPixels = std::int64_t{1} << 27;
  // Width × height × bands × bytes per sample of the decoded first image.
  std::int64_t maxDecodedBytes = std::int64_t{1} << 30;
};
const Limits& limits();

// What the header says, without decoding pixels.
struct Info {
  std::string type;
  int width = 0;
  int height = 0;
  int imageCount = 1;
  int bitsPerComponent = 8;
  int bands = 0;
  // 1 (upright) when the picture carries none.
  int orientation = 1;
  bool hasAlpha = false;
  // Colours in an RGB model (not grey, CMYK or Lab).
  bool rgb = false;
  bool hasProfile = false;
  // The header passed the caps.
  bool withinLimits = false;
};

// A picture ready to be scaled, encoded or read as pixels. Copies share it.
class Image {
 public:
  int width() const;
  int height() const;
  int bands() const;
  int bitsPerComponent() const;
  bool hasAlpha() const;
  bool rgb() const;
  // The embedded ICC profile, when there is one.
  std::optional<std::string> profile() const;

  struct Handle;
  explicit Image(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  const Handle& handle() const { return *handle_; }

 private:
  std::shared_ptr<Handle> handle_;
};

enum class Format { png, jpeg, heic };

// Loads libvips and blocks the loaders outside input must not reach; every operation below
// calls it, so callers need not.
void start();

// The header of the first picture in the bytes; none when no allowed loader takes them.
std::optional<Info> inspect(std::string_view bytes);
// The type the first bytes announce (PNG, JPEG, GIF, WebP, or a HEIF file's brand), without
// starting a loader: cheap enough for every reply, but no promise that the rest decodes.
std::optional<std::string_view> signatureType(std::string_view bytes);
// The first picture at full size, in sRGB unless it is grey, turned upright when asked; none
// when the bytes are not a picture, or over the caps.
std::optional<Image> load(std::string_view bytes, bool upright);
// How far a loader may shrink while it decodes, before the last resampling step.
enum class Prescale {
  // Leaves at least a factor of two to the resampling filter: the sharpest result, for copies
  // that are kept or sent.
  gentle,
  // Decodes at the smallest size that still covers the edge (a JPEG at up to an eighth): for
  // pictures shown at once and thrown away.
  most,
};
// The first picture scaled (never enlarged) so its long edge is at most `maxEdge`, turned upright,
// in sRGB: decoded at a reduced size where the format allows it. None as for `load`.
std::optional<Image> thumbnail(std::string_view bytes, int maxEdge,
                               Prescale prescale = Prescale::gentle);
// The JPEG scale (1, 2, 4 or 8) `Prescale::most` decodes a picture with this header at.
int jpegShrink(const Info& info, int maxEdge);
// One image in the format; `quality` from 1 to 100 for the lossy formats.
std::optional<std::string> encode(const Image& image, Format format,
                                  std::optional<int> quality = std::nullopt);
// The picture without its alpha channel when every pixel is opaque; none when one is not.
std::optional<Image> opaque(const Image& image);
// 8-bit sRGB without alpha, drawn over white.
std::optional<Image> overWhite(const Image& image);
// The pixels as interleaved 8-bit samples, row after row without padding.
std::optional<std::string> pixels(const Image& image);

// Pixels for display: 8-bit RGBA, straight alpha, sRGB, rows without padding.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  std::size_t bytesPerRow() const { return static_cast<std::size_t>(width) * 4; }
};
std::optional<Bitmap> bitmap(const Image& image);

} // namespace quorl::Images
