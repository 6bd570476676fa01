#pragma once

// The inspector's rows: the recipe chips of the mode line as labelled rows (models, instructions,
// reasoning, MCP, web), each opening its drawer, the web row toggling web search at once.
//
// Invariants kept here (`inspectorRows`):
// - Always five rows in one order; a row with nothing chosen shows one placeholder item in the
//   tertiary colour ("Choose models", "None"); the Reasoning row is never empty ("Default").
// - A connection label heads each run of models of one service, only while labels are shown.

#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Generation.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct InspectorState {
  Recipe recipe;
  std::vector<std::string> serverNames;
  bool showsConnectionLabels = false;
  std::vector<ChatConnection> connections;

  static InspectorState of(Workspace& window);
};

struct InspectorItem {
  std::string text;
  // The Models row: the model's id, drawn with its icon.
  std::optional<std::string> model;
  // The Models row: the service heading the run of models this one starts.
  std::optional<std::string> connectionLabel;
  // The Models row: the model's name and service, its help and accessibility label.
  std::string help;
  // "Choose models", "None": drawn in the tertiary colour.
  bool placeholder = false;
  friend bool operator==(const InspectorItem&, const InspectorItem&) = default;
};

struct InspectorRow {
  enum class Kind { models, instructions, reasoning, mcp, web };

  Kind kind = Kind::models;
  std::string title;
  // What a click opens; none for the web row, which toggles web search.
  std::optional<Drawer::Kind> drawer;
  std::vector<InspectorItem> items;
  std::string help;
  // The web row's switch.
  bool on = false;
  // The web row is one accessible toggle; the others are read by their items.
  std::string accessibilityLabel;
  std::string accessibilityValue;

  friend bool operator==(const InspectorRow&, const InspectorRow&) = default;
};

std::vector<InspectorRow> inspectorRows(const InspectorState& state);

} // namespace quorl
