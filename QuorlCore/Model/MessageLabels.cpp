/*
 * Turns a message's text, model, run state and metadata into the short strings that name, preview
 * or describe it. Prompts and answers are cut between graphemes, so a shortened label does not
 * split a character. `firstWords` strips Markdown marks for both `opening` and `replyExcerpt`,
 * while `promptLine` and `promptTabExcerpt` give `branchLabel` its wording for a prompt.
 * `transcriptLabel` falls back on `branchLabel`, and `replyLabel` adds a position to what
 * `transcriptLabel` returns. Nothing is kept between calls, and the messages are only read.
 */
#include "QuorlCore/Model/MessageLabels.hpp"

#include <algorithm>
#include <vector>

namespace quorl {
namespace {

constexpr std::string_view ellipsis = "…";
constexpr std::string_view separator = " · ";

// Only a one-byte character counts. A keycap "#" (the sign, U+FE0F, U+20E3) is one longer cluster,
// so it stays in the text.
bool isMarker(std::string_view cluster) {
  return cluster.size() == 1 &&
         std::string_view("#>*`_").find(cluster.front()) != std::string_view::npos;
}

std::string joined(std::span<const std::string_view> characters) {
  std::string result;
  for (const std::string_view c : characters) result.append(c);
  return result;
}

std::span<const std::string_view> trimmedOfWhiteSpace(std::span<const std::string_view> text) {
  while (!text.empty() && isWhiteSpaceCharacter(text.front())) text = text.subspan(1);
  while (!text.empty() && isWhiteSpaceCharacter(text.back())) text = text.first(text.size() - 1);
  return text;
}

// Compares single bytes, so `characters` must be ASCII; such bytes do not occur inside a
// multi-byte UTF-8 sequence. Text made up only of `characters` gives an empty view.
std::string_view trimmed(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

// Hits are taken from left to right without overlap: removing "**" from "***" leaves "*". `what`
// must not be empty, since an empty hit would leave `pos` where it is and the loop would not end.
std::string removingAll(std::string_view text, std::string_view what) {
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(what, pos)) != std::string_view::npos;
       pos = hit + what.size()) {
    result.append(text, pos, hit - pos);
  }
  result.append(text, pos);
  return result;
}

// Ill-formed bytes read as U+FFFD, as everywhere else that texts are shown.
std::string_view wellFormed(std::string_view text, std::string& storage) {
  // The result points into `text` or into `storage`, so the caller must keep both alive and
  // unchanged while using it.
  if (isValidUTF8(text)) return text;
  storage = repairUTF8(text);
  return storage;
}

} // namespace

// Gathers folded text, strips the marks, then cuts to `limit` characters. The ellipsis comes on
// top, so a cut result can be limit + 1 long.
std::string firstWords(std::string_view text, std::int64_t limit) {
  if (limit < 1) return {};
  const auto n = static_cast<std::size_t>(limit);

  std::string working;
  std::size_t count = 0;
  bool started = false;
  bool inSpace = false;
  // Both passes below feed this and share its state; false means enough has been read.
  auto take = [&](std::string_view cluster) {
    // Clusters come from well-formed text, so one of a single byte is ASCII and needs no decoding.
    const bool space = cluster.size() == 1 ? isWhiteSpace(static_cast<unsigned char>(cluster[0]))
                                           : isWhiteSpaceCharacter(cluster);
    if (!started) {
      if (space || isMarker(cluster)) return true;
      started = true;
    }
    if (space) {
      if (!inSpace) {
        working.push_back(' ');
        ++count;
      }
      inSpace = true;
      return true;
    }
    inSpace = false;
    working.append(cluster);
    // Asterisks and backticks may be removed below, so they are not counted. Reading goes on until
    // at least n + 5 others are counted: if the trim then takes four off the end, n + 1 remain and
    // the text is still seen to be too long.
    if (cluster == "*" || cluster == "`") return true;
    return ++count <= n + 4;
  };
  // An ASCII byte followed by another is a character of its own (CR LF, the one pair that joins,
  // is white space either way), so most text is taken without dividing it into characters, and
  // without reading the rest of a long text. ASCII is well formed: only the rest may need repair.
  std::size_t at = 0;
  bool more = true;
  // The last ASCII byte before a non-ASCII one is left to the grapheme pass, because a combining
  // mark may join it: "e" and U+0301 are one character.
  while (more && at + 1 < text.size() && static_cast<unsigned char>(text[at]) < 0x80 &&
         static_cast<unsigned char>(text[at + 1]) < 0x80) {
    more = take(text.substr(at, 1));
    ++at;
  }
  if (more) {
    std::string repaired;
    const std::string_view rest = wellFormed(text.substr(at), repaired);
    forEachGrapheme(rest, [&](std::size_t start, std::size_t end) {
      return take(rest.substr(start, end - start));
    });
  }

  // For "**Hello** `x`" the working text is "Hello** `x`". The trim takes the last backtick, and
  // the removals leave "Hello x". A lone "*" inside, as in "2 * 3", stays.
  std::string cleaned = removingAll(removingAll(trimmed(working, "#>*`_ "), "**"), "`");
  // One pass finds both whether the words are too long and where the first n characters end.
  // White space is folded to single blanks by now, so ASCII words are one character a byte.
  std::size_t seen = 0;
  std::size_t prefixEnd = 0;
  bool longer = false;
  if (std::all_of(cleaned.begin(), cleaned.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    longer = cleaned.size() > n;
    prefixEnd = std::min(cleaned.size(), n);
  } else {
    forEachGrapheme(cleaned, [&](std::size_t, std::size_t end) {
      if (++seen > n) {
        longer = true;
        return false;
      }
      prefixEnd = end;
      return true;
    });
  }
  if (!longer) return cleaned;
  // Trimming keeps a blank from standing before the ellipsis: "Hello world" with n = 6 gives
  // "Hello…".
  std::string cut(trimmed(std::string_view(cleaned).substr(0, prefixEnd), " \t"));
  cut.append(ellipsis);
  return cut;
}

std::string promptTabExcerpt(std::string_view text, std::int64_t sharedPrefix, std::int64_t limit) {
  std::string repaired;
  const std::vector<std::string_view> chars = graphemes(wellFormed(text, repaired));
  const std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
  const std::size_t shared =
      std::min(static_cast<std::size_t>(std::max<std::int64_t>(sharedPrefix, 0)), chars.size());
  const std::size_t half = n / 2;

  // With a shared prefix of 30 and a limit of 20, the excerpt starts at character 20: ten shared
  // characters, then ten that follow.
  std::size_t start = shared > half ? shared - half : 0;
  if (start > 0 && chars[start - 1] != " ") {
    // Begin at a word inside the shared context rather than in the middle of one.
    const auto blank = std::find(chars.begin() + static_cast<std::ptrdiff_t>(start),
                                 chars.begin() + static_cast<std::ptrdiff_t>(shared), " ");
    // Without a blank in that stretch, the start stays in the middle of the word.
    if (blank != chars.begin() + static_cast<std::ptrdiff_t>(shared)) {
      start = static_cast<std::size_t>(blank - chars.begin()) + 1;
    }
  }
  const std::size_t end = std::min(chars.size(), start + n);

  std::string result;
  if (start > 0) result.append(ellipsis);
  result.append(joined(trimmedOfWhiteSpace(std::span(chars).subspan(start, end - start))));
  if (end < chars.size()) result.append(ellipsis);
  return result;
}

std::string promptLine(const Message& message) {
  std::string repaired;
  std::string line;
  bool pendingBlank = false;
  for (const std::string_view c : graphemes(wellFormed(message.text, repaired))) {
    if (isWhiteSpaceCharacter(c)) {
      // The blank is only noted here and written before the next visible character, so white space
      // at either end leaves nothing.
      pendingBlank = !line.empty();
      continue;
    }
    if (pendingBlank) line.push_back(' ');
    pendingBlank = false;
    line.append(c);
  }
  return line;
}

std::string branchLabel(const Message& message, std::int64_t promptLimit) {
  if (message.role != Role::user) return ModelID::shortName(message.model);
  const std::string line = promptLine(message);
  if (!line.empty()) return promptTabExcerpt(line, 0, promptLimit);
  if (message.info.files && !message.info.files->empty()) return message.info.files->front().name;
  // Such a prompt holds only pictures.
  return "image";
}

std::string label(const Message& message) {
  if (message.role == Role::user) return "You";
  // The model is given in full here, whereas `transcriptLabel` takes `modelName` or the short
  // name.
  std::string result = message.model;
  if (message.instruction) result.append(separator).append(message.instruction->name);
  return result;
}

std::string transcriptLabel(const Message& message, const std::optional<std::string>& modelName) {
  if (message.role == Role::user) return "You";
  std::string result = modelName ? *modelName : branchLabel(message);
  if (message.instruction) result.append(separator).append(message.instruction->name);
  return result;
}

std::string replyLabel(const Message& message, std::span<const Message> messages,
                       const std::optional<std::string>& modelName) {
  std::string result = transcriptLabel(message, modelName);
  if (messages.size() <= 1) return result;
  const auto found = std::find_if(messages.begin(), messages.end(),
                                  [&](const Message& m) { return m.id == message.id; });
  // A message that is not in the list gets no position; the second of three gets " · 2/3".
  if (found == messages.end()) return result;
  result.append(separator)
      .append(std::to_string(found - messages.begin() + 1))
      .append("/")
      .append(std::to_string(messages.size()));
  return result;
}

std::string opening(const Message& message) {
  std::string words = firstWords(transcriptAnswer(message), 44);
  return words.empty() ? branchLabel(message) : words;
}

bool hasReplyContent(const Message& message) {
  // A reply holding only an error text has no content by this test.
  return !message.text.empty() || (message.info.images && !message.info.images->empty());
}

std::string replyExcerpt(const Message& message) {
  std::string answer = transcriptContent(message).answer;
  // An answer takes precedence over the error text. `lines` holds views into `source`, which must
  // therefore outlive them.
  const std::string source = graphemePrefix(answer.empty() ? message.error : answer, 2048);

  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < source.size() && lines.size() < 12;) {
    std::size_t end = pos;
    while (end < source.size() && !lineBreakLength(source, end)) ++end;
    // Empty lines are passed over and do not use up the twelve.
    if (end > pos) lines.push_back(std::string_view(source).substr(pos, end - pos));
    pos = end + lineBreakLength(source, end);
  }

  std::int64_t budget = 160;
  std::string result;
  for (const std::string_view line : lines) {
    const std::string words = firstWords(line, budget);
    if (words.empty()) continue;
    if (!result.empty()) result.push_back(' ');
    result.append(words);
    // The extra one pays for the joining blank: a first line of 100 characters leaves 59 for the
    // next.
    budget -= static_cast<std::int64_t>(graphemeCount(words)) + 1;
    if (budget < 1) break;
  }
  return result;
}

std::optional<std::string> replyStatus(const Message& message) {
  switch (message.state) {
  case RunState::complete:
    return std::nullopt;
  case RunState::awaitingTool:
    return "Waiting for tool approval";
  case RunState::streaming:
    return "Writing…";
  case RunState::queued:
  case RunState::truncated:
  case RunState::stopped:
  case RunState::failed:
  case RunState::interrupted:
    break;
  }
  std::string status(name(message.state));
  // The arithmetic holds only for a name that starts with a letter from a to z.
  status.front() = static_cast<char>(status.front() - 'a' + 'A');
  return status;
}

std::optional<std::string> reasoningLabel(const Message& message, std::string_view reasoning,
                                          bool answered, std::string_view locale) {
  if (message.role != Role::assistant) return std::nullopt;
  const bool reasoned = !reasoning.empty();
  if (reasoned && message.state == RunState::streaming && !answered) {
    return "Reasoning…";
  }
  // A reported count settles the label. Zero gives plain "Reasoning" if there is reasoning text
  // and no label otherwise, without looking at `details`.
  const auto& usage = message.info.usage;
  if (usage && usage->completion_tokens_details &&
      usage->completion_tokens_details->reasoning_tokens) {
    const std::int64_t tokens = *usage->completion_tokens_details->reasoning_tokens;
    if (tokens >= 1) {
      return "Reasoning · " + formatInteger(tokens, locale) + (tokens == 1 ? " token" : " tokens");
    }
    return reasoned ? std::optional<std::string>("Reasoning") : std::nullopt;
  }
  if (reasoned) return "Reasoning";
  // While the run is active a summary may still arrive, so its absence is not stated yet.
  if (isActive(message.state)) return std::nullopt;
  // The service returned only encrypted reasoning.
  if (message.info.details) {
    for (const JSONObject& detail : *message.info.details) {
      const JSONValue* type = detail.find("type");
      // A detail whose type is absent or not a string is passed over.
      const std::string* text = type ? type->string() : nullptr;
      if (text && *text == "reasoning.encrypted") return "Reasoning · no summary";
    }
  }
  return std::nullopt;
}

} // namespace quorl
