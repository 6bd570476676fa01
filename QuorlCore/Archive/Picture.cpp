/*
 * Turns picture bytes into the form to keep, to send or to export, by inspecting them, decoding
 * them and encoding them again. Storage and shrinking weigh a candidate against a size and return
 * it only when it is smaller, while the outward conversions go through a PNG first. Lossless WebP
 * is written by libwebp directly, through a table of functions bound on first use; the other
 * formats go through `Images`. The size and format tests come first in each path because decoding
 * and encoding are the costly steps.
 */
#include "QuorlCore/Archive/Picture.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/SharedLibrary.hpp"

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorl::Picture {

namespace {

using Images::Format;

// libwebp is opened with the first WebP encoding or inspection rather than at program start:
// quorl-mcp reads attachments but never compacts them. The header's inline wrappers
// (WebPPictureInit, WebPConfigInit, WebPGetFeatures, WebPMuxCreate, WebPDataClear) call these
// functions with the ABI version the header was written for.
#define QUORL_WEBP_FUNCTIONS(X)                                                                    \
  X(WebPConfigInitInternal)                                                                        \
  X(WebPEncode)                                                                                    \
  X(WebPFree)                                                                                      \
  X(WebPGetFeaturesInternal)                                                                       \
  X(WebPMemoryWrite)                                                                               \
  X(WebPMemoryWriterClear)                                                                         \
  X(WebPMemoryWriterInit)                                                                          \
  X(WebPPictureFree)                                                                               \
  X(WebPPictureImportRGB)                                                                          \
  X(WebPPictureImportRGBA)                                                                         \
  X(WebPPictureInitInternal)
#define QUORL_WEBPMUX_FUNCTIONS(X)                                                                 \
  X(WebPMuxAssemble)                                                                               \
  X(WebPMuxCreateInternal)                                                                         \
  X(WebPMuxDelete)                                                                                 \
  X(WebPMuxSetChunk)

// One pointer per function in the two lists above, each with the type the libwebp header declares,
// so a call through the table is type-checked like a direct one.
struct WebP {
#define QUORL_WEBP_SLOT(name) decltype(&::name) name = nullptr;
  QUORL_WEBP_FUNCTIONS(QUORL_WEBP_SLOT)
  QUORL_WEBPMUX_FUNCTIONS(QUORL_WEBP_SLOT)
#undef QUORL_WEBP_SLOT
};

// The static is initialised once, even when several threads arrive together. If a library can't be
// loaded and the initialiser throws, the static stays unset and the next call tries again.
const WebP& webp() {
  static const WebP loaded = [] {
    const SharedLibrary codec(QUORL_LIBWEBP_LIBRARY,
                              "Pictures need the libwebp library (" QUORL_LIBWEBP_LIBRARY
                              "), which couldn’t be loaded.");
    const SharedLibrary mux(QUORL_LIBWEBPMUX_LIBRARY,
                            "Pictures need the libwebpmux library (" QUORL_LIBWEBPMUX_LIBRARY
                            "), which couldn’t be loaded.");
    WebP bound;
// `#name` makes the symbol looked up the same text as the member it fills, so a function added to
// a list gets both its slot and its binding.
#define QUORL_WEBP_BIND(name) codec.bind(bound.name, #name);
    QUORL_WEBP_FUNCTIONS(QUORL_WEBP_BIND)
#undef QUORL_WEBP_BIND
#define QUORL_WEBPMUX_BIND(name) mux.bind(bound.name, #name);
    QUORL_WEBPMUX_FUNCTIONS(QUORL_WEBPMUX_BIND)
#undef QUORL_WEBPMUX_BIND
    return bound;
  }();
  return loaded;
}

// Frees every libwebp buffer of one encoding on every way out.
struct WebPEncoding {
  // The empty initialisers matter: the destructor runs after an early return too, when `mux` and
  // `assembled.bytes` may still be null.
  WebPPicture picture{};
  WebPMemoryWriter writer{};
  WebPMux* mux = nullptr;
  WebPData assembled{};
  const WebP& api = webp();
  WebPEncoding() {
    api.WebPPictureInitInternal(&picture, WEBP_ENCODER_ABI_VERSION);
    api.WebPMemoryWriterInit(&writer);
  }
  WebPEncoding(const WebPEncoding&) = delete;
  WebPEncoding& operator=(const WebPEncoding&) = delete;
  ~WebPEncoding() {
    api.WebPFree(const_cast<std::uint8_t*>(assembled.bytes));
    // The mux goes before the writer is cleared, because it may refer to the writer's memory
    // without a copy of its own.
    if (mux) api.WebPMuxDelete(mux);
    api.WebPMemoryWriterClear(&writer);
    api.WebPPictureFree(&picture);
  }
};

// Straight RGBA goes in as it is, transparent pixels included; RGB is opaque by nature.
bool importPixels(const Images::Image& image, WebPPicture& picture) {
  // Answers false when the samples can't be had, when there are fewer of them than the size
  // promises, or when the picture has neither 3 nor 4 bands.
  const auto samples = Images::pixels(image);
  if (!samples) return false;
  const auto* data = reinterpret_cast<const std::uint8_t*>(samples->data());
  const int bands = image.bands();
  // Bytes per row, computed in 64 bits because libwebp takes an int: 1600 pixels of 4 bands make
  // 6400. The second test keeps the import from reading past the end of the samples.
  const std::int64_t stride = std::int64_t{image.width()} * bands;
  if (stride > 2147483647 || samples->size() < static_cast<std::size_t>(stride) * image.height()) {
    return false;
  }
  if (bands == 4)
    return webp().WebPPictureImportRGBA(&picture, data, static_cast<int>(stride)) != 0;
  if (bands == 3) return webp().WebPPictureImportRGB(&picture, data, static_cast<int>(stride)) != 0;
  return false;
}

// Inspects without decoding the pixels. Callers rely on both sides being positive: `portable`
// divides by the height.
std::optional<Images::Info> readable(std::string_view bytes) {
  auto info = Images::inspect(bytes);
  if (!info || !info->withinLimits || info->width <= 0 || info->height <= 0) return std::nullopt;
  return info;
}

} // namespace

bool isHEIC(std::string_view bytes) {
  // The brand rules out most bytes before a loader starts; the loader must still take them.
  if (Images::signatureType(bytes) != Images::heicType) return false;
  const auto info = Images::inspect(bytes);
  return info && info->type == Images::heicType;
}

bool isLosslessWebP(std::string_view bytes) {
  if (Images::signatureType(bytes) != Images::webpType) return false;
  // Left unset here and filled in by the call, so it is read only after the status is OK.
  WebPBitstreamFeatures features;
  if (webp().WebPGetFeaturesInternal(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size(), &features,
                                     WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK) {
    return false;
  }
  // 2 is libwebp's code for the lossless format.
  return features.format == 2 && !features.has_animation;
}

std::optional<std::string> encode(const Images::Image& image, Format format,
                                  std::optional<double> quality) {
  std::optional<int> q;
  // Rounded rather than cut off, since a product such as 0.29 * 100 can fall just under the whole
  // number. 0.76 gives 76, and 0 is raised to 1.
  if (quality) q = std::clamp(static_cast<int>(std::lround(*quality * 100)), 1, 100);
  return Images::encode(image, format, q);
}

std::optional<std::string> losslessWebP(const Images::Image& image, std::size_t limit) {
  // WebP holds at most 16383 pixels a side.
  if (image.bitsPerComponent() != 8 || image.width() >= 16384 || image.height() >= 16384 ||
      !image.rgb()) {
    return std::nullopt;
  }
  const auto profile = image.profile();
  if (!profile || profile->empty()) return std::nullopt;

  const WebP& api = webp();
  WebPConfig config;
  // With `lossless` set, the 75 steers how hard libwebp works at compression, not how much detail
  // is kept.
  if (!api.WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.f, WEBP_ENCODER_ABI_VERSION))
    return std::nullopt;
  config.lossless = 1;
  // Colours under fully transparent pixels survive.
  config.exact = 1;
  WebPEncoding encoding;
  // Must be set before the import: otherwise libwebp converts the pixels to YUV as they come in,
  // and the result is no longer lossless.
  encoding.picture.use_argb = 1;
  encoding.picture.width = image.width();
  encoding.picture.height = image.height();
  if (!importPixels(image, encoding.picture)) return std::nullopt;
  encoding.picture.writer = api.WebPMemoryWrite;
  encoding.picture.custom_ptr = &encoding.writer;
  // Tested before the profile is added as well as after: the container only adds bytes, so a
  // stream already at the limit can't end up below it.
  if (!api.WebPEncode(&config, &encoding.picture) || encoding.writer.size >= limit) {
    return std::nullopt;
  }

  // The 0 tells the mux not to copy the stream, so `encoding.writer` has to stay untouched until
  // the assembly is done.
  const WebPData bare{encoding.writer.mem, encoding.writer.size};
  encoding.mux = api.WebPMuxCreateInternal(&bare, 0, WEBP_MUX_ABI_VERSION);
  if (!encoding.mux) return std::nullopt;
  const WebPData icc{reinterpret_cast<const std::uint8_t*>(profile->data()), profile->size()};
  if (api.WebPMuxSetChunk(encoding.mux, "ICCP", &icc, 1) != WEBP_MUX_OK ||
      api.WebPMuxAssemble(encoding.mux, &encoding.assembled) != WEBP_MUX_OK ||
      encoding.assembled.size >= limit) {
    return std::nullopt;
  }
  // Copied out because `encoding` frees the assembled buffer on return.
  return std::string(reinterpret_cast<const char*>(encoding.assembled.bytes),
                     encoding.assembled.size);
}

std::optional<std::string> smallerHEIC(const Images::Image& image, std::size_t size) {
  // `size` is what the copy competes with, not necessarily the size of the source file. For 40000
  // bytes the bar is 40000 - 5000, so 34999 passes and 35000 doesn't.
  if (size < smallestCompacted || image.bitsPerComponent() != 8) return std::nullopt;
  // A transparent pixel would be lost: HEIC copies are opaque.
  const auto solid = Images::opaque(image);
  if (!solid) return std::nullopt;
  auto heic = Picture::encode(*solid, Format::heic, 0.9);
  if (!heic || !smallEnough(heic->size(), size)) return std::nullopt;
  return heic;
}

// A PNG of the upright picture is always made first, as the yardstick for the other forms and the
// fallback when they fail or are no smaller. The source bytes themselves are never returned.
std::optional<std::string> stored(std::string_view bytes) {
  const auto info = readable(bytes);
  if (!info) return std::nullopt;
  const auto upright = Images::load(bytes, true);
  if (!upright) return std::nullopt;
  auto png = Picture::encode(*upright, Format::png);
  if (!png) return std::nullopt;
  // A JPEG source is encoded again as JPEG and kept only when strictly smaller than the PNG; a tie
  // keeps the PNG.
  if (info->type == Images::jpegType) {
    auto jpeg = Picture::encode(*upright, Format::jpeg, 0.9);
    if (jpeg && jpeg->size() < png->size()) return jpeg;
    return png;
  }
  if (info->type == Images::heicType || info->type == Images::heifType) {
    // Weighed against the PNG, not the incoming HEIC: the alternative on offer is what would be
    // stored instead.
    if (auto heic = smallerHEIC(*upright, png->size())) return heic;
    return png;
  }
  if (png->size() < smallestCompacted) return png;
  if (auto webp = losslessWebP(*upright, png->size())) return webp;
  return png;
}

std::string storedGeneratedImage(std::string bytes) {
  if (bytes.size() < smallestCompacted || Images::signatureType(bytes) != Images::pngType)
    return bytes;
  const auto info = readable(bytes);
  // Only one decoded image is written back and the picture isn't turned, so files with several
  // images or a rotation mark keep their bytes.
  if (!info || info->imageCount != 1 || info->orientation != 1) return bytes;
  const auto image = Images::load(bytes, false);
  if (!image) return bytes;
  // Passing the present size as the limit means the WebP must be strictly smaller; here the
  // one-eighth margin doesn't apply.
  if (auto webp = losslessWebP(*image, bytes.size())) return std::move(*webp);
  return bytes;
}

std::optional<std::string> optimized(std::string_view bytes, bool previouslyReplaced) {
  if (bytes.size() < smallestCompacted) return std::nullopt;
  const auto info = readable(bytes);
  // Files with several images or deeper colour are left out, because the copy holds one image and
  // would lose the rest.
  if (!info || info->imageCount != 1 || info->bitsPerComponent > 8) return std::nullopt;
  const std::string_view type = info->type;
  if (type != Images::pngType && type != Images::jpegType && type != Images::webpType &&
      type != Images::heicType && type != Images::heifType) {
    return std::nullopt;
  }
  const int longEdge = std::max(info->width, info->height);
  // An encoding this device or another made before.
  if (previouslyReplaced && type == Images::heicType && longEdge <= optimizedLongEdge) {
    return std::nullopt;
  }
  // The smaller value is taken so nothing is enlarged: 4000 by 3000 asks for a long edge of 1600,
  // while 800 by 600 asks for 800.
  const auto scaled = Images::thumbnail(bytes, std::min(longEdge, optimizedLongEdge));
  if (!scaled) return std::nullopt;
  auto heic = Picture::encode(*scaled, Format::heic, 0.76);
  if (!heic || !smallEnough(heic->size(), bytes.size())) return std::nullopt;
  return heic;
}

std::optional<std::string> portable(std::string_view bytes, std::size_t limit, int edge,
                                    std::optional<std::int64_t> maxFullPixels) {
  const auto info = readable(bytes);
  if (!info) return std::nullopt;
  // A plain PNG can be decoded as it stands; the rest take the thumbnail path at their full long
  // edge.
  const bool asDecoded = info->type == Images::pngType && info->imageCount == 1 &&
                         info->orientation == 1 && info->bitsPerComponent == 8;
  const int longEdge = std::max(info->width, info->height);
  // Division avoids multiplying the two sides. With a limit of 16000000 and a height of 4000 the
  // quotient is 4000, so a width of 4000 passes and 4001 doesn't.
  if (!maxFullPixels || *maxFullPixels / info->height >= info->width) {
    const auto full = asDecoded ? Images::load(bytes, false) : Images::thumbnail(bytes, longEdge);
    if (full) {
      auto png = Picture::encode(*full, Format::png);
      if (png && png->size() <= limit) return png;
    }
  }
  // Reached when the picture has too many pixels, can't be decoded at full size, or makes a PNG
  // above `limit`. The JPEG isn't tested against `limit`.
  const auto scaled = Images::thumbnail(bytes, std::min(longEdge, edge));
  if (!scaled) return std::nullopt;
  // JPEG has no transparency, so the picture is flattened before encoding.
  const auto flat = Images::overWhite(*scaled);
  if (!flat) return std::nullopt;
  return Picture::encode(*flat, Format::jpeg, 0.85);
}

std::string forDelivery(std::string bytes) {
  if (!isHEIC(bytes) && !isLosslessWebP(bytes)) return bytes;
  // No pixel limit is given, so a full-size PNG is tried whatever the dimensions, and only its
  // byte size can rule it out.
  auto copy = portable(bytes, deliveryLimit, deliveryEdge, std::nullopt);
  if (!copy) throw AppError("Couldn't prepare the stored picture for sending");
  return std::move(*copy);
}

std::string forExport(std::string bytes) {
  if (!isHEIC(bytes)) return bytes;
  // A failed load and a failed encoding both end as an empty `png`, so one test covers them.
  const auto image = Images::load(bytes, false);
  auto png = image ? Picture::encode(*image, Format::png) : std::nullopt;
  if (!png) throw AppError("Couldn't export the stored picture");
  return std::move(*png);
}

} // namespace quorl::Picture
