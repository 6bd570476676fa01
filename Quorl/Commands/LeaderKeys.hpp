#pragma once

// ⌘K keys, the drawer ⌘-keys and the named keys.
//
// Invariants kept here:
// - A stored ⌘K binding is one lower-case visible ASCII character or "" (no key); a command with
//   a keyboard shortcut never gets one, and no two commands answer to one key in a window
//   (`assignLeaderKey` refuses before anything is stored).
// - The drawer key table is searched in its order and the first entry whose key and drawer both
//   match wins, before any command shortcut is considered.

#include "Quorl/Commands/Command.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;

// The view flags of one tab's ⌘K drawer: the keyboard-shortcuts grid or the export formats in
// place of the ⌘K list. Owned beside the tab's workspace.
class LeaderDrawer {
 public:
  const Observable<bool>& showsKeys() const { return showsKeys_; }
  const Observable<bool>& showsExport() const { return showsExport_; }
  void setShowsKeys(bool shown) { showsKeys_.set(shown); }
  void setShowsExport(bool shown) { showsExport_.set(shown); }

 private:
  Observable<bool> showsKeys_{false};
  Observable<bool> showsExport_{false};
};

// The non-character keys the application reacts to, by their platform key codes.
enum class NamedKey : std::uint16_t {
  return_ = 36,
  tab = 48,
  space = 49,
  delete_ = 51,
  escape = 53,
  enter = 76,
  home = 115,
  pageUp = 116,
  end = 119,
  pageDown = 121,
  left = 123,
  right = 124,
  down = 125,
  up = 126,
};
std::optional<NamedKey> namedKey(std::uint16_t code);
// Return and the keypad's Enter both commit.
inline bool isReturn(std::optional<NamedKey> key) {
  return key == NamedKey::return_ || key == NamedKey::enter;
}

// One drawer ⌘-key: the keys that select it, the drawers it holds in, and its action.
struct DrawerKeyCommand {
  std::vector<std::string> keys;
  std::function<bool(const Workspace&)> applies;
  std::function<void(Workspace&)> run;
};
const std::vector<DrawerKeyCommand>& drawerKeyCommands();
// The first entry for the key (exact) that holds in the window.
const DrawerKeyCommand* keyCommand(const Workspace& window, std::string_view key);

// Runs the command bound to a key typed in the ⌘K drawer (or the export format's letter); any key
// closes the keyboard-shortcuts grid; an unbound key does nothing.
void performLeaderKey(Workspace& window, std::string_view key, const CommandWindow& around);

// Binds (or clears, with "") a command's ⌘K key and stores the preferences; throws AppError with
// the refusal, or the library's error, and then changes nothing.
void assignLeaderKey(Workspace& window, std::string_view text, Command command);

// Asks for the command's ⌘K key in the window's alert (a field holding its present key) and
// assigns what is typed when the user saves; a refusal becomes the window's notice.
void askLeaderKey(Workspace& window, Command command);
// The command of the command palette's highlighted row; none in any other drawer.
std::optional<Command> highlightedCommand(const Workspace& window);

// One row of the ⌘K drawer: its key and the command's title in the window.
struct CommandChoice {
  std::string id;
  std::string title;
  friend bool operator==(const CommandChoice&, const CommandChoice&) = default;
};
// The ⌘K drawer's rows, by key: every command with an effective key, or the export formats.
std::vector<CommandChoice> commandChoices(const Workspace& window, const LeaderDrawer* drawer);

} // namespace quorl
