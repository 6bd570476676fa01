/*
 * Feeds argument lists to the parser and compares the whole result, so a field set by mistake
 * fails a case just as a missing one does. Bad input is checked by the exact sentence of the error
 * it throws.
 */
#include "Quorl/App/LaunchArguments.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// One row of the table. Fields of `parsed` that a row leaves out keep their defaults and are
// compared too.
struct ArgumentsCase {
  const char* name;
  std::vector<std::string> arguments;
  LaunchArguments parsed;
};

TEST(LaunchArgumentsTest, ReadsLibraryLinksAndTheLiveCheck) {
  const std::vector<ArgumentsCase> cases = {
      {"none", {}, {}},
      {"library", {"--library", "a.sqlite3"}, {.library = "a.sqlite3"}},
      {"links in order around the library",
       {"quorl://chat/A", "--library", "x", "quorl://c/h/2"},
       {.library = "x", .links = {"quorl://chat/A", "quorl://c/h/2"}}},
      // What the desktop hands over is opened or refused with a notice, never read as an option.
      {"web and file links are links",
       {"https://x.y", "file:///a"},
       {.links = {"https://x.y", "file:///a"}}},
      {"after --, dashes are links", {"--", "--library"}, {.links = {"--library"}}},
      {"the replica's migration flag",
       {"--migrate-verified-local-library", "quorl://chat/A"},
       {.links = {"quorl://chat/A"}, .migrateVerifiedLocalLibrary = true}},
      {"the live check ignores everything else",
       {"quorl://chat/A", "--library", "x", "--live-check", "--bogus"},
       {.liveCheck = true}},
  };
  // The name is printed on a mismatch, and the remaining rows still run.
  for (const auto& c : cases) {
    EXPECT_EQ(LaunchArguments::parse(c.arguments), c.parsed) << c.name;
  }
}

TEST(LaunchArgumentsTest, RefusesWhatItDoesNotKnowWithASentence) {
  EXPECT_EQ(testing::messageOf([] { (void)LaunchArguments::parse({"--bogus"}); }),
            "Quorl doesn’t know the option “--bogus”.");
  EXPECT_EQ(testing::messageOf([] { (void)LaunchArguments::parse({"--library"}); }),
            "--library needs the path of a library file.");
  // An empty path is refused like a missing one, so it cannot reach the code that opens the
  // library.
  EXPECT_EQ(testing::messageOf([] {
              (void)LaunchArguments::parse({"--library", ""});
            }),
            "--library needs the path of a library file.");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
