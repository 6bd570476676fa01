#include "QuorlCore/Platform/UserDefaults.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quorl {
namespace {

using testing::messageOf;
using testing::TemporaryFolder;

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
  EXPECT_EQ(modeOf(folder / "config" / "Quorl"), 0700u);

  UserDefaults again("Quorl", folder / "config" / "Quorl");
  EXPECT_TRUE(again.boolValue("flag"));
  EXPECT_EQ(again.stringValue("name"), "Ada");
  EXPECT_FALSE(again.boolValue("name")) << "a text is not true";
  EXPECT_FALSE(UserDefaults("Other", folder / "config" / "Quorl").value("flag"));

  again.remove("flag");
  EXPECT_FALSE(defaults.value("flag"));
  EXPECT_NO_THROW(defaults.remove("flag"));
}

TEST(UserDefaults, TwoInstancesOfOneDomainKeepEachOthersKeys) {
  TemporaryFolder folder;
  UserDefaults a("Quorl", folder.path());
  UserDefaults b("Quorl", folder.path());
  a.set("one", 1);
  b.set("two", 2);
  a.set("three", 3);
  EXPECT_EQ(b.values().size(), 3u);
}

TEST(UserDefaults, ChangesAreAnnouncedOnlyWhenTheValueChanges) {
  TemporaryFolder folder;
  UserDefaults defaults("Quorl", folder.path());
  std::vector<std::string> keys;
  ScopedConnection watch =
      defaults.changed.connect([&](const std::string& k) { keys.push_back(k); });
  defaults.set("mode", "dark");
  defaults.set("mode", "dark");
  defaults.remove("missing");
  defaults.remove("mode");
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "mode"}));
}

TEST(UserDefaults, AFileThatIsNoObjectReadsAsEmptyAndIsNeverOverwritten) {
  TemporaryFolder folder;
  UserDefaults defaults("Quorl", folder.path());
  std::ofstream(defaults.file()) << "{\"flag\": true,";
  EXPECT_FALSE(defaults.value("flag"));
  EXPECT_EQ(messageOf([&] { defaults.set("flag", false); }),
            "Couldn’t save your settings: " + defaults.file().string() +
                " isn’t a settings file Quorl can read. Fix or remove it, then try again.");
  std::ifstream in(defaults.file());
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "{\"flag\": true,");
}

} // namespace
} // namespace quorl
