/*
 * Writes chat links as text, reads them back, and finds a cited passage again in a message's text.
 * Writing escapes each part separately, so a "/" or "#" inside an identifier cannot be taken for
 * link structure; reading therefore splits the path first and decodes the pieces afterwards.
 * Reading is strict: a part that does not fit the form refuses the whole link. A passage that was
 * read is only an offset and a quote until it is resolved against a text.
 */
#include "QuorlCore/Model/ChatLink.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <charconv>
#include <vector>

namespace quorl {
namespace {

// Unicode letters, marks and numbers stay as they are, so a link shows readable names.
void appendEncoded(std::string& out, std::string_view part) {
  constexpr char hex[] = "0123456789ABCDEF";
  for (std::size_t pos = 0; pos < part.size();) {
    const std::size_t start = pos;
    const char32_t c = decodeCodePoint(part, pos);
    const std::string_view bytes = part.substr(start, pos - start);
    const bool kept =
        isLetter(c) || isMark(c) || isNumber(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (kept) {
      out.append(bytes);
      continue;
    }
    for (const char byte : bytes) {
      // Unsigned, because a byte from 0x80 up could be negative as a `char` and give a negative
      // index into `hex`. A space, 0x20, becomes "%20".
      const auto b = static_cast<unsigned char>(byte);
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0x0F]);
    }
  }
}

// A decoded part: none for a malformed escape, an empty result or bytes that are not UTF-8.
std::optional<std::string> decodedPart(std::string_view encoded) {
  std::optional<std::string> decoded = percentDecode(encoded);
  if (!decoded || decoded->empty() || !isValidUTF8(*decoded)) return std::nullopt;
  return decoded;
}

// A decimal integer with an optional sign; none on anything else or on overflow.
std::optional<std::int64_t> integer(std::string_view text) {
  // `from_chars` takes a minus sign but no plus, so the plus is removed here; "+-5" would
  // otherwise pass as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::optional<PassageAnchor::Range> PassageAnchor::range(std::string_view text) const {
  if (quote.empty()) return std::nullopt;
  // The bound keeps `substr` from throwing when the text has become shorter than the offset. A
  // match here wins even if the quote also occurs elsewhere: for "aa" in "aaa", offset 1 gives 1
  // to 3.
  if (offset >= 0 && static_cast<std::uint64_t>(offset) <= text.size() &&
      text.substr(static_cast<std::size_t>(offset)).starts_with(quote)) {
    const auto begin = static_cast<std::size_t>(offset);
    return Range{begin, begin + quote.size()};
  }
  const std::size_t first = text.find(quote);
  if (first == std::string_view::npos) return std::nullopt;
  // Look again from the next character on: a second occurrence, even an overlapping one, makes
  // the quote ambiguous.
  std::size_t next = text.size();
  // Returning false stops after the first character. With "aa" in "aaa" and a stale offset of 5,
  // `first` is 0 and `next` is 1; the second match at 1 makes the result none.
  forEachGrapheme(text.substr(first), [&](std::size_t, std::size_t end) {
    next = first + end;
    return false;
  });
  if (text.find(quote, next) != std::string_view::npos) return std::nullopt;
  return Range{first, first + quote.size()};
}

std::string ChatLink::string() const {
  std::string text = isShort ? "quorl://c/" : "quorl://chat/";
  appendEncoded(text, chat);
  if (message) {
    text.append(isShort ? "/" : "/message/");
    appendEncoded(text, *message);
  }
  if (passage) {
    text.append("#p=").append(std::to_string(passage->offset)).append(".");
    appendEncoded(text, passage->quote);
  }
  return text;
}

std::optional<ChatLink> ChatLink::parse(std::string_view url) {
  const std::optional<URLParts> parts = parseURL(url);
  if (!parts || asciiLowercased(parts->scheme) != "quorl" || !parts->host) return std::nullopt;
  ChatLink link;
  const std::string host = asciiLowercased(*parts->host);
  if (host == "c") {
    link.isShort = true;
  } else if (host != "chat") {
    return std::nullopt;
  }
  if (parts->user || parts->password || parts->port || parts->query) return std::nullopt;

  std::vector<std::string_view> pieces;
  const std::string_view path = parts->path;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    pieces.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::size_t count = pieces.size();
  // A path starts with "/", so the first piece is empty: "/ID/message/ID" gives four pieces,
  // "/HANDLE/NUMBER" three. A trailing slash adds an empty piece, which is refused by the count or
  // by `decodedPart`.
  if (!pieces.front().empty()) return std::nullopt;
  const bool messagePieces = link.isShort ? count == 3 : count == 4 && pieces[2] == "message";
  if (count != 2 && !messagePieces) return std::nullopt;

  std::optional<std::string> chat = decodedPart(pieces[1]);
  if (!chat) return std::nullopt;
  link.chat = std::move(*chat);
  if (count == 2) {
    if (parts->fragment) return std::nullopt;
    return link;
  }
  link.message = decodedPart(pieces.back());
  if (!link.message) return std::nullopt;
  if (!parts->fragment) return link;

  const std::optional<std::string> fragment = decodedPart(*parts->fragment);
  if (!fragment || !fragment->starts_with("p=")) return std::nullopt;
  // The first dot ends the offset, so later dots belong to the quote. "p=12.a.b" has its dot at 4,
  // which gives the two characters "12" and the quote "a.b".
  const std::size_t dot = fragment->find('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::optional<std::int64_t> offset =
      integer(std::string_view(*fragment).substr(2, dot - 2));
  if (!offset) return std::nullopt;
  // `integer` accepts a negative number, but `make` refuses it; the quote's length limit applies
  // to the decoded bytes, not the escaped ones.
  link.passage = PassageAnchor::make(*offset, fragment->substr(dot + 1));
  if (!link.passage) return std::nullopt;
  return link;
}

} // namespace quorl
