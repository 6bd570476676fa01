#pragma once

// A cited stretch of a message's text, kept so the passage can be found again after the text
// changed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

  friend bool operator==(const PassageAnchor&, const PassageAnchor&) = default;
};

} // namespace quorl
