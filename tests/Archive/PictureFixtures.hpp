#pragma once

// Pictures drawn by libvips for the tests: a photo-like gradient with noise, in the shapes the
// rules tell apart. Drawn here rather than committed, so each test shows what it feeds in.

#include "QuorlCore/Platform/Images.hpp"

#include <vips/vips.h>

#include <stdexcept>
#include <string>

namespace quorl::testing {

struct Drawing {
  int width = 64;
  int height = 48;
  // 1 grey, 3 RGB, 4 RGBA.
  int bands = 3;
  bool sixteenBit = false;
  // Noise makes the bytes hard to compress, like a photo's.
  double noise = 0;
  // With 4 bands, the left half is fully transparent; otherwise alpha is 255 everywhere.
  bool transparent = false;
  bool profile = false;
  int orientation = 1;
  // Frames stacked vertically, saved as an animation by formats that have one.
  int frames = 1;
  bool cmyk = false;
};

// `suffix` is libvips' saver with options: ".png", ".jpg[Q=90]", ".webp[lossless]", ".heic".
inline std::string drawPicture(const Drawing& d, const std::string& suffix) {
  Images::start();
  const int height = d.height * d.frames;
  VipsImage* xy = nullptr;
  VipsImage* noise = nullptr;
  if (vips_xyz(&xy, d.width, height, nullptr) != 0 ||
      vips_gaussnoise(&noise, d.width, height, "mean", 128.0, "sigma", d.noise, nullptr) != 0) {
    throw std::runtime_error(vips_error_buffer());
  }
  VipsImage* x = nullptr;
  VipsImage* y = nullptr;
  vips_extract_band(xy, &x, 0, nullptr);
  vips_extract_band(xy, &y, 1, nullptr);
  VipsImage* red = nullptr;
  VipsImage* green = nullptr;
  vips_linear1(x, &red, 255.0 / d.width, 0, nullptr);
  vips_linear1(y, &green, 255.0 / height, 0, nullptr);
  VipsImage* parts[4] = {red, green, noise, nullptr};
  int count = d.bands == 1 ? 1 : 3;
  VipsImage* alpha = nullptr;
  if (d.bands == 4) {
    VipsImage* left = nullptr;
    // 255 where x ≥ width/2 (or everywhere when opaque), else 0.
    vips_more_const1(x, &left, d.transparent ? d.width / 2.0 - 0.5 : -1.0, nullptr);
    alpha = left;
    parts[3] = alpha;
    count = 4;
  }
  VipsImage* joined = nullptr;
  vips_bandjoin(parts, &joined, count, nullptr);
  VipsImage* picture = nullptr;
  if (d.sixteenBit) {
    VipsImage* wide = nullptr;
    vips_linear1(joined, &wide, 257.0, 0, nullptr);
    VipsImage* cast = nullptr;
    vips_cast_ushort(wide, &cast, nullptr);
    vips_copy(cast, &picture, "interpretation",
              d.bands == 1 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16, nullptr);
    g_object_unref(wide);
    g_object_unref(cast);
  } else {
    VipsImage* cast = nullptr;
    vips_cast_uchar(joined, &cast, nullptr);
    vips_copy(cast, &picture, "interpretation",
              d.bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr);
    g_object_unref(cast);
  }
  for (VipsImage* made : {xy, noise, x, y, red, green, joined}) g_object_unref(made);
  if (alpha) g_object_unref(alpha);

  if (d.profile) {
    VipsImage* tagged = nullptr;
    if (vips_icc_transform(picture, &tagged, "srgb", "input_profile", "srgb", nullptr) != 0) {
      throw std::runtime_error(vips_error_buffer());
    }
    g_object_unref(picture);
    picture = tagged;
  }
  if (d.cmyk) {
    VipsImage* converted = nullptr;
    if (vips_colourspace(picture, &converted, VIPS_INTERPRETATION_CMYK, nullptr) != 0) {
      throw std::runtime_error(vips_error_buffer());
    }
    g_object_unref(picture);
    picture = converted;
  }
  if (d.orientation != 1) vips_image_set_int(picture, "orientation", d.orientation);
  if (d.frames > 1) {
    vips_image_set_int(picture, "page-height", d.height);
    vips_image_set_int(picture, "n-pages", d.frames);
  }
  void* buffer = nullptr;
  std::size_t length = 0;
  const int status = vips_image_write_to_buffer(picture, suffix.c_str(), &buffer, &length, nullptr);
  g_object_unref(picture);
  if (status != 0) throw std::runtime_error(vips_error_buffer());
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

} // namespace quorl::testing

namespace quorl::testing {

// A PNG that claims `width` × `height` black pixels in a few hundred kilobytes.
inline std::string bombPNG(int width, int height) {
  Images::start();
  VipsImage* black = nullptr;
  if (vips_black(&black, width, height, nullptr) != 0)
    throw std::runtime_error(vips_error_buffer());
  void* buffer = nullptr;
  std::size_t length = 0;
  const int status =
      vips_pngsave_buffer(black, &buffer, &length, "compression", 9, "filter", 0, nullptr);
  g_object_unref(black);
  if (status != 0) throw std::runtime_error(vips_error_buffer());
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// Bytes grown to `size` with zeros after the picture's end, which decoders ignore: the same
// pixels at any byte count above the picture's own.
inline std::string paddedTo(std::string bytes, std::size_t size) {
  if (bytes.size() > size) throw std::runtime_error("picture larger than the padded size");
  bytes.resize(size, '\0');
  return bytes;
}

} // namespace quorl::testing
