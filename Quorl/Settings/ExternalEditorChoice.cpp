/*
 * Works out the label of the closed editor menu and turns a menu pick into a new ExternalEditor
 * value. The functions keep no state, so the caller has to apply what they return.
 */
#include "Quorl/Settings/ExternalEditorChoice.hpp"

#include "QuorlCore/Platform/URL.hpp"

namespace quorl {

std::string externalEditorLabel(const ExternalEditor& editor, const EditorDesktop& desktop) {
  switch (editor.kind) {
  case ExternalEditor::Kind::terminal:
    return "Terminal command";
  case ExternalEditor::Kind::application:
    return editor.displayName(desktop).value_or("Application");
  case ExternalEditor::Kind::system:
    break;
  }
  // Only the system kind gets here, since the other kinds have returned.
  const std::optional<std::string> name = editor.displayName(desktop);
  return name ? "System default · " + *name : std::string("System default");
}

ExternalEditor terminalChoice(const ExternalEditor& current, const Environment& environment) {
  if (current.kind == ExternalEditor::Kind::terminal) return current;
  return ExternalEditor::terminal(ExternalEditor::suggestedCommand(environment));
}

std::optional<ExternalEditor> applicationChoice(const std::optional<std::filesystem::path>& entry) {
  if (!entry) return std::nullopt;
  // A relative entry is resolved against the working directory first, because a file URL needs an
  // absolute path.
  return ExternalEditor::application(
      "file://" + percentEncode(std::filesystem::absolute(*entry).string(), "/"));
}

} // namespace quorl
