#pragma once

// Carrying the library key to another computer by hand. No desktop keyring syncs between
// computers, so the first computer shows the key ("Show library key…") as a recovery code or
// writes it to a key file, and the second, waiting for the key, takes it ("Enter library key…"),
// checks it against the zone's key record and stores it in its own keyring.
//
// Invariants kept here (LibraryKeyRecovery.cpp):
// - A code is the 32 key bytes and a 3-byte check in 56 characters of Crockford's base-32
//   alphabet, in 14 groups of four; reading ignores case, spaces and hyphens and takes O for 0
//   and I or L for 1, so a code read aloud or copied by hand still reads.
// - A key is stored only after it opened the zone's key record: a mistyped or foreign key never
//   reaches the keyring.
// - Key files are written whole and private (0600); the key never goes anywhere else.

#include "QuorlCore/Replica/CloudLibraryKey.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorl {

class LibraryKeyRecovery {
 public:
  static constexpr std::string_view showCommand = "Show library key…";
  static constexpr std::string_view enterCommand = "Enter library key…";
  static constexpr std::string_view keyFileHeader = "Quorl library key";

  static constexpr std::string_view notAKey =
      "That isn’t a library key. A library key is 56 letters and digits in groups of four.";
  static constexpr std::string_view typo =
      "That library key has a typo. Check each group and try again.";
  static constexpr std::string_view otherLibrary =
      "That library key belongs to another iCloud library.";

  // The key as 14 groups of four characters joined by "-".
  static std::string recoveryCode(const CloudLibraryKey& key);
  // The key a code (or a key file's text) spells; `notAKey` or `typo` otherwise.
  static CloudLibraryKey parse(std::string_view text);

  // Writes the key file, private. Throws the file layer's sentence.
  static void writeKeyFile(const std::filesystem::path& file, const CloudLibraryKey& key);
  // The key of a key file; "Couldn’t read the library key file: " and the reason, or the
  // sentences of `parse`.
  static CloudLibraryKey readKeyFile(const std::filesystem::path& file);

  // Takes a typed code or a key file's text for the zone whose key record is `keyRecord`: checks
  // that it is that zone's key and that it opens the record, then stores it in the keyring, so
  // that the next connection finds it.
  static CloudLibraryKey enter(std::string_view text, const CloudRecord& keyRecord,
                               const std::string& container, const std::string& account,
                               const std::string& zone, const CloudKeyring& keyring);
};

} // namespace quorl
