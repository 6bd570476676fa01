#pragma once

// Short texts that stand for a message where there is no room for all of it. Counts and limits are
// in characters (grapheme clusters); a cut text ends with "…", and parts are joined with " · ".

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorl {

// The first words of a text with light Markdown removed: leading markers ("#", ">", "*", "`",
// "_") and white space are skipped, white-space runs become one blank, "**" and "`" vanish, and
// the result is cut to `limit` characters plus "…". Reads no further than a few characters past
// the limit, so a long text costs no more than a short one.
std::string firstWords(std::string_view text, std::int64_t limit);

// The excerpt on a branch tab whose prompt shares its first `sharedPrefix` characters with its
// siblings: it starts within the last limit/2 characters of the shared part (at a word start when
// it can) so the difference shows, and is cut to `limit` characters. "…" marks either cut end.
std::string promptTabExcerpt(std::string_view text, std::int64_t sharedPrefix, std::int64_t limit);

// The text with every white-space run made one blank and none at either end.
std::string promptLine(const Message& message);

// A prompt's excerpt, else the name of its first file, else "image"; a reply's short model name.
std::string branchLabel(const Message& message, std::int64_t promptLimit = 24);

// "You", or the full model identifier with " · " and the instruction's name when there is one.
std::string label(const Message& message);

// "You", or the short model name (or `modelName` when given) with the instruction's name.
std::string transcriptLabel(const Message& message,
                            const std::optional<std::string>& modelName = std::nullopt);

// The transcript label with " · k/c" when the message is the k-th of c replies shown together.
std::string replyLabel(const Message& message, std::span<const Message> messages,
                       const std::optional<std::string>& modelName = std::nullopt);

// The first 44 characters of the answer, or the branch label when it has none.
std::string opening(const Message& message);

// Any text (white space counts) or a picture.
bool hasReplyContent(const Message& message);

// One short paragraph of at most 161 characters standing for a reply: the first words of its
// first lines, or of its error text when it has no answer.
std::string replyExcerpt(const Message& message);

// The status line of an unfinished reply ("Queued", "Writing…"); none once complete.
std::optional<std::string> replyStatus(const Message& message);

// The caption of a reply's reasoning disclosure for its transcript content (its `reasoning`, and
// whether its answer has begun): "Reasoning…", "Reasoning · 1,024 tokens" (grouped in `locale`),
// "Reasoning", "Reasoning · no summary" or none.
std::optional<std::string> reasoningLabel(const Message& message, std::string_view reasoning,
                                          bool answered, std::string_view locale = userLocale());

} // namespace quorl
