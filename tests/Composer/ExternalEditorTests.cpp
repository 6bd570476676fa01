// The outside editor as a value: its names, its stored form, the command the settings propose and
// the terminal's script.

#include "Quorl/Workspace/ExternalDrafts.hpp"
#include "Quorl/Workspace/ExternalEditor.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorl {
namespace QUORL_FILE_SCOPE {

namespace fs = std::filesystem;

// A desktop whose Markdown files open in "notes.desktop", named "Notes" and, in German, "Notizen".
class EditorDesktopTest : public ::testing::Test {
 public:
  // The entries hold traps for the lookup: an added association isn't a default, the first default
  // names a file that doesn't exist and is passed over for the next, and the action's "New Note"
  // must not replace the entry's own name.
  EditorDesktopTest() {
    fs::create_directories(folder / "config");
    fs::create_directories(folder / "share/applications");
    testing::writeFile(folder / "config/mimeapps.list",
                       "[Added Associations]\ntext/markdown=other.desktop;\n"
                       "[Default Applications]\ntext/markdown=missing.desktop;notes.desktop;\n");
    testing::writeFile(folder / "share/applications/notes.desktop",
                       "[Desktop Entry]\nType=Application\nName=Notes\nName[de]=Notizen\n"
                       "Exec=notes %f\n[Desktop Action new]\nName=New Note\n");
  }
  // Each search folder is set explicitly, and "none" is never created, so only `config` and
  // `share` can supply an answer. The machine's real desktop settings stay out.
  EditorDesktop desktop(std::string lang = "C.UTF-8") const {
    return EditorDesktop(Environment{{"XDG_CONFIG_HOME", (folder / "config").string()},
                                     {"XDG_CONFIG_DIRS", (folder / "none").string()},
                                     {"XDG_DATA_HOME", (folder / "none").string()},
                                     {"XDG_DATA_DIRS", (folder / "share").string()},
                                     {"LANG", std::move(lang)},
                                     {"PATH", (folder / "bin").string()}});
  }

  testing::TemporaryFolder folder;
};

TEST_F(EditorDesktopTest, NamesFollowTheCommandOrTheDesktopEntry) {
  struct Case {
    ExternalEditor editor;
    // Empty when the editor has nothing to be named by.
    std::optional<std::string> name;
  };
  const std::string entry = "file://" + (folder / "share/applications/notes.desktop").string();
  const std::vector<Case> cases = {
      {ExternalEditor::terminal("nvim -p"), "nvim"},
      {ExternalEditor::terminal("  /opt/homebrew/bin/nvim\t--clean"), "nvim"},
      {ExternalEditor::terminal("/usr/bin/env EDITOR=x"), "env"},
      {ExternalEditor::terminal("g++-ed.1_x"), "g++-ed.1_x"},
      {ExternalEditor::terminal("édit"), "édit"},
      {ExternalEditor::terminal("me@host vim"), "Terminal"},
      {ExternalEditor::terminal("EDITOR=x vim"), "Terminal"},
      {ExternalEditor::terminal(""), std::nullopt},
      {ExternalEditor::terminal(" \n\u2003"), std::nullopt},
      {ExternalEditor::system(), "Notes"},
      {ExternalEditor::application(entry), "Notes"},
      // An entry that can't be read is named by its file.
      {ExternalEditor::application("file:///nowhere/org.example.Pad.desktop"), "org.example.Pad"},
  };
  // A terminal editor is named by the last path part of its command's first word: "
  // /opt/homebrew/bin/nvim\t--clean" gives "nvim". A first word such as "me@host" or "EDITOR=x"
  // gives the general "Terminal". A command of nothing but whitespace, the wide space U+2003
  // included, has no name.
  for (const Case& c : cases) {
    EXPECT_EQ(c.editor.displayName(desktop()), c.name) << c.editor.payload;
  }
  // The entry has only Name[de], so the locale's country and encoding must be ignored in the
  // match.
  EXPECT_EQ(ExternalEditor::system().displayName(desktop("de_DE.UTF-8")), "Notizen");
  // Without a default for Markdown or plain text the desktop names nothing.
  testing::writeFile(folder / "config/mimeapps.list", "[Default Applications]\nimage/png=x;\n");
  EXPECT_EQ(ExternalEditor::system().displayName(desktop()), std::nullopt);
  // Plain text's default stands in for Markdown's.
  testing::writeFile(folder / "config/mimeapps.list",
                     "[Default Applications]\ntext/plain=notes.desktop\n");
  EXPECT_EQ(ExternalEditor::system().displayName(desktop()), "Notes");
}

// A variable set to an empty string counts as unset, so an empty VISUAL gives way to EDITOR; with
// neither, "vim" is proposed.
TEST(ExternalEditorTest, SuggestedCommandTakesTheFirstEditorVariableThatIsSet) {
  EXPECT_EQ(ExternalEditor::suggestedCommand({{"VISUAL", ""}, {"EDITOR", "hx"}}), "hx");
  EXPECT_EQ(ExternalEditor::suggestedCommand({{"VISUAL", "code -w"}, {"EDITOR", "hx"}}), "code -w");
  EXPECT_EQ(ExternalEditor::suggestedCommand({}), "vim");
}

TEST(ExternalEditorTest, StoredFormHasOneKeyAndItsPayloadUnderUnderscoreZero) {
  for (const ExternalEditor& editor :
       {ExternalEditor::system(), ExternalEditor::terminal("vim -c 'set tw=72'"),
        ExternalEditor::application("file:///usr/share/applications/notes.desktop")}) {
    JSONWriter w;
    writeJSON(w, editor);
    // The target starts out as a different editor, so a reader that left it untouched would fail
    // the comparison.
    ExternalEditor read = ExternalEditor::terminal("other");
    readJSON(parseJSON(w.output()), read);
    EXPECT_EQ(read, editor) << w.output();
  }
  JSONWriter w;
  writeJSON(w, ExternalEditor::terminal("hx"));
  EXPECT_EQ(w.output(), R"({"terminal":{"_0":"hx"}})");

  // No key, two keys and an array all fail with the same message: the form must be an object with
  // exactly one choice.
  for (std::string_view text : {R"({})", R"({"system":{},"terminal":{"_0":"vim"}})", R"([])"}) {
    ExternalEditor read;
    EXPECT_EQ(testing::messageOf([&] { readJSON(parseJSON(text), read); }),
              ExternalEditor::decodingFailure)
        << text;
  }
}

TEST(ExternalEditorTest, AStoredChoiceThatDoesNotReadFallsBackToTheSystemsEditor) {
  testing::TemporaryFolder folder;
  ManualScheduler scheduler;
  auto defaults = std::make_shared<UserDefaults>("Local", folder.path());
  {
    // The inner scope destroys this instance, so the one made after it can know the choice only
    // from the stored defaults. Setting the same editor twice reports one change.
    auto drafts = std::make_shared<ExternalDrafts>(scheduler, defaults);
    int heard = 0;
    ScopedConnection watch = drafts->editor().changed.connect([&](auto&) { ++heard; });
    drafts->setEditor(ExternalEditor::terminal("hx"));
    drafts->setEditor(ExternalEditor::terminal("hx"));
    EXPECT_EQ(heard, 1);
  }
  EXPECT_EQ(ExternalDrafts(scheduler, defaults).editor().get(), ExternalEditor::terminal("hx"));

  // Two choices at once, none, a string and a number: each falls back to the system's editor
  // without an error reaching the caller.
  for (const JSONValue& stored :
       {JSONValue(JSONObject{{"system", JSONObject{}}, {"terminal", JSONObject{{"_0", "vi"}}}}),
        JSONValue(JSONObject{}), JSONValue("not JSON {"), JSONValue(42)}) {
    defaults->set(ExternalDrafts::defaultsKey, stored);
    EXPECT_EQ(ExternalDrafts(scheduler, defaults).editor().get(), ExternalEditor::system());
  }
  // Without any defaults to read from, the choice is the system's editor too.
  EXPECT_EQ(ExternalDrafts(scheduler, nullptr).editor().get(), ExternalEditor::system());
}

// A single quote can't appear inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again. The command is quoted whole as the argument of `-lic`, so its own
// quotes survive for the inner shell to parse. The path travels in QUORL_DRAFT, which the inner
// shell expands inside double quotes, so it needs quoting only once and stays one argument.
TEST(ExternalEditorTest, TheScriptQuotesThePathAndTheCommandForTheShell) {
  EXPECT_EQ(shellQuoted("it's"), R"('it'\''s')");
  EXPECT_EQ(terminalScript("/tmp/a'b/Quorl-1/Draft.md", "vim -c 'set tw=72'"),
            "#!/bin/sh\n"
            "export QUORL_DRAFT='/tmp/a'\\''b/Quorl-1/Draft.md'\n"
            "exec \"$SHELL\" -lic 'vim -c '\\''set tw=72'\\'' \"$QUORL_DRAFT\"'\n");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
