#include "QuorlCore/Platform/Images.hpp"

#include "QuorlCore/Platform/SharedLibrary.hpp"

#include <vips/vips.h>

#include <array>
#include <mutex>
#include <stdexcept>

namespace quorl::Images {

// libvips and the hundred libraries it needs are loaded with the first picture rather than at
// program start: quorl-mcp answers most requests without one, and agents start it often.
#define QUORL_VIPS_FUNCTIONS(X)                                                                    \
  X(area_unref)                                                                                    \
  X(array_double_newv)                                                                             \
  X(autorot)                                                                                       \
  X(bandjoin_const1)                                                                               \
  X(block_untrusted_set)                                                                           \
  X(cache_set_max)                                                                                 \
  X(colourspace)                                                                                   \
  X(concurrency_set)                                                                               \
  X(error_clear)                                                                                   \
  X(extract_band)                                                                                  \
  X(flatten)                                                                                       \
  X(foreign_find_load_buffer)                                                                      \
  X(format_sizeof)                                                                                 \
  X(heifsave_buffer)                                                                               \
  X(image_get_bands)                                                                               \
  X(image_get_blob)                                                                                \
  X(image_get_format)                                                                              \
  X(image_get_height)                                                                              \
  X(image_get_n_pages)                                                                             \
  X(image_get_orientation)                                                                         \
  X(image_get_typeof)                                                                              \
  X(image_get_width)                                                                               \
  X(image_guess_interpretation)                                                                    \
  X(image_hasalpha)                                                                                \
  X(image_new_from_buffer)                                                                         \
  X(image_write_to_memory)                                                                         \
  X(init)                                                                                          \
  X(jpegsave_buffer)                                                                               \
  X(min)                                                                                           \
  X(operation_block_set)                                                                           \
  X(pngsave_buffer)                                                                                \
  X(thumbnail_buffer)                                                                              \
  X(thumbnail_image)

struct Vips {
#define QUORL_VIPS_SLOT(name) decltype(&::vips_##name) name = nullptr;
  QUORL_VIPS_FUNCTIONS(QUORL_VIPS_SLOT)
#undef QUORL_VIPS_SLOT
  // GLib's, reached through libvips so that GLib loads with it.
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_free) free = nullptr;
};

const Vips& vips() {
  static const Vips loaded = [] {
    const SharedLibrary library(QUORL_VIPS_LIBRARY,
                                "Pictures need the libvips library (" QUORL_VIPS_LIBRARY
                                "), which couldn’t be loaded.");
    Vips bound;
#define QUORL_VIPS_BIND(name) library.bind(bound.name, "vips_" #name);
    QUORL_VIPS_FUNCTIONS(QUORL_VIPS_BIND)
#undef QUORL_VIPS_BIND
    library.bind(bound.object_unref, "g_object_unref");
    library.bind(bound.free, "g_free");
    return bound;
  }();
  return loaded;
}

struct Image::Handle {
  Handle(VipsImage* made, std::shared_ptr<const std::string> bytes)
      : image(made), source(std::move(bytes)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { vips().object_unref(image); }

  VipsImage* image;
  // libvips reads the buffer lazily, for as long as any image derived from it lives.
  std::shared_ptr<const std::string> source;
};

namespace {

// The loaders outside bytes may reach. Everything else libvips offers stays blocked.
constexpr std::array allowedLoaders{"VipsForeignLoadPng",   "VipsForeignLoadJpeg",
                                    "VipsForeignLoadWebp",  "VipsForeignLoadHeif",
                                    "VipsForeignLoadNsgif", "VipsForeignLoadTiff"};

struct Unref {
  void operator()(VipsImage* image) const { vips().object_unref(image); }
};
using Owned = std::unique_ptr<VipsImage, Unref>;

// A failed libvips call leaves its text in a process-wide buffer; ours are answered by none.
template <class T> std::optional<T> failed() {
  vips().error_clear();
  return std::nullopt;
}

int bitsOf(VipsBandFormat format) {
  return static_cast<int>(vips().format_sizeof(format)) * 8;
}

bool rgbModel(VipsInterpretation interpretation) {
  switch (interpretation) {
  case VIPS_INTERPRETATION_sRGB:
  case VIPS_INTERPRETATION_RGB:
  case VIPS_INTERPRETATION_RGB16:
  case VIPS_INTERPRETATION_scRGB:
    return true;
  default:
    return false;
  }
}

bool greyModel(VipsInterpretation interpretation) {
  return interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16;
}

// The type a HEIF file's major brand names: HEVC stills are HEIC, AV1 ones AVIF, the rest HEIF.
std::string_view heifKind(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return heifType;
  const std::string_view brand = bytes.substr(8, 4);
  if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis") return heicType;
  if (brand == "avif") return avifType;
  return heifType;
}

std::optional<std::string_view> typeOfLoader(std::string_view loader, std::string_view bytes) {
  // libvips names the loader's class.
  if (loader.starts_with("VipsForeignLoadPng")) return pngType;
  if (loader.starts_with("VipsForeignLoadJpeg")) return jpegType;
  if (loader.starts_with("VipsForeignLoadWebp")) return webpType;
  if (loader.starts_with("VipsForeignLoadHeif")) return heifKind(bytes);
  if (loader.starts_with("VipsForeignLoadNsgif")) return gifType;
  if (loader.starts_with("VipsForeignLoadTiff")) return tiffType;
  return std::nullopt;
}

Info describe(VipsImage* image, std::string_view type) {
  Info info;
  info.type = type;
  info.width = vips().image_get_width(image);
  info.height = vips().image_get_height(image);
  info.bands = vips().image_get_bands(image);
  info.imageCount = std::max(1, vips().image_get_n_pages(image));
  info.bitsPerComponent = bitsOf(vips().image_get_format(image));
  info.orientation = vips().image_get_orientation(image);
  info.hasAlpha = vips().image_hasalpha(image) != 0;
  info.rgb = rgbModel(vips().image_guess_interpretation(image));
  info.hasProfile = vips().image_get_typeof(image, VIPS_META_ICC_NAME) != 0;
  const Limits& caps = limits();
  const std::int64_t pixels = std::int64_t{info.width} * info.height;
  const std::int64_t decoded =
      pixels * info.bands *
      static_cast<std::int64_t>(vips().format_sizeof(vips().image_get_format(image)));
  info.withinLimits = info.width > 0 && info.height > 0 && pixels <= caps.maxPixels &&
                      decoded <= caps.maxDecodedBytes;
  return info;
}

// The header of the first picture, read lazily: libvips decodes nothing until pixels are asked.
struct Opened {
  Owned image;
  Info info;
};

// The bytes must outlive the image returned, metadata included.
std::optional<Opened> open(std::string_view bytes) {
  start();
  const char* loader = vips().foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader) return failed<Opened>();
  const auto type = typeOfLoader(loader, bytes);
  if (!type) return std::nullopt;
  Owned image(vips().image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (!image) return failed<Opened>();
  Info info = describe(image.get(), *type);
  return Opened{std::move(image), std::move(info)};
}

Image wrap(VipsImage* made, const std::shared_ptr<const std::string>& source) {
  return Image(std::make_shared<Image::Handle>(made, source));
}

// Runs one libvips operation from `in` into a new image sharing its source.
template <class Operation> std::optional<Image> derive(const Image& in, Operation&& operation) {
  VipsImage* out = nullptr;
  if (operation(in.handle().image, &out) != 0 || !out) return failed<Image>();
  return wrap(out, in.handle().source);
}

std::optional<Image> toSRGB(const Image& image) {
  const VipsInterpretation now = vips().image_guess_interpretation(image.handle().image);
  if (now == VIPS_INTERPRETATION_sRGB && image.bitsPerComponent() == 8) return image;
  return derive(image, [](VipsImage* in, VipsImage** out) {
    return vips().colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
}

// The value of an opaque pixel's alpha in the image's sample format.
double opaqueAlpha(VipsImage* image) {
  switch (vips().image_get_format(image)) {
  case VIPS_FORMAT_USHORT:
    return 65535;
  case VIPS_FORMAT_FLOAT:
  case VIPS_FORMAT_DOUBLE:
    return 1;
  default:
    return 255;
  }
}

std::optional<std::string> saved(int status, void* buffer, std::size_t length) {
  if (status != 0 || !buffer) return failed<std::string>();
  std::string bytes(static_cast<const char*>(buffer), length);
  vips().free(buffer);
  return bytes;
}

} // namespace

const Limits& limits() {
  static const Limits caps;
  return caps;
}

void start() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (vips().init("quorl") != 0) throw std::runtime_error("libvips failed to start");
    vips().block_untrusted_set(TRUE);
    vips().operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : allowedLoaders) vips().operation_block_set(loader, FALSE);
    // Decoded pictures are cached by their users, who know what is worth keeping.
    vips().cache_set_max(0);
    // One worker per pipeline. With several, a picture that fails mid-decode can abort the whole
    // program: the pool's shutdown flag is set without its lock while another worker is about to
    // assert it unset. Shrink-on-load decoding is serial anyway, so thumbnails cost the same, and
    // pictures still decode side by side on our own threads.
    vips().concurrency_set(1);
  });
}

int Image::width() const {
  return vips().image_get_width(handle_->image);
}
int Image::height() const {
  return vips().image_get_height(handle_->image);
}
int Image::bands() const {
  return vips().image_get_bands(handle_->image);
}
int Image::bitsPerComponent() const {
  return bitsOf(vips().image_get_format(handle_->image));
}
bool Image::hasAlpha() const {
  return vips().image_hasalpha(handle_->image) != 0;
}
bool Image::rgb() const {
  return rgbModel(vips().image_guess_interpretation(handle_->image));
}

std::optional<std::string> Image::profile() const {
  const void* data = nullptr;
  std::size_t length = 0;
  if (vips().image_get_typeof(handle_->image, VIPS_META_ICC_NAME) == 0 ||
      vips().image_get_blob(handle_->image, VIPS_META_ICC_NAME, &data, &length) != 0) {
    return failed<std::string>();
  }
  return std::string(static_cast<const char*>(data), length);
}

std::optional<std::string_view> signatureType(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return pngType;
  if (bytes.starts_with("\xFF\xD8\xFF")) return jpegType;
  // The GIF loader takes anything that starts "GIF8", whatever follows.
  if (bytes.starts_with("GIF8")) return gifType;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return webpType;
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") return heifKind(bytes);
  return std::nullopt;
}

std::optional<Info> inspect(std::string_view bytes) {
  auto opened = open(bytes);
  if (!opened) return std::nullopt;
  return std::move(opened->info);
}

std::optional<Image> load(std::string_view bytes, bool upright) {
  auto source = std::make_shared<const std::string>(bytes);
  auto opened = open(*source);
  if (!opened || !opened->info.withinLimits) return std::nullopt;
  std::optional<Image> image = wrap(opened->image.release(), source);
  if (upright && opened->info.orientation != 1) {
    image = derive(*image,
                   [](VipsImage* in, VipsImage** out) { return vips().autorot(in, out, nullptr); });
    if (!image) return std::nullopt;
  }
  const VipsInterpretation model = vips().image_guess_interpretation(image->handle().image);
  if (!rgbModel(model) && !greyModel(model)) {
    // CMYK and Lab pictures are shown, and so kept, in RGB.
    image = derive(*image, [](VipsImage* in, VipsImage** out) {
      return vips().colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
  }
  return image;
}

int jpegShrink(const Info& info, int maxEdge) {
  const int longEdge = std::max(info.width, info.height);
  int shrink = 8;
  // libjpeg rounds a scaled edge up.
  while (shrink > 1 && (longEdge + shrink - 1) / shrink < maxEdge) shrink /= 2;
  return shrink;
}

std::optional<Image> thumbnail(std::string_view bytes, int maxEdge, Prescale prescale) {
  if (maxEdge < 1) return std::nullopt;
  auto opened = open(bytes);
  if (!opened || !opened->info.withinLimits) return std::nullopt;
  opened->image.reset();
  // The result's pixels and metadata (EXIF, profiles) may still point into the bytes it came
  // from, so it keeps a copy of them.
  auto source = std::make_shared<const std::string>(bytes);
  VipsImage* out = nullptr;
  if (prescale == Prescale::most && opened->info.type == jpegType) {
    // libvips' own choice leaves a factor of two to resample, which for a 4000-pixel photo and
    // a 256-pixel thumbnail means decoding at a quarter (four times the pixels of an eighth) and
    // a 25-tap filter over them. Here the loader goes as far as the size allows; the
    // thumbnail step then orients, converts colour and resamples what is left.
    Owned loaded(vips().image_new_from_buffer(source->data(), source->size(), "", "shrink",
                                              jpegShrink(opened->info, maxEdge), "access",
                                              VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!loaded ||
        vips().thumbnail_image(loaded.get(), &out, maxEdge, "height", maxEdge, "size",
                               VIPS_SIZE_DOWN, nullptr) != 0 ||
        !out) {
      return failed<Image>();
    }
    return wrap(out, source);
  }
  // The loader shrinks while it decodes where the format allows (JPEG by up to 8, WebP, HEIC's
  // embedded thumbnails), so a large photo is never held at full size.
  if (vips().thumbnail_buffer(const_cast<char*>(source->data()), source->size(), &out, maxEdge,
                              "height", maxEdge, "size", VIPS_SIZE_DOWN, nullptr) != 0 ||
      !out) {
    return failed<Image>();
  }
  return wrap(out, source);
}

std::optional<std::string> encode(const Image& image, Format format, std::optional<int> quality) {
  VipsImage* in = image.handle().image;
  void* buffer = nullptr;
  std::size_t length = 0;
  const int q = quality.value_or(75);
  int status = -1;
  switch (format) {
  case Format::png:
    status = vips().pngsave_buffer(in, &buffer, &length, nullptr);
    break;
  case Format::jpeg:
    status = vips().jpegsave_buffer(in, &buffer, &length, "Q", q, nullptr);
    break;
  case Format::heic:
    status = vips().heifsave_buffer(in, &buffer, &length, "Q", q, "compression",
                                    VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, nullptr);
    break;
  }
  return saved(status, buffer, length);
}

std::optional<Image> opaque(const Image& image) {
  if (!image.hasAlpha()) return image;
  VipsImage* in = image.handle().image;
  const int last = vips().image_get_bands(in) - 1;
  VipsImage* alpha = nullptr;
  if (vips().extract_band(in, &alpha, last, nullptr) != 0) return failed<Image>();
  Owned owned(alpha);
  double lowest = 0;
  if (vips().min(alpha, &lowest, nullptr) != 0) return failed<Image>();
  if (lowest < opaqueAlpha(in)) {
    return std::nullopt;
  }
  return derive(image, [last](VipsImage* from, VipsImage** out) {
    return vips().extract_band(from, out, 0, "n", last, nullptr);
  });
}

std::optional<Image> overWhite(const Image& image) {
  std::optional<Image> flat = image;
  if (image.hasAlpha()) {
    const double white = opaqueAlpha(image.handle().image);
    flat = derive(image, [white](VipsImage* in, VipsImage** out) {
      VipsArrayDouble* background = vips().array_double_newv(1, white);
      const int status = vips().flatten(in, out, "background", background, nullptr);
      vips().area_unref(reinterpret_cast<VipsArea*>(background));
      return status;
    });
    if (!flat) return std::nullopt;
  }
  return toSRGB(*flat);
}

std::optional<std::string> pixels(const Image& image) {
  if (image.bitsPerComponent() != 8) return std::nullopt;
  std::size_t length = 0;
  void* memory = vips().image_write_to_memory(image.handle().image, &length);
  const int status = memory ? 0 : -1;
  return saved(status, memory, length);
}

std::optional<Bitmap> bitmap(const Image& image) {
  std::optional<Image> colour = toSRGB(image);
  if (!colour) return std::nullopt;
  if (!colour->hasAlpha()) {
    colour = derive(*colour, [](VipsImage* in, VipsImage** out) {
      return vips().bandjoin_const1(in, out, 255.0, nullptr);
    });
    if (!colour) return std::nullopt;
  }
  if (colour->bands() != 4 || colour->bitsPerComponent() != 8) return std::nullopt;
  std::size_t length = 0;
  void* memory = vips().image_write_to_memory(colour->handle().image, &length);
  if (!memory) return failed<Bitmap>();
  Bitmap result{.width = colour->width(), .height = colour->height()};
  const auto* begin = static_cast<const std::uint8_t*>(memory);
  result.rgba.assign(begin, begin + length);
  vips().free(memory);
  return result;
}

} // namespace quorl::Images
