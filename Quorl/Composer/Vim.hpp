#pragma once

// Modal editing after the Vim editor, as a plain value changed one key at a time. The text view
// owns a `Vim`, keeps an `EditBuffer` of its text, hands each key to `handle` and writes the
// buffer's text, cursor and `selectionRange` back. The engine does no input or output, never
// fails, and treats a key it does not understand as nothing.

#include "Quorl/Composer/EditBuffer.hpp"
#include "QuorlCore/Model/Domain.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorl {

// The size of the visual range a change was made on, so that a repeat covers as much.
struct VisualSpan {
  bool linewise = false;
  // Lines when linewise, else characters.
  int count = 1;
  friend bool operator==(const VisualSpan&, const VisualSpan&) = default;
};

// A character range [from, to).
struct CharRange {
  int from = 0;
  int to = 0;
  friend bool operator==(const CharRange&, const CharRange&) = default;
};

// One parsed command: what the keys typed so far ask for.
struct VimCommand {
  enum class Kind {
    // The keys are incomplete.
    waiting,
    // A cursor motion, or with an operator the range it moves over.
    motion,
    // An operator on a fixed range.
    operatorTarget,
    // An operator (or, in a visual mode, the selection) on a text object.
    textObject,
    // "i", "a", "I", "A", "o" or "O".
    insert,
    put,
    replace,
    visual,
    join,
    toggleCase,
  };
  enum class Target { selection, lines, charsBefore, charsAt, toLineEnd };

  Kind kind = Kind::waiting;
  // 1...999; unused while waiting.
  int count = 1;
  // "d", "c", "y", ">", "<", "gU", "gu" or "g~"; empty without an operator.
  std::string op;
  // The motion's text (motion), the object's name (textObject), the insert key (insert) or the
  // replacement character (replace).
  std::string text;
  Target target = Target::selection;
  // A text object's "a" form.
  bool around = false;
  // Put before the cursor ("P").
  bool before = false;
  // The visual mode to enter.
  Mode visualMode = Mode::visual;

  friend bool operator==(const VimCommand&, const VimCommand&) = default;
};

struct Vim {
  Mode mode = Mode::insert;
  // Where the visual range started.
  int anchor = 0;
  // The one register: the text of the last delete, change or yank.
  std::string registerText;
  // The register holds whole lines.
  bool linewise = false;
  // Keys of a command not yet complete.
  std::string pending;
  // The last f, F, t or T with its target, for ";" and ",".
  std::string lastFind;
  // The column "j" and "k" keep to.
  std::optional<int> column;
  // Keys of the last repeatable change, and the size of the visual range it was made on.
  std::string repeatKeys;
  std::optional<VisualSpan> repeatSelection;
  // The visual range size of the change that opened the current insert run.
  std::optional<VisualSpan> insertSelection;
  // The buffer as the current insert run began; none while no run is open.
  std::optional<EditBuffer> insertStart;
  // Keys of the command that opened the current insert run.
  std::string insertKeys;
  // What the last recorded insert run typed, and what it removed before and after its start.
  std::string inserted;
  int removedBefore = 0;
  int removedAfter = 0;

  // ---- What the view calls

  // One key: a one-character string, or "ESC" for the Escape key. Changes the state and the
  // buffer in place.
  void handle(std::string_view key, EditBuffer& buffer);
  // The range the view shows selected: the visual range (lines with their line breaks in `line`
  // mode), else the empty range at the cursor.
  CharRange selectionRange(const EditBuffer& buffer) const;
  // Takes a mode set from outside (the document's mode, a click): clears the pending keys, the
  // remembered column and the open insert run.
  void adoptMode(Mode next);
  // Opens an insert run on the buffer as it is, as if "i" had been typed; for typing that starts
  // in insert mode without one.
  void openInsertRun(const EditBuffer& buffer);
  bool insertRunOpen() const { return insertStart.has_value(); }

  // ---- The engine's steps

  static VimCommand parse(std::string_view keys, bool visual);
  void escape(EditBuffer& buffer);
  void repeatLastChange(EditBuffer& buffer);
  void carryOut(const VimCommand& command, std::string_view keys, EditBuffer& buffer);

  // Motions, operator targets and text objects.
  void perform(const VimCommand& command, std::string_view keys, EditBuffer& buffer);
  // Where a motion lands from `from`; none when it fails. Remembers finds in `lastFind`.
  std::optional<int> motionTarget(std::string_view motion, int from, int count,
                                  std::optional<int> keptColumn, const EditBuffer& buffer);
  // ";" and "," as the find they repeat; other finds are remembered and returned as they are.
  std::string resolveFind(std::string_view motion);
  static std::optional<CharRange> textObjectRange(std::string_view name, bool around, int count,
                                                  const EditBuffer& buffer);
  void applyOperator(std::string_view op, int from, int to, bool lines, std::string_view keys,
                     EditBuffer& buffer);
  void cut(std::string_view op, int from, int to, bool lines, std::string_view keys,
           EditBuffer& buffer);
  // Upper case becomes lower, everything else is uppercased.
  static std::string toggledCase(std::string_view text);
};

} // namespace quorl
