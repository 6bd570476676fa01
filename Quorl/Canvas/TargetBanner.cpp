/*
 * Builds the banner's state from the draft's target and derives its texts from two values, the
 * editing flag and the excerpt. The excerpt is filled only for a reply, as the texts for an edit
 * don't use it.
 */
#include "Quorl/Canvas/TargetBanner.hpp"

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"

namespace quorl {

std::optional<TargetBanner> TargetBanner::of(const Message* target, bool editing) {
  if (!target) return std::nullopt;
  TargetBanner banner{.editing = editing};
  if (!editing) {
    banner.excerpt = firstWords(transcriptAnswer(*target), 44);
    // A picture or a tool round alone has no words to quote.
    if (banner.excerpt.empty()) banner.excerpt = branchLabel(*target, 24);
  }
  return banner;
}

// The excerpt comes first and "Replying" is the shorter fallback; an edit has just one text.
std::vector<std::string> TargetBanner::labels() const {
  if (editing) return {"Editing"};
  return {excerpt, "Replying"};
}

// The + binds tighter than the ?:, so the excerpt is added only to the reply text.
std::string TargetBanner::accessibilityLabel() const {
  return editing ? "Editing" : "Replying to " + excerpt;
}

std::string TargetBanner::help() const {
  return editing ? "Sends as a sibling of the original prompt. Click to jump to it."
                 : "Replying to an earlier message. Click to jump to it.";
}

std::string TargetBanner::dismissHelp() const {
  return editing ? "Leave edit and reply at end (keeps edit draft)" : "Reply at end of chat";
}

} // namespace quorl
