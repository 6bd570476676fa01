// Runs only inside the private session that tests/keyring/run-private-keyring makes (its own
// D-Bus and gnome-keyring, in a temporary home); the script plants and checks items around it
// with secret-tool.

#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Providers/APIKeychain.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quorl {
namespace {

using testing::messageOf;

bool inPrivateKeyring() {
  const char* mode = std::getenv("QUORL_PRIVATE_KEYRING");
  return mode && std::string(mode) == "present";
}
bool withoutKeyring() {
  const char* mode = std::getenv("QUORL_PRIVATE_KEYRING");
  return mode && std::string(mode) == "absent";
}

APIKeychain testKeychain(std::string account) {
  return APIKeychain("quorl.test", std::move(account), "Quorl test label");
}

TEST(DesktopKeyring, SavesReadsRelabelsAndDeletes) {
  if (!inPrivateKeyring()) GTEST_SKIP() << "runs only in its private keyring session";

  // Planted by the script with another label: read, then relabelled.
  EXPECT_EQ(testKeychain("planted").read(), "planted-secret ✓");
  KeychainItem item;
  ASSERT_TRUE(Keychain::desktop()->find(testKeychain("planted").item(), item).ok());
  EXPECT_EQ(item.label, "Quorl test label");

  // Planted under the generic schema: another program's item is never found.
  EXPECT_EQ(testKeychain("foreign").read(), "");
  // Planted as bytes that are not UTF-8.
  EXPECT_EQ(messageOf([] { testKeychain("binary").read(); }),
            "Keychain returned unreadable key data.");

  const auto saved = testKeychain("saved");
  saved.save("first");
  saved.save("saved-secret");
  EXPECT_EQ(saved.read(), "saved-secret");
  EXPECT_EQ(Keychain::desktop()->add(saved.item(), "x", "y"), KeychainStatus::duplicate());

  const auto deleted = testKeychain("deleted");
  deleted.save("short-lived");
  EXPECT_EQ(deleted.read(), "short-lived");
  deleted.save("");
  EXPECT_EQ(deleted.read(), "");
  EXPECT_EQ(Keychain::desktop()->remove(deleted.item()), KeychainStatus::notFound());
  EXPECT_NO_THROW(deleted.save(""));
}

TEST(DesktopKeyring, WithoutASecretServiceNothingIsSavedAndTheSentenceSaysSo) {
  if (!withoutKeyring()) GTEST_SKIP() << "runs only without a session bus";
  const auto keychain = testKeychain("nowhere");
  EXPECT_EQ(messageOf([&] { keychain.save("sk-never-written"); }),
            "The desktop keyring isn’t available, so the key wasn’t saved.");
  EXPECT_EQ(messageOf([&] { keychain.read(); }),
            "The desktop keyring isn’t available, so the key couldn’t be read.");
  EXPECT_EQ(messageOf([&] { keychain.save(""); }),
            "The desktop keyring isn’t available, so the key wasn’t removed.");
}

} // namespace
} // namespace quorl
