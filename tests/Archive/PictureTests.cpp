/*
 * Checks the rules by which picture bytes are recognised, kept, shrunk and handed out. Pictures
 * are drawn in the tests, passed to Picture or Images as encoded bytes, and the results are
 * examined through infoOf, which reports type, size and flags, or pixelsOf, which decodes them for
 * comparison. Byte thresholds are probed by padding with trailing zeros, so the size changes while
 * the pixels stay the same. Input that can't be handled comes back as nullopt or unchanged,
 * depending on the method.
 */
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/Images.hpp"
#include "tests/Archive/PictureFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::bombPNG;
using testing::Drawing;
using testing::drawPicture;
using testing::paddedTo;

// Throws instead of returning nullopt, so a test can read a field directly and an unreadable
// result fails it.
Images::Info infoOf(std::string_view bytes) {
  auto info = Images::inspect(bytes);
  if (!info) throw std::runtime_error("not a picture");
  return *info;
}

// The decoded pixels, RGBA, for comparing what a conversion kept.
Images::Bitmap pixelsOf(std::string_view bytes) {
  auto image = Images::load(bytes, false);
  // A failed load is carried on as nullopt, so the one check below covers both loading and reading
  // the pixels.
  auto bitmap = image ? Images::bitmap(*image) : std::nullopt;
  if (!bitmap) throw std::runtime_error("not decodable");
  return *bitmap;
}

// These two differ in what the rules look at: as a large PNG, the one without a profile stays PNG,
// while the one with a profile becomes lossless WebP.
const Drawing photo{.width = 400, .height = 300, .noise = 40};
const Drawing profiled{.width = 200, .height = 150, .noise = 40, .profile = true};

TEST(Picture, CompactFormatsAreRecognisedByContentNotByTheirFirstBytes) {
  const std::string lossless = drawPicture(profiled, ".webp[lossless]");
  struct Case {
    std::string name;
    std::string bytes;
    bool heic;
    bool losslessWebP;
  };
  // Strings with NUL bytes are given a length, as a plain literal would end at the first NUL. Of
  // the 12 bytes in the short HEIC case, 11 are kept. The literals are split before "ftyp" because
  // a hex escape would otherwise take the f as another digit.
  const std::vector<Case> cases{
      {"HEIC", drawPicture(photo, ".heic"), true, false},
      {"fewer than 12 bytes",
       std::string("\0\0\0\x0c"
                   "ftypheic",
                   11),
       false, false},
      {"an HEIC box that holds no picture",
       std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0mif1heic",
                   24),
       false, false},
      {"PNG", drawPicture(photo, ".png"), false, false},
      {"lossless WebP", lossless, false, true},
      {"lossy WebP", drawPicture(photo, ".webp[Q=80]"), false, false},
      {"animated lossless WebP",
       drawPicture({.width = 32, .height = 32, .noise = 20, .frames = 2}, ".webp[lossless]"), false,
       false},
      {"truncated RIFF header", lossless.substr(0, 20), false, false},
  };
  for (const Case& c : cases) {
    // Both questions are asked of every row, so a format taken for the other one fails too.
    EXPECT_EQ(Picture::isHEIC(c.bytes), c.heic) << c.name;
    EXPECT_EQ(Picture::isLosslessWebP(c.bytes), c.losslessWebP) << c.name;
  }
}

TEST(Picture, TheSignatureNamesTheTypeTheLoaderFinds) {
  // Whole pictures: the first bytes announce what the loader then reads.
  for (const char* suffix : {".png", ".jpg[Q=80]", ".webp[Q=80]", ".webp[lossless]", ".heic"}) {
    const std::string bytes = drawPicture(photo, suffix);
    EXPECT_EQ(Images::signatureType(bytes), infoOf(bytes).type) << suffix;
  }
  // Headers alone: no loader runs, so a signature is all they need.
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string_view> type;
  };
  // The two brand rows hold 16 bytes although their box length, 0x1c, announces 28: the "ftyp" at
  // offset 4 and the brand at offset 8 are enough. The TIFF is a whole picture, yet it has no
  // signature type.
  const std::vector<Case> cases{
      {"GIF", "GIF89a\x01\0\x01\0", Images::gifType},
      {"GIF whose next bytes read as a HEIF box", "GIF8ftyp\x0c\0\x80\0\0GpL", Images::gifType},
      {"AVIF brand",
       std::string("\0\0\0\x1c"
                   "ftypavif\0\0\0\0",
                   16),
       Images::avifType},
      {"HEIF brand",
       std::string("\0\0\0\x1c"
                   "ftypmif1\0\0\0\0",
                   16),
       Images::heifType},
      {"PNG signature cut short", "\x89PNG\r\n", std::nullopt},
      {"RIFF without WEBP", "RIFF\0\0\0\0WAVEfmt ", std::nullopt},
      {"TIFF", drawPicture(photo, ".tif"), std::nullopt},
      {"text", "not a picture", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Images::signatureType(c.bytes), c.type) << c.name;
}

TEST(Picture, AnAttachedPictureIsKeptUprightInTheFormTheRulesChoose) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string_view type;
    int width;
    int height;
  };
  // Rows 2 and 6 are looked up by index after the loop, so new rows belong at the end. The
  // orientation row draws the default 64 × 48 and expects 48 × 64, because the quarter turn goes
  // into the pixels and the tag is reset to 1.
  const std::vector<Case> cases{
      // A photo re-encoded as JPEG is far smaller than as PNG.
      {"JPEG photo", drawPicture(photo, ".jpg[Q=95]"), Images::jpegType, 400, 300},
      {"EXIF orientation 6", drawPicture({.noise = 40, .orientation = 6}, ".jpg"), Images::jpegType,
       48, 64},
      {"CMYK JPEG", drawPicture({.noise = 40, .cmyk = true}, ".jpg"), Images::jpegType, 64, 48},
      {"large PNG with a profile", drawPicture(profiled, ".png"), Images::webpType, 200, 150},
      {"large PNG without a profile", drawPicture(photo, ".png"), Images::pngType, 400, 300},
      {"grey PNG", drawPicture({.width = 300, .height = 300, .bands = 1, .noise = 60}, ".png"),
       Images::pngType, 300, 300},
      {"16-bit PNG",
       drawPicture({.width = 200, .height = 150, .sixteenBit = true, .noise = 40}, ".png"),
       Images::pngType, 200, 150},
      {"small PNG with a profile", drawPicture({.profile = true}, ".png"), Images::pngType, 64, 48},
      {"opaque HEIC", drawPicture(photo, ".heic[Q=95]"), Images::heicType, 400, 300},
      {"HEIC with a transparent pixel",
       drawPicture({.width = 200, .height = 150, .bands = 4, .noise = 40, .transparent = true},
                   ".heic"),
       Images::pngType, 200, 150},
      {"lossy WebP", drawPicture(photo, ".webp"), Images::pngType, 400, 300},
  };
  for (const Case& c : cases) {
    const auto kept = Picture::stored(c.bytes);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(kept) << c.name;
    const Images::Info info = infoOf(*kept);
    EXPECT_EQ(info.type, c.type) << c.name;
    EXPECT_EQ(info.width, c.width) << c.name;
    EXPECT_EQ(info.height, c.height) << c.name;
    EXPECT_EQ(info.orientation, 1) << c.name;
    // Lossless WebP is a form chosen for pictures with a profile; one without a profile must not
    // end up in it.
    EXPECT_FALSE(Picture::isLosslessWebP(*kept) && !info.hasProfile) << c.name;
  }
  // The CMYK photo is kept in RGB; the 16-bit one keeps its depth.
  EXPECT_TRUE(infoOf(*Picture::stored(cases[2].bytes)).rgb);
  EXPECT_EQ(infoOf(*Picture::stored(cases[6].bytes)).bitsPerComponent, 16);
  EXPECT_EQ(Picture::stored("not a picture at all"), std::nullopt);
}

TEST(Picture, LosslessWebPKeepsTheColoursUnderTransparentPixels) {
  // Large and with a profile, so that stored() chooses lossless WebP, which the assertions below
  // depend on.
  const std::string png = drawPicture(
      {.width = 200, .height = 150, .bands = 4, .noise = 40, .transparent = true, .profile = true},
      ".png");
  const auto kept = Picture::stored(png);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(Picture::isLosslessWebP(*kept));
  const Images::Bitmap before = pixelsOf(png);
  const Images::Bitmap after = pixelsOf(*kept);
  // Looks at the first pixel, top left. The red and green gradients both start at 0 there, so
  // blue, which is noise around 128, is the channel that can show a colour under the transparency.
  EXPECT_EQ(before.rgba[3], 0) << "the left half is transparent";
  EXPECT_NE(before.rgba[2], 0) << "with colours under it";
  EXPECT_EQ(after.rgba, before.rgba);
}

TEST(Picture, OptimisingNeedsAtLeast32768BytesAndACopySmallerByMoreThanAnEighth) {
  // A smooth picture whose HEIC copy is tiny, grown with trailing bytes its decoder ignores.
  const std::string jpeg = drawPicture({.width = 800, .height = 600}, ".jpg[Q=30]");
  // paddedTo throws when the picture is already larger than the size asked for, so this must hold
  // first.
  ASSERT_LT(jpeg.size(), 32767u);
  EXPECT_EQ(Picture::optimized(paddedTo(jpeg, 32767), false), std::nullopt);
  const auto copy = Picture::optimized(paddedTo(jpeg, 32768), false);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(Picture::isHEIC(*copy));

  // The same pixels give the same copy at any byte count: find the sizes around the eighth.
  const std::string noisy = drawPicture({.width = 1200, .height = 900, .noise = 40}, ".jpg[Q=20]");
  // Padded far beyond any size at the limit, so the copy is accepted and its length can be
  // measured.
  const auto reference = Picture::optimized(paddedTo(noisy, 4 * noisy.size() + 32768), false);
  ASSERT_TRUE(reference);
  const std::size_t heic = reference->size();
  std::size_t refused = 0;
  // Finds the largest size whose seven eighths, rounded up, equal the copy. For a copy of 70000
  // bytes, 79999 and 80000 both give 70000 and 80001 gives 70001, so refused ends as 80000. The
  // loop stops at 80008, a little past that point.
  for (std::size_t size = heic; size <= heic + heic / 7 + 8; ++size) {
    if (size - size / 8 == heic) refused = size;
  }
  // Below the picture's own size padding would throw, and below 32768 the refusal would come from
  // the minimum size rather than from the eighth.
  ASSERT_GE(refused, std::max<std::size_t>(noisy.size(), 32768));
  EXPECT_EQ(Picture::optimized(paddedTo(noisy, refused), false), std::nullopt);
  EXPECT_EQ(Picture::optimized(paddedTo(noisy, refused + 1), false), reference)
      << "one byte more makes the copy smaller than seven eighths";
  // An eighth of 80000 is 10000, so 70000 is exactly at the limit and still refused, while 69999
  // passes.
  EXPECT_FALSE(Picture::smallEnough(70000, 80000));
  EXPECT_TRUE(Picture::smallEnough(69999, 80000));
}

TEST(Picture, AnEarlierEncodingIsOptimisedOnlyWhenItIsLongerThan1600Pixels) {
  const std::string fits = drawPicture({.width = 1600, .height = 400, .noise = 50}, ".heic[Q=95]");
  const std::string wider = drawPicture({.width = 1601, .height = 400, .noise = 50}, ".heic[Q=95]");
  // The second argument says that the bytes are an earlier encoding. With true, a picture of
  // exactly 1600 pixels is left alone; the same bytes with false give a copy.
  EXPECT_EQ(Picture::optimized(fits, true), std::nullopt);
  EXPECT_TRUE(Picture::optimized(fits, false)) << "a first encoding from elsewhere is fair game";
  const auto scaled = Picture::optimized(wider, true);
  ASSERT_TRUE(scaled);
  // One pixel over the limit is enough, and the copy is scaled down to the limit itself.
  EXPECT_EQ(infoOf(*scaled).width, 1600);

  const std::string deep =
      drawPicture({.width = 400, .height = 300, .sixteenBit = true, .noise = 40}, ".png");
  // Rules out the minimum size as the reason for the refusal, so that it can be put down to the
  // depth; the animated picture is guarded the same way.
  ASSERT_GE(deep.size(), 32768u);
  EXPECT_EQ(Picture::optimized(deep, false), std::nullopt) << "16-bit pictures are left alone";
  const std::string animated =
      drawPicture({.width = 300, .height = 300, .noise = 40, .frames = 2}, ".webp[lossless]");
  ASSERT_GE(animated.size(), 32768u);
  EXPECT_EQ(Picture::optimized(animated, false), std::nullopt);
}

TEST(Picture, AGeneratedPictureBecomesLosslessWebPOnlyWhenItIsALargePNG) {
  const std::string jpeg = drawPicture(profiled, ".jpg");
  EXPECT_EQ(Picture::storedGeneratedImage(jpeg), jpeg);
  const std::string small = drawPicture({.profile = true}, ".png");
  ASSERT_LT(small.size(), 32767u);
  // One byte short of 32768: although it is a PNG with a profile, it is returned byte for byte.
  const std::string padded = paddedTo(small, 32767);
  EXPECT_EQ(Picture::storedGeneratedImage(padded), padded);
  const std::string large = drawPicture(profiled, ".png");
  const std::string kept = Picture::storedGeneratedImage(large);
  EXPECT_TRUE(Picture::isLosslessWebP(kept));
  EXPECT_LT(kept.size(), large.size());
  // The smaller form may not cost anything: every decoded pixel must match the PNG's.
  EXPECT_EQ(pixelsOf(kept).rgba, pixelsOf(large).rgba);
}

TEST(Picture, CompactFormatsLeaveAsPortableCopies) {
  const std::string webp = drawPicture(profiled, ".webp[lossless]");
  EXPECT_EQ(Picture::forExport(webp), webp) << "exported pages read lossless WebP";
  // Delivery is stricter than export: the same WebP that export passes through is turned into a
  // PNG here, with its pixels unchanged.
  const std::string delivered = Picture::forDelivery(webp);
  EXPECT_EQ(infoOf(delivered).type, Images::pngType);
  EXPECT_EQ(pixelsOf(delivered).rgba, pixelsOf(webp).rgba);

  const std::string heic = drawPicture(photo, ".heic");
  EXPECT_EQ(infoOf(Picture::forExport(heic)).type, Images::pngType);
  EXPECT_EQ(infoOf(Picture::forDelivery(heic)).type, Images::pngType);
  const std::string jpeg = drawPicture(photo, ".jpg");
  EXPECT_EQ(Picture::forDelivery(jpeg), jpeg);

  // Cut short, the bytes are no longer read as HEIC and leave as they are.
  const std::string broken = heic.substr(0, heic.size() / 2);
  EXPECT_EQ(Picture::forDelivery(broken), broken);
  EXPECT_EQ(Picture::forExport(broken), broken);
}

TEST(Picture, TransferCopiesStayWithinTheirLimits) {
  const std::string wide = drawPicture({.width = 20000, .height = 1000}, ".png");
  // The two calls differ in the last argument alone. The picture has 20 million pixels: with
  // agentMaxFullPixels it becomes a JPEG scaled to 3072 wide, and with nullopt it stays a PNG at
  // its full 20000.
  const auto capped = Picture::portable(wide, Picture::deliveryLimit, Picture::deliveryEdge,
                                        Picture::agentMaxFullPixels);
  ASSERT_TRUE(capped);
  EXPECT_EQ(infoOf(*capped).type, Images::jpegType);
  EXPECT_EQ(infoOf(*capped).width, 3072);
  const auto full =
      Picture::portable(wide, Picture::deliveryLimit, Picture::deliveryEdge, std::nullopt);
  ASSERT_TRUE(full);
  EXPECT_EQ(infoOf(*full).type, Images::pngType);
  EXPECT_EQ(infoOf(*full).width, 20000);

  // Too large as PNG: a JPEG, white where the picture was transparent.
  const std::string clear = drawPicture(
      {.width = 200, .height = 100, .bands = 4, .noise = 40, .transparent = true}, ".png");
  // The limits are 1000 bytes and an edge of 100. The noise keeps the PNG above the first, and the
  // JPEG then has its longer side halved from 200 to 100.
  const auto flat = Picture::portable(clear, 1000, 100, std::nullopt);
  ASSERT_TRUE(flat);
  EXPECT_EQ(infoOf(*flat).type, Images::jpegType);
  EXPECT_EQ(infoOf(*flat).width, 100);
  const Images::Bitmap pixels = pixelsOf(*flat);
  // Reads the first pixel, which lies in the transparent half. JPEG is lossy, so nearly white has
  // to be enough.
  for (int channel = 0; channel < 3; ++channel) EXPECT_GE(pixels.rgba[channel], 250);
}

TEST(Picture, ADecompressionBombIsRefusedFromItsHeader) {
  // 144 million pixels in less than a megabyte, so the byte count gives no hint of the memory that
  // decoding would take.
  const std::string bomb = bombPNG(12000, 12000);
  ASSERT_LT(bomb.size(), 1024u * 1024u);
  const Images::Info info = infoOf(bomb);
  EXPECT_EQ(info.width, 12000);
  // inspect still answers with the size and this flag, while everything that would have to decode
  // the pixels refuses.
  EXPECT_FALSE(info.withinLimits);
  EXPECT_FALSE(Images::load(bomb, false));
  EXPECT_FALSE(Images::thumbnail(bomb, 256));
  EXPECT_EQ(Picture::stored(bomb), std::nullopt);
  EXPECT_EQ(Picture::optimized(bomb, false), std::nullopt);
  EXPECT_EQ(Picture::portable(bomb, Picture::deliveryLimit, Picture::deliveryEdge, std::nullopt),
            std::nullopt);
  // This method has no nullopt to return, so what it can't convert comes back as it was.
  EXPECT_EQ(Picture::storedGeneratedImage(bomb), bomb);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
