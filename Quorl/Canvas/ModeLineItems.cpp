/*
 * Turns the window's current state into the ordered chips of the mode line, and gathers the cost
 * figures that its spend item needs. ModeLineState::of reads the window once into plain values,
 * and modeLineItems then works from that snapshot alone, so a change in the window shows only
 * after a new snapshot is taken. Chips with more involved texts are built by helpers, which return
 * nothing when there is nothing to show. SpendFigures::of is a separate path that reads the window
 * itself, because the spend item carries no figures of its own.
 */
#include "Quorl/Canvas/ModeLineItems.hpp"

#include "Quorl/Canvas/Canvas.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Runs/SendCautions.hpp"

#include <span>
#include <utility>

namespace quorl {

namespace {

// The separator goes in only once some text exists, so an empty list gives an empty string and
// there is no separator at either end of ordinary names: "a" and "b" with ", " give "a, b".
std::string joinedNames(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

std::vector<std::string> instructionNames(const std::vector<Instruction>& instructions) {
  std::vector<std::string> names;
  for (const Instruction& instruction : instructions) names.push_back(instruction.name);
  return names;
}

// The model ids go into the chip beside the label texts, and the line-per-model text from
// modelsHelp serves both the help and the accessibility value, so the two can't drift apart.
ModeLineChip modelsChip(const ModeLineState& state) {
  const std::vector<std::string>& models = state.recipe.models;
  ModeLineChip chip{.kind = ModeLineChip::Kind::models, .drawer = Drawer::Kind::models};
  chip.models = models;
  // With exactly one model neither condition holds and labels stays empty, which leaves the chip's
  // models to say what is chosen. Three models give "3 models".
  if (models.empty()) chip.labels = {"Choose models"};
  if (models.size() >= 2) chip.labels = {std::to_string(models.size()) + " models"};
  const std::string lines = modelsHelp(models, state.showsConnectionLabels, state.connections);
  chip.help = Command(Command::models).tooltip() + "\n" + lines;
  chip.accessibilityLabel = "Models";
  chip.accessibilityValue = lines;
  chip.priority = models.size() <= 1 ? 2 : 0;
  return chip;
}

// Works from the active instructions only, and returns nothing when there are none, so the caller
// adds no chip.
std::optional<ModeLineChip> instructionsChip(const Recipe& recipe) {
  const std::vector<Instruction> active = recipe.activeInstructions();
  if (active.empty()) return std::nullopt;
  const std::string names = joinedNames(instructionNames(active), ", ");
  ModeLineChip chip{.kind = ModeLineChip::Kind::instructions,
                    .icon = "text.quote",
                    .drawer = Drawer::Kind::instructions};
  // A single instruction is shown by name. Several are shown as a count with the bare number as
  // the shorter alternative: three give "3 instructions", then "3".
  if (active.size() == 1)
    chip.labels = {active.front().name};
  else
    chip.labels = {std::to_string(active.size()) + " instructions", std::to_string(active.size())};
  // A custom instruction's body takes the place of the names in the help, while the accessibility
  // value below keeps the names in both cases.
  chip.help = Command(Command::instructions).tooltip() + "\n" +
              (recipe.customInstruction ? recipe.customInstruction->body : names);
  chip.accessibilityLabel = "Instructions";
  chip.accessibilityValue = names;
  chip.priority = active.size() == 1 ? 2 : 1;
  return chip;
}

} // namespace

void openChipDrawer(Workspace& window, Drawer::Kind kind) {
  window.drawers().openDrawer(Drawer{.kind = kind});
}

// Insert mode leaves the switch and takes the final return. Without a default case, compilers can
// warn here when a Mode is added and not handled.
Palette::Role modeBadgeColor(Mode mode) {
  switch (mode) {
  case Mode::visual:
  case Mode::line:
    return Palette::Role::accent;
  case Mode::normal:
    return Palette::Role::secondary;
  case Mode::insert:
    break;
  }
  return Palette::Role::second;
}

// An id that ModelID::custom recognises is shown by its bare model name and its connection's
// display name, with a fixed text when no name is found. Any other id is shown whole as an
// OpenRouter model.
std::string modelService(const std::string& model, const std::vector<ChatConnection>& connections) {
  if (const auto custom = ModelID::custom(model)) {
    return custom->model + " · " +
           displayName(connections, custom->connection).value_or("Unavailable connection");
  }
  return model + " · OpenRouter";
}

std::string modelsHelp(const std::vector<std::string>& models, bool showsConnectionLabels,
                       const std::vector<ChatConnection>& connections) {
  std::vector<std::string> lines;
  for (const std::string& model : models)
    lines.push_back(showsConnectionLabels ? modelService(model, connections) : model);
  return joinedNames(lines, "\n");
}

// Copies what the chips need into the state, so it can be kept and used after the window has moved
// on.
ModeLineState ModeLineState::of(Workspace& window, bool latestBelow, bool previewOpen) {
  const DraftRecipe recipe(window);
  ModeLineState state;
  state.recipe = window.draft().get().recipe;
  // Counted from the recipe copied just above, so the count and the recipe in one state belong
  // together.
  state.requests = state.recipe.combinations().size();
  state.inspector = window.inspector().get();
  state.vim = window.store().prefs().get().vim;
  state.mode = window.mode().get();
  state.latestBelow = latestBelow;
  state.previewOpen = previewOpen;
  // Only the presence of a target is recorded, not the pointer, so the state doesn't depend on how
  // long the message lives.
  state.hasTarget = window.navigation().visibleTargetMessage() != nullptr;
  state.serverNames = recipe.activeServerNames();
  state.showsConnectionLabels = recipe.showsConnectionLabels();
  state.connections = window.store().connections().get();
  state.cautions = window.cautions().sendCautions();
  state.recipeSummary = recipe.recipeSummary();
  return state;
}

// Combines the cost so far with the next prompt's estimate. The estimate stays empty when no model
// of the draft yields a context window entry.
SpendFigures SpendFigures::of(Workspace& window) {
  SpendFigures figures;
  const Tree& tree = window.tree().get();
  const Tree::Path path = window.navigation().readingNodes();
  const Message* last = nullptr;
  // Walks the reading path from its end to find the newest reply on it. Without an assistant
  // message, last stays null and is passed on as such.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if ((*it)->role == Role::assistant) {
      last = *it;
      break;
    }
  }
  // The reply comes from the reading path, but the span covers the whole tree, so messages on
  // other branches are handed over too.
  figures.line.spends = Spend::spent(last, std::span<const Message>(tree.begin(), tree.end()));
  const Draft& draft = window.draft().get();
  WorkspaceStore& store = window.store();
  figures.entries = SpendEstimate::contextWindow(draft.recipe.models, store.catalog().get());
  figures.line.followedByContext = !figures.entries.empty();
  // With no entries, as for a draft whose models all draw pictures, neither the refresh of the
  // warning basis nor the estimate is run.
  if (!figures.entries.empty()) {
    const WarningBasis& basis = window.cautions().refreshWarningBasis();
    figures.estimate =
        SendCautions(store.library())
            .estimatedTokens(draft, basis, SpendEstimate::custom(figures.entries), store.mcp());
  }
  return figures;
}

// The order of the pushes is the order of the items. Designated initialisers must follow the field
// order of ModeLineChip, so reordering that struct breaks these lists; fields left out keep their
// defaults.
std::vector<ModeLineChip> modeLineItems(const ModeLineState& state) {
  using Kind = ModeLineChip::Kind;
  std::vector<ModeLineChip> items;
  const Recipe& recipe = state.recipe;

  if (state.vim) {
    std::string name = Canvas::modeName(state.mode);
    // Braced initialisers are evaluated in order, so uppercased reads the name before the move
    // into accessibilityValue takes it away.
    items.push_back({.kind = Kind::modeBadge,
                     .labels = {uppercased(name)},
                     .accessibilityLabel = "Mode",
                     .accessibilityValue = std::move(name),
                     .editorControl = true});
  }
  // Added in every state and without texts, since the figures come from SpendFigures and not from
  // this state.
  items.push_back({.kind = Kind::spend, .priority = 2, .editorControl = true});
  // The empty second text lets the chip shrink to its arrow.
  if (state.latestBelow && !state.previewOpen) {
    items.push_back({.kind = Kind::jumpToLatest,
                     .icon = "arrow.down",
                     .labels = {"Latest", ""},
                     .help = "Jump to the latest output and follow this reply (End)",
                     .accessibilityLabel = "Jump to latest output",
                     .editorControl = true});
  }
  if (state.hasTarget)
    items.push_back({.kind = Kind::targetBanner, .priority = 1, .editorControl = true});

  if (!state.inspector) {
    items.push_back(modelsChip(state));
    if (auto chip = instructionsChip(recipe)) items.push_back(std::move(*chip));
    // Both optionals must be set: a recipe can have generation settings without an effort, and
    // then there is no chip.
    if (recipe.generation && recipe.generation->effort) {
      const std::string& effort = *recipe.generation->effort;
      items.push_back({.kind = Kind::effort,
                       .icon = "brain",
                       .labels = {effort},
                       .help = Command(Command::effort).tooltip("Choose reasoning effort"),
                       .accessibilityLabel = "Reasoning effort",
                       .accessibilityValue = effort,
                       .priority = 2,
                       .drawer = Drawer::Kind::effort});
    }
    if (!state.serverNames.empty()) {
      const std::vector<std::string>& names = state.serverNames;
      ModeLineChip chip{.kind = Kind::mcp, .icon = "wrench.and.screwdriver"};
      // One server is shown by name, with the icon alone as the shorter form. Several are shown
      // only as a number, so two servers give "2".
      chip.labels = {names.size() == 1 ? names.front() : std::to_string(names.size())};
      if (names.size() == 1) chip.labels.push_back("");
      chip.help = Command(Command::mcp).tooltip() + "\n" + joinedNames(names, ", ");
      chip.accessibilityLabel = "MCP";
      chip.accessibilityValue = joinedNames(names, ", ");
      // The reverse of the models chip: a lone name, which can fall back to its icon, gets 0, and
      // a count, which has no shorter text, gets 2.
      chip.priority = names.size() == 1 ? 0 : 2;
      chip.drawer = Drawer::Kind::mcp;
      items.push_back(std::move(chip));
    }
    // An unset web choice counts as off.
    if (recipe.generation && recipe.generation->web.value_or(false)) {
      items.push_back({.kind = Kind::web,
                       .icon = "globe",
                       .labels = {""},
                       .help = Command(Command::web).tooltip("Web search and fetch on"),
                       .accessibilityLabel = "Web search and fetch",
                       .accessibilityValue = "On"});
    }
  }

  if (auto warnings = WarningsChip::of(state.cautions)) {
    items.push_back({.kind = Kind::warnings,
                     .icon = "exclamationmark.triangle",
                     .labels = warnings->labels(),
                     .help = warnings->help,
                     .accessibilityLabel = warnings->accessibilityLabel(),
                     .trailing = true});
  }
  // A single request needs no chip. Two models with two instructions each make four, shown as "4
  // requests".
  if (state.requests >= 2) {
    const std::string count = std::to_string(state.requests) + " requests";
    items.push_back({.kind = Kind::requests,
                     .icon = "chevron.down",
                     .labels = {count},
                     .help = state.recipeSummary,
                     .accessibilityLabel = count,
                     .accessibilityHint = "Choose one model for the next send",
                     .trailing = true});
  }
  return items;
}

} // namespace quorl
