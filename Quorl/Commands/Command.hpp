#pragma once

// The user commands: every menu item, shortcut, ⌘K key and palette row names one of them.
//
// Invariants kept here:
// - The cases stand in one fixed order (`allCases`), and every search over commands (shortcut
//   matching, ⌘K keys, the palette) walks that order and takes the first match.
// - A command's identifier (`rawValue`) is its case name; it is what menus, stored ⌘K bindings
//   and the trace carry, so `named` maps only the exact text back.
// - Window-dependent answers are computed on each call from the workspace and the store's
//   preferences; `Command` keeps no state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;
class LeaderDrawer;

// Modifier flags with the bit values the shortcut table is written in. ⌘ is the Ctrl key and ⌃
// the Meta key on Linux.
namespace Modifier {
inline constexpr std::uint32_t shift = 1u << 17;
inline constexpr std::uint32_t control = 1u << 18;
inline constexpr std::uint32_t option = 1u << 19;
inline constexpr std::uint32_t command = 1u << 20;
inline constexpr std::uint32_t all = shift | control | option | command;
} // namespace Modifier

// The arrow keys' characters, as the shortcut table stores them.
namespace KeyCharacter {
inline constexpr std::string_view up = "\xEF\x9C\x80";    // U+F700
inline constexpr std::string_view down = "\xEF\x9C\x81";  // U+F701
inline constexpr std::string_view left = "\xEF\x9C\x82";  // U+F702
inline constexpr std::string_view right = "\xEF\x9C\x83"; // U+F703
inline constexpr std::string_view returnKey = "\r";
} // namespace KeyCharacter

struct Shortcut {
  // The unmodified key's characters: a lower-case letter, digit, punctuation, "\r" or an arrow.
  std::string key;
  std::uint32_t modifiers = Modifier::command;
  // Further characters that select the same command with the same keys held ("}" for ⇧⌘]).
  std::vector<std::string> alternates;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// What a command reads and drives of the window around a workspace: the window shell owns these,
// not the workspace. Built by the shell for each call; a missing hook means the window lacks it.
struct CommandWindow {
  bool exists = false;
  bool isKey = false;
  bool hasSheet = false;
  bool fullScreen = false;
  // The tab strip: how many tabs, select one by position (0-based), or the adjacent one.
  std::size_t tabCount = 0;
  std::function<void(std::size_t)> selectTab;
  std::function<void(int)> selectAdjacentTab;
  std::function<void()> fitReadingWidth;
  // The clipboard: replaces its contents with plain text.
  std::function<void(const std::string&)> copyText;
  // The modal chooser of code blocks ("Copy code block"): the item chosen, or none on Cancel.
  std::function<std::optional<std::size_t>(const std::vector<std::string>& items)> chooseCodeBlock;
  // The ⌘K drawer's view flags of this tab; none when the tab has no ⌘K drawer.
  LeaderDrawer* leaderDrawer = nullptr;
};

class Command {
 public:
  // C++ keywords take a trailing underscore; their identifiers are still "new" and "export".
  enum Case : std::uint8_t {
    tagChats,
    hideChats,
    new_,
    newTab,
    newWindow,
    search,
    back,
    forward,
    newerChat,
    olderChat,
    find,
    findNext,
    findPrevious,
    rename,
    pin,
    fork,
    markdown,
    trash,
    export_,
    copyMarkdown,
    html,
    gist,
    collect,
    info,
    copyCode,
    prune,
    restoreBranch,
    models,
    instructions,
    effort,
    mcp,
    web,
    send,
    stop,
    voice,
    externalDraft,
    retry,
    another,
    editPrompt,
    reply,
    copy,
    copyLink,
    latest,
    previousReply,
    nextReply,
    previousMessage,
    nextMessage,
    inspector,
    commands,
    palette,
    keys,
    nexttab,
    prevtab,
    larger,
    smaller,
    actualSize,
    fitReadingWidth,
    settings,
    instructionLibrary,
    bin,
    restore,
    backup,
    import_,
    reindex,
    cleanup,
  };
  static constexpr std::size_t count = 65;

  constexpr Command(Case value) : value_(value) {}
  constexpr Case value() const { return value_; }
  constexpr operator Case() const { return value_; }

  static const std::array<Command, count>& allCases();
  // The command of an identifier, exactly as written; none for any other text.
  static std::optional<Command> named(std::string_view identifier);

  std::string_view rawValue() const;
  std::string_view title() const;
  // The title in menu case: "Move to Trash", "Back up Library".
  std::string menuTitle() const;
  const std::optional<Shortcut>& shortcut() const;
  // "⇧⌘N", "⌥⌘↩", "⌘−": the modifiers in the order ⌃ ⌥ ⇧ ⌘, then the key's name.
  static std::string shortcutText(std::string_view key, std::uint32_t modifiers);
  // The shortcut's text, else "⌘K " and the default key; bindings play no part.
  std::string shortcutText() const;
  // The shortcut's text, else the key effective in the window, else an export format's chord.
  std::string shortcutText(const Workspace& window) const;
  std::string tooltip(std::optional<std::string_view> title = std::nullopt) const;
  std::string_view defaultLeaderKey() const;
  // The key effective under these bindings: none when unbound, bound to "", or when another
  // command's binding took this command's default.
  std::optional<std::string> leaderKey(const std::map<std::string, std::string>& bindings) const;
  std::optional<std::string> leaderKey(const Workspace& window) const;
  std::string title(const Workspace& window) const;

  // Whether the command can run in the window by the vocabulary's rules.
  bool isAvailable(const Workspace& window, const CommandWindow& around = {}) const;
  // Whether the operation the command runs exists in this build (see CommandDispatch.cpp).
  bool isWired() const;
  // Available and wired: what menus and shortcuts ask.
  bool isEnabled(const Workspace& window, const CommandWindow& around = {}) const;

  bool actsOnTranscript() const;
  bool keepsDrawer() const;
  bool followsSearchHit() const;
  bool needsActiveChat() const;

  // Runs the command in the window; errors become the window's notice (CommandDispatch.cpp).
  void perform(Workspace& window, const CommandWindow& around = {}) const;

  friend constexpr bool operator==(Command a, Command b) { return a.value_ == b.value_; }
  friend constexpr bool operator==(Command a, Case b) { return a.value_ == b; }

 private:
  Case value_;
};

// The export formats the ⌘K drawer offers after `export`, with their letters, in case order.
struct ExportFormat {
  Command command;
  std::string_view letter;
};
inline constexpr std::array<ExportFormat, 4> exportFormats = {{{Command::markdown, "m"},
                                                               {Command::copyMarkdown, "c"},
                                                               {Command::html, "h"},
                                                               {Command::gist, "g"}}};

} // namespace quorl
