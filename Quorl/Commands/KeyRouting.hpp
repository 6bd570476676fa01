#pragma once

// The application-wide key chain: every key press in a chat window passes here before the focused
// view sees it. Each handler takes the key (it is swallowed), refuses it (it goes on to the
// focused view and the menus at once) or leaves it undecided (the chain goes on).
//
// Invariants kept here:
// - ⌘W is never taken, so it always reaches the menu's Close Tab.
// - An open drawer's ⌘-keys are looked up before any command shortcut, and a shortcut runs only
//   the first matching command that is enabled in the window.

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Commands/LeaderKeys.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorl {

class Workspace;

// One key press, free of the toolkit.
struct KeyPress {
  std::optional<NamedKey> named;
  // The characters the key gives with shift but without the other modifiers, as typed ("N" for
  // ⇧⌘N, "}" for ⇧⌘]); the arrows give the table's arrow characters, Return "\r".
  std::string characters;
  // `Modifier` flags: shift, control, option and command only.
  std::uint32_t modifiers = 0;
  bool isRepeat = false;

  // The characters lower-cased, Return and Enter as "\r": what shortcuts are compared with.
  std::string key() const;
  bool exactly(std::uint32_t flags) const { return modifiers == flags; }
};

enum class KeyResult { taken, refused, undecided };

// What the window's views know about the keyboard focus that the workspace does not.
struct KeyFocus {
  // An input method is composing text in the focused view.
  bool markedText = false;
  // The composer's (or the instruction editor's) text view has the keyboard.
  bool composer = false;
  // The focused editor's Vim mode is not normal or holds pending keys: escape is the editor's.
  bool editorWantsEscape = false;
  // A one-line text field (a drawer's search field) is being edited.
  bool editingField = false;
};

class KeyRouting {
 public:
  // The whole chain; `taken` means the event is swallowed.
  static KeyResult handleKey(const KeyPress& press, Workspace& window, const CommandWindow& around,
                             const KeyFocus& focus = {});

  // While a drawer opens, every key press is held for its field instead (`keysAwaitingField`),
  // unless a panel or the picture viewer is open.
  static bool holdsKeys(const Workspace& window);

  static KeyResult lightboxKey(const KeyPress& press, Workspace& window);
  static KeyResult composerKey(const KeyPress& press, Workspace& window, const KeyFocus& focus);
  static KeyResult commandKey(const KeyPress& press, Workspace& window,
                              const CommandWindow& around);
  static KeyResult drawerKey(const KeyPress& press, Workspace& window, const CommandWindow& around,
                             const KeyFocus& focus);
  static KeyResult chatListKey(const KeyPress& press, Workspace& window);
  static KeyResult transcriptKey(const KeyPress& press, Workspace& window);

  // The key equivalents of the menus: the first enabled command whose shortcut the press
  // matches runs. Command items never fire shortcuts of their own (Widgets/MainMenu), so a key
  // the chain refuses early (lightbox, panel, composing input) still reaches its command here.
  static KeyResult menuKey(const KeyPress& press, Workspace& window, const CommandWindow& around);

  // Whether the press selects the command by its shortcut (its key, or an alternate with shift
  // allowed on top), whether or not the command is enabled.
  static bool matchesShortcut(const KeyPress& press, Command command);
};

} // namespace quorl
