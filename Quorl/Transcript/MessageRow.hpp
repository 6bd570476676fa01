#pragma once

// What one message's row of the transcript shows, as plain values: the card's header texts, the
// reasoning line, whether a long prompt folds, the sources, the prompt's time line and which
// action buttons stand in its bar. The row's widgets only draw these; every rule lives here so
// the headless tests read it.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Calendar;
class Workspace;

// What the transcript gives each row.
// The message without its text. A row keeps its siblings as outlines: what it shows of them (tabs,
// instructions, the compare control) never reads their text, and a reply may run to megabytes.
// Whatever acts on a sibling's text looks the message up in the chat when it acts.
Message messageOutline(const Message& message);
// The message as the window's chat holds it now, for an outline or a copy that may be stale; the
// message as given when the chat no longer holds it.
Message currentMessage(const Workspace& window, const Message& message);

struct MessageRowInput {
  Message node;
  // The node's sibling group, the node included, as outlines.
  std::vector<Message> siblings;
  // The reading column's width, and how far code and tables may grow beyond it.
  double width = 0;
  std::optional<double> maxBlockWidth;
  bool preview = false;
  bool selected = false;
  bool isFirstPrompt = false;
  bool isLast = false;
  std::vector<std::string> matchedText;
  std::optional<RenderedPassage> citedPassage;
  // The chats forked from this message, in the transcript's order.
  std::vector<Chat> forks;
};

// What the row reads of the window besides its input; taken fresh whenever the row is built.
struct MessageRowWindow {
  bool inTrash = false;
  // The run queue holds a waiting or running run for this reply in the open chat.
  bool hasRun = false;
  // `Workspace::expandedPrompts` holds the node.
  bool expanded = false;
  // The information popover belongs to this node.
  bool showsInfo = false;
};

namespace MessageRow {

// The buttons of a message's action bar, in bar order.
enum class Action { copy, edit, retry, stop, more };

// Where a long prompt is folded or opened from: its folded excerpt, the button under its text,
// or the message menu.
enum class FoldEdge { opening, ending, menu };

// What the row reads of the window now; a preview row (no window) reads nothing.
MessageRowWindow windowFacts(const Workspace* window, const Message& node);

inline constexpr double cardInset = 28;
inline constexpr double actionSide = 26;
inline constexpr std::int64_t foldThreshold = 18;
inline constexpr std::int64_t foldHeadLines = 4;
inline constexpr std::int64_t foldTailLines = 3;

// The card's content width: never negative.
inline double contentWidth(double width) {
  return width > cardInset ? width - cardInset : 0;
}

// "truncated", "stopped", "failed" or "interrupted"; none for a state that did not end early.
std::optional<std::string> stateWord(RunState state);

// The notice of a reply whose run belongs to another device; none otherwise.
std::optional<std::string> waitingNotice(const Message& node, bool preview, bool hasRun);

// The instruction's name, with " (revised)" when the first run of the same model and instruction
// among the siblings ran with another instruction text.
std::optional<std::string> instructionLabel(const Message& node,
                                            const std::vector<Message>& siblings);

// "1 fork", "2 forks".
std::string forksLabel(std::size_t count);

// The compare-and-collect control: another reply stands among the siblings.
bool showsCompare(const Message& node, const std::vector<Message>& siblings, bool preview);

// The header line and what stands in it.
struct Header {
  bool present = false;
  std::optional<std::string> waiting;
  std::optional<std::string> stateWord;
  bool stateIsTrouble = false;
  // The prompt's instruction button (a reply's stands in its reasoning line).
  std::optional<std::string> promptInstruction;
  std::optional<std::string> forks;
  bool compare = false;
  // A reply's line keeps at least this height.
  double minimumHeight = 0;
};
Header header(const MessageRowInput& row, const MessageRowWindow& window);

// The reasoning line of a reply: the instruction button, the separator and the reasoning control.
struct ReasoningLine {
  std::optional<std::string> instruction;
  std::optional<std::string> label;
  // The label toggles the reasoning text; without text it only carries `emptyTooltip`.
  bool toggles = false;
  bool separator() const { return instruction && label; }
  bool present() const { return instruction || label; }
};
ReasoningLine reasoningLine(const MessageRowInput& row);
inline constexpr std::string_view emptyReasoningTooltip = "No summary returned.";

// The accessibility value of a disclosure.
inline std::string_view disclosureValue(bool expanded) {
  return expanded ? "Expanded" : "Collapsed";
}

// The spacing between the header block and the body.
double bodySpacing(const Message& node);

// The columns a prompt's lines are counted at: the content width over the reading font's average
// character width, at least 1.
std::int64_t promptColumns(double width, double averageCharacterWidth);

// How a prompt's text stands in its card.
enum class PromptFold {
  // The whole text (every reply, and short prompts).
  none,
  // The head and tail of a long prompt, with a button to open the rest.
  folded,
  // A long prompt opened in full, with a button under it to fold it again.
  expanded,
};
// `hasExcerpt`: the prompt's excerpt exists at the row's columns.
PromptFold promptFold(const MessageRowInput& row, const MessageRowWindow& window, bool hasExcerpt);

// Whether a prompt's text stands on one line beside its single picture.
bool fitsBesidePicture(std::string_view text, double available, double averageCharacterWidth);

enum class Attachments { none, beside, madePictures, assetStrip };
Attachments attachments(const Message& node, bool hasExcerpt, double width,
                        double averageCharacterWidth);

// One line of the sources disclosure; sources whose URL does not parse have none.
struct SourceLine {
  std::string url;
  // The title, or the host when there is none.
  std::string title;
  // The host beside a title, in the tertiary colour.
  std::optional<std::string> host;
  friend bool operator==(const SourceLine&, const SourceLine&) = default;
};
std::vector<SourceLine> sourceLines(const std::vector<Source>& sources);
// "Sources · 3": every source counts, also those without a line.
std::string sourcesTitle(std::size_t count);

// A prompt's creation time: "3:07pm" today, "Mar 4 at 3:07pm" this year, "Mar 4, 2024 at
// 3:07pm" before.
std::string timestamp(Date date, Date now, const Calendar& calendar);
// The time line's text: the time, and an agent's name and folder; none without a creation date.
std::optional<std::string> metaText(const MessageInfo& info, Date now, const Calendar& calendar);

// The action bar's buttons, in order.
std::vector<Action> actions(const Message& node, const MessageRowWindow& window);
// The width the transcript keeps for a reply's footer.
double footerWidth(const Message& node, const MessageRowWindow& window);
// The bar's icons show while the pointer is over the row, a button has keyboard focus or the
// information popover is this message's.
bool showsActions(bool preview, bool over, bool actionFocused, bool showsInfo);
// The time line shows for the first prompt and while the actions show.
bool showsTimeLine(bool isFirstPrompt, bool showsActions);

} // namespace MessageRow

} // namespace quorl
