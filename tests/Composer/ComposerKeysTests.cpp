/*
 * Checks how the composer decides what a key press does. One function takes the press together
 * with the editor's state and returns an action, and for the vim engine also the text to feed it.
 * The first table follows return through the preferences and modes, the second follows the other
 * keys with vim on. Cases lean on the input's defaults: the editor holds a draft, there is a
 * workspace, vim is off, and once vim is on the mode is insert.
 */
#include "Quorl/Commands/Command.hpp"
#include "Quorl/Composer/ComposerKeys.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Action = ComposerKeys::Action;

// Sets the named key as well as the character, as a real press does; "\r" alone would not tell
// return from enter.
KeyPress returnKey(std::uint32_t modifiers = 0) {
  return {.named = NamedKey::return_, .characters = "\r", .modifiers = modifiers};
}
// Has no named key, so the characters decide. A capital is passed as the letter itself, without
// the shift modifier.
KeyPress typed(std::string characters, std::uint32_t modifiers = 0) {
  return {.characters = std::move(characters), .modifiers = modifiers};
}

TEST(ComposerKeys, ReturnFollowsThePreferencesAndTheMode) {
  struct Case {
    const char* name;
    ComposerKeys::Input input;
    Action action;
  };
  const std::uint32_t shift = Modifier::shift;
  const std::uint32_t command = Modifier::command;
  // Some conditions win over returnToSend. Marked text or a missing workspace leaves return to the
  // text view, and so does command, since the send command handles that. In normal mode plain
  // return sends without the preference, but shift or a pending "d" passes it to the engine.
  // Insert mode behaves as with vim off.
  const Case cases[] = {
      {"return to send", {.press = returnKey(), .returnToSend = true}, Action::send},
      {"shift-return continues the line",
       {.press = returnKey(shift), .returnToSend = true},
       Action::continuedNewline},
      {"⌘return is left to the send command",
       {.press = returnKey(command), .returnToSend = true},
       Action::standard},
      {"return without return to send continues the line",
       {.press = returnKey()},
       Action::continuedNewline},
      {"the instruction editor never sends",
       {.press = returnKey(), .draft = false, .returnToSend = true},
       Action::continuedNewline},
      {"vim insert mode sends with return to send",
       {.press = returnKey(), .vim = true, .returnToSend = true},
       Action::send},
      {"vim insert mode continues the line otherwise",
       {.press = returnKey(), .vim = true},
       Action::continuedNewline},
      {"vim normal mode sends whatever return to send says",
       {.press = returnKey(), .vim = true, .mode = Mode::normal},
       Action::send},
      {"vim normal mode with shift goes to the engine",
       {.press = returnKey(shift), .vim = true, .mode = Mode::normal},
       Action::engine},
      {"a pending operator takes return",
       {.press = returnKey(), .vim = true, .mode = Mode::normal, .pending = "d"},
       Action::engine},
      {"visual mode gives return to the engine",
       {.press = returnKey(), .vim = true, .mode = Mode::visual},
       Action::engine},
      {"an input method composing keeps return",
       {.press = returnKey(), .markedText = true, .returnToSend = true},
       Action::standard},
      {"no workspace: the text view's own return",
       {.press = returnKey(), .workspace = false, .returnToSend = true},
       Action::standard},
  };
  for (const Case& c : cases) {
    // Compares the action alone, so what the engine would be fed for return is not covered by this
    // table.
    EXPECT_EQ(ComposerKeys::decide(c.input).action, c.action) << c.name;
  }
}

TEST(ComposerKeys, VimKeysReachTheEngineUndoOrTheTabs) {
  struct Case {
    const char* name;
    ComposerKeys::Input input;
    // Holds the action and the text for the engine. The text is empty for every action in this
    // table other than engine.
    ComposerKeys result;
  };
  const std::uint32_t control = Modifier::control;
  // The press carries "\x1b", but the engine is given the name "ESC".
  const KeyPress escape{.named = NamedKey::escape, .characters = "\x1b"};
  // Arrows have characters of their own that mean nothing to vim, so left is turned into the
  // motion "h".
  const KeyPress left{.named = NamedKey::left, .characters = std::string(KeyCharacter::left)};
  const KeyPress tab{.named = NamedKey::tab, .characters = "\t"};
  // A pending "g" changes what the next key means: "t" and "T" leave for another tab, while "u"
  // goes to the engine and no longer undoes. The instruction editor has no tabs to leave for, so
  // there "t" stays with the engine. Control-d and control-u become a counted motion, "7j" for a
  // view 200 high, with the count never under one. The accented letter is three bytes long but
  // must arrive whole, as one key.
  const Case cases[] = {
      {"escape", {.press = escape, .vim = true}, {Action::engine, "ESC"}},
      {"escape in normal mode",
       {.press = escape, .vim = true, .mode = Mode::normal},
       {Action::engine, "ESC"}},
      {"typing in insert mode opens an insert run",
       {.press = typed("a"), .vim = true},
       {Action::typeInInsert, ""}},
      {"a letter in normal mode",
       {.press = typed("w"), .vim = true, .mode = Mode::normal},
       {Action::engine, "w"}},
      {"a shifted letter",
       {.press = typed("G"), .vim = true, .mode = Mode::normal},
       {Action::engine, "G"}},
      {"u undoes", {.press = typed("u"), .vim = true, .mode = Mode::normal}, {Action::undo, ""}},
      {"u after a pending key is the engine's",
       {.press = typed("u"), .vim = true, .mode = Mode::normal, .pending = "g"},
       {Action::engine, "u"}},
      {"u in visual mode is the engine's",
       {.press = typed("u"), .vim = true, .mode = Mode::visual},
       {Action::engine, "u"}},
      {"control-r redoes",
       {.press = typed("r", control), .vim = true, .mode = Mode::normal},
       {Action::redo, ""}},
      {"control-d scrolls half a page",
       {.press = typed("d", control), .vim = true, .mode = Mode::normal, .viewHeight = 200},
       {Action::engine, "7j"}},
      {"control-u in a tiny view moves at least a line",
       {.press = typed("u", control), .vim = true, .mode = Mode::normal, .viewHeight = 10},
       {Action::engine, "1k"}},
      {"other control keys are ignored",
       {.press = typed("x", control), .vim = true, .mode = Mode::normal},
       {Action::ignore, ""}},
      {"⌘ keys are the text view's",
       {.press = typed("c", Modifier::command), .vim = true, .mode = Mode::normal},
       {Action::standard, ""}},
      {"g t leaves for the next tab",
       {.press = typed("t"), .vim = true, .mode = Mode::normal, .pending = "g"},
       {Action::nextTab, ""}},
      {"g T leaves for the previous tab",
       {.press = typed("T"), .vim = true, .mode = Mode::normal, .pending = "g"},
       {Action::previousTab, ""}},
      {"g t in the instruction editor is the engine's",
       {.press = typed("t"), .draft = false, .vim = true, .mode = Mode::normal, .pending = "g"},
       {Action::engine, "t"}},
      {"arrows move", {.press = left, .vim = true, .mode = Mode::line}, {Action::engine, "h"}},
      {"tab is ignored in normal mode",
       {.press = tab, .vim = true, .mode = Mode::normal},
       {Action::ignore, ""}},
      {"tab reaches the engine in visual mode",
       {.press = tab, .vim = true, .mode = Mode::visual},
       {Action::engine, "\t"}},
      {"a key without characters is ignored",
       {.press = {.named = NamedKey::home}, .vim = true, .mode = Mode::normal},
       {Action::ignore, ""}},
      {"a combining sequence is one character",
       {.press = typed("e\xCC\x81"), .vim = true, .mode = Mode::normal},
       {Action::engine, "e\xCC\x81"}},
      {"vim off: keys are the text view's",
       {.press = typed("u"), .mode = Mode::normal},
       {Action::standard, ""}},
  };
  for (const Case& c : cases) {
    // Compares the whole result, so a wrong engine text fails a case even if its action is right.
    EXPECT_EQ(ComposerKeys::decide(c.input), c.result) << c.name;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
