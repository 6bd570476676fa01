#pragma once

// What a row's branch tabs show and do: the tabs of the row's sibling group, for each tab button
// its selection, shown run, run counter, status, label, tooltip and the effect of a click, and the
// switch of branch that keeps the strip where it stood on the screen.

#include "Quorl/Transcript/BranchTab.hpp"
#include "Quorl/Transcript/TabPan.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
struct BranchMemory;

// What the transcript shares with its rows for switching branch: the clicked tab (a binding
// shared by all rows) and where a row's strip stands on the screen.
struct BranchStripContext {
  std::function<std::optional<ClickedTab>()> clickedTab;
  std::function<void(std::optional<ClickedTab>)> setClickedTab;
  // The distance of the strip registered under a message id from the top of the visible area;
  // none without a viewport or marker.
  std::function<std::optional<double>(const std::string& message)> markerOffset;
};

// The small mark before a tab's name.
struct RunGlyph {
  enum class Kind { none, indicator, icon };
  Kind kind = Kind::none;
  bool selected = false;
  // Indicator: some run is writing.
  bool writing = false;
  // Icon: the model it shows.
  std::string model;

  static RunGlyph of(const std::vector<Message>& runs, bool selected);
  friend bool operator==(const RunGlyph&, const RunGlyph&) = default;
};

// A streaming message that has received its first token.
bool branchTabIsWriting(const Message& message);

struct BranchTabButton {
  enum class Status { none, awaitingTool, failed };
  enum class Fill { none, selection, well };

  std::vector<Message> runs;
  std::string name;
  bool segment = false;
  bool selected = false;
  // The run the tab stands for now (P).
  Message shown;
  // 1-based place of `shown` among the runs.
  std::size_t position = 1;
  // Streaming or queued when any run is; none otherwise.
  std::optional<RunState> activity;

  // `memory` is none in a preview, where the remembered branches are not consulted.
  static BranchTabButton make(std::vector<Message> runs, std::string name, bool segment,
                              const Message& current, const BranchMemory* memory);

  // Empty for a single run; "×3" for a segment not selected; else "2/3".
  std::string counter() const;
  // The widest counter text, reserving the counter's width.
  std::string counterReserve() const;
  Status status() const;
  Fill fill() const;
  std::optional<RunGlyph> glyph() const;
  std::optional<std::string> accessibilityValue() const;
  // `modelName` names a custom connection's model (the connections' label), none for others.
  std::string label(const std::optional<std::string>& modelName = std::nullopt) const;
  std::string tooltip(const std::string& label, const Message& current) const;
  // The run a plain click selects: a selected tab cycles to the run after the shown one.
  const Message& clickTarget() const;
};

// What a click on a tab button does.
struct BranchTabClick {
  enum class Kind { none, compare, newWindow, newTab, select };
  Kind kind = Kind::none;
  Message target;

  // Option is tested before Command; nothing happens in a preview.
  static BranchTabClick of(const BranchTabButton& button, const Message& current, bool option,
                           bool command, bool preview);
};

// The runs and header of a tab with several segments.
struct BranchTabHeader {
  RunGlyph glyph;
  // The current message runs with the first segment's model.
  bool matches = false;
  static BranchTabHeader of(const BranchTab& tab, const Message& current);
};

// The branch tabs row of one message.
struct BranchTabRow {
  std::vector<BranchTab> tabs;
  bool reply = false;
  bool addModels = false;

  // `labels` are the short labels of the replies' models (`modelIDs`).
  static BranchTabRow make(const Message& current, const std::vector<Message>& siblings,
                           const std::map<std::string, std::string>& labels, bool preview,
                           bool inTrash);
  // The model ids of the sibling replies, in order, for their labels.
  static std::vector<std::string> modelIDs(const std::vector<Message>& siblings);
  // Into the card's side padding: -14 in a reply row, -10 in a prompt row.
  double leadingInset() const { return reply ? -14 : -10; }
  double labelPadding(bool segment) const { return segment ? 7 : (reply ? 14 : 10); }
};

// The actions a tab offers to assistive technology (and its menu), in order.
struct BranchTabAction {
  enum class Kind { chooseRun, stopReply, retry, openTab, openWindow, copyLink };
  Kind kind;
  std::string name;
  Message message;
  friend bool operator==(const BranchTabAction&, const BranchTabAction&) = default;
};

// The workspace side of the tabs.
class BranchTabOperations {
 public:
  BranchTabOperations(Workspace& workspace, BranchStripContext context)
      : workspace_(workspace), context_(std::move(context)) {}

  // Switches to `target` from the row of `current`, leaving the strip's pan for the row that
  // shows the target and keeping the strip at its place on the screen.
  void selectRun(const Message& target, const Message& current, const TabPan& pan) const;
  // Carries out a click's effect.
  void perform(const BranchTabClick& click, const Message& current, const TabPan& pan) const;
  // Runs the shown reply again; errors become the notice line.
  void retry(const Message& shown) const;
  void stopReply(const Message& shown) const;
  void openInNewTab(const std::string& message) const;
  void openInNewWindow(const std::string& message) const;
  void addModels(const Message& message) const;
  // The label of a custom connection's model, none for other models.
  std::optional<std::string> customModelName(const std::string& model) const;
  // Whether the shared run queue runs `message` for the open chat.
  bool hasRun(const Message& message) const;
  // Tells the rows the clicked tab was taken up by the row of `message`.
  void rowShown(const std::string& message) const;
  std::optional<TabPan> restoringPan(const std::string& message) const;

  std::vector<BranchTabAction> actions(const BranchTabButton& button) const;
  Workspace& workspace() const { return workspace_; }

 private:
  Workspace& workspace_;
  BranchStripContext context_;
};

// "Run 2 · first words of the answer", the answer's words cut to 44 characters, else the branch
// label cut to 24.
std::string branchRunTitle(std::size_t index, const Message& run);

} // namespace quorl
