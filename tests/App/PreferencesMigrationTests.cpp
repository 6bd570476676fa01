/*
 * Checks the copy of preferences from the development domain into the application's own, with both
 * domains kept in one temporary folder. Every access builds a fresh UserDefaults, so a value has
 * to outlive the object that set it. A flag in the application's domain marks the copy as done,
 * and a later run that finds it copies nothing.
 */
#include "Quorl/App/PreferencesMigration.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class PreferencesMigrationTest : public ::testing::Test {
 public:
  UserDefaults own() { return UserDefaults("Quorl", folder.path()); }
  UserDefaults development() { return UserDefaults(std::string(developmentDomain), folder.path()); }
  void migrate() { migrateDevelopmentPreferences(std::string("Quorl"), folder.path()); }

  testing::TemporaryFolder folder;
};

TEST_F(PreferencesMigrationTest, CopiesOnlyTheKeysTheApplicationLacksAndSetsTheFlag) {
  development().set("A", JSONValue("dev A"));
  development().set("B", JSONValue("dev B"));
  // B is in both domains and tells keeping from overwriting; A is in the development domain alone
  // and must arrive.
  own().set("B", JSONValue("own B"));
  migrate();
  EXPECT_EQ(own().stringValue("A"), "dev A");
  EXPECT_EQ(own().stringValue("B"), "own B");
  EXPECT_TRUE(own().boolValue(migratedDevelopmentPreferences));
  EXPECT_EQ(development().values().size(), 2u) << "the development domain is only read";
}

TEST_F(PreferencesMigrationTest, CopiesEveryKeyIntoAnEmptyDomain) {
  development().set("zoom", JSONValue(3));
  development().set("gone", JSONValue(JSONObject{{"kept", JSONValue(true)}}));
  migrate();
  EXPECT_EQ(own().value("zoom"), JSONValue(3));
  EXPECT_EQ(own().value("gone"), JSONValue(JSONObject{{"kept", JSONValue(true)}}));
}

TEST_F(PreferencesMigrationTest, RunsOnceEvenWhenTheDevelopmentDomainAppearsLater) {
  migrate();
  EXPECT_TRUE(own().boolValue(migratedDevelopmentPreferences)) << "set without a domain to copy";
  development().set("A", JSONValue("late"));
  migrate();
  EXPECT_FALSE(own().value("A"));
}

TEST_F(PreferencesMigrationTest, WithoutAnApplicationDomainNothingIsReadOrWritten) {
  development().set("A", JSONValue("dev A"));
  // Without a domain name not even the flag is written, so the application's file never comes into
  // being.
  migrateDevelopmentPreferences(std::nullopt, folder.path());
  EXPECT_FALSE(std::filesystem::exists(own().file()));
}

TEST_F(PreferencesMigrationTest, AnUnreadableApplicationDomainIsLeftAloneAndTriedAgain) {
  development().set("A", JSONValue("dev A"));
  std::ofstream(own().file()) << "not an object";
  EXPECT_NO_THROW(migrate());
  std::ifstream kept(own().file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not an object");
  // The failed run could leave no flag in a file it must not touch, so with the file gone the next
  // run copies as if it were the first.
  std::filesystem::remove(own().file());
  migrate();
  EXPECT_EQ(own().stringValue("A"), "dev A");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
