/*
 * Derives from a message, its siblings and a few facts about the window what the message's row
 * displays. A caller first takes the facts with windowFacts and then passes them, with the row's
 * input, to functions that return plain values: texts, flags, spacings, the fold state, the
 * attachment style and the list of buttons. These functions keep no state between calls, so a
 * result is only as fresh as the facts and the message it was given. Siblings are compared by id,
 * role, run key and instruction, which is why an outline without text is enough for them.
 */
#include "Quorl/Transcript/MessageRow.hpp"

#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

// The text stays at its default because it is not named here. Code that reads another field from a
// sibling outline needs that field added to this list, or it sees the default value.
Message messageOutline(const Message& message) {
  return Message{.id = message.id,
                 .parent = message.parent,
                 .role = message.role,
                 .model = message.model,
                 .instruction = message.instruction,
                 .state = message.state,
                 .error = message.error,
                 .info = message.info};
}

// Returns a copy, so the result stays valid when the chat's tree changes afterwards.
Message currentMessage(const Workspace& window, const Message& message) {
  const Message* now = window.tree().get().find(message.id);
  return now ? *now : message;
}

} // namespace quorl

namespace quorl::MessageRow {

MessageRowWindow windowFacts(const Workspace* window, const Message& node) {
  MessageRowWindow facts;
  if (!window) return facts;
  facts.inTrash = window->isInTrash();
  // The queue is asked only about an active reply; for a prompt or a finished reply hasRun stays
  // false.
  if (node.role == Role::assistant && isActive(node.state)) {
    facts.hasRun = window->store().runQueue().hasReplies(window->editor().get().chat.id, node.id);
  }
  facts.expanded = window->expandedPrompts().get().contains(node.id);
  facts.showsInfo = window->infoFor().get() == node.id;
  return facts;
}

std::optional<std::string> stateWord(RunState state) {
  switch (state) {
  case RunState::truncated:
    return "truncated";
  case RunState::stopped:
    return "stopped";
  case RunState::failed:
    return "failed";
  case RunState::interrupted:
    return "interrupted";
  default:
    return std::nullopt;
  }
}

std::optional<std::string> waitingNotice(const Message& node, bool preview, bool hasRun) {
  // An active reply without a run in this window's queue is taken to be running elsewhere, so
  // hasRun must come from windowFacts and not be left at its default.
  if (preview || node.role != Role::assistant || !isActive(node.state) || hasRun) {
    return std::nullopt;
  }
  if (node.state == RunState::awaitingTool) return "Approve on the sending device";
  return "Running on another device";
}

std::optional<std::string> instructionLabel(const Message& node,
                                            const std::vector<Message>& siblings) {
  if (!node.instruction) return std::nullopt;
  const std::string key = node.runKey();
  // Finds the earliest sibling with the node's run key, which may be the node itself; its
  // instruction body is the reference. If three runs share a key and have the bodies A, B and A,
  // only the second is labelled as revised. Without a reference the plain name is used.
  const auto first = std::find_if(siblings.begin(), siblings.end(),
                                  [&](const Message& m) { return m.runKey() == key; });
  if (first == siblings.end() || !first->instruction ||
      first->instruction->body == node.instruction->body) {
    return node.instruction->name;
  }
  return node.instruction->name + " (revised)";
}

std::string forksLabel(std::size_t count) {
  return count == 1 ? "1 fork" : std::to_string(count) + " forks";
}

bool showsCompare(const Message& node, const std::vector<Message>& siblings, bool preview) {
  if (preview || node.role != Role::assistant) return false;
  return std::any_of(siblings.begin(), siblings.end(), [&](const Message& m) {
    return m.role == Role::assistant && m.id != node.id;
  });
}

Header header(const MessageRowInput& row, const MessageRowWindow& window) {
  const Message& node = row.node;
  const bool reply = node.role == Role::assistant;
  Header h;
  h.stateWord = stateWord(node.state);
  h.stateIsTrouble = node.state == RunState::failed;
  // Tested here because forksLabel would write "0 forks" for an empty list.
  if (!row.forks.empty()) h.forks = forksLabel(row.forks.size());
  if (reply) {
    // A reply's line is present even with nothing in it, and its instruction is left to
    // reasoningLine. A prompt's line is present only when it has a state word, an instruction or
    // forks, so that test comes after those fields are set.
    h.present = true;
    h.waiting = waitingNotice(node, row.preview, window.hasRun);
    h.compare = showsCompare(node, row.siblings, row.preview);
    h.minimumHeight = 26;
  } else {
    h.promptInstruction = instructionLabel(node, row.siblings);
    h.present = h.stateWord || h.promptInstruction || h.forks;
  }
  return h;
}

ReasoningLine reasoningLine(const MessageRowInput& row) {
  ReasoningLine line;
  if (row.node.role != Role::assistant) return line;
  const std::string reasoning = transcriptReasoning(row.node);
  line.instruction = instructionLabel(row.node, row.siblings);
  line.label = reasoningLabel(row.node, reasoning, !transcriptAnswer(row.node).empty());
  // A label can exist without reasoning text, and then there is nothing to open.
  line.toggles = line.label && !reasoning.empty();
  return line;
}

double bodySpacing(const Message& node) {
  if (node.role != Role::assistant) return 6;
  return transcriptAnswer(node).empty() ? 6 : 14;
}

std::int64_t promptColumns(double width, double averageCharacterWidth) {
  // Written as a negated comparison so that NaN is turned away along with zero and negative
  // widths; the test on the columns below works the same way.
  if (!(averageCharacterWidth > 0)) return 1;
  const double columns = std::floor((width - cardInset) / averageCharacterWidth);
  if (!(columns >= 1)) return 1;
  // The cap keeps the conversion to an integer in range for a huge or infinite width. A width of
  // 628 with characters of 7.5 gives 600 / 7.5 = 80 columns.
  return static_cast<std::int64_t>(std::min(columns, 1e9));
}

PromptFold promptFold(const MessageRowInput& row, const MessageRowWindow& window, bool hasExcerpt) {
  if (row.node.role != Role::user || !hasExcerpt) return PromptFold::none;
  // A preview with matched text opens the prompt, since a match could lie in the part the fold
  // leaves out.
  const bool expanded = window.expanded || (row.preview && !row.matchedText.empty());
  return expanded ? PromptFold::expanded : PromptFold::folded;
}

bool fitsBesidePicture(std::string_view text, double available, double averageCharacterWidth) {
  if (text.empty()) return false;
  // Line breaks: U+000A to U+000D, U+0085, U+2028 and U+2029.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The text is scanned as UTF-8 bytes. The values tested first are ASCII, or lead bytes that
    // cannot occur inside another character, so a match is a real line break; the length tests
    // keep a cut-off sequence at the end from being read past.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x0A && c <= 0x0D) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      return false;
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      return false;
    }
  }
  const std::size_t count = graphemeCount(text);
  if (count > 199) return false;
  // An estimate from the average width, not a measurement: 38 characters at 7.5 need 285.
  return available >= static_cast<double>(count) * averageCharacterWidth;
}

Attachments attachments(const Message& node, bool hasExcerpt, double width,
                        double averageCharacterWidth) {
  // A missing list counts as empty.
  const std::size_t pictures = node.info.images ? node.info.images->size() : 0;
  const std::size_t files = node.info.files ? node.info.files->size() : 0;
  // The text's room is the content width less 84: a card of 400 has 372 inside and leaves 288.
  // When any condition fails, a prompt's picture falls through to the asset strip. A reply with
  // pictures is madePictures even if it also has files.
  if (node.role == Role::user && !hasExcerpt && pictures == 1 && files == 0 &&
      fitsBesidePicture(node.text, contentWidth(width) - 72 - 12, averageCharacterWidth)) {
    return Attachments::beside;
  }
  if (node.role == Role::assistant && pictures > 0) return Attachments::madePictures;
  if (pictures > 0 || files > 0) return Attachments::assetStrip;
  return Attachments::none;
}

std::vector<SourceLine> sourceLines(const std::vector<Source>& sources) {
  std::vector<SourceLine> lines;
  for (const Source& source : sources) {
    if (!parseURL(source.url)) continue;
    if (source.title) {
      lines.push_back({source.url, *source.title, source.host()});
    } else {
      // The host serves as the title here, so the host field stays empty and the name is not shown
      // twice.
      lines.push_back({source.url, source.host(), std::nullopt});
    }
  }
  return lines;
}

std::string sourcesTitle(std::size_t count) {
  return "Sources · " + std::to_string(count);
}

namespace {

// "3:07 PM" in whatever spacing the locale data writes becomes "3:07pm".
std::string timeOfDay(Date date, const Calendar& calendar) {
  // The fixed locale keeps the 12-hour form whatever the reader's locale is; only the time zone
  // comes from the given calendar.
  const Calendar posix("en_US_POSIX", calendar.timeZone());
  const std::string written = posix.format(date, "hmma");
  std::string compact;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto c = static_cast<unsigned char>(written[i]);
    if (c == ' ') continue;
    // U+00A0 and U+202F, which newer locale data puts before the day period.
    if (c == 0xC2 && i + 1 < written.size() && static_cast<unsigned char>(written[i + 1]) == 0xA0) {
      // Steps over the second byte of the space; the loop's own increment passes the first.
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < written.size() && static_cast<unsigned char>(written[i + 1]) == 0x80 &&
        static_cast<unsigned char>(written[i + 2]) == 0xAF) {
      i += 2;
      continue;
    }
    compact.push_back(written[i]);
  }
  return lowercased(compact);
}

} // namespace

std::string timestamp(Date date, Date now, const Calendar& calendar) {
  const std::string time = timeOfDay(date, calendar);
  // Both days are taken in the calendar's terms, so the same two instants can share a day in one
  // time zone and not in another. The day part is written by the given calendar, unlike the time.
  if (calendar.startOfDay(date) == calendar.startOfDay(now)) return time;
  const std::string day = calendar.format(date, calendar.sameYear(date, now) ? "MMMd" : "yMMMd");
  return day + " at " + time;
}

std::optional<std::string> metaText(const MessageInfo& info, Date now, const Calendar& calendar) {
  if (!info.created) return std::nullopt;
  std::string text = timestamp(*info.created, now, calendar);
  if (info.agent) {
    const std::string agent = info.agent->label();
    // An empty label adds no separator either.
    if (!agent.empty()) text += " · " + agent;
  }
  return text;
}

// Between copy and more stands at most one button. An active reply gets stop if its run is in the
// queue, also in the Trash, and otherwise nothing; a finished reply gets retry and a prompt gets
// edit, both only outside the Trash.
std::vector<Action> actions(const Message& node, const MessageRowWindow& window) {
  std::vector<Action> bar{Action::copy};
  if (node.role == Role::assistant) {
    if (isActive(node.state) && window.hasRun) {
      bar.push_back(Action::stop);
    } else if (!window.inTrash && !isActive(node.state)) {
      bar.push_back(Action::retry);
    }
  } else if (!window.inTrash) {
    bar.push_back(Action::edit);
  }
  bar.push_back(Action::more);
  return bar;
}

double footerWidth(const Message& node, const MessageRowWindow& window) {
  // Two buttons take 52 and three take 78, so the width changes with the reply's state.
  return actionSide * static_cast<double>(actions(node, window).size());
}

bool showsActions(bool preview, bool over, bool actionFocused, bool showsInfo) {
  // A preview hides the buttons even while one of the other conditions holds.
  return !preview && (over || actionFocused || showsInfo);
}

bool showsTimeLine(bool isFirstPrompt, bool showsActions) {
  return isFirstPrompt || showsActions;
}

} // namespace quorl::MessageRow
