/*
 * Checks how a recipe and its surroundings become the inspector's five rows of models,
 * instructions, reasoning, servers and web. One test uses an empty state for the placeholders, the
 * other a full one for grouping, labels and help texts. The rows are addressed by position, so
 * their order is part of what is checked.
 */
#include "Quorl/Canvas/InspectorRows.hpp"

#include "Quorl/Commands/Command.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The tests register a connection for the first id and leave the second without one, so it stands
// for a connection that no longer exists.
const std::string homeID = "11111111-1111-4111-8111-111111111111";
const std::string goneID = "22222222-2222-4222-8222-222222222222";

TEST(InspectorRows, EmptyRecipeShowsPlaceholders) {
  const std::vector<InspectorRow> rows = inspectorRows({});
  // Asserted rather than expected, because the checks below index up to the fifth row.
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> titles;
  for (const InspectorRow& row : rows) titles.push_back(row.title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Models", "Instructions", "Reasoning", "MCP", "Web"}));
  EXPECT_EQ(rows[0].items,
            (std::vector<InspectorItem>{{.text = "Choose models", .placeholder = true}}));
  EXPECT_EQ(rows[1].items, (std::vector<InspectorItem>{{.text = "None", .placeholder = true}}));
  // No generation options at all: the default effort, not a placeholder.
  EXPECT_EQ(rows[2].items, (std::vector<InspectorItem>{{.text = "Default"}}));
  EXPECT_EQ(rows[3].items, (std::vector<InspectorItem>{{.text = "None", .placeholder = true}}));
  EXPECT_EQ(rows[0].drawer, Drawer::Kind::models);
  EXPECT_EQ(rows[2].drawer, Drawer::Kind::effort);
  // The web row is a switch: it opens no drawer and reports its state through the on flag and the
  // spoken value.
  EXPECT_FALSE(rows[4].drawer);
  EXPECT_FALSE(rows[4].on);
  EXPECT_EQ(rows[4].accessibilityLabel, "Web search and fetch");
  EXPECT_EQ(rows[4].accessibilityValue, "Off");
  EXPECT_EQ(rows[4].help, "Web search and fetch (⇧⌘S)");
  EXPECT_EQ(rows[2].help, Command(Command::effort).tooltip());
}

TEST(InspectorRows, ModelsGroupedByServiceWithOneLabelPerRun) {
  InspectorState state;
  // The services are deliberately interleaved. Ids of the form "@connection/name" belong to that
  // connection and the others to OpenRouter. The rows come out grouped by the service that appears
  // first, with the order inside each group kept, so claude-sonnet-4 moves up to second place.
  state.recipe.models = {"openai/gpt-4o", "@" + homeID + "/llama3", "anthropic/claude-sonnet-4",
                         "@" + homeID + "/qwen", "@" + goneID + "/mistral"};
  state.recipe.instructions = {{.id = "t", .name = "Terse"}, {.id = "c", .name = "Cite"}};
  state.recipe.generation = Generation{.effort = "high", .web = true};
  state.serverNames = {"files", "git"};
  state.showsConnectionLabels = true;
  state.connections = {ChatConnection{.id = homeID, .name = "Home server"}};
  const std::vector<InspectorRow> rows = inspectorRows(state);

  std::vector<std::string> texts;
  std::vector<std::optional<std::string>> labels;
  for (const InspectorItem& item : rows[0].items) {
    texts.push_back(item.text);
    labels.push_back(item.connectionLabel);
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"gpt-4o", "claude-sonnet-4", "llama3", "qwen", "mistral"}));
  // Only the first model of each group carries the service name; the rest of its run has no label.
  EXPECT_EQ(labels,
            (std::vector<std::optional<std::string>>{"OpenRouter", std::nullopt, "Home server",
                                                     std::nullopt, "Unavailable connection"}));
  // The help keeps the full OpenRouter id, although the row text drops the "openai/" part.
  EXPECT_EQ(rows[0].items[0].help, "openai/gpt-4o · OpenRouter");
  EXPECT_EQ(rows[0].items[4].help, "mistral · Unavailable connection");
  // The help is the command's tooltip followed by one chosen name per line.
  EXPECT_EQ(rows[1].help, Command(Command::instructions).tooltip() + "\nTerse\nCite");
  EXPECT_EQ(rows[2].items.front().text, "high");
  EXPECT_EQ(rows[3].help, Command(Command::mcp).tooltip() + "\nfiles\ngit");
  EXPECT_TRUE(rows[4].on);
  EXPECT_EQ(rows[4].accessibilityValue, "On");

  // Without connection labels no model is headed, but the help still names the service.
  state.showsConnectionLabels = false;
  const std::vector<InspectorRow> plain = inspectorRows(state);
  for (const InspectorItem& item : plain[0].items) EXPECT_FALSE(item.connectionLabel);
  // Position 2 is still llama3, so the grouping stays even when the labels are off.
  EXPECT_EQ(plain[0].items[2].help, "llama3 · Home server");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
