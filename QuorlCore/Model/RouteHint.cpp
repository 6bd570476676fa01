/*
 * Judges from the text of an address alone, with no lookup or connection, whether another device
 * could use it, and lists the fields for JSON. The host is decoded, lowercased and trimmed first,
 * then tested as a local name, as IPv4 and as IPv6. A host that no test refuses counts as
 * portable.
 */
#include "QuorlCore/Model/RouteHint.hpp"

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace quorl {

namespace {

// RFC 6761 reserves this name and every name under it for the device itself.
constexpr std::string_view loopbackName = "localhost";

// Makes "[::1]" into "::1" and "localhost." into "localhost", the forms the later tests expect.
// The result points into the argument's text.
std::string_view trimmedHost(std::string_view host) {
  auto strip = [](char c) { return c == '[' || c == ']' || c == '.'; };
  while (!host.empty() && strip(host.front())) host.remove_prefix(1);
  while (!host.empty() && strip(host.back())) host.remove_suffix(1);
  return host;
}

} // namespace

bool RouteHint::isPortable() const {
  auto url = parseURL(address);
  if (!url || name.empty()) return false;
  if (!ChatConnection{.baseURL = address}.validAddress()) return false;
  auto decoded = url->host ? percentDecode(*url->host) : std::nullopt;
  if (!decoded) return false;
  std::string lower = lowercased(*decoded);
  std::string host(trimmedHost(lower));
  // The address parsers below read up to the first NUL; a host hiding one reaches nothing.
  if (host.empty() || host.find('\0') != std::string::npos) return false;

  // The added dot keeps a name like "mylocalhost" from matching.
  if (host == loopbackName || host.ends_with("." + std::string(loopbackName))) return false;

  // inet_aton also reads short and plain numeric forms, so "127.1" and "2130706433" are both
  // refused as 127.0.0.1.
  in_addr v4{};
  if (inet_aton(host.c_str(), &v4) != 0) {
    std::uint32_t value = ntohl(v4.s_addr);
    return value != 0 && (value >> 24) != 127;
  }
  // This must precede inet_pton: a zoned address such as "fe80::1%en0" does not parse there and
  // would pass as an ordinary name.
  if (host.find('%') != std::string::npos) return false;

  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const unsigned char* bytes = v6.s6_addr;
    auto zeroUpTo = [&](int count) {
      return std::all_of(bytes, bytes + count, [](auto b) { return b == 0; });
    };
    // With fifteen zero bytes, a last byte of 0 is "::" and 1 is "::1"; both are refused.
    if (zeroUpTo(15)) return bytes[15] > 1;
    if (zeroUpTo(10)) return !(bytes[10] == 0xFF && bytes[11] == 0xFF && bytes[12] == 127);
    return true;
  }
  return true;
}

constexpr auto routeHintFields = [](auto&& f, auto& hint) {
  f.field("id", hint.id).field("name", hint.name).field("address", hint.address);
};

QUORL_JSON_FIELDS(RouteHint, routeHintFields);

} // namespace quorl
