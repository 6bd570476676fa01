/*
 * Carries one key press through a fixed chain of handlers that ends at the first one to take or
 * refuse it. The picture viewer, an open panel and composing input come first, then the composer,
 * then ⌘-keys, and last the open drawer or, with no drawer, the transcript. The handlers keep no
 * state of their own: they read the window's lightbox, drawer, picker and comparison and act
 * through the window, its drawers, its picker and its navigation. The order of the calls decides
 * who owns a key that several handlers know, such as Escape.
 */
#include "Quorl/Commands/KeyRouting.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Model/Tree.hpp"

#include <algorithm>

namespace quorl {

namespace {

using Kind = Drawer::Kind;

// The drawers whose keys drawerKey offers to chatListKey before its own Return, arrow and typing
// rules.
bool isChatListing(Kind kind) {
  return kind == Kind::chats || kind == Kind::favoriteChats || kind == Kind::trash ||
         kind == Kind::find;
}

} // namespace

// Only ASCII capitals change: "N" (78) becomes "n" (110). The bytes of other UTF-8 characters fall
// outside A–Z and pass through as they are.
std::string KeyPress::key() const {
  if (isReturn(named)) return "\r";
  std::string out = characters;
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return out;
}

// A handler that answers undecided has changed nothing, so the next one sees the window as it was.
// The drawer state read once in here is therefore still right when the last line picks drawerKey,
// which needs an open drawer.
KeyResult KeyRouting::handleKey(const KeyPress& press, Workspace& window,
                                const CommandWindow& around, const KeyFocus& focus) {
  // Has to stay ahead of the rest, because menuKey would take ⌘W if an enabled command had it as
  // its shortcut.
  if (press.exactly(Modifier::command) && press.key() == "w") return KeyResult::refused;
  if (window.lightbox().get()) {
    const KeyResult result = lightboxKey(press, window);
    // The viewer refuses only presses that hold ⌘, so command shortcuts still work over a picture
    // while other keys stop there.
    return result == KeyResult::refused ? menuKey(press, window, around) : result;
  }
  // While text is being composed, a press without ⌘ is refused by menuKey and so reaches the input
  // method. A press with ⌘ alone goes on down the chain, unless a panel is open.
  if ((focus.markedText && !press.exactly(Modifier::command)) || window.panel().get()) {
    return menuKey(press, window, around);
  }
  const bool drawerOpen = window.drawer().get().has_value();
  // Comes before composerKey, which would read the same Escape as a return to the latest turn.
  // With a drawer open, Escape is left for the drawer.
  if (window.comparison().get() && !drawerOpen && press.named == NamedKey::escape &&
      press.modifiers == 0) {
    window.navigation().focusComposer();
    return KeyResult::taken;
  }
  // The composer goes before the commands so that ⌘Z and ⇧⌘Z in its text step the draft's history,
  // whatever command shortcuts exist.
  if (const KeyResult r = composerKey(press, window, focus); r != KeyResult::undecided) return r;
  if (const KeyResult r = commandKey(press, window, around); r != KeyResult::undecided) return r;
  return drawerOpen ? drawerKey(press, window, around, focus) : transcriptKey(press, window);
}

// Needs an open lightbox, since the preview is read without a check. The arrows change a copy,
// which is then set back on the window.
KeyResult KeyRouting::lightboxKey(const KeyPress& press, Workspace& window) {
  if (press.modifiers & Modifier::command) return KeyResult::refused;
  PicturePreview preview = *window.lightbox().get();
  if ((press.named == NamedKey::left || press.named == NamedKey::right) && press.modifiers == 0) {
    const bool next = press.named == NamedKey::right;
    // The index stops at both ends instead of wrapping: with 3 pictures, → at index 2 tests 3 < 3
    // and stays. The key is still taken there.
    if (next && preview.index + 1 < preview.pictures.size()) {
      ++preview.index;
    } else if (!next && preview.index > 0) {
      --preview.index;
    }
    window.setLightbox(std::move(preview));
    return KeyResult::taken;
  }
  if (press.named == NamedKey::escape || press.named == NamedKey::space || isReturn(press.named)) {
    window.setLightbox(std::nullopt);
  }
  // Other keys are swallowed too, so nothing is typed into the views behind the picture.
  return KeyResult::taken;
}

// Handles Escape and the draft's undo keys, and only while no drawer is open.
KeyResult KeyRouting::composerKey(const KeyPress& press, Workspace& window, const KeyFocus& focus) {
  if (window.drawer().get()) return KeyResult::undecided;
  if (press.named == NamedKey::escape && press.modifiers == 0) {
    // At the latest turn there is nowhere to return to, so Escape stays undecided and can reach
    // the focused view.
    if (window.navigation().isAtLatestTurn()) return KeyResult::undecided;
    // In Vim mode the editor needs this Escape to leave its mode or drop pending keys, so the
    // transcript doesn't move.
    if (focus.composer && window.store().prefs().get().vim && focus.editorWantsEscape) {
      return KeyResult::undecided;
    }
    window.navigation().returnToLatestTurn();
    return KeyResult::taken;
  }
  if (!press.exactly(Modifier::command) && !press.exactly(Modifier::command | Modifier::shift)) {
    return KeyResult::undecided;
  }
  // The key is compared in lower case, so the "Z" of ⇧⌘Z matches as well; the shift flag then
  // tells the two directions apart.
  if (press.key() == "z" && focus.composer) {
    window.draftText().stepDraftHistory(press.modifiers & Modifier::shift);
    return KeyResult::taken;
  }
  return KeyResult::undecided;
}

// Answers taken or refused, never undecided, so a caller that wants the chain to go on has to
// treat refused as such.
KeyResult KeyRouting::menuKey(const KeyPress& press, Workspace& window,
                              const CommandWindow& around) {
  if (press.modifiers & Modifier::command) {
    for (Command command : Command::allCases()) {
      // A disabled match doesn't end the search, so commands may share a shortcut as long as they
      // are enabled at different times.
      if (matchesShortcut(press, command) && command.isEnabled(window, around)) {
        command.perform(window, around);
        return KeyResult::taken;
      }
    }
  }
  return KeyResult::refused;
}

bool KeyRouting::matchesShortcut(const KeyPress& press, Command command) {
  const auto& shortcut = command.shortcut();
  if (!shortcut) return false;
  const std::string key = press.key();
  if (press.modifiers == shortcut->modifiers && key == shortcut->key) return true;
  const bool alternate = std::find(shortcut->alternates.begin(), shortcut->alternates.end(), key) !=
                         shortcut->alternates.end();
  // Shift is tolerated for alternates only, as some characters need it to be typed. With ⌘ as the
  // modifiers and "+" as an alternate, both ⌘+ and ⇧⌘+ match, while the main key with an extra
  // shift does not.
  return alternate && (press.modifiers == shortcut->modifiers ||
                       press.modifiers == (shortcut->modifiers | Modifier::shift));
}

KeyResult KeyRouting::commandKey(const KeyPress& press, Workspace& window,
                                 const CommandWindow& around) {
  if (press.exactly(Modifier::command)) {
    if (const DrawerKeyCommand* entry = keyCommand(window, press.key())) {
      // An entry without an action still takes its key; calling an empty function would throw.
      if (entry->run) entry->run(window);
      return KeyResult::taken;
    }
    // ⌘B offers a ⌘K key to the palette's highlighted command when it has no shortcut.
    if (press.key() == "b") {
      // Reached only when the open drawer has no ⌘B entry of its own, as the models drawer does. A
      // command with a shortcut is passed over because assignLeaderKey rejects it.
      const std::optional<Command> command = highlightedCommand(window);
      if (command && !command->shortcut()) {
        askLeaderKey(window, *command);
        return KeyResult::taken;
      }
    }
  }
  // Only taken ends the chain here; a refusal still leaves the tab keys below to try.
  if (menuKey(press, window, around) == KeyResult::taken) return KeyResult::taken;
  const std::string key = press.key();
  if (press.exactly(Modifier::command) && key.size() == 1 && key[0] >= '1' && key[0] <= '9') {
    // Positions count from 0: ⌘3 gives 2 and needs at least three tabs. Without that tab the key
    // stays undecided.
    const std::size_t position = static_cast<std::size_t>(key[0] - '1');
    if (around.tabCount > position && around.selectTab) {
      around.selectTab(position);
      return KeyResult::taken;
    }
  }
  // ⌃Tab, or ⌘Tab, which the desktop leaves to the application on Linux.
  if (press.named == NamedKey::tab) {
    // Shift is masked out to give only the direction: ⌃Tab moves by 1, ⇧⌃Tab by -1. Holding ⌃ and
    // ⌘ together matches neither.
    const std::uint32_t held = press.modifiers & ~Modifier::shift;
    if ((held == Modifier::control || held == Modifier::command) && around.selectAdjacentTab) {
      around.selectAdjacentTab(press.modifiers & Modifier::shift ? -1 : 1);
      return KeyResult::taken;
    }
  }
  return KeyResult::undecided;
}

namespace {

// The drawers whose rows carry a tick the keyboard sets, and which take typed text for the list.
bool isTicking(Kind kind) {
  return kind == Kind::tags || kind == Kind::serverTools || kind == Kind::models ||
         kind == Kind::instructions || kind == Kind::mcp;
}

// "Add models" answers a message still in the tree whose instructions differ from the draft's.
bool answeringWithOtherInstructions(const Workspace& window) {
  const std::optional<std::string>& answering = window.picker().answering().get();
  if (!answering) return false;
  const Message* message = window.tree().get().find(*answering);
  if (!message) return false;
  return window.tree().get().repeatRecipe(*message).activeInstructions() !=
         window.draft().get().recipe.activeInstructions();
}

// Letters, digits and punctuation only: what the list takes as typing.
bool isTyping(const std::string& characters) {
  if (characters.empty()) return false;
  return std::all_of(characters.begin(), characters.end(), [](char c) {
    // Without the cast, bytes above 0x7f would be negative where char is signed. "é" (0xC3 0xA9)
    // passes; space (0x20) and delete (0x7f) do not.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte > 0x20 && byte < 0x7f);
  });
}

} // namespace

bool KeyRouting::holdsKeys(const Workspace& window) {
  return window.picker().keysAwaitingField().has_value() && !window.panel().get() &&
         !window.lightbox().get();
}

// Needs an open drawer. The ⌘-keys of the drawer table have already been dealt with by commandKey,
// so what arrives here is mostly navigation, ticking and typing.
KeyResult KeyRouting::drawerKey(const KeyPress& press, Workspace& window,
                                const CommandWindow& around, const KeyFocus& focus) {
  // A copy, because the calls below can replace or close the window's drawer while its kind and
  // server are still in use.
  const Drawer drawer = *window.drawer().get();
  const Kind kind = drawer.kind;
  LeaderDrawer* leader = around.leaderDrawer;
  PickerState& picker = window.picker();
  Drawers& drawers = window.drawers();
  const bool plain = press.modifiers == 0;
  const bool listFocus = picker.listFocus().get();
  // Space and delete act on the rows only in this state; with a search typed and the field in use
  // they must go on editing it.
  const bool emptyOrList = picker.query().get().empty() || listFocus;
  if (press.named == NamedKey::escape) {
    if (kind == Kind::commands && leader && leader->showsExport().get()) {
      leader->setShowsExport(false);
      // The leader drawer and the picker both hold this flag, so they are cleared together.
      window.picker().setShowsExport(false);
      return KeyResult::taken;
    }
    if (kind == Kind::instructionEditor && window.store().prefs().get().vim &&
        focus.editorWantsEscape) {
      return KeyResult::refused;
    }
    const bool listFocusKind = kind == Kind::effort || kind == Kind::instructionEditor ||
                               kind == Kind::commands || kind == Kind::rename ||
                               kind == Kind::palette || kind == Kind::find;
    // Escape goes back one step, and the first case that fits wins. A find drawer with list focus
    // returns to its field before it closes, whereas a tags drawer closes at once.
    if (picker.origin().get()) {
      drawers.restorePickerOrigin();
    } else if (kind == Kind::serverTools) {
      drawers.openMCP(drawer.server);
    } else if (listFocusKind && listFocus) {
      picker.setListFocus(false);
    } else if (kind == Kind::instructionEditor) {
      drawers.openDrawer(Drawer{.kind = Kind::instructions});
    } else {
      window.closeDrawer();
    }
    return KeyResult::taken;
  }
  // Everything else is text for the editor.
  if (kind == Kind::instructionEditor) return KeyResult::refused;
  if (kind == Kind::effort && plain && press.named == NamedKey::delete_ && emptyOrList) {
    DraftRecipe(window).setEffort("");
    window.closeDrawer();
    return KeyResult::taken;
  }
  const bool listsChats = drawer.isChatList();
  if (plain && press.named == NamedKey::space && (isTicking(kind) || listsChats) && emptyOrList) {
    // Ticking moves the focus to the list, so a following j or k moves the highlight instead of
    // being typed.
    picker.setListFocus(true);
    if (listsChats) {
      drawers.toggleSearchSelection();
    } else {
      drawers.toggleChoice(false);
    }
    return KeyResult::taken;
  }
  if (isTicking(kind)) {
    if (press.named == NamedKey::tab && (plain || press.exactly(Modifier::shift))) {
      if (kind == Kind::serverTools) {
        drawers.openMCP(drawer.server);
      } else if (kind == Kind::models) {
        // ⇧Tab changes the instructions only when there is a difference to choose between;
        // otherwise it toggles all models as Tab does.
        if (press.exactly(Modifier::shift) && answeringWithOtherInstructions(window)) {
          picker.setUseCurrentInstructions(!picker.useCurrentInstructions().get());
        } else {
          drawers.toggleAllModels();
        }
      } else if (kind == Kind::mcp) {
        drawers.openHighlightedServerTools();
      } else {
        picker.setListFocus(!listFocus);
      }
      return KeyResult::taken;
    }
    if (plain && press.named == NamedKey::delete_ && kind != Kind::tags && emptyOrList) {
      drawers.clearChoices();
      return KeyResult::taken;
    }
    if (plain && listFocus && (press.characters == "j" || press.characters == "k")) {
      drawers.highlightRow(picker.row().get() + (press.characters == "j" ? 1 : -1));
      return KeyResult::taken;
    }
  }
  if (isChatListing(kind)) {
    const KeyResult result = chatListKey(press, window);
    if (result != KeyResult::undecided) return result;
  }
  if (isReturn(press.named) && plain) {
    drawers.commitChoice(false);
    return KeyResult::taken;
  }
  // Shift may be held, as capitals and many marks need it.
  const bool free =
      (press.modifiers & (Modifier::control | Modifier::option | Modifier::command)) == 0;
  if (kind != Kind::commands) {
    const std::string key = press.key();
    const bool control = press.exactly(Modifier::control);
    const bool down = press.named == NamedKey::down || (control && (key == "n" || key == "j"));
    const bool up = press.named == NamedKey::up || (control && (key == "p" || key == "k"));
    if (down || up) {
      drawers.highlightRow(picker.row().get() + (down ? 1 : -1));
      // Moving in a list that can be ticked also focuses it, so that space ticks the row even when
      // a search is typed.
      if (isTicking(kind) || listsChats) picker.setListFocus(true);
      return KeyResult::taken;
    }
    if ((isTicking(kind) || listsChats) && free && !press.named && isTyping(press.characters) &&
        (listFocus || !focus.editingField)) {
      picker.setListFocus(false);
      // A field being edited inserts the character itself, so the press is passed on; appending it
      // to the query here as well would type it twice.
      if (focus.editingField) return KeyResult::refused;
      picker.setQuery(picker.query().get() + press.characters);
      return KeyResult::taken;
    }
    return KeyResult::refused;
  }
  // In the ⌘K drawer a character is a command key, not a search. It is taken even if no command is
  // bound to it.
  if (free && !press.characters.empty()) {
    performLeaderKey(window, press.characters, around);
    return KeyResult::taken;
  }
  return KeyResult::refused;
}

// Tab, with or without shift, switches the drawer. Find is left out, and its Tab ends up refused
// by drawerKey.
KeyResult KeyRouting::chatListKey(const KeyPress& press, Workspace& window) {
  const Kind kind = window.drawer().get()->kind;
  if (press.named == NamedKey::tab && kind != Kind::find &&
      (press.modifiers == 0 || press.exactly(Modifier::shift))) {
    window.drawers().switchDrawer();
    return KeyResult::taken;
  }
  return KeyResult::undecided;
}

// Only plain Home and End scroll, and not during a comparison; other keys are left to the focused
// view.
KeyResult KeyRouting::transcriptKey(const KeyPress& press, Workspace& window) {
  if (press.modifiers != 0 || window.comparison().get()) return KeyResult::refused;
  if (press.named == NamedKey::home || press.named == NamedKey::end) {
    window.navigation().scrollToEdge(press.named == NamedKey::end);
    return KeyResult::taken;
  }
  return KeyResult::refused;
}

} // namespace quorl
