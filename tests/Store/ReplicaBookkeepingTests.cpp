#include "QuorlCore/Store/Library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(ReplicaBookkeeping, DigestIsLowerCaseHexSHA256) {
  EXPECT_EQ(Library::digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Library::digest(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Bytes, not text: an embedded NUL counts.
  EXPECT_NE(Library::digest(std::string("a\0b", 3)), Library::digest("a"));
}

TEST(ReplicaBookkeeping, LocalValuesRoundTripAndReplace) {
  auto library = Library::open(std::nullopt);
  EXPECT_EQ(library->localValue("paused"), std::nullopt);
  library->setLocal("paused", "1");
  library->setLocal("account", "");
  EXPECT_EQ(library->localValue("paused"), "1");
  library->setLocal("paused", "0");
  EXPECT_EQ(library->localValue("paused"), "0");
  // An empty value is a value, not an absent key.
  EXPECT_EQ(library->localValue("account"), "");
  EXPECT_EQ(library->query("SELECT count(*) FROM cloud_local WHERE key='paused'"),
            (SQLRows{{"1"}}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
