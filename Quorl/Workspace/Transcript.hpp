#pragma once

// What a workspace asks of its transcript: where to stand, and the anchors it hands back.

#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorl {

// The names under which the transcript's views report where they are. The order of the kinds
// is the order of frames in a frame map.
struct ReadingAnchor {
  enum class Kind { top, content, column, replyBody, message, passage, match };
  Kind kind = Kind::top;
  // `message`, `passage` and `match`.
  std::string message;
  // `passage`: the id of the section's first block.
  int block = 0;
  // `match`: the passage's order.
  std::vector<int> order;

  static ReadingAnchor top() { return {}; }
  static ReadingAnchor content() { return {.kind = Kind::content}; }
  static ReadingAnchor column() { return {.kind = Kind::column}; }
  static ReadingAnchor replyBody() { return {.kind = Kind::replyBody}; }
  static ReadingAnchor forMessage(std::string id) {
    return {.kind = Kind::message, .message = std::move(id)};
  }
  static ReadingAnchor forPassage(std::string id, int block) {
    return {.kind = Kind::passage, .message = std::move(id), .block = block};
  }
  static ReadingAnchor forMatch(std::string id, std::vector<int> order) {
    return {.kind = Kind::match, .message = std::move(id), .order = std::move(order)};
  }
  friend bool operator==(const ReadingAnchor&, const ReadingAnchor&) = default;
  friend auto operator<=>(const ReadingAnchor&, const ReadingAnchor&) = default;
};

// A reading place kept across a change of branch or chat: a point of an anchor's frame at a
// viewport height, and the character found at the reading line.
struct TranscriptBookmark {
  struct Glyph {
    // The message whose passage holds the character, and the passage's order within it.
    std::string message;
    std::vector<int> order;
    // UTF-16 index into the passage's text.
    std::size_t character = 0;
    // The top of the character's line, in viewport coordinates, when taken.
    double y = 0;
    friend bool operator==(const Glyph&, const Glyph&) = default;
  };

  // The reading column's width when taken.
  double width = 0;
  ReadingAnchor anchor;
  // How far into the anchor's frame the viewport's top lay, as a share of its height, and where
  // in the viewport that point is to show again.
  double fraction = 0;
  double screenY = 0;
  std::optional<Glyph> glyph;
  friend bool operator==(const TranscriptBookmark&, const TranscriptBookmark&) = default;
};

// What a window remembers of a transcript's scroll state.
struct TranscriptPosition {
  // The top of the visible rectangle in document y.
  double offset = 0;
  // A given row's top in viewport coordinates, while the row was at least partly visible.
  std::optional<double> rowY;
  // The viewport y of the branch strip of that row.
  std::optional<double> stripY;
  // Built for a change of branch made from the row's tabs, with the strip's y.
  bool clickedTab = false;
  std::optional<TranscriptBookmark> bookmark;
  friend bool operator==(const TranscriptPosition&, const TranscriptPosition&) = default;
};

struct TranscriptRequest {
  // At the editor's cursor.
  struct Cursor {
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };
  // At the end of the transcript.
  struct End {
    friend bool operator==(const End&, const End&) = default;
  };
  using Destination = std::variant<Cursor, End, TranscriptPosition>;

  // A fresh identifier tells the transcript that this is a new request.
  std::uint64_t id = 0;
  Destination destination = Cursor{};
  std::vector<std::string> matchedText;
  // The cited passage to reveal in the cursor's message.
  std::optional<RenderedPassage> passage;
  friend bool operator==(const TranscriptRequest&, const TranscriptRequest&) = default;
};

} // namespace quorl
