/*
 * Checks how UserDefaults keeps settings in one JSON file per domain, using real files in a
 * temporary folder that each test makes for itself. Several tests open two instances on the same
 * file, because a change made through one must show in the other and must not be lost when the
 * other writes. The rest covers the change signal, files that can't be read as settings, and the
 * names a suite may have.
 */
#include "QuorlCore/Platform/UserDefaults.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using testing::TemporaryFolder;

// Masks off the file type, leaving the permission bits. If stat fails, the test is marked as
// failed but goes on, and the zeroed struct gives 0.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(UserDefaults, ValuesLiveInAPrivateFilePerDomainAndSurviveANewInstance) {
  TemporaryFolder folder;
  UserDefaults defaults("Quorl", folder / "config" / "Quorl");
  EXPECT_FALSE(defaults.value("flag"));
  EXPECT_FALSE(defaults.boolValue("flag"));
  defaults.set("flag", true);
  defaults.set("name", "Ada");
  EXPECT_EQ(defaults.file(), folder / "config" / "Quorl" / "Quorl.json");
  EXPECT_EQ(modeOf(defaults.file()), 0600u);
  // The "config/Quorl" folders didn't exist before, so this is the mode they get when the settings
  // are first kept.
  EXPECT_EQ(modeOf(folder / "config" / "Quorl"), 0700u);

  UserDefaults again("Quorl", folder / "config" / "Quorl");
  EXPECT_TRUE(again.boolValue("flag"));
  EXPECT_EQ(again.stringValue("name"), "Ada");
  EXPECT_FALSE(again.boolValue("name")) << "a text is not true";
  EXPECT_FALSE(UserDefaults("Other", folder / "config" / "Quorl").value("flag"));

  again.remove("flag");
  // The first instance wrote the flag itself, yet it must see that the second has removed it.
  EXPECT_FALSE(defaults.value("flag"));
  EXPECT_NO_THROW(defaults.remove("flag"));
}

TEST(UserDefaults, TwoInstancesOfOneDomainKeepEachOthersKeys) {
  TemporaryFolder folder;
  UserDefaults a("Quorl", folder.path());
  UserDefaults b("Quorl", folder.path());
  a.set("one", 1);
  b.set("two", 2);
  // By now `b` has written "two". If `a` wrote back only what it knew from its own first write,
  // that key would be gone and the count below would be 2.
  a.set("three", 3);
  EXPECT_EQ(b.values().size(), 3u);
}

TEST(UserDefaults, ChangesAreAnnouncedOnlyWhenTheValueChanges) {
  TemporaryFolder folder;
  UserDefaults defaults("Quorl", folder.path());
  std::vector<std::string> keys;
  // Declared after `keys`, so it is destroyed before the vector its callback writes to.
  ScopedConnection watch =
      defaults.changed.connect([&](const std::string& k) { keys.push_back(k); });
  defaults.set("mode", "dark");
  defaults.set("mode", "dark");
  defaults.remove("missing");
  defaults.remove("mode");
  // The first set and the last remove give one entry each. Setting the same value again and
  // removing a missing key give none.
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "mode"}));
}

TEST(UserDefaults, AFileThatIsNoObjectReadsAsEmptyAndIsNeverOverwritten) {
  TemporaryFolder folder;
  UserDefaults defaults("Quorl", folder.path());
  // The temporary stream closes at the end of the statement, so the cut-off JSON is in the file
  // before the next line reads it.
  std::ofstream(defaults.file()) << "{\"flag\": true,";
  EXPECT_FALSE(defaults.value("flag"));
  EXPECT_EQ(messageOf([&] { defaults.set("flag", false); }),
            "Couldn’t save your settings: " + defaults.file().string() +
                " isn’t a settings file Quorl can read. Fix or remove it, then try again.");
  std::ifstream in(defaults.file());
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "{\"flag\": true,");
}

TEST(UserDefaults, ASuiteIsADomainOfItsOwnThatOpensOnlyWhenItCanBeKept) {
  TemporaryFolder folder;
  auto suite = UserDefaults::suite("local.example.suite", folder / "config");
  EXPECT_EQ(suite->file(), folder / "config" / "local.example.suite.json");
  suite->set("k", 1);
  EXPECT_FALSE(UserDefaults("Quorl", folder / "config").value("k"));
  EXPECT_EQ(UserDefaults::suite("local.example.suite", folder / "config")->value("k"),
            JSONValue(1));

  const std::string open = "Couldn’t open the settings “";
  // The name with a NUL needs its length stated, or it would be just "a". With ".json" added, 246
  // letters make a file name of 251 bytes and are refused; the 245 tried below make 250 and are
  // accepted.
  for (std::string name : {std::string(), std::string(".hidden"), std::string("a/b"),
                           std::string("a\0b", 3), std::string(246, 'a')}) {
    EXPECT_EQ(messageOf([&] { (void)UserDefaults::suite(name, folder.path()); }),
              open + name + "”: the name can’t be used for a settings file.")
        << name;
  }
  EXPECT_NO_THROW((void)UserDefaults::suite(std::string(245, 'a'), folder.path()));
  // The name is valid for a file, but it is the application's own domain, so it is refused for
  // another reason and with another message.
  EXPECT_EQ(messageOf([&] { (void)UserDefaults::suite("Quorl", folder.path()); }),
            open + "Quorl”: it is the application’s own settings.");

  // A hand-edited file that is no settings object is refused, and kept as it was.
  std::ofstream(folder / "broken.json") << "[1,";
  EXPECT_EQ(messageOf([&] { (void)UserDefaults::suite("broken", folder.path()); }),
            open + "broken”: " + (folder / "broken.json").string() +
                " isn’t a settings file Quorl can read.");
  // A folder that can't be made: its place is taken by a file.
  std::ofstream(folder / "taken") << "x";
  EXPECT_TRUE(messageOf([&] {
                (void)UserDefaults::suite("s", folder / "taken" / "config");
              }).starts_with("Couldn’t create the folder "));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
