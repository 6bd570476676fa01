#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct evp_cipher_ctx_st;

namespace quorl {

// Bytes travel as std::string throughout the core; these functions never assume they are text.

// `count` bytes from the system's cryptographic generator; throws AppError when it fails.
std::string randomBytes(std::size_t count);

// A fresh random (version 4) UUID as canonical upper-case text, e.g.
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string newID();

// Whether `text` is 8-4-4-4-12 hexadecimal digits joined by "-", in either letter case.
bool isUUID(std::string_view text);

// The 32-byte SHA-256 digest of `bytes`, and the same as 64 lower-case hex digits.
std::string sha256(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

// AES-256-GCM under a 32-byte key, a fresh random 12-byte nonce and `associated` as the
// authenticated data, in the combined form: nonce, ciphertext (as long as the plaintext), 16-byte
// tag, so the result is 28 bytes longer than `plaintext`. Throws AppError when OpenSSL fails.
constexpr std::size_t kSealOverhead = 12 + 16;
std::string sealAES256GCM(std::string_view key, std::string_view plaintext,
                          std::string_view associated);
// sealAES256GCM under one key whose cipher context, key schedule included, is set up once:
// sealing a library's records one by one otherwise makes and keys a context for each. Its key
// material goes with it. Seals from several threads take turns.
class AES256GCMSealer {
 public:
  // Throws AppError for a key that is not 32 bytes or when OpenSSL fails.
  explicit AES256GCMSealer(std::string_view key);
  ~AES256GCMSealer();
  AES256GCMSealer(const AES256GCMSealer&) = delete;
  AES256GCMSealer& operator=(const AES256GCMSealer&) = delete;

  std::string seal(std::string_view plaintext, std::string_view associated) const;

 private:
  mutable std::mutex mutex_;
  ::evp_cipher_ctx_st* context_ = nullptr;
  // Nonces are drawn from OpenSSL many at a time: each draw costs it a system call (its check for
  // a fork) and a lock, as much as sealing a small record.
  mutable std::array<unsigned char, 64 * 12> nonces_{};
  mutable std::size_t noncesUsed_ = nonces_.size();
  mutable unsigned forks_ = 0; // the process's fork count when they were drawn
};
// The plaintext of a combined form, or nullopt when it is shorter than 28 bytes, was altered, or
// was sealed under another key or other associated data.
std::optional<std::string> openAES256GCM(std::string_view key, std::string_view sealed,
                                         std::string_view associated);

// Lower-case hexadecimal text of arbitrary bytes.
std::string hexEncode(std::string_view bytes);

// Standard alphabet with "=" padding (RFC 4648 section 4).
std::string base64Encode(std::string_view bytes);
// The letters base64Encode gives for `count` bytes.
constexpr std::size_t base64Length(std::size_t count) {
  return (count + 2) / 3 * 4;
}
// Writes base64Encode(bytes) to `out`, which holds base64Length(bytes.size()) characters, and
// returns that count: for callers that encode large pieces into one buffer of their own.
std::size_t base64EncodeTo(std::string_view bytes, char* out);

// Strict inverse of base64Encode: only the canonical encoding decodes. Line breaks, whitespace,
// characters outside the alphabet, a length not a multiple of four, misplaced or missing padding
// and non-zero bits under the padding all give nullopt.
std::optional<std::string> base64Decode(std::string_view text);
// Appends the bytes of `text`, whole groups of four letters without padding (a trailing part
// group is ignored), to `out`; false, with `out` as it was, when a byte is outside the alphabet.
bool base64AppendGroups(std::string_view text, std::string& out);

} // namespace quorl
