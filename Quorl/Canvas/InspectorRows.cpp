/*
 * Builds the inspector's rows in two steps. A snapshot first copies the draft's recipe, server
 * names and connections out of the window; the rows are then computed from that snapshot alone,
 * without reaching back into the workspace. A change to the draft therefore shows only after a new
 * snapshot is taken.
 */
#include "Quorl/Canvas/InspectorRows.hpp"

#include "Quorl/Canvas/ModeLineItems.hpp"
#include "Quorl/Commands/Command.hpp"
#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <utility>

namespace quorl {

namespace {

std::vector<InspectorItem> inspectorTexts(const std::vector<std::string>& texts,
                                          std::string placeholder) {
  std::vector<InspectorItem> items;
  for (const std::string& text : texts) items.push_back({.text = text});
  // The placeholder stands in only when there are no texts, so a row built here has at least one
  // item.
  if (items.empty()) items.push_back({.text = std::move(placeholder), .placeholder = true});
  return items;
}

std::string inspectorHelp(std::string tooltip, const std::vector<std::string>& lines) {
  // Each line goes below the tooltip; with no lines the tooltip is returned unchanged.
  for (const std::string& line : lines) tooltip += "\n" + line;
  return tooltip;
}

} // namespace

InspectorState InspectorState::of(Workspace& window) {
  const DraftRecipe recipe(window);
  return {.recipe = window.draft().get().recipe,
          .serverNames = recipe.activeServerNames(),
          .showsConnectionLabels = recipe.showsConnectionLabels(),
          .connections = window.store().connections().get()};
}

std::vector<InspectorRow> inspectorRows(const InspectorState& state) {
  using Kind = InspectorRow::Kind;
  const Recipe& recipe = state.recipe;
  std::vector<InspectorRow> rows;

  InspectorRow models{.kind = Kind::models, .title = "Models", .drawer = Drawer::Kind::models};
  // Holds the id handled just before, so the label code can tell where a run of one service
  // begins; it is empty for the first model. This relies on the grouped order: walking the
  // recipe's own order could split a service into several runs.
  std::optional<std::string> previous;
  for (const std::string& id : DraftRecipe::grouped(recipe.models)) {
    models.items.push_back({.text = ModelID::shortName(id),
                            .model = id,
                            .connectionLabel = DraftRecipe::connectionLabel(
                                id, previous, state.showsConnectionLabels, state.connections),
                            .help = modelService(id, state.connections)});
    previous = id;
  }
  if (models.items.empty()) models.items.push_back({.text = "Choose models", .placeholder = true});
  // The help is given the models in the recipe's own order, not the grouped order of the items
  // above.
  models.help = Command(Command::models).tooltip() + "\n" +
                modelsHelp(recipe.models, state.showsConnectionLabels, state.connections);
  rows.push_back(std::move(models));

  std::vector<std::string> names;
  for (const Instruction& instruction : recipe.activeInstructions())
    names.push_back(instruction.name);
  // The items show instruction names, but a custom instruction replaces the names in the help with
  // its full body.
  rows.push_back(
      {.kind = Kind::instructions,
       .title = "Instructions",
       .drawer = Drawer::Kind::instructions,
       .items = inspectorTexts(names, "None"),
       .help = inspectorHelp(Command(Command::instructions).tooltip(),
                             recipe.customInstruction
                                 ? std::vector<std::string>{recipe.customInstruction->body}
                                 : names)});

  // Without generation settings, or with no effort set in them, the row reads "Default".
  const std::optional<std::string> effort =
      recipe.generation ? recipe.generation->effort : std::nullopt;
  rows.push_back({.kind = Kind::reasoning,
                  .title = "Reasoning",
                  .drawer = Drawer::Kind::effort,
                  .items = {{.text = effort.value_or("Default")}},
                  .help = Command(Command::effort).tooltip()});

  rows.push_back({.kind = Kind::mcp,
                  .title = "MCP",
                  .drawer = Drawer::Kind::mcp,
                  .items = inspectorTexts(state.serverNames, "None"),
                  .help = inspectorHelp(Command(Command::mcp).tooltip(), state.serverNames)});

  // Missing generation settings and an unset web choice both count as off.
  const bool web = recipe.generation && recipe.generation->web.value_or(false);
  rows.push_back({.kind = Kind::web,
                  .title = "Web",
                  .help = Command(Command::web).tooltip("Web search and fetch"),
                  .on = web,
                  .accessibilityLabel = "Web search and fetch",
                  .accessibilityValue = web ? "On" : "Off"});
  return rows;
}

} // namespace quorl
