#include "QuorlCore/Archive/Picture.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <array>
#include <cstdint>

namespace quorl::Picture {

namespace {

std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

} // namespace

bool isHEIC(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return false;
  // The major brand names the still-image HEVC family.
  static constexpr std::array<std::string_view, 4> brands{"heic", "heix", "heim", "heis"};
  const std::string_view brand = bytes.substr(8, 4);
  for (std::string_view known : brands) {
    if (brand == known) return true;
  }
  return false;
}

bool isLosslessWebP(std::string_view bytes) {
  if (bytes.size() < 20 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP") {
    return false;
  }
  const std::string_view first = bytes.substr(12, 4);
  if (first == "VP8L") return true;
  if (first != "VP8X" || bytes.size() < 21) return false;
  // The extended form: no animation flag, and the image chunk after the header is lossless.
  if ((static_cast<unsigned char>(bytes[20]) & 0x02) != 0) return false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view tag = bytes.substr(at, 4);
    if (tag == "VP8L") return true;
    if (tag == "VP8 " || tag == "ANMF") return false;
    const std::uint64_t size = littleEndian32(bytes, at + 4);
    at += 8 + size + (size & 1);
  }
  return false;
}

// This build carries no HEIC or WebP decoder yet, so the compact forms can't be converted; they
// fail with the conversion's own sentence rather than leave the library in a form the reader
// can't take.
std::string forDelivery(std::string bytes) {
  if (isHEIC(bytes) || isLosslessWebP(bytes)) {
    throw AppError("Couldn't prepare the stored picture for sending");
  }
  return bytes;
}

std::string forExport(std::string bytes) {
  if (isHEIC(bytes)) throw AppError("Couldn't export the stored picture");
  return bytes;
}

} // namespace quorl::Picture
