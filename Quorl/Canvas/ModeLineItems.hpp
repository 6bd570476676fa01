#pragma once

// The items of the mode line, the strip under the transcript that says what the next send will
// run: which items exist and in which order, what each shows (its texts, the first that fits
// being shown), its help and accessibility texts, its layout priority and the drawer a click
// opens. Everything is derived from a `ModeLineState` gathered from the window; nothing is kept.
//
// Invariants kept here (`modeLineItems`):
// - The leading items come first (mode badge, spend, jump to latest, banner), each an editor
//   control; then the recipe chips, only while the inspector is hidden, in the order models,
//   instructions, effort, MCP, web; then the trailing group of warnings and requests.
// - A chip whose choice is off or empty is absent, never shown empty ("Off", "0 warnings").

#include "Quorl/Canvas/SpendEstimate.hpp"
#include "Quorl/Look/Palette.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/Caution.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Generation.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// What the mode line is drawn from.
struct ModeLineState {
  Recipe recipe;
  // The requests one send makes (models times instructions).
  std::size_t requests = 1;
  bool inspector = false;
  bool vim = false;
  Mode mode = Mode::insert;
  // Newer output lies below the transcript's view.
  bool latestBelow = false;
  // Another chat is previewed in the drawer.
  bool previewOpen = false;
  // The draft replies to an earlier message or edits one.
  bool hasTarget = false;
  std::vector<std::string> serverNames;
  bool showsConnectionLabels = false;
  std::vector<ChatConnection> connections;
  std::vector<Caution> cautions;
  std::string recipeSummary;

  // Everything but `latestBelow` and `previewOpen`, which the pane owns, read from the window.
  static ModeLineState of(Workspace& window, bool latestBelow = false, bool previewOpen = false);
};

struct ModeLineChip {
  enum class Kind {
    modeBadge,
    spend,
    jumpToLatest,
    targetBanner,
    models,
    instructions,
    effort,
    mcp,
    web,
    warnings,
    requests,
  };

  Kind kind = Kind::models;
  // A system image's name before the texts; empty for none.
  std::string icon;
  // The models chip: one icon and short name per model, the first alternative of its label.
  std::vector<std::string> models;
  // The label's texts, the first that fits shown; an empty text shows the icon alone.
  std::vector<std::string> labels;
  std::string help;
  std::string accessibilityLabel;
  std::string accessibilityValue;
  std::string accessibilityHint;
  // Layout priority; none leaves the item to the line.
  std::optional<double> priority;
  // Leading items: kept together at the line's leading edge.
  bool editorControl = false;
  // In the trailing group with the warnings chip.
  bool trailing = false;
  // What a click opens; none for the web chip and the leading items.
  std::optional<Drawer::Kind> drawer;

  friend bool operator==(const ModeLineChip&, const ModeLineChip&) = default;
};

// The spend items' figures: the chat's cost and, when the draft has models with context windows,
// the next prompt's estimate.
struct SpendFigures {
  SpendLine line;
  std::vector<ContextWindowEntry> entries;
  std::optional<std::int64_t> estimate;

  static SpendFigures of(Workspace& window);
  friend bool operator==(const SpendFigures&, const SpendFigures&) = default;
};

std::vector<ModeLineChip> modeLineItems(const ModeLineState& state);

// One line per model: the id itself, or with connection labels shown its name and service.
std::string modelsHelp(const std::vector<std::string>& models, bool showsConnectionLabels,
                       const std::vector<ChatConnection>& connections);
// "gpt-4o · OpenRouter", "llama3 · Home server", "llama3 · Unavailable connection".
std::string modelService(const std::string& model, const std::vector<ChatConnection>& connections);

// Opens the picker drawer on a chip's or row's page.
void openChipDrawer(Workspace& window, Drawer::Kind kind);

Palette::Role modeBadgeColor(Mode mode);

} // namespace quorl
