// Pictures arrive from agents, drops, pastes, models and other devices: any bytes are recognised
// or not without failing, and a picture within the caps decodes to exactly the pixels it claims.

#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Archive/Thumbnails.hpp"
#include "QuorlCore/Platform/Images.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)Picture::isHEIC(bytes);
  (void)Picture::isLosslessWebP(bytes);
  const auto info = Images::inspect(bytes);
  // A signature, where the bytes carry one, names the type the loader found.
  const auto signature = Images::signatureType(bytes);
  if (info && signature && *signature != info->type) std::abort();
  if (!info || !info->withinLimits) return 0;
  // Large claims are refused by the caps; keep each run short below them.
  if (std::int64_t{info->width} * info->height > 4'000'000) return 0;
  const auto picture = Thumbnails::decode(Thumbnails::Request{"fuzz", 64}, bytes);
  if (picture && picture->rgba.size() != picture->bytesPerRow() * picture->height) std::abort();
  if (std::int64_t{info->width} * info->height <= 65536) {
    if (const auto kept = Picture::stored(bytes); kept && !Images::inspect(*kept)) std::abort();
  }
  return 0;
}
