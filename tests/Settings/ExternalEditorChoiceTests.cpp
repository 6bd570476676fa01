#include "Quorl/Settings/ExternalEditorChoice.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

namespace fs = std::filesystem;

// A desktop that opens Markdown with "notes.desktop" (named "Notes") when `markdown` is set.
EditorDesktop desktopIn(const fs::path& folder, bool markdown) {
  fs::create_directories(folder / "config");
  fs::create_directories(folder / "share/applications");
  testing::writeFile(folder / "config/mimeapps.list",
                     markdown ? "[Default Applications]\ntext/markdown=notes.desktop;\n"
                              : "[Default Applications]\nimage/png=x.desktop;\n");
  testing::writeFile(folder / "share/applications/notes.desktop",
                     "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes %f\n");
  testing::writeFile(folder / "share/applications/Writer.desktop",
                     "[Desktop Entry]\nType=Application\nExec=writer %f\n");
  return EditorDesktop(Environment{{"XDG_CONFIG_HOME", (folder / "config").string()},
                                   {"XDG_CONFIG_DIRS", (folder / "none").string()},
                                   {"XDG_DATA_HOME", (folder / "none").string()},
                                   {"XDG_DATA_DIRS", (folder / "share").string()},
                                   {"LANG", "C.UTF-8"}});
}

TEST(ExternalEditorChoiceTest, TheMenuIsTitledByTheChoice) {
  testing::TemporaryFolder folder;
  const EditorDesktop desktop = desktopIn(folder.path(), true);
  const EditorDesktop bare = desktopIn(folder / "bare", false);
  const fs::path notes = folder / "share/applications/notes.desktop";
  const fs::path writer = folder / "share/applications/Writer.desktop";
  struct Case {
    ExternalEditor editor;
    const EditorDesktop* desktop;
    const char* label;
  };
  const std::vector<Case> cases = {
      {ExternalEditor::system(), &desktop, "System default · Notes"},
      {ExternalEditor::system(), &bare, "System default"},
      {*applicationChoice(notes), &desktop, "Notes"},
      {*applicationChoice(writer), &desktop, "Writer"},
      {ExternalEditor::application("not a file address"), &desktop, "Application"},
      {ExternalEditor::terminal("nvim -p"), &desktop, "Terminal command"},
      {ExternalEditor::terminal(""), &desktop, "Terminal command"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(externalEditorLabel(c.editor, *c.desktop), c.label) << c.editor.payload;
  }
}

TEST(ExternalEditorChoiceTest, TerminalCommandSuggestsOnceAndKeepsWhatWasTyped) {
  struct Case {
    Environment environment;
    const char* command;
  };
  for (const Case& c : std::vector<Case>{{{{"VISUAL", "nvim"}, {"EDITOR", "nano"}}, "nvim"},
                                         {{{"VISUAL", ""}, {"EDITOR", "nano"}}, "nano"},
                                         {{{"VISUAL", ""}}, "vim"}}) {
    EXPECT_EQ(terminalChoice(ExternalEditor::system(), c.environment),
              ExternalEditor::terminal(c.command));
  }
  const ExternalEditor typed = ExternalEditor::terminal("hx --vsplit");
  EXPECT_EQ(terminalChoice(typed, {{"VISUAL", "nvim"}}), typed);
  EXPECT_EQ(terminalChoice(ExternalEditor::terminal(""), {{"VISUAL", "nvim"}}),
            ExternalEditor::terminal(""));
  EXPECT_EQ(applicationChoice(std::nullopt), std::nullopt) << "a cancelled chooser changes nothing";
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
