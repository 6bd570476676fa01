/*
 * Checks the form for a sync server's address, user and password. A form loads from
 * CloudServerSettings, is edited through its public fields and writes back on save(), with the
 * password going to a keychain. The form never shows a stored password, only a prompt saying there
 * is one, and that prompt depends on the address and user typed at the moment.
 */
#include "Quorl/Settings/CloudServerForm.hpp"

#include "QuorlCore/Platform/UserDefaults.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::TemporaryFolder;

// The settings and the test share one keychain, so a test can count its entries or make it fail.
// The folder and the keychain must be declared before settings, which is built from them.
struct FormFixture {
  TemporaryFolder folder;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<CloudServerSettings> settings = std::make_shared<CloudServerSettings>(
      std::make_shared<UserDefaults>("Quorl", folder / "config"), keychain);
};

TEST(CloudServerForm, SavesWhatIsTypedAndShowsThatAPasswordIsStoredWithoutIt) {
  FormFixture f;
  CloudServerForm form(f.settings);
  EXPECT_EQ(form.address, "");
  EXPECT_FALSE(form.edited());
  EXPECT_EQ(form.passwordPrompt(), "");

  // The trailing space is deliberate: save() trims it, and the field then shows the trimmed
  // address.
  form.address = "https://sync.example.com ";
  form.user = "anna";
  form.password = "secret";
  EXPECT_TRUE(form.edited());
  ASSERT_TRUE(form.save()) << form.message();
  EXPECT_EQ(form.message(), CloudServerForm::savedMessage);
  EXPECT_EQ(form.address, "https://sync.example.com");
  EXPECT_EQ(form.password, "") << "a stored password is never kept in the form";
  EXPECT_FALSE(form.edited());
  EXPECT_EQ(form.passwordPrompt(), CloudServerForm::storedPasswordPrompt);

  // A new form starts from what is stored; another address has no stored password.
  CloudServerForm again(f.settings);
  EXPECT_EQ(again.user, "anna");
  EXPECT_EQ(again.password, "");
  EXPECT_EQ(again.passwordPrompt(), CloudServerForm::storedPasswordPrompt);
  // Typing alone, without a save, is enough to drop the prompt, because the stored password
  // belongs to the old address.
  again.address = "https://other.example.com";
  EXPECT_EQ(again.passwordPrompt(), "");
  EXPECT_TRUE(again.edited());
}

TEST(CloudServerForm, AStoredPasswordCanBeForgottenOnlyWhileNothingElseIsTyped) {
  FormFixture f;
  CloudServerForm form(f.settings);
  EXPECT_FALSE(form.canForgetPassword()) << "nothing stored";
  form.address = "https://sync.example.com";
  form.user = "anna";
  form.password = "secret";
  ASSERT_TRUE(form.save());
  EXPECT_TRUE(form.canForgetPassword());
  form.user = "bert";
  EXPECT_FALSE(form.canForgetPassword()) << "the typed user has no stored password";
  // A refused call must not delete anything, so anna's entry is still counted below.
  EXPECT_FALSE(form.forgetPassword());
  EXPECT_EQ(f.keychain->size(), 1u);
  form.user = "anna";

  ASSERT_TRUE(form.forgetPassword()) << form.message();
  EXPECT_EQ(form.message(), CloudServerForm::forgottenMessage);
  EXPECT_EQ(f.keychain->size(), 0u);
  EXPECT_EQ(form.passwordPrompt(), "");
  EXPECT_FALSE(form.canForgetPassword());
  // Forgetting removes only the password; the address and the user stay stored.
  EXPECT_EQ(f.settings->server(), (CloudServer{"https://sync.example.com", "anna"}));
}

TEST(CloudServerForm, ARefusedSaveKeepsEverythingTyped) {
  FormFixture f;
  CloudServerForm form(f.settings);
  // Plain http is what makes this save fail. The password must then stay in the form and out of
  // the keychain.
  form.address = "http://sync.example.com";
  form.user = "anna";
  form.password = "secret";
  EXPECT_FALSE(form.save());
  EXPECT_TRUE(form.failed());
  EXPECT_EQ(form.message(), *CloudServerSettings::problem(form.address, form.user));
  EXPECT_EQ(form.address, "http://sync.example.com");
  EXPECT_EQ(form.password, "secret");
  EXPECT_EQ(f.keychain->size(), 0u);

  // An unreadable keyring is said when the form opens, and a good save clears it.
  f.settings->save("https://sync.example.com", "anna", "secret");
  // Lookups fail from here until heal(), so the form built next meets the error while it opens.
  f.keychain->fail(MemoryKeychain::Operation::find,
                   KeychainStatus::failure("The desktop keyring is locked."));
  CloudServerForm locked(f.settings);
  EXPECT_TRUE(locked.failed());
  EXPECT_EQ(locked.message(), "The desktop keyring is locked.");
  f.keychain->heal();
  locked.password = "new secret";
  EXPECT_TRUE(locked.save());
  EXPECT_FALSE(locked.failed());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
