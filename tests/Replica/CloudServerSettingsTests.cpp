#include "QuorlCore/Replica/CloudServerSettings.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using testing::TemporaryFolder;
using Operation = MemoryKeychain::Operation;

struct ServerFixture {
  TemporaryFolder folder;
  std::shared_ptr<UserDefaults> defaults =
      std::make_shared<UserDefaults>("Quorl", folder / "config");
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  CloudServerSettings settings{defaults, keychain};

  std::string fileText() const {
    std::ifstream in(defaults->file());
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::optional<std::string> storedPassword(const CloudServer& server) const {
    const auto item = keychain->peek(settings.passwordItem(server).item());
    return item ? std::optional(item->value) : std::nullopt;
  }
};

TEST(CloudServerSettings, AcceptsHttpsAnywhereAndPlainHttpOnlyToThisMachine) {
  const struct {
    const char* address;
    const char* user;
    bool accepted;
  } cases[] = {
      {"https://sync.example.com", "anna", true},
      {"  https://sync.example.com:6984/couch/  ", " anna ", true},
      {"HTTPS://Sync.Example.com", "anna", true},
      {"http://127.0.0.1:5984", "anna", true},
      {"http://localhost:5984", "anna", true},
      {"http://LOCALHOST", "anna", true},
      {"http://[::1]:5984", "anna", true},
      {"https://sync.example.com", "anna.maria@example.com", true},
      {"", "anna", false},
      {"   ", "anna", false},
      {"sync.example.com", "anna", false},
      {"ftp://sync.example.com", "anna", false},
      {"https://", "anna", false},
      {"http://sync.example.com", "anna", false},
      {"http://192.168.1.20:5984", "anna", false},
      {"http://127.0.0.2", "anna", false},
      {"https://anna:secret@sync.example.com", "anna", false},
      {"https://anna@sync.example.com", "anna", false},
      {"https://sync.example.com/?db=x", "anna", false},
      {"https://sync.example.com/#top", "anna", false},
      {"https://sync.example.com", "", false},
      {"https://sync.example.com", "   ", false},
      {"https://sync.example.com", "anna:admin", false},
      {"https://sync.example.com", "an\nna", false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> refusal = CloudServerSettings::problem(c.address, c.user);
    EXPECT_EQ(!refusal.has_value(), c.accepted) << c.address << " / " << c.user;
    if (refusal) {
      EXPECT_FALSE(refusal->empty());
      EXPECT_EQ(refusal->back(), '.') << *refusal;
    }
  }
  const std::string longest = "https://sync.example.com/" + std::string(2048, 'a');
  EXPECT_TRUE(CloudServerSettings::problem(longest, "anna"));
  EXPECT_EQ(CloudServerSettings::problem("http://sync.example.com", "anna"),
            "Use an https address for the sync server. Plain http is allowed only for "
            "127.0.0.1, ::1 and localhost.");
}

TEST(CloudServerSettings, StoresTheServerInTheDefaultsAndThePasswordOnlyInTheKeyring) {
  ServerFixture f;
  EXPECT_FALSE(f.settings.server());
  EXPECT_FALSE(f.settings.account());
  EXPECT_FALSE(f.settings.hasPassword());

  f.settings.save(" https://sync.example.com ", " anna ", "correct horse");
  const CloudServer stored{"https://sync.example.com", "anna"};
  EXPECT_EQ(f.settings.server(), stored);
  EXPECT_TRUE(f.settings.hasPassword());
  const auto account = f.settings.account();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->address, "https://sync.example.com");
  EXPECT_EQ(account->user, "anna");
  EXPECT_EQ(account->password, "correct horse");
  EXPECT_EQ(f.fileText().find("correct horse"), std::string::npos) << f.fileText();
  EXPECT_EQ(f.storedPassword(stored), "correct horse");
  EXPECT_EQ(f.keychain->peek(f.settings.passwordItem(stored).item())->label,
            CloudServerSettings::keychainLabel);

  // Saving again without a password keeps it, also with a slash at the end of the address; the
  // empty text removes it.
  f.settings.save("https://sync.example.com/", "anna", std::nullopt);
  EXPECT_EQ(f.settings.server(), stored);
  EXPECT_EQ(f.storedPassword(stored), "correct horse");
  f.settings.save("https://sync.example.com", "anna", "");
  EXPECT_FALSE(f.storedPassword(stored));
  EXPECT_FALSE(f.settings.hasPassword());
  EXPECT_EQ(f.settings.account()->password, "");
}

TEST(CloudServerSettings, AnotherServerOrUserNeverInheritsThePassword) {
  ServerFixture f;
  const CloudServer first{"https://sync.example.com", "anna"};
  f.settings.save(first.address, first.user, "first secret");

  // A new address without a typed password: the old password is gone, the new server has none.
  const CloudServer moved{"https://other.example.com", "anna"};
  f.settings.save(moved.address, moved.user, std::nullopt);
  EXPECT_EQ(f.settings.server(), moved);
  EXPECT_FALSE(f.storedPassword(first));
  EXPECT_FALSE(f.settings.hasPassword());

  // A new user with a password typed for it.
  const CloudServer renamed{"https://other.example.com", "bert"};
  f.settings.save(renamed.address, renamed.user, "bert's secret");
  EXPECT_EQ(f.settings.account()->password, "bert's secret");
  EXPECT_EQ(f.keychain->size(), 1u);
}

TEST(CloudServerSettings, RefusedInputOrAFailingKeyringStoresNothing) {
  ServerFixture f;
  f.settings.save("https://sync.example.com", "anna", "kept");
  const std::string before = f.fileText();
  const std::size_t writes = f.keychain->writes();

  EXPECT_EQ(messageOf([&] { f.settings.save("http://sync.example.net", "anna", "new"); }),
            *CloudServerSettings::problem("http://sync.example.net", "anna"));
  EXPECT_EQ(f.keychain->writes(), writes);
  EXPECT_EQ(f.fileText(), before);

  f.keychain->fail(Operation::update, KeychainStatus::failure("The keyring is locked."));
  f.keychain->fail(Operation::add, KeychainStatus::failure("The keyring is locked."));
  EXPECT_EQ(messageOf([&] { f.settings.save("https://other.example.com", "bert", "new"); }),
            "The keyring is locked.");
  EXPECT_EQ(f.fileText(), before);
  f.keychain->heal();
  EXPECT_EQ(f.settings.account()->password, "kept");
}

TEST(CloudServerSettings, SettingsThatCantBeWrittenLeaveNoPasswordForTheNewServer) {
  ServerFixture f;
  // A hand-edited file that is not a settings object is never overwritten.
  std::filesystem::create_directories(f.defaults->folder());
  std::ofstream(f.defaults->file()) << "[1, 2]";
  EXPECT_NE(messageOf([&] { f.settings.save("https://sync.example.com", "anna", "secret"); }),
            "(no error)");
  EXPECT_FALSE(f.storedPassword({"https://sync.example.com", "anna"}));
  EXPECT_EQ(f.keychain->size(), 0u);
}

TEST(CloudServerSettings, AStoredAddressThatNoLongerPassesIsReportedNotUsed) {
  ServerFixture f;
  f.defaults->set(CloudServerSettings::defaultsKey,
                  JSONObject{{"address", "http://sync.example.com"}, {"user", "anna"}});
  EXPECT_EQ(f.settings.server(), (CloudServer{"http://sync.example.com", "anna"}));
  EXPECT_EQ(messageOf([&] { (void)f.settings.account(); }),
            *CloudServerSettings::problem("http://sync.example.com", "anna"));
  f.defaults->set(CloudServerSettings::defaultsKey, "https://sync.example.com");
  EXPECT_FALSE(f.settings.server());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
