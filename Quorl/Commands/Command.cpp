/*
 * Answers what a command is called, which keys reach it and whether it can run now. Fixed facts
 * come from one static table indexed by the command's enum value, so the table and the enum must
 * stay in the same order. Answers that depend on a window combine those facts with the workspace's
 * state and the stored key bindings. Both forms of the shortcut text try a direct shortcut first
 * and then fall back to a ⌘K key.
 */
#include "Quorl/Commands/Command.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/ExternalDrafts.hpp"
#include "Quorl/Workspace/Visits.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/Domain.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

namespace {

constexpr std::uint32_t cmd = Modifier::command;
constexpr std::uint32_t shiftCmd = Modifier::shift | Modifier::command;
constexpr std::uint32_t optCmd = Modifier::option | Modifier::command;

// The string views point at literals in the table, so they stay valid for the whole run. An empty
// leaderKey means the command has no default ⌘K key. The two flags default to false, so a row
// names them only when it needs them.
struct Row {
  std::string_view identifier;
  std::string_view title;
  std::optional<Shortcut> shortcut;
  std::string_view leaderKey;
  bool actsOnTranscript = false;
  bool needsActiveChat = false;
};

Shortcut key(std::string_view k, std::uint32_t modifiers = cmd,
             std::vector<std::string> alternates = {}) {
  return Shortcut{std::string(k), modifiers, std::move(alternates)};
}

// The row's position is its key: the third row must describe the third enumerator. A new command
// needs its row at the same position as its case, and the count raised. Too many rows fail to
// compile, but too few leave empty rows at the end without an error. The table is built once, on
// the first call.
const std::array<Row, Command::count>& rows() {
  static const std::array<Row, Command::count> table = {{
      {"tagChats", "Tag chats…", {}, "t"},
      {"hideChats", "Hide chat", {}, ""},
      {"new", "New chat", key("n"), ""},
      {"newTab", "New tab", key("t"), ""},
      {"newWindow", "New window", key("n", shiftCmd), ""},
      {"search", "Recent chats", key("l"), ""},
      {"back", "Back", key("["), ""},
      {"forward", "Forward", key("]"), ""},
      {"newerChat", "Newer chat", {}, ""},
      {"olderChat", "Older chat", {}, ""},
      {"find", "Find in chat", key("f"), ""},
      {"findNext", "Find next", key("g"), "", true},
      {"findPrevious", "Find previous", key("g", shiftCmd), "", true},
      {"rename", "Rename chat", {}, "r", false, true},
      {"pin", "Toggle chat favorite", {}, "k"},
      {"fork", "Fork chat", {}, "f", true, true},
      {"markdown", "Save Markdown…", {}, ""},
      {"trash", "Move to trash", {}, "!"},
      {"export", "Export…", {}, "e"},
      {"copyMarkdown", "Copy Markdown", {}, ""},
      {"html", "Save HTML…", {}, ""},
      {"gist", "Share tree via Gist…", {}, ""},
      {"collect", "Collect replies", {}, "c"},
      {"info", "Reply info", {}, ""},
      {"copyCode", "Copy code block", {}, ""},
      {"prune", "Delete branch…", {}, "", false, true},
      {"restoreBranch", "Restore deleted branch…", {}, "", false, true},
      {"models", "Models", key("o"), "", false, true},
      {"instructions", "Instructions", key("i"), "", false, true},
      {"effort", "Reasoning effort", key("e", shiftCmd), "", false, true},
      {"mcp", "MCP", key("m", shiftCmd), "", false, true},
      {"web", "Toggle web search", key("s", shiftCmd), "", false, true},
      {"send", "Send", key("\r"), "", false, true},
      {"stop", "Stop", key("."), "", false, true},
      {"voice", "Voice input", key("d"), "", true, true},
      {"externalDraft", "Edit draft in external editor", {}, "d", true, true},
      {"retry", "Retry", key("r"), "", true, true},
      {"another", "Add models", {}, "m", true, true},
      {"editPrompt", "Edit prompt", key("e"), "", true, true},
      {"reply", "Reply here", key("\r", optCmd), "", true, true},
      {"copy", "Copy message", {}, "", true},
      {"copyLink", "Copy link", {}, "l", true},
      {"latest", "Reply at the end", {}, "", true, true},
      {"previousReply", "Previous reply", key(KeyCharacter::left, optCmd), "", true},
      {"nextReply", "Next reply", key(KeyCharacter::right, optCmd), "", true},
      {"previousMessage", "Previous message", key(KeyCharacter::up, optCmd), "", true},
      {"nextMessage", "Next message", key(KeyCharacter::down, optCmd), "", true},
      {"inspector", "Toggle inspector", key("j"), ""},
      {"commands", "Chat commands", key("k"), ""},
      {"palette", "Command palette", key("p"), ""},
      {"keys", "Keyboard shortcuts", {}, "?"},
      {"nexttab", "Next tab", key("]", shiftCmd, {"}"}), ""},
      {"prevtab", "Previous tab", key("[", shiftCmd, {"{"}), ""},
      {"larger", "Larger text", key("=", cmd, {"+"}), ""},
      {"smaller", "Smaller text", key("-"), ""},
      {"actualSize", "Actual size", key("0"), ""},
      {"fitReadingWidth", "Fit window", {}, "w"},
      {"settings", "Settings", key(","), ""},
      {"instructionLibrary", "Instruction library", {}, ""},
      {"bin", "Open trash", {}, ""},
      {"restore", "Restore chat", {}, ""},
      {"backup", "Back up library", {}, ""},
      {"import", "Import backup", {}, ""},
      {"reindex", "Rebuild search index", {}, ""},
      {"cleanup", "Clean up unused images", {}, ""},
  }};
  return table;
}

const Row& row(Command command) {
  return rows()[static_cast<std::size_t>(command.value())];
}

// Upper-cases the ASCII letters only: keys are ASCII or the named keys of the table.
std::string upper(std::string_view text) {
  std::string out(text);
  // The bytes of the arrow characters lie outside a to z, so those keys pass through unchanged.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return out;
}

// Only the commands in exportFormats have a letter; for others the result is empty, and
// shortcutText(window) then shows no export chord.
std::optional<std::string> exportLetter(Command command) {
  for (const ExportFormat& format : exportFormats) {
    if (format.command == command) return std::string(format.letter);
  }
  return std::nullopt;
}

// Turns the indices 0 to count − 1 into commands at compile time. This relies on the enumerators
// being numbered from zero without gaps.
template <std::size_t... I>
constexpr std::array<Command, sizeof...(I)> casesOf(std::index_sequence<I...>) {
  return {{Command(static_cast<Command::Case>(I))...}};
}

} // namespace

const std::array<Command, Command::count>& Command::allCases() {
  static constexpr std::array<Command, count> cases =
      casesOf(std::make_index_sequence<Command::count>());
  return cases;
}

// Compares with the table's text, so the export command is found as "export" and not as "export_".
std::optional<Command> Command::named(std::string_view identifier) {
  for (Command command : allCases()) {
    if (row(command).identifier == identifier) return command;
  }
  return std::nullopt;
}

std::string_view Command::rawValue() const {
  return row(*this).identifier;
}
std::string_view Command::title() const {
  return row(*this).title;
}
const std::optional<Shortcut>& Command::shortcut() const {
  return row(*this).shortcut;
}
std::string_view Command::defaultLeaderKey() const {
  return row(*this).leaderKey;
}
bool Command::actsOnTranscript() const {
  return row(*this).actsOnTranscript;
}
bool Command::needsActiveChat() const {
  return row(*this).needsActiveChat;
}

// Command::perform closes the open drawer before running a command unless this is true. Even then
// it closes the ⌘K drawer and the palette, since the command was given from them.
bool Command::keepsDrawer() const {
  switch (value_) {
  case web:
  case stop:
  case larger:
  case smaller:
  case actualSize:
  case fitReadingWidth:
    return true;
  default:
    return false;
  }
}

// For these commands, perform first opens the search hit from which the grid or palette was
// opened, so that they act on that chat and not on the one behind the search.
bool Command::followsSearchHit() const {
  switch (value_) {
  case rename:
  case markdown:
  case copyMarkdown:
  case html:
  case gist:
  case collect:
  case info:
  case copyCode:
  case prune:
  case restoreBranch:
  case copy:
  case copyLink:
    return true;
  default:
    return false;
  }
}

// Capitalises each word except the small ones, which stay as written unless they come first:
// "Reply at the end" becomes "Reply at the End".
std::string Command::menuTitle() const {
  static constexpr std::array<std::string_view, 7> small = {"in", "at",  "the", "to",
                                                            "or", "and", "up"};
  std::string out;
  std::string_view rest = title();
  bool first = true;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // Repeated spaces yield empty words; skipping them collapses the run to one space and keeps
    // first true until a real word arrives.
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    const bool keep = !first && std::find(small.begin(), small.end(), word) != small.end();
    out += keep ? std::string(word) : upper(word.substr(0, 1)) + std::string(word.substr(1));
    first = false;
  }
  return out;
}

std::string Command::shortcutText(std::string_view key, std::uint32_t modifiers) {
  std::string out;
  if (modifiers & Modifier::control) out += "⌃";
  if (modifiers & Modifier::option) out += "⌥";
  if (modifiers & Modifier::shift) out += "⇧";
  if (modifiers & Modifier::command) out += "⌘";
  // Keys whose stored character is invisible or differs from what the user should read. The key
  // for larger text is stored as "=" but shown as "+", so it reads ⌘+.
  static const std::array<std::pair<std::string_view, std::string_view>, 7> names = {{
      {KeyCharacter::returnKey, "↩"},
      {KeyCharacter::up, "↑"},
      {KeyCharacter::down, "↓"},
      {KeyCharacter::left, "←"},
      {KeyCharacter::right, "→"},
      {"=", "+"},
      {"-", "−"},
  }};
  for (const auto& [k, name] : names) {
    if (k == key) return out + std::string(name);
  }
  return out + upper(key);
}

std::string Command::shortcutText() const {
  if (const auto& s = shortcut()) return shortcutText(s->key, s->modifiers);
  if (!defaultLeaderKey().empty()) return "⌘K " + upper(defaultLeaderKey());
  return "";
}

// The command's own ⌘K key wins over the export chord. With default bindings, markdown has no key
// of its own and reads "⌘K E M": the key of export, then the format's letter. If export has no
// effective key, the chord is left out too.
std::string Command::shortcutText(const Workspace& window) const {
  if (const auto& s = shortcut()) return shortcutText(s->key, s->modifiers);
  if (const auto key = leaderKey(window)) return "⌘K " + upper(*key);
  if (const auto letter = exportLetter(*this)) {
    if (const auto exportKey = Command(export_).leaderKey(window)) {
      return "⌘K " + upper(*exportKey) + " " + upper(*letter);
    }
  }
  return "";
}

// Appends the default shortcut, as in "Find in chat (⌘F)". Custom bindings are not consulted,
// because no window is at hand.
std::string Command::tooltip(std::optional<std::string_view> given) const {
  std::string out(given.value_or(title()));
  const std::string text = shortcutText();
  if (!text.empty()) out += " (" + text + ")";
  return out;
}

std::optional<std::string>
Command::leaderKey(const std::map<std::string, std::string>& bindings) const {
  const std::string_view fallback = defaultLeaderKey();
  const auto own = bindings.find(std::string(rawValue()));
  // The default is lost only when the command has no entry of its own. With bindings that hold
  // just pin → "t", tagChats loses its default "t"; an entry for tagChats itself would be used
  // without this check.
  if (own == bindings.end() && !fallback.empty() &&
      std::any_of(bindings.begin(), bindings.end(),
                  [&](const auto& entry) { return entry.second == fallback; })) {
    return std::nullopt;
  }
  // An entry of "" replaces the default too, which is how a command is unbound.
  const std::string key = own != bindings.end() ? own->second : std::string(fallback);
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<std::string> Command::leaderKey(const Workspace& window) const {
  return leaderKey(window.store().prefs().get().leaderKeys);
}

std::string Command::title(const Workspace& window) const {
  // Retry is named after the state of the message at the cursor, and keeps its plain name when
  // there is no such message.
  if (value_ == retry) {
    const Message* cursor = window.navigation().cursorMessage();
    return std::string(cursor ? repeatTitle(cursor->state) : std::string_view("Retry"));
  }
  if (value_ == externalDraft) return window.store().externalDrafts().commandTitle();
  return std::string(title());
}

// The first three commands are decided by their own rule alone and skip the drawer and trash
// checks. For the rest, an open drawer blocks those that act on the transcript, and a chat in the
// trash blocks those that need an active chat.
bool Command::isAvailable(const Workspace& window, const CommandWindow& around) const {
  if (value_ == back) return window.visits().nextVisit(-1).has_value();
  if (value_ == forward) return window.visits().nextVisit(1).has_value();
  if (value_ == fitReadingWidth) {
    // Needs an existing key window without a sheet and outside full screen. The default
    // CommandWindow has exists false, so a caller that passes no window gets false.
    return around.exists && around.isKey && !around.hasSheet && !around.fullScreen;
  }
  if (actsOnTranscript() && window.drawer().get()) return false;
  return !(needsActiveChat() && window.isInTrash());
}

bool Command::isEnabled(const Workspace& window, const CommandWindow& around) const {
  return isWired() && isAvailable(window, around);
}

} // namespace quorl
