/*
 * Splits URL text into its parts, converts percent escapes both ways, and decides from a URL's
 * scheme and host whether a request may carry credentials. parseURL checks the characters of the
 * whole text first, then cuts pieces off what remains: scheme, fragment, query, authority, and
 * last the path. mayCarryCredentials takes the still-encoded host from that result and, for plain
 * http, passes it to isPrivateNetworkHost, which decodes it and compares names and address ranges
 * without a DNS lookup. No state is kept between calls.
 */
#include "QuorlCore/Platform/URL.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace quorl {

namespace {

// Plain range comparisons keep the result independent of the locale, and a negative char from a
// non-ASCII byte simply matches neither range.
bool isAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigitChar(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return hexDigitValue(c) >= 0;
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigitChar(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// `i` is the index of the "%". Both digits must lie inside the text, so "%4" at the very end is
// not an escape.
bool isPercentEscape(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
}

// Characters no part of a URL may hold unencoded.
bool isForbidden(unsigned char c) {
  return c <= 0x20 || c == 0x7F ||
         std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

// isForbidden lets brackets through because an IP literal needs them, so each other component is
// checked with this instead.
bool hasBrackets(std::string_view text) {
  return text.find_first_of("[]") != std::string_view::npos;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros.
bool isIPv4(std::string_view text) {
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t length = 0;
    int value = 0;
    // Reads at most three digits. A fourth, as in "1234", is left over and fails as a missing dot
    // or as trailing text.
    while (length < text.size() && length < 3 && isDigitChar(text[length])) {
      value = value * 10 + (text[length] - '0');
      ++length;
    }
    if (length == 0 || value > 255 || (length > 1 && text[0] == '0')) return false;
    text.remove_prefix(length);
  }
  return text.empty();
}

// Colon-separated groups of 1 to 4 hex digits, the last one optionally an IPv4 address that counts
// as two groups. Adds the number of groups to `count`.
bool parseIPv6Groups(std::string_view text, bool allowIPv4Tail, int& count) {
  // One side of "::" may be empty, as in "::1", and adds no groups.
  if (text.empty()) return true;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    // No colon left means this is the last group, the one place an IPv4 tail may stand.
    if (colon == std::string_view::npos && allowIPv4Tail &&
        group.find('.') != std::string_view::npos) {
      count += 2;
      return isIPv4(group);
    }
    // The empty case also catches a stray single colon: "1:" leaves an empty group after its
    // colon.
    if (group.empty() || group.size() > 4) return false;
    for (const char c : group) {
      if (!isHex(c)) return false;
    }
    ++count;
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

bool isIPv6(std::string_view text) {
  // RFC 6874 zone identifier: "%25" then one or more unreserved or percent-escaped characters.
  if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
    const std::string_view zone = text.substr(percent);
    if (zone.size() <= 3 || zone.substr(0, 3) != "%25") return false;
    for (std::size_t i = 3; i < zone.size(); ++i) {
      if (zone[i] == '%') {
        if (!isPercentEscape(zone, i)) return false;
        i += 2;
      } else if (!isUnreserved(zone[i])) {
        return false;
      }
    }
    text = text.substr(0, percent);
  }
  int count = 0;
  const std::size_t gap = text.find("::");
  // Without "::" all eight groups must be written out.
  if (gap == std::string_view::npos) return parseIPv6Groups(text, true, count) && count == 8;
  // Searching from gap + 1 also finds an overlapping second gap, so ":::" is refused.
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  return parseIPv6Groups(text.substr(0, gap), false, count) &&
         parseIPv6Groups(text.substr(gap + 2), true, count) && count <= 7;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool isIPvFuture(std::string_view text) {
  if (text.empty() || (text[0] != 'v' && text[0] != 'V')) return false;
  const std::size_t dot = text.find('.');
  // A dot at index 1 means no hex digits after the "v"; a dot at the end means nothing follows it.
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == text.size()) return false;
  for (std::size_t i = 1; i < dot; ++i) {
    if (!isHex(text[i])) return false;
  }
  for (std::size_t i = dot + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
  }
  return true;
}

// nullopt stands for both an absent and a malformed port; `valid` tells them apart.
std::optional<int> parsePort(std::string_view text, bool& valid) {
  valid = true;
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (const char c : text) {
    if (!isDigitChar(c)) {
      valid = false;
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
    // Checked after each digit, so `value` never exceeds 655359 and a long run of digits cannot
    // overflow.
    if (value > 65535) {
      valid = false;
      return std::nullopt;
    }
  }
  return static_cast<int>(value);
}

// On failure `parts` may already be partly filled; parseURL then discards it.
bool parseAuthority(std::string_view authority, URLParts& parts) {
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.find('@') != std::string_view::npos || hasBrackets(userinfo)) return false;
    // The first colon splits, so "a:b:c@h" gives user "a" and password "b:c". Without a colon the
    // password stays absent.
    const std::size_t colon = userinfo.find(':');
    parts.user = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) parts.password = std::string(userinfo.substr(colon + 1));
  }

  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = authority.substr(1, close - 1);
    if (!isIPv6(literal) && !isIPvFuture(literal)) return false;
    parts.host = std::string(literal);
    const std::string_view after = authority.substr(close + 1);
    // Only a port may follow the closing bracket.
    if (!after.empty()) {
      if (after.front() != ':') return false;
      portText = after.substr(1);
    }
  } else {
    // Any further colon lands in portText and fails as a non-digit, so an IPv6 address without
    // brackets is refused.
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (hasBrackets(host)) return false;
    parts.host = std::string(host);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }

  bool validPort = true;
  parts.port = parsePort(portText, validPort);
  return validPort;
}

} // namespace

std::optional<URLParts> parseURL(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isForbidden(static_cast<unsigned char>(text[i]))) return std::nullopt;
    if (text[i] == '%' && !isPercentEscape(text, i)) return std::nullopt;
  }

  std::size_t schemeEnd = 0;
  while (schemeEnd < text.size() &&
         (isAlpha(text[schemeEnd]) ||
          (schemeEnd > 0 && (isDigitChar(text[schemeEnd]) || text[schemeEnd] == '+' ||
                             text[schemeEnd] == '-' || text[schemeEnd] == '.')))) {
    ++schemeEnd;
  }
  if (schemeEnd == 0 || schemeEnd == text.size() || text[schemeEnd] != ':') return std::nullopt;

  URLParts parts;
  parts.scheme = std::string(text.substr(0, schemeEnd));
  std::string_view rest = text.substr(schemeEnd + 1);

  // The fragment goes first because it may itself contain "?" and "/": in "x:a#b?c" the "?c" is
  // fragment, not query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (fragment.find('#') != std::string_view::npos || hasBrackets(fragment)) return std::nullopt;
    parts.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    if (hasBrackets(query)) return std::nullopt;
    parts.query = std::string(query);
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    const std::size_t pathStart = rest.find('/', 2);
    // With no path, pathStart is npos; npos - 2 is still larger than any text, so substr runs to
    // the end.
    if (!parseAuthority(rest.substr(2, pathStart - 2), parts)) return std::nullopt;
    rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  }
  if (hasBrackets(rest)) return std::nullopt;
  parts.path = std::string(rest);
  return parts;
}

std::string percentEncode(std::string_view text, std::string_view allowedExtra) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // "%" is not unreserved, so text that is already encoded gets encoded again ("%41" becomes
    // "%2541") unless allowedExtra contains "%".
    if (isUnreserved(c) || allowedExtra.find(c) != std::string_view::npos) {
      encoded.push_back(c);
    } else {
      // A plain char may be negative, which would give a negative index into kDigits.
      const auto byte = static_cast<unsigned char>(c);
      encoded.push_back('%');
      encoded.push_back(kDigits[byte >> 4]);
      encoded.push_back(kDigits[byte & 0x0F]);
    }
  }
  return encoded;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (!isPercentEscape(text, i)) return std::nullopt;
    // "%4a" gives 4 * 16 + 10 = 74, "J". Decoding is a single pass, so "%2541" becomes "%41".
    decoded.push_back(
        static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
    i += 2;
  }
  return decoded;
}

namespace {

bool isPrivateIPv4(std::uint32_t address) {
  // Takes the address in host byte order, with octet 0 the highest byte. Masking the second octet
  // with 0xF0 accepts 16 to 31, the span of 172.16/12.
  const auto octet = [&](int i) { return (address >> (24 - 8 * i)) & 0xFF; };
  return address == 0 || octet(0) == 127 || octet(0) == 10 ||
         (octet(0) == 172 && (octet(1) & 0xF0) == 16) || (octet(0) == 192 && octet(1) == 168) ||
         (octet(0) == 169 && octet(1) == 254);
}

} // namespace

bool isPrivateNetworkHost(std::string_view host) {
  // Decoding comes before any comparison, so "%6cocalhost" is recognised as "localhost". A
  // malformed escape counts as not private.
  auto decoded = percentDecode(host);
  if (!decoded) return false;
  std::string name = asciiLowercased(*decoded);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  // The parsers below stop at a NUL; a host hiding one names nothing.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  // The suffixes include their dot, so "notlocalhost" does not match.
  if (name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local")) return true;

  in_addr v4{};
  // inet_aton's forms ("127.1", "0x7f.0.0.1") are what the resolver accepts too.
  if (inet_aton(name.c_str(), &v4) != 0) return isPrivateIPv4(ntohl(v4.s_addr));

  // A zone ("fe80::1%en0") scopes a link-local address; the address decides.
  const std::string address = name.substr(0, name.find('%'));
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  const unsigned char* b = v6.s6_addr;
  bool leadingZeros = true;
  for (int i = 0; i < 10; ++i) leadingZeros = leadingZeros && b[i] == 0;
  if (leadingZeros && b[10] == 0xFF && b[11] == 0xFF) {
    return isPrivateIPv4(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 |
                         std::uint32_t{b[14]} << 8 | std::uint32_t{b[15]});
  }
  bool loopbackOrUnspecified = leadingZeros && b[10] == 0 && b[11] == 0 && b[12] == 0 &&
                               b[13] == 0 && b[14] == 0 && b[15] <= 1;
  // The masks keep the prefix bits: 7 for fc00::/7 (first byte FC or FD), 10 for fe80::/10 (FE,
  // then 80 to BF).
  return loopbackOrUnspecified || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

bool mayCarryCredentials(std::string_view url) {
  const auto parts = parseURL(url);
  if (!parts || !parts->host || parts->host->empty()) return false;
  // parseURL keeps the scheme's letter case, so "HTTPS" has to be lowercased before comparing.
  const std::string scheme = asciiLowercased(parts->scheme);
  if (scheme == "https") return true;
  return scheme == "http" && isPrivateNetworkHost(*parts->host);
}

} // namespace quorl
