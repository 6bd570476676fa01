/*
 * Checks which chips the mode line shows, in which order, and what each one says. Most tests start
 * from a bare or a fully chosen state, change a few fields, build the chips and pick one out by
 * kind. A chip carries a list of labels from long to short, a priority, a help text and spoken
 * texts, all worked out from the state alone.
 */
#include "Quorl/Canvas/ModeLineItems.hpp"

#include "Quorl/Commands/Command.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = ModeLineChip::Kind;

const std::string homeID = "11111111-1111-4111-8111-111111111111";
const std::string goneID = "22222222-2222-4222-8222-222222222222";

// The id doubles as the name, so differently named instructions also differ in id.
Instruction named(std::string name) {
  return {.id = name, .name = name, .body = name + " body"};
}

// Reduces the chips to their kinds, so that one comparison covers both presence and order.
std::vector<Kind> kinds(const std::vector<ModeLineChip>& items) {
  std::vector<Kind> out;
  for (const ModeLineChip& item : items) out.push_back(item.kind);
  return out;
}

// Returns a reference into the given vector, so the vector must outlive it. Callers that pass a
// temporary copy the chip in the same statement. A missing kind throws, which fails the test at
// once instead of leaving nothing to refer to.
const ModeLineChip& find(const std::vector<ModeLineChip>& items, Kind kind) {
  for (const ModeLineChip& item : items)
    if (item.kind == kind) return item;
  throw std::runtime_error("no such item");
}

// Every choice made: all items that can show, in their order.
ModeLineState everything() {
  ModeLineState state;
  state.recipe.models = {"openai/gpt-4o", "anthropic/claude-sonnet-4"};
  state.recipe.instructions = {named("Terse"), named("Cite")};
  state.recipe.generation = Generation{.effort = "high", .web = true};
  // Two models times two instructions. The number is set by hand and does not follow when a test
  // changes the recipe.
  state.requests = 4;
  // The mode badge needs this flag; the mode alone does not bring it up.
  state.vim = true;
  state.mode = Mode::normal;
  state.latestBelow = true;
  state.hasTarget = true;
  state.serverNames = {"files"};
  state.cautions = {Caution{.text = "Too long", .blocks = false}};
  state.recipeSummary = "2 models · 2 instructions";
  return state;
}

TEST(ModeLineItems, WhichItemsShowAndInWhichOrder) {
  struct Case {
    const char* name;
    // Applied to a fresh full state for each case, so a case spells out only what differs. The
    // empty state still shows the spend and models chips.
    std::function<void(ModeLineState&)> change;
    std::vector<Kind> expected;
  };
  const std::vector<Case> cases = {
      {"everything",
       [](ModeLineState&) {},
       {Kind::modeBadge, Kind::spend, Kind::jumpToLatest, Kind::targetBanner, Kind::models,
        Kind::instructions, Kind::effort, Kind::mcp, Kind::web, Kind::warnings, Kind::requests}},
      {"nothing chosen",
       [](ModeLineState& s) { s = ModeLineState{}; },
       {Kind::spend, Kind::models}},
      {"inspector shown: only the leading items and the trailing group",
       [](ModeLineState& s) { s.inspector = true; },
       {Kind::modeBadge, Kind::spend, Kind::jumpToLatest, Kind::targetBanner, Kind::warnings,
        Kind::requests}},
      {"a previewed chat hides the jump",
       [](ModeLineState& s) { s.previewOpen = true; },
       {Kind::modeBadge, Kind::spend, Kind::targetBanner, Kind::models, Kind::instructions,
        Kind::effort, Kind::mcp, Kind::web, Kind::warnings, Kind::requests}},
      {"one request: no menu even with narrowings; web stored false: no chip",
       [](ModeLineState& s) {
         // The generation options stay in place with their effort, so the effort chip remains
         // while the web chip goes. Writing through the optional relies on the full state having
         // filled it.
         s.requests = 1;
         s.recipe.generation->web = false;
         s.cautions.clear();
         s.vim = false;
       },
       {Kind::spend, Kind::jumpToLatest, Kind::targetBanner, Kind::models, Kind::instructions,
        Kind::effort, Kind::mcp}},
  };
  for (const Case& c : cases) {
    ModeLineState state = everything();
    c.change(state);
    const std::vector<ModeLineChip> items = modeLineItems(state);
    EXPECT_EQ(kinds(items), c.expected) << c.name;
    for (const ModeLineChip& item : items) {
      // The first four kinds are exactly the ones flagged as editor controls, and the flag is
      // checked on each chip of each case, not just on these.
      const bool leading = item.kind == Kind::modeBadge || item.kind == Kind::spend ||
                           item.kind == Kind::jumpToLatest || item.kind == Kind::targetBanner;
      EXPECT_EQ(item.editorControl, leading) << c.name;
    }
  }
}

TEST(ModeLineItems, ModelsChipLabelsPriorityAndHelp) {
  const std::string tooltip = Command(Command::models).tooltip();
  struct Case {
    std::vector<std::string> models;
    bool labelsShown;
    // The texts the chip may fall back through. For a single model the list is empty, as the chip
    // carries the model id itself in its models field.
    std::vector<std::string> labels;
    // 2 for no model or one, 0 as soon as the label is a count.
    double priority;
    std::string help;
  };
  // The help lists one model per line after the tooltip, and the line break stays even with no
  // model. Without connection labels it shows the raw ids; with them it shows the name and the
  // service.
  const std::vector<Case> cases = {
      {{}, false, {"Choose models"}, 2, tooltip + "\n"},
      // One model never falls back to a count.
      {{"openai/gpt-4o"}, false, {}, 2, tooltip + "\nopenai/gpt-4o"},
      {{"openai/gpt-4o", "@" + homeID + "/llama3"},
       false,
       {"2 models"},
       0,
       tooltip + "\nopenai/gpt-4o\n@" + homeID + "/llama3"},
      {{"openai/gpt-4o", "@" + homeID + "/llama3", "@" + goneID + "/qwen"},
       true,
       {"3 models"},
       0,
       tooltip + "\nopenai/gpt-4o · OpenRouter\nllama3 · Home server\nqwen · Unavailable "
                 "connection"}};
  for (const Case& c : cases) {
    ModeLineState state;
    state.recipe.models = c.models;
    state.showsConnectionLabels = c.labelsShown;
    // Only the first connection is known, so models of the other id are described as unavailable.
    state.connections = {ChatConnection{.id = homeID, .name = "Home server"}};
    // Copied, not bound by reference, because the vector of chips is gone at the end of this
    // statement.
    const ModeLineChip chip = find(modeLineItems(state), Kind::models);
    EXPECT_EQ(chip.models, c.models);
    EXPECT_EQ(chip.labels, c.labels);
    EXPECT_EQ(chip.priority, c.priority);
    EXPECT_EQ(chip.help, c.help);
    EXPECT_EQ(chip.accessibilityLabel, "Models");
    EXPECT_EQ(chip.drawer, Drawer::Kind::models);
  }
}

TEST(ModeLineItems, InstructionEffortServerAndWebChips) {
  ModeLineState one;
  one.recipe.instructions = {named("Terse")};
  one.serverNames = {"files"};
  one.recipe.generation = Generation{.effort = "low", .web = true};
  // Kept in a variable because the references taken below point into it.
  const auto items = modeLineItems(one);
  const ModeLineChip& instruction = find(items, Kind::instructions);
  EXPECT_EQ(instruction.labels, std::vector<std::string>{"Terse"});
  EXPECT_EQ(instruction.priority, 2);
  EXPECT_EQ(instruction.help, Command(Command::instructions).tooltip() + "\nTerse");
  const ModeLineChip& effort = find(items, Kind::effort);
  EXPECT_EQ(effort.labels, std::vector<std::string>{"low"});
  EXPECT_EQ(effort.help, "Choose reasoning effort (⇧⌘E)");
  EXPECT_EQ(effort.accessibilityValue, "low");
  const ModeLineChip& server = find(items, Kind::mcp);
  // One server may shrink to the icon alone.
  EXPECT_EQ(server.labels, (std::vector<std::string>{"files", ""}));
  EXPECT_EQ(server.priority, 0);
  const ModeLineChip& web = find(items, Kind::web);
  EXPECT_EQ(web.help, "Web search and fetch on (⇧⌘S)");
  EXPECT_EQ(web.accessibilityValue, "On");
  EXPECT_FALSE(web.drawer);

  ModeLineState several;
  several.recipe.instructions = {named("Terse"), named("Cite")};
  several.serverNames = {"files", "git"};
  const auto more = modeLineItems(several);
  // Several instructions shorten from "2 instructions" to "2", and their priority drops from 2 to
  // 1. Servers go the other way: one has priority 0 and two names to fall back through, several
  // have priority 2 and the bare count.
  EXPECT_EQ(find(more, Kind::instructions).labels,
            (std::vector<std::string>{"2 instructions", "2"}));
  EXPECT_EQ(find(more, Kind::instructions).priority, 1);
  EXPECT_EQ(find(more, Kind::instructions).accessibilityValue, "Terse, Cite");
  EXPECT_EQ(find(more, Kind::mcp).labels, std::vector<std::string>{"2"});
  EXPECT_EQ(find(more, Kind::mcp).priority, 2);
  EXPECT_EQ(find(more, Kind::mcp).help, Command(Command::mcp).tooltip() + "\nfiles, git");

  // A custom instruction runs alone, and its body is the help.
  several.recipe.customInstruction = Instruction::custom("Answer in French.");
  const ModeLineChip custom = find(modeLineItems(several), Kind::instructions);
  EXPECT_EQ(custom.labels, std::vector<std::string>{"Custom"});
  EXPECT_EQ(custom.help, Command(Command::instructions).tooltip() + "\nAnswer in French.");
}

TEST(ModeLineItems, BadgeJumpWarningsAndRequests) {
  struct Case {
    Mode mode;
    const char* text;
    const char* value;
    Palette::Role color;
  };
  for (const Case& c :
       std::vector<Case>{{Mode::insert, "INSERT", "Insert", Palette::Role::second},
                         {Mode::normal, "NORMAL", "Normal", Palette::Role::secondary},
                         {Mode::visual, "VISUAL", "Visual", Palette::Role::accent},
                         {Mode::line, "VISUAL LINE", "Visual line", Palette::Role::accent}}) {
    // Starts from the full state because the badge appears only with the vim flag set.
    ModeLineState state = everything();
    state.mode = c.mode;
    const ModeLineChip badge = find(modeLineItems(state), Kind::modeBadge);
    EXPECT_EQ(badge.labels, std::vector<std::string>{c.text});
    EXPECT_EQ(badge.accessibilityValue, c.value);
    // The colour comes from a separate function of the mode, not from the chip. Both visual modes
    // share the accent colour.
    EXPECT_EQ(modeBadgeColor(c.mode), c.color);
  }

  ModeLineState state = everything();
  const auto items = modeLineItems(state);
  const ModeLineChip& jump = find(items, Kind::jumpToLatest);
  // The empty second label lets the chip shrink to its icon, as with a single server.
  EXPECT_EQ(jump.labels, (std::vector<std::string>{"Latest", ""}));
  EXPECT_EQ(jump.help, "Jump to the latest output and follow this reply (End)");
  const ModeLineChip& requests = find(items, Kind::requests);
  EXPECT_EQ(requests.labels, std::vector<std::string>{"4 requests"});
  // The recipe summary is passed through unchanged as the help of the requests chip.
  EXPECT_EQ(requests.help, "2 models · 2 instructions");
  EXPECT_EQ(requests.accessibilityHint, "Choose one model for the next send");
  EXPECT_TRUE(requests.trailing);
  // One caution is counted in the singular, with the bare number as the short form.
  EXPECT_EQ(find(items, Kind::warnings).labels, (std::vector<std::string>{"1 warning", "1"}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
