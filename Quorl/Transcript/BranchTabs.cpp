/*
 * Turns the runs of a sibling group into tab buttons, and clicks on those buttons into navigation.
 * `BranchTabButton::make` settles which run a tab stands for, and the button's text, fill, glyph
 * and click target are derived from that state. `BranchTabClick::of` reduces a press and its
 * modifier keys to a kind and a target, which `BranchTabOperations::perform` passes on to the
 * workspace. A switch of branch also goes through the shared clicked tab: `selectRun` writes it,
 * `restoringPan` reads it and `rowShown` clears it, so a row has to read its pan before it reports
 * itself shown.
 */
#include "Quorl/Transcript/BranchTabs.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"

#include <algorithm>

namespace quorl {

namespace {

bool anyRun(const std::vector<Message>& runs, RunState state) {
  return std::any_of(runs.begin(), runs.end(), [&](const Message& m) { return m.state == state; });
}

bool endsWithEllipsis(const std::string& text) {
  static constexpr std::string_view ellipsis = "…";
  // The size check comes first because the subtraction is unsigned: for a text shorter than the
  // mark it would wrap round, and `compare` would throw on the position.
  return text.size() >= ellipsis.size() &&
         text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0;
}

} // namespace

// A first thought counts as well as first output, so a run that is still reasoning is already
// writing.
bool branchTabIsWriting(const Message& message) {
  return message.state == RunState::streaming &&
         (message.info.firstThought.has_value() || message.info.firstOutput.has_value());
}

// One queued or streaming run is enough to turn the whole tab into an indicator; with queued runs
// alone `writing` stays false. Once no run is active, the icon takes the model of the first run,
// whichever run is shown. No runs give the default glyph of kind `none`.
RunGlyph RunGlyph::of(const std::vector<Message>& runs, bool selected) {
  if (runs.empty()) return RunGlyph{};
  if (anyRun(runs, RunState::queued) || anyRun(runs, RunState::streaming)) {
    return RunGlyph{.kind = Kind::indicator,
                    .selected = selected,
                    .writing = std::any_of(runs.begin(), runs.end(), branchTabIsWriting),
                    .model = {}};
  }
  return RunGlyph{
      .kind = Kind::icon, .selected = selected, .writing = false, .model = runs.front().model};
}

// The shown run is chosen in order: the current message if the tab is selected, then the run the
// memory holds for this group, then the last run. With no runs and no remembered message, `shown`
// stays a default message.
BranchTabButton BranchTabButton::make(std::vector<Message> runs, std::string name, bool segment,
                                      const Message& current, const BranchMemory* memory) {
  BranchTabButton button;
  // The first run's key stands for the whole tab, so the tab counts as selected whichever of its
  // runs is current.
  button.selected = !runs.empty() && runs.front().runKey() == current.runKey();
  if (button.selected) {
    button.shown = current;
  } else if (const Message* remembered = memory ? memory->shown(runs) : nullptr) {
    button.shown = *remembered;
  } else if (!runs.empty()) {
    button.shown = runs.back();
  }
  const auto at = std::find_if(runs.begin(), runs.end(),
                               [&](const Message& m) { return m.id == button.shown.id; });
  // Falls back to 1 when the shown message is not among the runs, which keeps `position` at 1 or
  // more for the counter and for `clickTarget`.
  button.position = at == runs.end() ? 1 : static_cast<std::size_t>(at - runs.begin()) + 1;
  // Streaming wins over queued when the runs are in both states.
  if (anyRun(runs, RunState::streaming)) {
    button.activity = RunState::streaming;
  } else if (anyRun(runs, RunState::queued)) {
    button.activity = RunState::queued;
  }
  // Moved last, since the selection, the shown run, the position and the activity are all read
  // from `runs` above.
  button.runs = std::move(runs);
  button.name = std::move(name);
  button.segment = segment;
  return button;
}

std::string BranchTabButton::counter() const {
  const std::string count = std::to_string(runs.size());
  if (runs.size() < 2) return {};
  if (segment && !selected) return "×" + count;
  return std::to_string(position) + "/" + count;
}

// Both halves use the total, so with 12 runs the reserve is "12/12" and the tab keeps its width
// while the counter goes from "1/12" to "12/12".
std::string BranchTabButton::counterReserve() const {
  if (runs.size() < 2) return {};
  const std::string count = std::to_string(runs.size());
  return count + "/" + count;
}

// Activity in one run hides the status of the shown one: a failed reply shows no failure mark
// while a sibling run is queued or streaming.
BranchTabButton::Status BranchTabButton::status() const {
  if (activity) return Status::none;
  if (shown.state == RunState::awaitingTool) return Status::awaitingTool;
  if (shown.state == RunState::failed) return Status::failed;
  return Status::none;
}

BranchTabButton::Fill BranchTabButton::fill() const {
  if (!selected) return Fill::none;
  return segment || shown.role == Role::user ? Fill::selection : Fill::well;
}

std::optional<RunGlyph> BranchTabButton::glyph() const {
  if (segment || shown.role != Role::assistant) return std::nullopt;
  return RunGlyph::of(runs, selected);
}

std::optional<std::string> BranchTabButton::accessibilityValue() const {
  if (activity == RunState::streaming) return std::string("streaming");
  if (activity == RunState::queued) return std::string("queued");
  return std::nullopt;
}

// A prompt tab is labelled by its own words, a reply tab by its model followed by the segment name
// or the instruction, and by the run's place when there are several.
std::string BranchTabButton::label(const std::optional<std::string>& modelName) const {
  if (shown.role == Role::user) {
    std::string excerpt = firstWords(transcriptAnswer(shown), 44);
    if (excerpt.empty()) excerpt = branchLabel(shown, 24);
    // The name may be a shortened start of the same prompt. For the name "Explain how…" the stem
    // is "Explain how", and the excerpt "Explain how tides work" starts with it, so the excerpt
    // stands alone instead of repeating the name. The mark's length is taken in bytes, as `substr`
    // counts them.
    const std::string stem =
        endsWithEllipsis(name) ? name.substr(0, name.size() - std::string_view("…").size()) : name;
    if (excerpt.starts_with(stem)) return excerpt;
    return name + " · " + excerpt;
  }
  std::string text = modelName.value_or(shown.model);
  if (segment) {
    text += " · " + name;
  } else if (shown.instruction) {
    text += " · " + shown.instruction->name;
  }
  if (runs.size() > 1) {
    text += " · run " + std::to_string(position) + " of " + std::to_string(runs.size());
  }
  return text;
}

std::string BranchTabButton::tooltip(const std::string& label, const Message& current) const {
  std::string text = label;
  if (selected && runs.size() > 1) text += " · click to cycle runs";
  text += "\n⌘-click for a background tab";
  // The same test as `comparable` in `BranchTabClick::of`; the two must change together, or the
  // hint promises something the click does not do.
  if (shown.role != Role::assistant || shown.id == current.id) {
    text += " · ⌥-click for a window";
  } else {
    text += " · ⌥-click to compare";
  }
  if (shown.instruction && shown.instruction->isCustom.value_or(false)) {
    text += "\n" + shown.instruction->body;
  }
  return text;
}

const Message& BranchTabButton::clickTarget() const {
  if (!selected || runs.empty()) return shown;
  // `position` is 1-based, so as an index it already points at the following run. With three runs,
  // position 2 gives index 2, the third run, and position 3 gives 3 % 3 = 0, back to the first. A
  // single run gives itself.
  return runs[position % runs.size()];
}

BranchTabClick BranchTabClick::of(const BranchTabButton& button, const Message& current,
                                  bool option, bool command, bool preview) {
  if (preview) return {};
  const Message& shown = button.shown;
  if (option) {
    // The current reply cannot be compared with itself, and a prompt cannot be compared at all, so
    // both open a window instead.
    const bool comparable = shown.role == Role::assistant && shown.id != current.id;
    return {.kind = comparable ? Kind::compare : Kind::newWindow, .target = shown};
  }
  if (command) return {.kind = Kind::newTab, .target = shown};
  // Cycling belongs to the plain click; the clicks with a modifier act on the run the tab shows.
  return {.kind = Kind::select, .target = button.clickTarget()};
}

// Requires a first segment with at least one run, because both `front()` calls read without a
// check.
BranchTabHeader BranchTabHeader::of(const BranchTab& tab, const Message& current) {
  const bool matches = current.model == tab.segments.front().runs.front().model;
  return {.glyph = RunGlyph::of(tab.allRuns(), matches), .matches = matches};
}

// Gives one entry per reply, so a model that answered twice appears twice.
std::vector<std::string> BranchTabRow::modelIDs(const std::vector<Message>& siblings) {
  std::vector<std::string> ids;
  for (const Message& m : siblings) {
    if (m.role == Role::assistant) ids.push_back(m.model);
  }
  return ids;
}

BranchTabRow BranchTabRow::make(const Message& current, const std::vector<Message>& siblings,
                                const std::map<std::string, std::string>& labels, bool preview,
                                bool inTrash) {
  const bool reply = current.role == Role::assistant;
  return {.tabs = BranchTab::tabs(siblings, 24, labels),
          .reply = reply,
          .addModels = !preview && !inTrash && reply};
}

std::string branchRunTitle(std::size_t index, const Message& run) {
  return "Run " + std::to_string(index + 1) + " · " + opening(run);
}

// Records the click and measures the strip before navigating, while the row of `current` is still
// the one on the screen. The pan goes under the target's id, where `restoringPan` looks for it;
// choosing the message already current records nothing, as no other row will take the pan up.
void BranchTabOperations::selectRun(const Message& target, const Message& current,
                                    const TabPan& pan) const {
  if (target.id != current.id && context_.setClickedTab) {
    context_.setClickedTab(ClickedTab{.id = target.id, .pan = pan});
  }
  std::optional<double> offset;
  if (context_.markerOffset) offset = context_.markerOffset(current.id);
  workspace_.navigation().selectBranch(target,
                                       SelectBranchOptions{.select = false, .stripY = offset});
}

void BranchTabOperations::perform(const BranchTabClick& click, const Message& current,
                                  const TabPan& pan) const {
  switch (click.kind) {
  case BranchTabClick::Kind::none:
    return;
  case BranchTabClick::Kind::compare:
    workspace_.navigation().compare(current, click.target);
    return;
  case BranchTabClick::Kind::newWindow:
    openInNewWindow(click.target.id);
    return;
  case BranchTabClick::Kind::newTab:
    openInNewTab(click.target.id);
    return;
  case BranchTabClick::Kind::select:
    selectRun(click.target, current, pan);
    return;
  }
}

void BranchTabOperations::retry(const Message& shown) const {
  // The window's retry already leaves the Trash alone, asks for models when the recipe has
  // none, skips a reply its model still answers and reports failures in the notice line.
  workspace_.sending().retry(shown);
}

// The state alone is not enough: the run queue must also hold replies for this message in the open
// chat.
void BranchTabOperations::stopReply(const Message& shown) const {
  if (isActive(shown.state) && hasRun(shown)) workspace_.store().runQueue().stop(shown.id);
}

void BranchTabOperations::openInNewTab(const std::string& message) const {
  workspace_.opening().openInNewTab(message);
}

void BranchTabOperations::openInNewWindow(const std::string& message) const {
  // Without a `showWindow` hook the request is dropped silently.
  if (const auto& show = workspace_.hooks().showWindow) {
    show(workspace_.editor().get().chat.id, message, {});
  }
}

void BranchTabOperations::addModels(const Message& message) const {
  if (workspace_.isInTrash()) return;
  workspace_.sending().addModels(message);
}

// None lets `BranchTabButton::label` fall back to the model id of the shown run.
std::optional<std::string> BranchTabOperations::customModelName(const std::string& model) const {
  if (!ModelID::custom(model)) return std::nullopt;
  return modelLabel(workspace_.store().connections().get(), model);
}

bool BranchTabOperations::hasRun(const Message& message) const {
  return workspace_.store().runQueue().hasReplies(workspace_.editor().get().chat.id, message.id);
}

// Clears the clicked tab just for the row it names, so other rows coming into view leave a pending
// pan in place.
void BranchTabOperations::rowShown(const std::string& message) const {
  if (!context_.clickedTab || !context_.setClickedTab) return;
  const std::optional<ClickedTab> clicked = context_.clickedTab();
  if (clicked && clicked->id == message) context_.setClickedTab(std::nullopt);
}

std::optional<TabPan> BranchTabOperations::restoringPan(const std::string& message) const {
  if (!context_.clickedTab) return std::nullopt;
  const std::optional<ClickedTab> clicked = context_.clickedTab();
  if (!clicked || clicked->id != message) return std::nullopt;
  return clicked->pan;
}

// Stop and retry exclude each other through `isActive`. A reply that is active but has no run in
// the queue gets neither, and a prompt or a message in the Trash gets no retry.
std::vector<BranchTabAction> BranchTabOperations::actions(const BranchTabButton& button) const {
  std::vector<BranchTabAction> actions;
  const Message& shown = button.shown;
  using Kind = BranchTabAction::Kind;
  if (button.runs.size() > 1) {
    for (std::size_t i = 0; i < button.runs.size(); ++i) {
      actions.push_back({Kind::chooseRun, branchRunTitle(i, button.runs[i]), button.runs[i]});
    }
  }
  if (isActive(shown.state) && hasRun(shown))
    actions.push_back({Kind::stopReply, "Stop Reply", shown});
  if (shown.role == Role::assistant && !isActive(shown.state) && !workspace_.isInTrash()) {
    actions.push_back({Kind::retry, std::string(repeatTitle(shown.state)), shown});
  }
  actions.push_back({Kind::openTab, "Open in New Tab", shown});
  actions.push_back({Kind::openWindow, "Open in New Window", shown});
  actions.push_back({Kind::copyLink, Command(Command::copyLink).menuTitle(), shown});
  return actions;
}

} // namespace quorl
