#pragma once

// A reply as transcripts, the recall index and request histories see it: its reasoning apart from
// its answer. Reasoning arrives in the service's fields or as a leading "<think>" block of the
// text.

#include "QuorlCore/Model/Message.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorl {

// Fenced code blocks while a text is read line by line.
struct MarkdownFence {
  // The fence character ('`' or '~') and the length of the run that opened the block.
  std::optional<std::pair<char, std::size_t>> open;

  // Whether `line` (without its line break) belongs to a fenced block, the fence lines included.
  // Opens and closes the fence as the lines pass.
  bool contains(std::string_view line);

  friend bool operator==(const MarkdownFence&, const MarkdownFence&) = default;
};

struct TranscriptContent {
  std::string reasoning;
  std::string answer;

  friend bool operator==(const TranscriptContent&, const TranscriptContent&) = default;
};

// Never fails. For a role other than assistant the answer is the whole text.
TranscriptContent transcriptContent(const Message& message);
// The answer of `transcriptContent` alone, as a part of the message's text: no copy, no reasoning.
std::string_view transcriptAnswer(const Message& message);
// The reasoning of `transcriptContent` alone, without copying the answer, which may be megabytes.
std::string transcriptReasoning(const Message& message);

} // namespace quorl
