#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorl {

// The components of an absolute URL, each exactly as written (still percent-encoded, letter case
// kept). An absent authority leaves user, password, host and port absent; "http://" has an empty
// host. An IPv6 literal's host is the address without its brackets ("::1").
struct URLParts {
  std::string scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool operator==(const URLParts&) const = default;
};

// Splits an absolute URL by RFC 3986: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
// nullopt for anything else: no scheme, control characters, spaces, the ASCII characters RFC 3986
// never allows unencoded (" < > \ ^ ` { | }), a malformed percent escape, brackets outside an IP
// literal, a malformed IP literal, more than one "@" or "#", or a port that is not decimal digits
// within 0...65535 (an empty port counts as none). Bytes from U+0080 up pass through, so
// internationalised addresses split too.
std::optional<URLParts> parseURL(std::string_view text);

// Whether `host` (as URLParts gives it: still percent-encoded, an IPv6 literal without brackets)
// names this machine or a private network that plain traffic does not leave: loopback (127.0.0.0/8,
// ::1, "localhost" and names under it), the unspecified address, RFC 1918 (10/8, 172.16/12,
// 192.168/16), link-local (169.254/16, fe80::/10), IPv6 unique-local (fc00::/7), IPv4-mapped forms
// of these, and multicast-DNS names (".local"). A trailing dot and letter case do not matter.
bool isPrivateNetworkHost(std::string_view host);

// Whether a request to `url` may carry a key or credential: https anywhere, plain http only to a
// private network host. False for anything that is not an absolute http(s) address.
bool mayCarryCredentials(std::string_view url);

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_", "~" and the characters in
// `allowedExtra`, with upper-case hex digits.
std::string percentEncode(std::string_view text, std::string_view allowedExtra = {});

// Decodes "%XX" escapes (either letter case); nullopt when a "%" is not followed by two hex
// digits. "+" stays "+". The result is bytes, not necessarily valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace quorl
