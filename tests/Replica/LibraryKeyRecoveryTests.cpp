/*
 * Checks the written forms of a library key and the way one is entered on another computer. A
 * random key is turned into a recovery code and parsed back, then written to a key file and read
 * back, with damaged input expected to fail with a particular message. The last test makes a key
 * through one in-memory keychain and enters it into a second, empty one against the same in-memory
 * database, so its steps depend on their order: the refusals come first, while the second keychain
 * must still be empty.
 */
#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <string>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using Key = CloudLibraryKey;
using Recovery = LibraryKeyRecovery;

const std::string zone = "QuorlLibrary";
const std::string container = "iCloud.com.tavelmorin.quorl";
const std::string account = "_account";

TEST(LibraryKeyRecoveryTest, ACodeIsFourteenGroupsThatReadBackHoweverTheyAreTyped) {
  const Key key = Key::random();
  const std::string code = Recovery::recoveryCode(key);
  ASSERT_EQ(code.size(), 56u + 13u);
  // Four symbols and a hyphen repeat every five characters, so hyphens fall at 4, 9, up to 64, and
  // the last group, 65 to 68, has none after it.
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i % 5 == 4) {
      EXPECT_EQ(code[i], '-') << i;
    } else {
      // The alphabet leaves out I, L, O and U, which is why a typed o or l can be read back as 0
      // or 1 without ambiguity.
      EXPECT_NE(std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(code[i]),
                std::string_view::npos)
          << i;
    }
  }
  EXPECT_EQ(Recovery::parse(code), key);
  EXPECT_EQ(Recovery::parse(code).secretBytes(), key.secretBytes());

  // Lower case, spaces for hyphens, O for 0 and l for 1, a line break at the end.
  std::string typed;
  for (const char c : code) {
    typed.push_back(c == '-'   ? ' '
                    : c == '0' ? 'o'
                    : c == '1' ? 'l'
                               : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  EXPECT_EQ(Recovery::parse(typed + "\n"), key);

  // One wrong character is a typo; a short, long or foreign text isn't a key at all.
  std::string wrong = code;
  // The replacement always differs from the original and stays in the alphabet, so the text keeps
  // its shape and only its content is wrong.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(messageOf([&] { (void)Recovery::parse(wrong); }), Recovery::typo);
  std::string swapped = code;
  std::swap(swapped[1], swapped[2]);
  // Two equal neighbours swap into the same code, which is still valid, so a random key may skip
  // this check.
  if (swapped != code) {
    EXPECT_EQ(messageOf([&] { (void)Recovery::parse(swapped); }), Recovery::typo);
  }
  // In order: 55 symbols, 57 symbols, the right length but ending in a letter outside the
  // alphabet, and nothing.
  for (const std::string& text :
       {code.substr(1), code + "A", code.substr(0, 68) + "U", std::string()}) {
    EXPECT_EQ(messageOf([&] { (void)Recovery::parse(text); }), Recovery::notAKey) << text;
  }
}

TEST(LibraryKeyRecoveryTest, AKeyFileIsPrivateAndReadsBack) {
  testing::TemporaryFolder folder;
  const Key key = Key::random();
  const auto file = folder / "library.quorlkey";
  Recovery::writeKeyFile(file, key);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving read and write for the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::readFile(file), "Quorl library key\n" + Recovery::recoveryCode(key) + "\n");
  EXPECT_EQ(Recovery::readKeyFile(file), key);

  EXPECT_TRUE(messageOf([&] {
                (void)Recovery::readKeyFile(folder / "missing");
              }).starts_with("Couldn’t read the library key file: "));
  // Every character is a valid symbol, so the length alone has to rule this file out.
  testing::writeFile(folder / "big", std::string(5000, 'A'));
  EXPECT_EQ(messageOf([&] { (void)Recovery::readKeyFile(folder / "big"); }), Recovery::notAKey);
}

TEST(LibraryKeyRecoveryTest, EnteringAKeyStoresItOnlyWhenItOpensTheZonesKeyRecord) {
  MemoryCloudDatabase database;
  database.saveZone(zone);
  const auto first = std::make_shared<MemoryKeychain>();
  // Named, not bound: lambdas below take them, which clang 14 refuses for structured bindings.
  const auto connected =
      Key::connect(database, zone, container, account, std::nullopt, true, {first});
  const Key& key = connected.first;
  const CloudRecord& marker = connected.second;

  const auto second = std::make_shared<MemoryKeychain>();
  const CloudKeyring keyring{second};
  EXPECT_EQ(messageOf([&] {
              (void)Key::connect(database, zone, container, account, key.id(), true, keyring);
            }),
            Key::waitingForKey);

  const Key stranger = Key::random();
  EXPECT_EQ(messageOf([&] {
              (void)Recovery::enter(Recovery::recoveryCode(stranger), marker, container, account,
                                    zone, keyring);
            }),
            Recovery::otherLibrary);
  // A key record that claims this key but wasn't written with it.
  CloudRecord forged = marker;
  // The copied marker still names the right key, so the refusal must come from opening the body,
  // not from comparing ids as with the stranger.
  forged.setEncrypted("sealedBody", Data{std::string(29, '\0')});
  EXPECT_EQ(messageOf([&] {
              (void)Recovery::enter(Recovery::recoveryCode(key), forged, container, account, zone,
                                    keyring);
            }),
            Key::openFailure);
  // Neither the waiting connect nor the two refused entries may leave a key behind.
  EXPECT_EQ(second->size(), 0u);

  testing::TemporaryFolder folder;
  Recovery::writeKeyFile(folder / "key", key);
  // The whole file is passed, heading line included, so enter has to accept that text as well as a
  // bare code.
  EXPECT_EQ(
      Recovery::enter(testing::readFile(folder / "key"), marker, container, account, zone, keyring),
      key);
  const auto stored = second->peek(Key::keychainItem(container, account, zone, key.id(), keyring));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value, key.secretBytes());
  EXPECT_EQ(stored->label, "Quorl – iCloud Library Key");
  // Now the second computer connects to the same key; entering again changes nothing.
  EXPECT_EQ(Key::connect(database, zone, container, account, key.id(), true, keyring).first, key);
  EXPECT_EQ(Recovery::enter(Recovery::recoveryCode(key), marker, container, account, zone, keyring),
            key);
  EXPECT_EQ(second->size(), 1u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
