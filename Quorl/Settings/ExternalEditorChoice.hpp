#pragma once

// The General page's choice of outside editor: the closed menu's label and what each of its
// items makes of the current choice.

#include "Quorl/Workspace/ExternalEditor.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorl {

namespace ExternalEditorTexts {
inline constexpr std::string_view row = "External editor";
inline constexpr std::string_view systemItem = "System default for Markdown";
inline constexpr std::string_view applicationItem = "Choose application…";
inline constexpr std::string_view terminalItem = "Terminal command…";
inline constexpr std::string_view commandRow = "Editor command";
inline constexpr std::string_view commandHelp =
    "Runs in Terminal with the draft’s Markdown file as the final argument.";
} // namespace ExternalEditorTexts

// "System default · Name" (or "System default" when the desktop names no Markdown application),
// the application's name (or "Application"), or "Terminal command".
std::string externalEditorLabel(const ExternalEditor& editor, const EditorDesktop& desktop);

// "Terminal command…": a terminal choice stays as it is; anything else becomes the suggested
// command of the environment.
ExternalEditor terminalChoice(const ExternalEditor& current, const Environment& environment);

// "Choose application…": the chosen desktop entry as an application, or none when the user
// cancelled.
std::optional<ExternalEditor> applicationChoice(const std::optional<std::filesystem::path>& entry);

} // namespace quorl
