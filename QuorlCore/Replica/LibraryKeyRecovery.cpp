/*
 * Turns a library key into text a person can carry, and back. At the bottom, recoveryCode appends
 * a short checksum to the key and packs the bits five to a character, while parse reverses that
 * and compares the checksum last. The key file functions wrap the same code in a header line and a
 * newline. On top, enter parses the text, matches the key against the zone's key record and only
 * then writes it to the keyring.
 */
#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

namespace quorl {

namespace {

// Crockford's alphabet: no I, L, O or U, so nothing reads as another character.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kCheckBytes = 3;
// 35 bytes are 280 bits, which split into exactly 56 characters with nothing left over. Neither
// direction handles padding, so the byte counts must keep the total a multiple of 5 bits.
constexpr std::size_t kCodeLength = (kKeyBytes + kCheckBytes) * 8 / 5; // 56
constexpr std::size_t kGroup = 4;
// A key file is two short lines; anything much larger isn't one.
constexpr std::uintmax_t kLargestKeyFile = 4096;

int valueOf(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'O') return 0;
  if (c == 'I' || c == 'L') return 1;
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string check(std::string_view key) {
  return sha256(key).substr(0, kCheckBytes);
}

} // namespace

std::string LibraryKeyRecovery::recoveryCode(const CloudLibraryKey& key) {
  std::string bytes(key.secretBytes());
  bytes += check(bytes);
  std::string code;
  code.reserve(kCodeLength + kCodeLength / kGroup);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char byte : bytes) {
    // Older bits may shift out at the top: at most 4 are still waiting here, so only the low 12
    // matter.
    buffer = buffer << 8 | static_cast<unsigned char>(byte);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      // The size counts hyphens too, so one goes in at sizes 4, 9, 14 and so on, and none at the
      // end.
      if (!code.empty() && (code.size() + 1) % (kGroup + 1) == 0) code.push_back('-');
      code.push_back(kAlphabet[(buffer >> bits) & 0x1F]);
    }
  }
  ::explicit_bzero(bytes.data(), bytes.size());
  return code;
}

CloudLibraryKey LibraryKeyRecovery::parse(std::string_view text) {
  std::string bytes;
  bytes.reserve(kKeyBytes + kCheckBytes);
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t characters = 0;
  for (const char c : text) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    const int value = valueOf(c);
    // The count stops overlong input at the 57th character, before more bytes pile up.
    if (value < 0 || ++characters > kCodeLength) throw AppError(std::string(notAKey));
    buffer = buffer << 5 | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Exactly 56 characters yield exactly 35 bytes, which the two substr calls below rely on.
  if (characters != kCodeLength) throw AppError(std::string(notAKey));
  // This is a view into `bytes`, so the wipe has to wait until `parsed` is built.
  const std::string_view key = std::string_view(bytes).substr(0, kKeyBytes);
  if (check(key) != std::string_view(bytes).substr(kKeyBytes)) throw AppError(std::string(typo));
  CloudLibraryKey parsed(key, Library::digest(key));
  ::explicit_bzero(bytes.data(), bytes.size());
  return parsed;
}

void LibraryKeyRecovery::writeKeyFile(const std::filesystem::path& file,
                                      const CloudLibraryKey& key) {
  std::string text = std::string(keyFileHeader) + "\n" + recoveryCode(key) + "\n";
  Paths::replaceFile(file, text, "the library key file");
  ::explicit_bzero(text.data(), text.size());
}

CloudLibraryKey LibraryKeyRecovery::readKeyFile(const std::filesystem::path& file) {
  auto failure = [](const std::string& reason) {
    return AppError("Couldn’t read the library key file: " + reason + ".");
  };
  std::error_code error;
  // The size is checked before the buffer is allocated, so a huge file is refused unread. An empty
  // file gets through to parse, which throws `notAKey`.
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) throw failure(error.message());
  if (size > kLargestKeyFile) throw AppError(std::string(notAKey));
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    throw failure(std::generic_category().message(EIO));
  }
  std::string_view code = text;
  // Only the header goes; parse skips the newline after it. A header left in place would fail at
  // its "u".
  if (code.starts_with(keyFileHeader)) code.remove_prefix(keyFileHeader.size());
  CloudLibraryKey key = parse(code);
  ::explicit_bzero(text.data(), text.size());
  return key;
}

CloudLibraryKey LibraryKeyRecovery::enter(std::string_view text, const CloudRecord& keyRecord,
                                          const std::string& container, const std::string& account,
                                          const std::string& zone, const CloudKeyring& keyring) {
  std::string_view code = text;
  if (code.starts_with(keyFileHeader)) code.remove_prefix(keyFileHeader.size());
  CloudLibraryKey key = parse(code);
  // Both this comparison and the opening of the record below must come before the store, since
  // either may throw and a rejected key must not reach the keyring.
  const std::string id = CloudLibraryKey::markerID(keyRecord);
  if (key.id() != id) throw AppError(std::string(otherLibrary));
  // Opening the record's sealed flag proves the record was written with this key.
  (void)key.migration(keyRecord);
  CloudLibraryKey::store(CloudLibraryKey::keychainItem(container, account, zone, id, keyring), key,
                         keyring);
  return key;
}

} // namespace quorl
