// The library key in a real desktop keyring. Runs only in the private sessions that
// tests/keyring/run-private-keyring makes: the first computer creates the key and writes what a
// second computer is given (the key record and a key file) into $HOME/exchange; the script then
// locks that keyring, and starts a second session with a keyring of its own for the second
// computer.

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace quorl {
namespace {

using testing::messageOf;
using Key = CloudLibraryKey;

const std::string zone = "QuorlLibrary";
const std::string container = "iCloud.com.tavelmorin.quorl";
const std::string account = "_account";

bool inMode(const char* mode) {
  const char* current = std::getenv("QUORL_PRIVATE_KEYRING");
  return current && std::string(current) == mode;
}

std::filesystem::path exchange() {
  return std::filesystem::path(std::getenv("HOME")) / "exchange";
}

CloudKeyring desktop() {
  return CloudKeyring{Keychain::desktop()};
}

// What `secret-tool lookup` prints for the key's item, or none when it finds nothing.
std::optional<std::string> secretToolLookup(const KeychainQuery& item) {
  // The private session's bus, which children aren't handed by default.
  auto environment = inheritableEnvironment();
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus;
  }
  auto process = Process::spawn({{"secret-tool", "lookup", "xdg:schema", "local.vrek.quorl.Secret",
                                  "service", item.service, "account", item.account},
                                 environment});
  process->closeInput();
  std::string out;
  // Until the output ends (a wait also ends early for what the program writes to stderr), or a
  // minute passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (Process::ReadStatus status = Process::ReadStatus::data;
       (status == Process::ReadStatus::data || status == Process::ReadStatus::timedOut) &&
       std::chrono::steady_clock::now() < deadline;) {
    status = process->read(out, 4096, std::chrono::seconds(20));
  }
  process->end();
  while (process->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (process->exitCode() != 0) {
    std::cerr << "secret-tool: " << process->stderrTail() << "\n";
    return std::nullopt;
  }
  return out;
}

// The key record as the second computer fetches it: three lines, stamp, format and the sealed
// body in Base64.
void writeMarker(const CloudRecord& marker) {
  testing::writeFile(exchange() / "marker",
                     *cloudText(marker.field("stamp")) + "\n" +
                         cloudNumberText(*marker.field("format")) + "\n" +
                         base64Encode(cloudBytes(marker.encrypted("sealedBody"))->bytes) + "\n");
}
CloudRecord readMarker() {
  std::istringstream lines(testing::readFile(exchange() / "marker"));
  std::string stamp, format, body;
  std::getline(lines, stamp);
  std::getline(lines, format);
  std::getline(lines, body);
  CloudRecord marker("QuorlRecord", {zone, "library-key-v1"});
  marker.set("stamp", stamp);
  marker.set("format", std::int64_t{std::stoll(format)});
  marker.setEncrypted("sealedBody", Data{base64Decode(body).value_or("")});
  return marker;
}

TEST(LibraryKeyKeyring, TheFirstComputerStoresANewKeyThatSecretToolFinds) {
  if (!inMode("present")) GTEST_SKIP() << "runs only in its private keyring session";
  MemoryCloudDatabase database;
  const auto [key, marker] =
      Key::connect(database, zone, container, account, std::nullopt, true, desktop());
  const KeychainQuery item = Key::keychainItem(container, account, zone, key.id(), desktop());
  EXPECT_EQ(secretToolLookup(item), std::string(key.secretBytes()));
  KeychainItem stored;
  ASSERT_TRUE(Keychain::desktop()->find(item, stored).ok());
  EXPECT_EQ(stored.label, "Quorl – iCloud Library Key");
  // The next start reads it back.
  EXPECT_EQ(Key::connect(database, zone, container, account, key.id(), false, desktop()).first,
            key);

  // "Show library key…": what the second computer is given.
  std::filesystem::create_directories(exchange());
  writeMarker(marker);
  LibraryKeyRecovery::writeKeyFile(exchange() / "library.quorlkey", key);
  testing::writeFile(exchange() / "service", item.service + "\n" + item.account);
}

TEST(LibraryKeyKeyring, ALockedKeyringGivesTheUnlockSentence) {
  if (!inMode("locked")) GTEST_SKIP() << "runs only after the script locked the keyring";
  std::istringstream lines(testing::readFile(exchange() / "service"));
  KeychainQuery item;
  std::getline(lines, item.service);
  std::getline(lines, item.account);
  item.accessGroup = std::string(CloudKeyring::applicationGroup);
  item.synchronizable = true;
  EXPECT_EQ(messageOf([&] { (void)Key::read(item, desktop()); }),
            "Couldn’t access the Quorl sync key. Unlock the desktop keyring and retry. The "
            "desktop keyring is locked, so the key couldn’t be read.");
}

TEST(LibraryKeyKeyring, TheSecondComputerWaitsForTheKeyThenTakesItFromTheKeyFile) {
  if (!inMode("second")) GTEST_SKIP() << "runs only in the second computer's keyring session";
  MemoryCloudDatabase database;
  database.saveZone(zone);
  const CloudRecord marker = readMarker();
  database.plant(marker);
  const std::string id = Key::markerID(marker);
  EXPECT_EQ(messageOf([&] {
              (void)Key::connect(database, zone, container, account, std::nullopt, true, desktop());
            }),
            Key::waitingForKey);

  // A mistyped code stores nothing.
  std::string code = LibraryKeyRecovery::recoveryCode(
      LibraryKeyRecovery::readKeyFile(exchange() / "library.quorlkey"));
  std::string mistyped = code;
  mistyped[3] = mistyped[3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(messageOf([&] {
              (void)LibraryKeyRecovery::enter(mistyped, marker, container, account, zone,
                                              desktop());
            }),
            LibraryKeyRecovery::typo);
  const KeychainQuery item = Key::keychainItem(container, account, zone, id, desktop());
  EXPECT_EQ(secretToolLookup(item), std::nullopt);

  const Key key = LibraryKeyRecovery::enter(testing::readFile(exchange() / "library.quorlkey"),
                                            marker, container, account, zone, desktop());
  EXPECT_EQ(key.id(), id);
  EXPECT_EQ(secretToolLookup(item), std::string(key.secretBytes()));
  EXPECT_EQ(Key::connect(database, zone, container, account, id, false, desktop()).first, key);
}

TEST(LibraryKeyKeyring, WithoutAKeyringNoKeyIsMadeOrPublished) {
  if (!inMode("absent")) GTEST_SKIP() << "runs only without a session bus";
  MemoryCloudDatabase database;
  EXPECT_EQ(messageOf([&] {
              (void)Key::connect(database, zone, container, account, std::nullopt, true, desktop());
            }),
            "Couldn’t access the Quorl sync key. Unlock the desktop keyring and retry. The "
            "desktop keyring isn’t available, so the key wasn’t saved.");
  EXPECT_FALSE(database.stored({zone, "library-key-v1"}));
}

} // namespace
} // namespace quorl
