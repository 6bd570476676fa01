#pragma once

// The main menu as data: its menus and items, what choosing an item does, and whether an item is
// enabled (with its live title and check mark) when the menu is about to show. The Qt menu bar
// (Widgets/MainMenu) only builds these and asks them.
//
// Invariants kept here:
// - Every command item carries its command; its title, key and modifiers come from `Command`.
// - A command is enabled in a menu only if `Command::isEnabled` says so in the current workspace;
//   the menu's own conditions only narrow that answer (stop's is the one decision of its own).

#include "Quorl/Commands/Command.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;

enum class MenuAction {
  command,
  hide,
  quit,
  undo,
  redo,
  cut,
  copy,
  paste,
  selectAll,
  minimize,
  moveTabToNewWindow,
  closeTab,
};

struct MenuItem {
  bool separator = false;
  std::string title;
  MenuAction action = MenuAction::command;
  std::optional<Command> command;
  // The key equivalent's characters (as `Shortcut::key`), "" for none; `modifiers` in `Modifier`
  // flags.
  std::string key;
  std::uint32_t modifiers = 0;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// The command list of "Chat", "Message" or "View" (none stands for a separator); empty for any
// other title.
std::vector<std::optional<Command>> commandMenu(std::string_view title);
// The top-level menus in order: the application menu "Quorl", "Chat", "Message", "Edit", "View",
// "Window".
std::vector<Menu> mainMenu();

// The window the keyboard goes to, whatever kind it is.
struct KeyWindow {
  bool exists = false;
  bool isChatWindow = false;
  bool hasSheet = false;
  bool closable = true;
  std::size_t tabCount = 0;
};

// What validation reads of the application when a menu is about to show.
struct MenuState {
  // The current workspace; none before the first window.
  Workspace* workspace = nullptr;
  bool chatWindowExists = false;
  bool chatWindowIsKey = false;
  KeyWindow keyWindow;
  CommandWindow around;
};

struct MenuValidation {
  bool enabled = true;
  std::optional<std::string> title;
  std::optional<bool> checked;
  friend bool operator==(const MenuValidation&, const MenuValidation&) = default;
};
MenuValidation validateMenuItem(const MenuItem& item, const MenuState& state);

// What choosing a command item asks of the application.
struct MenuPerformance {
  bool showSettings = false;
  // No chat window: open one on a blank chat of the current workspace instead of the command.
  bool openBlankWindow = false;
  // No chat window: bring one back for the current workspace first.
  bool showMainWindow = false;
  // Bring the current chat window to the front and make it key.
  bool bringToFront = false;
  std::optional<Command> perform;
  friend bool operator==(const MenuPerformance&, const MenuPerformance&) = default;
};
MenuPerformance planMenuCommand(const std::optional<std::string>& identifier, bool hasWorkspace,
                                bool chatWindowExists);

} // namespace quorl
