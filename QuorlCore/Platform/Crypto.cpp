#include "QuorlCore/Platform/Crypto.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/SharedLibrary.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/random.h>

namespace quorl {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kNotBase64 = 0xFF;

constexpr std::array<std::uint8_t, 256> makeBase64Table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotBase64);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kBase64Values = makeBase64Table();

// A letter's six bits already shifted to its place in a group of four, one table per place; a
// byte outside the alphabet sets bit 24 in every table, so one test per group finds it.
constexpr std::uint32_t kOutsideAlphabet = 1u << 24;
constexpr std::array<std::uint32_t, 256> makeBase64Place(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t byte = 0; byte < 256; ++byte)
    table[byte] = kBase64Values[byte] == kNotBase64
                      ? kOutsideAlphabet
                      : static_cast<std::uint32_t>(kBase64Values[byte]) << shift;
  return table;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> kBase64Places = {
    makeBase64Place(18), makeBase64Place(12), makeBase64Place(6), makeBase64Place(0)};

// The two letters of every 12-bit value: a group of three bytes is two look-ups.
constexpr std::array<std::array<char, 2>, 4096> makeBase64Pairs() {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t value = 0; value < pairs.size(); ++value)
    pairs[value] = {kBase64Alphabet[value >> 6], kBase64Alphabet[value & 0x3F]};
  return pairs;
}
constexpr std::array<std::array<char, 2>, 4096> kBase64Pairs = makeBase64Pairs();

void appendHex(std::string& out, unsigned char byte, const char* digits) {
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

} // namespace

std::string randomBytes(std::size_t count) {
  // The kernel's generator, which also seeds OpenSSL's: asking it directly keeps libcrypto out of
  // programs that only make identifiers. It may return fewer bytes than asked for large requests.
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::getrandom(bytes.data() + done, count - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw AppError("The system could not provide secure random numbers.");
    }
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::string newID() {
  std::string bytes = randomBytes(16);
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40); // version 4
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80); // RFC 4122
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    appendHex(text, static_cast<unsigned char>(bytes[i]), "0123456789ABCDEF");
  }
  return text;
}

bool isUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : hexDigitValue(text[i]) < 0) return false;
  }
  return true;
}

namespace {

// libcrypto relocates some twenty thousand addresses when it loads, the largest share of a
// program's start; it is opened with the first digest instead, which most runs of quorl-mcp never
// make. The digest is fetched once: an implicit fetch per call looks it up in OpenSSL's provider
// tables each time, which cost more than hashing a record's name.
struct Digests {
  decltype(&::EVP_Digest) digest = nullptr;
  EVP_MD* sha256 = nullptr;
};

const Digests& digests() {
  static const Digests loaded = [] {
    const SharedLibrary library(QUORL_CRYPTO_LIBRARY,
                                "SHA-256 digests need the OpenSSL library (" QUORL_CRYPTO_LIBRARY
                                "), which could not be loaded.");
    Digests bound;
    decltype(&::EVP_MD_fetch) fetch = nullptr;
    library.bind(bound.digest, "EVP_Digest");
    library.bind(fetch, "EVP_MD_fetch");
    bound.sha256 = fetch(nullptr, "SHA256", nullptr);
    if (!bound.sha256) throw AppError("The OpenSSL library offers no SHA-256 digest.");
    return bound;
  }();
  return loaded;
}

} // namespace

std::string sha256(std::string_view bytes) {
  const Digests& openssl = digests();
  std::string digest(32, '\0');
  unsigned int length = 0;
  if (openssl.digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()),
                     &length, openssl.sha256, nullptr) != 1 ||
      length != digest.size()) {
    throw AppError("The SHA-256 digest could not be computed.");
  }
  return digest;
}

std::string sha256Hex(std::string_view bytes) {
  return hexEncode(sha256(bytes));
}

namespace {

// AES-256-GCM through the same library, bound on the first sealing. The cipher is fetched once:
// an implicit fetch per call costs a look-up in OpenSSL's provider tables for every record.
struct Ciphers {
  decltype(&::EVP_CIPHER_fetch) fetch = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) contextNew = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) contextFree = nullptr;
  decltype(&::EVP_CIPHER_CTX_ctrl) control = nullptr;
  decltype(&::EVP_EncryptInit_ex) encryptInit = nullptr;
  decltype(&::EVP_EncryptUpdate) encryptUpdate = nullptr;
  decltype(&::EVP_EncryptFinal_ex) encryptFinal = nullptr;
  decltype(&::EVP_DecryptInit_ex) decryptInit = nullptr;
  decltype(&::EVP_DecryptUpdate) decryptUpdate = nullptr;
  decltype(&::EVP_DecryptFinal_ex) decryptFinal = nullptr;
  decltype(&::RAND_bytes) random = nullptr;
  EVP_CIPHER* gcm = nullptr;
};

const Ciphers& ciphers() {
  static const Ciphers loaded = [] {
    const SharedLibrary library(QUORL_CRYPTO_LIBRARY,
                                "Encryption needs the OpenSSL library (" QUORL_CRYPTO_LIBRARY
                                "), which could not be loaded.");
    Ciphers bound;
    library.bind(bound.fetch, "EVP_CIPHER_fetch");
    library.bind(bound.contextNew, "EVP_CIPHER_CTX_new");
    library.bind(bound.contextFree, "EVP_CIPHER_CTX_free");
    library.bind(bound.control, "EVP_CIPHER_CTX_ctrl");
    library.bind(bound.encryptInit, "EVP_EncryptInit_ex");
    library.bind(bound.encryptUpdate, "EVP_EncryptUpdate");
    library.bind(bound.encryptFinal, "EVP_EncryptFinal_ex");
    library.bind(bound.decryptInit, "EVP_DecryptInit_ex");
    library.bind(bound.decryptUpdate, "EVP_DecryptUpdate");
    library.bind(bound.decryptFinal, "EVP_DecryptFinal_ex");
    library.bind(bound.random, "RAND_bytes");
    bound.gcm = bound.fetch(nullptr, "AES-256-GCM", nullptr);
    if (!bound.gcm) throw AppError("The OpenSSL library offers no AES-256-GCM cipher.");
    return bound;
  }();
  return loaded;
}

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;

// Counts forks, so that a child never seals with nonces its parent drew (and may use too).
std::atomic<unsigned> forkCount{0};

unsigned forksSoFar() {
  static const bool counting = [] {
    return pthread_atfork(nullptr, nullptr, [] { forkCount.fetch_add(1); }) == 0;
  }();
  if (!counting) throw AppError("The data could not be encrypted.");
  return forkCount.load(std::memory_order_relaxed);
}

struct CipherContext {
  const Ciphers& api;
  EVP_CIPHER_CTX* context;
  explicit CipherContext(const Ciphers& ciphers) : api(ciphers), context(ciphers.contextNew()) {}
  ~CipherContext() { api.contextFree(context); }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
};

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// EVP counts in int: pieces above 1 GiB go in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

} // namespace

std::string sealAES256GCM(std::string_view key, std::string_view plaintext,
                          std::string_view associated) {
  return AES256GCMSealer(key).seal(plaintext, associated);
}

AES256GCMSealer::AES256GCMSealer(std::string_view key) {
  const Ciphers& api = ciphers();
  const AppError failure("The data could not be encrypted.");
  if (key.size() != kKeySize) throw failure;
  context_ = api.contextNew();
  // Keyed now; each seal sets only its nonce.
  if (!context_ || api.encryptInit(context_, api.gcm, nullptr, nullptr, nullptr) != 1 ||
      api.encryptInit(context_, nullptr, nullptr, bytesOf(key), nullptr) != 1) {
    api.contextFree(context_);
    throw failure;
  }
}

AES256GCMSealer::~AES256GCMSealer() {
  // Freeing the context wipes the key schedule it holds.
  ciphers().contextFree(context_);
}

std::string AES256GCMSealer::seal(std::string_view plaintext, std::string_view associated) const {
  const Ciphers& api = ciphers();
  const AppError failure("The data could not be encrypted.");
  std::string sealed(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  std::lock_guard lock(mutex_);
  const unsigned forks = forksSoFar();
  if (noncesUsed_ == nonces_.size() || forks != forks_) {
    if (api.random(nonces_.data(), static_cast<int>(nonces_.size())) != 1) {
      throw AppError("The system could not provide secure random numbers.");
    }
    noncesUsed_ = 0;
    forks_ = forks;
  }
  std::copy_n(nonces_.data() + noncesUsed_, kNonceSize, out);
  // A nonce handed out is never handed out again, even when sealing fails.
  noncesUsed_ += kNonceSize;
  EVP_CIPHER_CTX* const context = context_;
  int length = 0;
  bool ok = api.encryptInit(context, nullptr, nullptr, nullptr, out) == 1;
  for (std::size_t done = 0; ok && done < associated.size(); done += kSlice) {
    const auto piece = associated.substr(done, kSlice);
    ok = api.encryptUpdate(context, nullptr, &length, bytesOf(piece),
                           static_cast<int>(piece.size())) == 1;
  }
  unsigned char* to = out + kNonceSize;
  for (std::size_t done = 0; ok && done < plaintext.size(); done += kSlice) {
    const auto piece = plaintext.substr(done, kSlice);
    ok = api.encryptUpdate(context, to, &length, bytesOf(piece), static_cast<int>(piece.size())) ==
         1;
    to += length;
  }
  ok = ok && api.encryptFinal(context, to, &length) == 1 &&
       api.control(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize),
                   out + kNonceSize + plaintext.size()) == 1;
  if (!ok) throw failure;
  return sealed;
}

std::optional<std::string> openAES256GCM(std::string_view key, std::string_view sealed,
                                         std::string_view associated) {
  if (key.size() != kKeySize || sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const Ciphers& api = ciphers();
  const std::string_view body = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  // The tag is copied: the control call takes a writable buffer.
  std::array<unsigned char, kTagSize> tag{};
  std::copy_n(bytesOf(sealed) + sealed.size() - kTagSize, kTagSize, tag.data());
  std::string plaintext(body.size(), '\0');
  const CipherContext cipher(api);
  int length = 0;
  bool ok = cipher.context &&
            api.decryptInit(cipher.context, api.gcm, nullptr, nullptr, nullptr) == 1 &&
            api.decryptInit(cipher.context, nullptr, nullptr, bytesOf(key), bytesOf(sealed)) == 1;
  for (std::size_t done = 0; ok && done < associated.size(); done += kSlice) {
    const auto piece = associated.substr(done, kSlice);
    ok = api.decryptUpdate(cipher.context, nullptr, &length, bytesOf(piece),
                           static_cast<int>(piece.size())) == 1;
  }
  auto* to = reinterpret_cast<unsigned char*>(plaintext.data());
  for (std::size_t done = 0; ok && done < body.size(); done += kSlice) {
    const auto piece = body.substr(done, kSlice);
    ok = api.decryptUpdate(cipher.context, to, &length, bytesOf(piece),
                           static_cast<int>(piece.size())) == 1;
    to += length;
  }
  ok = ok &&
       api.control(cipher.context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag.data()) ==
           1 &&
       api.decryptFinal(cipher.context, to, &length) == 1;
  if (!ok) return std::nullopt;
  return plaintext;
}

std::string hexEncode(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes)
    appendHex(text, static_cast<unsigned char>(byte), "0123456789abcdef");
  return text;
}

std::size_t base64EncodeTo(std::string_view bytes, char* out) {
  // Backups encode whole libraries through this loop.
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* const begin = out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::copy_n(kBase64Pairs[group >> 12].data(), 2, out);
    std::copy_n(kBase64Pairs[group & 0xFFF].data(), 2, out + 2);
    out += 4;
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t group =
        std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    out[0] = kBase64Alphabet[group >> 18];
    out[1] = kBase64Alphabet[(group >> 12) & 0x3F];
    out[2] = rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    out[3] = '=';
    out += 4;
  }
  return static_cast<std::size_t>(out - begin);
}

std::string base64Encode(std::string_view bytes) {
  std::string text(base64Length(bytes.size()), '\0');
  base64EncodeTo(bytes, text.data());
  return text;
}

bool base64AppendGroups(std::string_view text, std::string& out) {
  const std::size_t groups = text.size() / 4;
  const std::size_t start = out.size();
  out.resize(start + groups * 3);
  auto* to = reinterpret_cast<unsigned char*>(out.data() + start);
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  // Backups carry whole libraries as this text: a group costs four look-ups and one test.
  std::uint32_t outside = 0;
  for (std::size_t group = 0; group < groups; ++group, from += 4, to += 3) {
    const std::uint32_t bits = kBase64Places[0][from[0]] | kBase64Places[1][from[1]] |
                               kBase64Places[2][from[2]] | kBase64Places[3][from[3]];
    outside |= bits;
    to[0] = static_cast<unsigned char>(bits >> 16);
    to[1] = static_cast<unsigned char>(bits >> 8);
    to[2] = static_cast<unsigned char>(bits);
  }
  if ((outside & kOutsideAlphabet) == 0) return true;
  out.resize(start);
  return false;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  // "=" is outside the alphabet, so padding anywhere but the last group is refused here.
  const std::size_t whole = padding == 0 ? text.size() : text.size() - 4;
  if (!base64AppendGroups(text.substr(0, whole), bytes)) return std::nullopt;
  if (padding == 0) return bytes;
  std::uint32_t group = 0;
  for (std::size_t i = whole; i < text.size() - padding; ++i) {
    const std::uint8_t value = kBase64Values[static_cast<unsigned char>(text[i])];
    if (value == kNotBase64) return std::nullopt;
    group = group << 6 | value;
  }
  // The bits under the padding must be zero, or two texts would decode to the same bytes.
  if (padding == 2) {
    if ((group & 0x0F) != 0) return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 4));
  } else {
    if ((group & 0x03) != 0) return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 10));
    bytes.push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return bytes;
}

} // namespace quorl
