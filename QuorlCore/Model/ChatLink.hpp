#pragma once

// Links to a chat, one of its messages and a cited passage: "quorl://chat/ID/message/ID#p=…" in
// the long form, "quorl://c/HANDLE/NUMBER#p=…" in the short one. A passage anchor pins the cited
// stretch of a message's text so it can be found again after the text changed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

struct PassageAnchor {
  static constexpr std::size_t maxQuoteBytes = 96;

  // The byte offset of the quote's first byte in the UTF-8 text when it was cited.
  std::int64_t offset = 0;
  // 1 to 96 bytes of UTF-8.
  std::string quote;

  // None for a negative offset, an empty quote or one longer than 96 bytes.
  static std::optional<PassageAnchor> make(std::int64_t offset, std::string quote) {
    if (offset < 0 || quote.empty() || quote.size() > maxQuoteBytes) return std::nullopt;
    return PassageAnchor{offset, std::move(quote)};
  }

  struct Range {
    std::size_t begin = 0; // byte offsets into the text
    std::size_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };
  // Where the quote stands in the text: at its offset when it is still there, else its one
  // occurrence anywhere (byte for byte); none when it is gone or occurs more than once, overlapping
  // occurrences included.
  std::optional<Range> range(std::string_view text) const;

  friend bool operator==(const PassageAnchor&, const PassageAnchor&) = default;
};

struct ChatLink {
  // The chat's identifier, or its short handle in the short form.
  std::string chat;
  // A message identifier, or a turn number in the short form; absent for the chat alone.
  std::optional<std::string> message;
  bool isShort = false;
  // Only together with a message.
  std::optional<PassageAnchor> passage;

  // The link text. Every character of a part other than a Unicode letter, mark or number and
  // "-._~" is written as percent escapes of its UTF-8 bytes.
  std::string string() const;
  // Reads a link text: scheme "quorl", host "chat" or "c" (either case), no user, password, port
  // or query, the path pieces of its form and, on a message link, an optional passage fragment.
  // None for anything else; never throws.
  static std::optional<ChatLink> parse(std::string_view url);

  friend bool operator==(const ChatLink&, const ChatLink&) = default;
};

} // namespace quorl
