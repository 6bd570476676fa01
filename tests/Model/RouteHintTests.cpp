/*
 * Checks which endpoint addresses may be handed to another device and how a hint is stored as
 * JSON. isPortable turns down addresses that mean the sending machine itself, and those that are
 * malformed or carry more than a plain HTTP location.
 */
#include "QuorlCore/Model/RouteHint.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

RouteHint hint(std::string address, std::string name = "Box") {
  return RouteHint{"0F8FAD5B-D9CB-469F-A165-70867728950E", std::move(name), std::move(address)};
}

TEST(RouteHintTest, LocalAddressesAreNotPortable) {
  for (const char* address : {
           "http://localhost:11434/v1",
           "http://LocalHost/v1",
           "http://localhost./v1",
           "https://api.localhost/v1",
           "http://127.0.0.5:8080",
           "http://127.1",
           "http://0.0.0.0/",
           "http://[::1]:8080/",
           "http://[::]/",
           "http://[::ffff:127.0.0.1]/",
           "http://[fe80::1%25en0]/",
           "http://%6C%6Fcalhost/",
           "ftp://example.com/",
           "http:///v1",
           "http://user@example.com/",
           "http://example.com/v1?key=1",
           "http://example.com/v1#top",
           "not a url",
       }) {
    EXPECT_FALSE(hint(address).isPortable()) << address;
  }
  // A good address is not enough; the name must not be empty.
  EXPECT_FALSE(hint("http://example.com/v1", "").isPortable());
}

TEST(RouteHintTest, ReachableAddressesArePortable) {
  // Private and link-local addresses pass, as another device on the network may reach them.
  // "mylocalhost" merely ends in the reserved name, without a dot before it.
  for (const char* address : {
           "http://192.168.1.2:8080/v1",
           "http://10.0.0.7/",
           "HTTPS://[fe80::1]/v1",
           "http://[::2]/",
           "http://[::ffff:192.168.0.1]/",
           "http://[2001:db8::1]:443/",
           "https://llm.example.com/api",
           "http://mylocalhost/",
       }) {
    EXPECT_TRUE(hint(address).isPortable()) << address;
  }
}

TEST(RouteHintTest, JSONFormRequiresEveryKey) {
  RouteHint h = hint("https://llm.example.com/api");
  std::string json = encodeJSON(h);
  EXPECT_EQ(json, R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Box",)"
                  R"("address":"https://llm.example.com/api"})");
  EXPECT_EQ(decodeJSON<RouteHint>(json), h);
  // A missing key and a value of the wrong type both throw; neither falls back to a default.
  EXPECT_THROW(decodeJSON<RouteHint>(R"({"id":"i","name":"n"})"), JSONError);
  EXPECT_THROW(decodeJSON<RouteHint>(R"({"id":"i","name":1,"address":"a"})"), JSONError);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
