/*
 * Checks the encoding, hashing, identifier, sealing and random-byte helpers against known vectors,
 * round trips and lists of input they must refuse. The keyed sealer and the one-shot functions
 * share one sealed format, whose first 12 bytes are the nonce, and the tests read nonces from
 * there. Refusal takes several forms: decoding and opening give an empty optional, the UUID check
 * gives false, and a key of the wrong length throws.
 */
#include "QuorlCore/Platform/Crypto.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <string_view>

using namespace std::string_view_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(Base64, EncodesAndDecodesRFC4648Vectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), std::string(bytes)) << text;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryPaddingLength) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  // The lengths leave remainders 2, 0 and 1 when divided by three, so the texts end in one, no and
  // two padding signs. The longest holds each byte value once.
  for (std::size_t length : {254u, 255u, 256u}) {
    const std::string bytes = all.substr(0, length);
    const std::string text = base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64Decode(text), bytes);
  }
}

// Accepting one spelling per byte string means two different texts cannot decode to the same
// bytes.
TEST(Base64, RefusesAnythingButTheCanonicalForm) {
  const std::string_view refused[] = {
      "Zg=",        // length not a multiple of four
      "Zg",         // padding left out
      "Zm9v\nZm9",  // line break
      "Zm9v\r\nZm", // CR LF
      "Zm 9",       // space
      " Zm9",       // leading whitespace
      "Zm9\t",      // tab
      "Zm-v",       // URL-safe alphabet
      "Zm_v",       // URL-safe alphabet
      "Zm9\xC3",    // non-ASCII byte
      "Zm9\0"sv,    // NUL
      "Zg==Zg==",   // padding in the middle
      "=Zg=",       // padding first
      "Zg=A",       // data after padding
      "Z===",       // too much padding
      "====",       // padding only
      "Zh==",       // non-zero bits under "=="
      "Zm9=",       // non-zero bits under "="
  };
  // The last two entries differ from valid text in unused bits alone. "g" is 32, binary 100000, so
  // "Zg==" leaves four zero bits, while "h" is 33 and leaves 0001.
  for (const std::string_view text : refused) {
    EXPECT_EQ(base64Decode(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(SHA256, MatchesFIPSVectorsAndCountsEmbeddedNUL) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The view literal keeps its length of one. As a plain C string the same characters would end at
  // once and hash as empty input.
  EXPECT_EQ(sha256Hex("\0"sv), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
  EXPECT_EQ(sha256("abc").size(), 32u);
  EXPECT_EQ(hexEncode(sha256("abc")), sha256Hex("abc"));
}

TEST(NewID, IsAnUpperCaseVersion4UUID) {
  // Identifiers are random, so the shape is checked on many of them; a single one could fit by
  // chance.
  for (int i = 0; i < 64; ++i) {
    const std::string id = newID();
    ASSERT_TRUE(isUUID(id)) << id;
    for (const char c : id) EXPECT_FALSE(c >= 'a' && c <= 'z') << id;
    // Groups of 8 and 4 digits with their dashes put the third group at index 14, where the
    // version digit stands.
    EXPECT_EQ(id[14], '4') << id;
    // Index 19 starts the fourth group. The variant fixes its top two bits to 10, which leaves 8,
    // 9, A and B.
    EXPECT_NE(std::string_view("89AB").find(id[19]), std::string_view::npos) << id;
  }
}

TEST(NewID, DoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) EXPECT_TRUE(seen.insert(newID()).second);
}

// The middle sample mixes cases within one identifier, so case need not be uniform.
TEST(IsUUID, AcceptsEitherCaseAndRefusesOtherShapes) {
  EXPECT_TRUE(isUUID("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
  EXPECT_TRUE(isUUID("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
  EXPECT_TRUE(isUUID("e621E1F8-c36c-495A-93fc-0C247A3E6E5F"));
  const std::string_view refused[] = {
      "",
      "E621E1F8C36C495A93FC0C247A3E6E5F",      // no dashes
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5",   // 35 characters
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", // 37 characters
      "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",  // groups shifted
      "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",  // not hex
      "{621E1F8-C36C-495A-93FC-0C247A3E6E5}",  // braces
      "E621E1F8_C36C_495A_93FC_0C247A3E6E5F",  // wrong separator
  };
  for (const std::string_view text : refused) EXPECT_FALSE(isUUID(text)) << text;
}

TEST(AES256GCM, AKeyedSealerSealsEachTimeAfreshAndOpensOnlyAsSealed) {
  const std::string key(32, 'k');
  const AES256GCMSealer sealer(key);
  std::set<std::string> seen;
  // Several rounds through one context: each seal starts over with its own nonce.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& plaintext : {std::string(), std::string("a"), std::string(5000, 'p')}) {
      const std::string sealed = sealer.seal(plaintext, "context");
      // The overhead is the same for an empty, a one-byte and a 5000-byte plaintext, so a sealed
      // size can be worked out beforehand.
      EXPECT_EQ(sealed.size(), plaintext.size() + kSealOverhead);
      // The set spans both rounds, so sealing the same plaintext again has to give different
      // bytes.
      EXPECT_TRUE(seen.insert(sealed).second) << "a nonce repeated";
      EXPECT_EQ(openAES256GCM(key, sealed, "context"), plaintext);
      // The context is not stored for the reader to recover: whoever opens the text must supply
      // the same one, and a mismatch gives no plaintext.
      EXPECT_EQ(openAES256GCM(key, sealed, "other"), std::nullopt);
      EXPECT_EQ(openAES256GCM(std::string(32, 'x'), sealed, "context"), std::nullopt);
      EXPECT_EQ(openAES256GCM(key, sealAES256GCM(key, plaintext, "context"), "context"), plaintext);
    }
  }
  // Exactly 32 bytes are required. Sixteen would be a proper AES key, but for AES-128, so it is
  // refused too.
  for (const std::size_t size : {0, 16, 31, 33}) {
    EXPECT_THROW(AES256GCMSealer(std::string(size, 'k')), AppError) << size;
  }
}

// Nonces come from a stock drawn ahead: past many stocks none repeats, and a forked child never
// seals with the nonce its parent seals with next.
TEST(AES256GCM, NoncesNeverRepeatAcrossDrawsOrForks) {
  const std::string key(32, 'k');
  const AES256GCMSealer sealer(key);
  std::set<std::string> nonces;
  for (int i = 0; i < 1000; ++i) {
    const std::string sealed = sealer.seal("x", "");
    EXPECT_TRUE(nonces.insert(sealed.substr(0, 12)).second) << "nonce " << i << " repeated";
  }

  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // The child starts with a copy of the parent's memory, including nonces drawn but not yet used.
  // Unless the sealer notices the fork, both processes would take the same next one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string sealed = sealer.seal("x", "");
    // Sends just the nonce, then leaves through _exit, which skips exit handlers and keeps the
    // child from running the rest of the tests.
    const bool sent = ::write(pipe[1], sealed.data(), 12) == 12;
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe[1]);
  char childNonce[12] = {};
  // The parent has closed its own write end first, so a child that dies early gives end of file
  // here instead of a read that blocks forever.
  const bool read = ::read(pipe[0], childNonce, sizeof childNonce) == sizeof childNonce;
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Sealed after the fork, so this is the nonce that followed in the parent's stock when the child
  // was made.
  const std::string parentNonce = sealer.seal("x", "").substr(0, 12);
  EXPECT_NE(std::string(childNonce, 12), parentNonce);
  EXPECT_FALSE(nonces.contains(std::string(childNonce, 12)));
}

TEST(RandomBytes, GivesTheRequestedCount) {
  EXPECT_EQ(randomBytes(0).size(), 0u);
  EXPECT_EQ(randomBytes(33).size(), 33u);
  // Two equal draws of 32 bytes have a chance of one in 2^256, so equality would mean the source
  // repeats itself.
  EXPECT_NE(randomBytes(32), randomBytes(32));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
