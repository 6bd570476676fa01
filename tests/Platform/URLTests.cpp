/*
 * Checks URL parsing, percent coding and the rule for which URLs may carry credentials, mostly
 * through tables of inputs and expected results. A parsed URL is compared as a whole URLParts, so
 * a part that is set by mistake fails a case just as a wrong value does. Refusal is an empty
 * optional, for parseURL as for percentDecode. The last table goes from the text straight to
 * mayCarryCredentials, so it covers parsing and the judgement of the host together.
 */
#include "QuorlCore/Platform/URL.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorl {

// Found by argument-dependent lookup, so failures show the parts.
static void PrintTo(const URLParts& p, std::ostream* out) {
  // PrintToString keeps an absent part and an empty one apart in the output, a difference many
  // cases below turn on.
  auto opt = [](const auto& value) { return ::testing::PrintToString(value); };
  *out << "{scheme " << p.scheme << ", user " << opt(p.user) << ", password " << opt(p.password)
       << ", host " << opt(p.host) << ", port " << opt(p.port) << ", path " << p.path << ", query "
       << opt(p.query) << ", fragment " << opt(p.fragment) << "}";
}

namespace QUORL_FILE_SCOPE {

URLParts parts(std::string scheme, std::optional<std::string> host, std::string path) {
  URLParts p;
  p.scheme = std::move(scheme);
  p.host = std::move(host);
  p.path = std::move(path);
  return p;
}

// The parts come back as written: "HTTP" keeps its case, the host keeps its percent escapes and
// capital hex digits, and an IP literal loses its brackets but nothing else. The port is the
// exception, since it is read as a number: "065535" gives 65535.
TEST(ParseURL, SplitsAbsoluteURLs) {
  struct Case {
    std::string_view text;
    URLParts expected;
  };
  // Takes the parts by value and returns the altered copy, so that a case can set its optional
  // parts inside the table's initialiser.
  auto with = [](URLParts p, auto change) {
    change(p);
    return p;
  };
  const Case cases[] = {
      {"HTTP://host:8080/v1",
       with(parts("HTTP", "host", "/v1"), [](URLParts& p) { p.port = 8080; })},
      {"https://user:pw@h/", with(parts("https", "h", "/"),
                                  [](URLParts& p) {
                                    p.user = "user";
                                    p.password = "pw";
                                  })},
      {"https://u@h", with(parts("https", "h", ""), [](URLParts& p) { p.user = "u"; })},
      {"https://u:@h", with(parts("https", "h", ""),
                            [](URLParts& p) {
                              p.user = "u";
                              // The colon alone makes a password, though an empty one. In the case
                              // before, "u@" has no colon, and the password stays unset.
                              p.password = "";
                            })},
      {"https://@h", with(parts("https", "h", ""), [](URLParts& p) { p.user = ""; })},
      {"https://h/?q", with(parts("https", "h", "/"), [](URLParts& p) { p.query = "q"; })},
      {"https://h?", with(parts("https", "h", ""), [](URLParts& p) { p.query = ""; })},
      {"https://h/#f", with(parts("https", "h", "/"), [](URLParts& p) { p.fragment = "f"; })},
      {"https://h/a/b?x=1&y=?#top?/", with(parts("https", "h", "/a/b"),
                                           [](URLParts& p) {
                                             // The query runs from the first "?" to the first "#",
                                             // so the second "?" is part of its text.
                                             p.query = "x=1&y=?";
                                             // After the "#", both "?" and "/" are plain text of
                                             // the fragment.
                                             p.fragment = "top?/";
                                           })},
      {"ftp://h", parts("ftp", "h", "")},
      {"http://", parts("http", "", "")},
      {"file:///etc/hosts", parts("file", "", "/etc/hosts")},
      {"https://h:/p", parts("https", "h", "/p")}, // empty port is no port
      {"https://h:0", with(parts("https", "h", ""), [](URLParts& p) { p.port = 0; })},
      {"https://h:065535", with(parts("https", "h", ""), [](URLParts& p) { p.port = 65535; })},
      {"mailto:someone@example.com", parts("mailto", std::nullopt, "someone@example.com")},
      {"urn:isbn:0451450523", parts("urn", std::nullopt, "isbn:0451450523")},
      {"x-custom+v1.2:rest", parts("x-custom+v1.2", std::nullopt, "rest")},
      {"http://[::1]:11434/api",
       with(parts("http", "::1", "/api"), [](URLParts& p) { p.port = 11434; })},
      {"http://[2001:DB8:0:0:8:800:200C:417A]/",
       parts("http", "2001:DB8:0:0:8:800:200C:417A", "/")},
      {"http://[::ffff:192.0.2.1]", parts("http", "::ffff:192.0.2.1", "")},
      {"http://[fe80::1%25eth0]/", parts("http", "fe80::1%25eth0", "/")},
      {"http://[v7.fe80::a+en1]/", parts("http", "v7.fe80::a+en1", "/")},
      {"http://127.0.0.1:8080",
       with(parts("http", "127.0.0.1", ""), [](URLParts& p) { p.port = 8080; })},
      {"https://b%C3%BCcher.example/%E2%82%AC",
       parts("https", "b%C3%BCcher.example", "/%E2%82%AC")},
      {"https://b\xC3\xBC"
       "cher.example/\xE2\x82\xAC",
       parts("https",
             "b\xC3\xBC"
             "cher.example",
             "/\xE2\x82\xAC")},
  };
  // The text is printed with a failure, because all cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(parseURL(c.text), c.expected) << c.text;
}

// Each entry is malformed in one particular way, and one such place is enough to refuse the whole
// text; nothing is repaired or cut off.
TEST(ParseURL, RefusesMalformedText) {
  const std::string_view refused[] = {
      "",
      "not a url",
      "example.com/path",                  // no scheme
      "//h/p",                             // relative reference
      "1http://h",                         // scheme must start with a letter
      ":foo",                              // empty scheme
      "ht tp://h",                         // space in scheme
      "http://h /",                        // space
      "http://h/a b",                      // space in path
      "http://h/\t",                       // control character
      "http://h/\x7F",                     // DEL
      "http://h/\r\nHost: evil",           // header injection
      std::string_view("http://h/\0", 10), // NUL
      "http://h/{x}",                      // characters RFC 3986 never allows
      "http://h/a|b",
      "http://h\\@evil/",
      "http://h/%zz", // malformed escapes
      "http://h/%4",
      "http://h/%",
      "http://h:65536/", // port out of range
      "http://h:99999999999999999999999/",
      "http://h:8o/", // port not digits
      "http://h:-1/",
      "http://h:+80/",
      "http://h:80:81/",
      "http://a@b@c/", // two userinfo separators
      "http://h/#a#b", // two fragment separators
      "http://h/[x]",  // brackets outside an IP literal
      "http://h[1]/",
      "http://[::1/",   // unclosed literal
      "http://[::1]x/", // junk after literal
      "http://[:::1]/", // malformed IPv6
      "http://[1::2::3]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[1:2:3:4:5:6:7]/",
      "http://[12345::]/",
      "http://[::1.2.3.256]/",
      "http://[1.2.3.4::]/",
      "http://[127.0.0.1]/",
      "http://[fe80::1%eth0]/", // zone identifier must be escaped as %25
      "http://[v.x]/",          // IPvFuture without version
  };
  // PrintToString shows control characters as escapes, so a failing entry with a tab, line break
  // or NUL can be told from the others.
  for (const std::string_view text : refused) {
    EXPECT_EQ(parseURL(text), std::nullopt) << ::testing::PrintToString(std::string(text));
  }
}

TEST(PercentCoding, EncodesAllButUnreservedAndTheAllowedExtras) {
  // The slash survives because it is passed as an extra, "~_.-" because they are unreserved. The
  // two bytes of "é" are escaped one by one, with capital hex digits.
  EXPECT_EQ(percentEncode("a b/c?d=\xC3\xA9~_.-", "/"), "a%20b/c%3Fd%3D%C3%A9~_.-");
  EXPECT_EQ(percentEncode("a b/c", ""), "a%20b%2Fc");
  // The length is given because the literal starts with a NUL. Bytes are encoded whatever they
  // are, even where they form no valid UTF-8.
  EXPECT_EQ(percentEncode(std::string_view("\0\xFF", 2)), "%00%FF");
}

TEST(PercentCoding, DecodesEitherCaseAndRefusesMalformedEscapes) {
  // A plus sign stays a plus sign: this is URL percent coding, not the form encoding in which it
  // means a space.
  EXPECT_EQ(percentDecode("%e2%82%AC a+b"), "\xE2\x82\xAC a+b");
  EXPECT_EQ(percentDecode("%25"), "%");
  EXPECT_EQ(percentDecode("%00"), std::string(1, '\0'));
  // In "%%41" the first percent sign is followed by "%4", which is no pair of hex digits, so the
  // text is refused rather than read as "%A".
  for (const std::string_view bad : {"%", "%4", "%zz", "a%g0", "%%41"}) {
    EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
  }

  // Every byte value must survive encoding and decoding, including NUL and those above 127.
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  EXPECT_EQ(percentDecode(percentEncode(all)), all);
  // The extras may stay bare because the percent sign is not among them: it is still written as
  // "%25", so decoding can't mistake it for the start of an escape.
  EXPECT_EQ(percentDecode(percentEncode(all, "!$&'()*+,;=:@/?")), all);
}

TEST(URL, CredentialsTravelOverPlainHTTPOnlyToThisMachineOrAPrivateNetwork) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://api.example.com/v1", true},
      {"HTTPS://8.8.8.8", true},
      {"http://api.example.com/v1", false},
      {"http://8.8.8.8:8080", false},
      {"http://172.32.0.1", false},
      {"http://172.15.255.255", false},
      {"http://192.169.0.1", false},
      {"http://[2001:db8::1]", false},
      {"http://[::ffff:8.8.8.8]", false},
      {"http://localhost.example.com", false},
      {"http://evil.com%2elocalhost.example", false},
      {"http://127.0.0.1:11434/v1", true},
      {"http://127.1", true},
      {"http://127.255.255.254", true},
      {"http://0.0.0.0", true},
      {"http://LOCALHOST:8080", true},
      {"http://localhost./", true},
      {"http://box.localhost", true},
      {"http://[::1]:8080", true},
      {"http://[::ffff:127.0.0.1]", true},
      {"http://[::ffff:192.168.1.2]", true},
      {"http://10.0.0.5", true},
      {"http://172.16.0.1", true},
      {"http://172.31.255.255", true},
      {"http://192.168.1.20:1234", true},
      {"http://169.254.1.1", true},
      {"http://[fe80::1%25eth0]", true},
      {"http://[febf::1]", true},
      {"http://[fd12:3456::1]", true},
      {"http://printer.local", true},
      {"http://Studio.Local.", true},
      {"ftp://127.0.0.1", false},
      {"http://", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(mayCarryCredentials(url), allowed) << url;
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
