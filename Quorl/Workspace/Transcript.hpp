#pragma once

// What a workspace asks of its transcript: where to stand, and the anchors it hands back.

#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorl {

// A text anchor of a reading position: the message at the top of the view and how far into it.
struct TranscriptBookmark {
  std::string message;
  double offset = 0;
  friend bool operator==(const TranscriptBookmark&, const TranscriptBookmark&) = default;
};

struct TranscriptPosition {
  double scroll = 0;
  std::optional<double> rowOffset;
  std::optional<double> stripOffset;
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
