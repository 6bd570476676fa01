/*
 * Looks up and runs the keys that act inside drawers: the ⌘-keys of the open drawer, and the
 * single keys that choose a command in the ⌘K drawer. The first come from a fixed table searched
 * by key and drawer kind; the second are asked of each command, or of the export formats while
 * those are shown. A new ⌘K key is asked for in an alert, checked against the other commands,
 * written to the library and only then set in the store.
 */
#include "Quorl/Commands/LeaderKeys.hpp"

#include "Quorl/Workspace/DrawerHints.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <exception>
#include <initializer_list>

namespace quorl {

namespace {

constexpr std::string_view oneKey = "Choose one letter, number, or punctuation mark";

// Typed and assigned keys both pass through this, so "K" and "k" are the same binding.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return out;
}

// The kinds are copied into a vector because an initializer list's array is gone once the call
// ends, while the returned test lives on in the static table. With no drawer open the test is
// false.
std::function<bool(const Workspace&)> in(std::initializer_list<Drawer::Kind> kinds) {
  std::vector<Drawer::Kind> list(kinds);
  return [list](const Workspace& window) {
    const auto& drawer = window.drawer().get();
    return drawer && std::find(list.begin(), list.end(), drawer->kind) != list.end();
  };
}

} // namespace

// The code is cast straight to the enum, so a NamedKey's value has to equal its key code. A key
// added to the enum needs its case here too, or it is reported as unnamed.
std::optional<NamedKey> namedKey(std::uint16_t code) {
  switch (code) {
  case 36:
  case 48:
  case 49:
  case 51:
  case 53:
  case 76:
  case 115:
  case 116:
  case 119:
  case 121:
  case 123:
  case 124:
  case 125:
  case 126:
    return static_cast<NamedKey>(code);
  default:
    return std::nullopt;
  }
}

// The actions are the picker's (committing and editing choices, ticking and moving listed chats,
// favourite models, deleting tags), which arrive with the drawer views; until then each entry
// keeps its key for its drawer and does nothing.
const std::vector<DrawerKeyCommand>& drawerKeyCommands() {
  using K = Drawer::Kind;
  using A = DrawerHint::Action;
  const auto hint = [](A action) {
    return [action](Workspace& w) { DrawerHints(w).perform(action); };
  };
  // One key may have several entries as long as their drawers differ: "d" pins in the chat lists
  // and marks a favourite in models. keyCommand takes the first entry that applies, so an overlap
  // would hide the later one.
  static const std::vector<DrawerKeyCommand> table = {
      {{"\r"},
       [](const Workspace& w) { return w.drawer().get().has_value(); },
       [](Workspace& w) { w.drawers().commitChoice(true); }},
      {{"n"}, in({K::instructions}), [](Workspace& w) { w.drawers().editInstruction(true); }},
      {{"u"}, in({K::instructions}), [](Workspace& w) { w.drawers().editCustomInstruction(); }},
      {{"b"}, in({K::models}), [](Workspace& w) { w.drawers().toggleAllModels(); }},
      {{"r"}, in({K::trash}), hint(A::restore)},
      {{"\x7f"}, in({K::chats, K::favoriteChats}), hint(A::moveToTrash)},
      {{"d"},
       in({K::chats, K::favoriteChats, K::trash, K::find}),
       [](Workspace& w) { w.drawers().togglePinOfHighlighted(); }},
      {{"r"}, in({K::serverTools}), [](Workspace& w) { w.drawers().openManualTool(); }},
      {{"d"}, in({K::models}), [](Workspace& w) { w.drawers().toggleFavoriteOfHighlighted(); }},
      {{"e"}, in({K::instructions}), [](Workspace& w) { w.drawers().editInstruction(false); }},
      {{"\x7f"}, in({K::instructions}), hint(A::deleteInstruction)},
      {{"\x7f"}, in({K::tags}), hint(A::deleteTag)},
      {{"s"}, in({K::instructionEditor}), [](Workspace& w) { w.drawers().commitChoice(false); }},
  };
  return table;
}

// Expects the key in the form KeyPress::key() gives. The pointer stays valid, since the table is
// static and never changed; null means that no entry applies, as is the case without an open
// drawer.
const DrawerKeyCommand* keyCommand(const Workspace& window, std::string_view key) {
  for (const DrawerKeyCommand& entry : drawerKeyCommands()) {
    if (std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end() &&
        entry.applies(window)) {
      return &entry;
    }
  }
  return nullptr;
}

void performLeaderKey(Workspace& window, std::string_view key, const CommandWindow& around) {
  const LeaderDrawer* drawer = around.leaderDrawer;
  // While the drawer shows its keys, any key just closes it and runs nothing.
  if (drawer && drawer->showsKeys().get()) {
    window.closeDrawer();
    return;
  }
  const std::string typed = lower(key);
  // During export only the formats' letters count, so a letter that is bound to an ordinary
  // command does not run that command.
  const bool exporting = drawer && drawer->showsExport().get();
  for (Command command : Command::allCases()) {
    std::optional<std::string> bound;
    if (exporting) {
      for (const ExportFormat& format : exportFormats) {
        if (format.command == command) bound = std::string(format.letter);
      }
    } else {
      bound = command.leaderKey(window);
    }
    // Stops at the first match. A key without one does nothing and leaves the drawer open.
    if (bound && *bound == typed) {
      command.perform(window, around);
      return;
    }
  }
}

// Throws an AppError with text meant for the user and changes nothing if the key is not accepted.
// Empty text is valid and means no key.
void assignLeaderKey(Workspace& window, std::string_view text, Command command) {
  const std::string key = lower(text);
  if (command.shortcut()) throw AppError(std::string(oneKey));
  // Accepts one printable ASCII character, 33 to 126. Space is 32 and fails, as does "é", which is
  // two bytes in UTF-8.
  if (!key.empty() && (key.size() != 1 || key[0] < 33 || key[0] > 126)) {
    throw AppError(std::string(oneKey));
  }
  WorkspaceStore& store = window.store();
  // Empty is exempt from the duplicate check, since any number of commands may go without a key.
  if (!key.empty()) {
    for (Command other : Command::allCases()) {
      if (other != command && other.leaderKey(window) == key) {
        throw AppError("⌘K " + key + " is assigned to " + std::string(other.title()));
      }
    }
  }
  Preferences next = store.prefs().get();
  const std::string id(command.rawValue());
  // Only differences from the defaults are kept. Clearing a command whose default is "e" stores an
  // empty string, because dropping the entry would mean the default again.
  if (key == command.defaultLeaderKey()) {
    next.leaderKeys.erase(id);
  } else {
    next.leaderKeys[id] = key;
  }
  Library& library = store.library();
  // The library is written before the store changes, so if the write throws, the window keeps its
  // old preferences.
  library.transaction([&] { next.write(library); });
  store.setPrefs(std::move(next));
}

// Does nothing without alerts to ask with. The shared pointer is held by value, which keeps the
// alerts alive until the answer comes.
void askLeaderKey(Workspace& window, Command command) {
  const std::shared_ptr<Alerts> alerts = window.hooks().alerts;
  if (!alerts) return;
  const Alerts::Answer answer =
      alerts->ask({.message = "Assign ⌘K key for " + std::string(command.title()),
                   .informative = "Enter one key, or clear the field to remove the binding.",
                   .buttons = {{"Save"}, {"Cancel"}},
                   .field = command.leaderKey(window).value_or("")});
  // Button 0 is Save, the first in the list.
  if (answer.button != 0U) return;
  try {
    assignLeaderKey(window, answer.text, command);
  } catch (const std::exception& e) {
    // A rejected key is reported as a notice; the question is not asked again.
    window.showNotice(e.what());
  }
}

std::optional<Command> highlightedCommand(const Workspace& window) {
  const std::optional<Drawer>& drawer = window.drawer().get();
  if (!drawer || drawer->kind != Drawer::Kind::palette) return std::nullopt;
  const std::vector<ChoiceRow> rows = window.drawers().choices();
  const int row = window.picker().row().get();
  // The rows are built afresh here, so the highlighted row may lie outside them. The negative test
  // comes first because the cast would turn -1 into a huge index.
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return std::nullopt;
  return Command::named(rows[static_cast<std::size_t>(row)].id);
}

// Chooses between export formats and commands by the same flag as performLeaderKey, so the list
// matches what the keys do. Commands without a key are left out.
std::vector<CommandChoice> commandChoices(const Workspace& window, const LeaderDrawer* drawer) {
  std::vector<CommandChoice> rows;
  if (drawer && drawer->showsExport().get()) {
    for (const ExportFormat& format : exportFormats) {
      rows.push_back({std::string(format.letter), std::string(format.command.title())});
    }
  } else {
    for (Command command : Command::allCases()) {
      if (auto key = command.leaderKey(window)) {
        rows.push_back({std::move(*key), command.title(window)});
      }
    }
  }
  // Keys sort by byte value: "," (44) before "1" (49) before "a" (97). Equal keys keep the order
  // in which they were added.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CommandChoice& a, const CommandChoice& b) { return a.id < b.id; });
  return rows;
}

} // namespace quorl
