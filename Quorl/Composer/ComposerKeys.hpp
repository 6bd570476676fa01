#pragma once

// What a key press does in the composer's or the instruction editor's text view: a send, a
// continued newline, undo or redo through the document, a tab switch, keys for the Vim engine,
// or the text view's own handling. The first rule that matches decides.

#include "Quorl/Commands/KeyRouting.hpp"
#include "QuorlCore/Model/Domain.hpp"

#include <string>

namespace quorl {

struct ComposerKeys {
  struct Input {
    KeyPress press;
    // The window's workspace is still there.
    bool workspace = true;
    // An input method is composing text.
    bool markedText = false;
    // The view edits the draft, not an instruction.
    bool draft = true;
    bool vim = false;
    bool returnToSend = false;
    Mode mode = Mode::insert;
    // The Vim keys waiting for the rest of their command.
    std::string pending;
    // The half-page scroll's measures: the scroll view's content height and the font's size.
    double viewHeight = 100;
    double fontSize = 13;
  };

  enum class Action {
    // The text view handles the key itself.
    standard,
    send,
    continuedNewline,
    // Leave for the next or previous tab.
    nextTab,
    previousTab,
    // `keys` go to the Vim engine, one key at a time ("ESC" for Escape).
    engine,
    // An insert run opens (as if "i" was pressed) and the text view handles the key.
    typeInInsert,
    undo,
    redo,
    ignore,
  };

  Action action = Action::standard;
  std::string keys;

  static ComposerKeys decide(const Input& input);

  friend bool operator==(const ComposerKeys&, const ComposerKeys&) = default;
};

} // namespace quorl
