/*
 * Builds the main menu as plain values and answers two questions about it: how an item looks when
 * its menu is about to show, and what choosing a command should do. `mainMenu` combines the lists
 * from `commandMenu` with hand-written items. `validateMenuItem` and `planMenuCommand` then work
 * from their arguments alone, so nothing is remembered between showings. Neither of them runs a
 * command; they return values that the caller applies.
 */
#include "Quorl/Commands/MenuLayout.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"

#include <algorithm>

namespace quorl {

namespace {

using C = Command;

// A command without a shortcut keeps the defaults, key "" and modifiers 0. The action stays
// `MenuAction::command`, which sends a choice on to the command plan.
MenuItem commandItem(Command command) {
  MenuItem item{.title = command.menuTitle(), .command = command};
  if (const auto& shortcut = command.shortcut()) {
    item.key = shortcut->key;
    item.modifiers = shortcut->modifiers;
  }
  return item;
}

// An empty key forces the modifiers to 0, so "Move Tab to New Window" doesn't carry the default
// command flag. `key` is copied rather than moved because the modifiers' initializer still reads
// it.
MenuItem plain(std::string title, MenuAction action, std::string key = "",
               std::uint32_t modifiers = Modifier::command) {
  return MenuItem{.title = std::move(title),
                  .action = action,
                  .key = key,
                  .modifiers = key.empty() ? 0 : modifiers};
}

MenuItem separator() {
  return MenuItem{.separator = true};
}

// The title doubles as the lookup key for `commandMenu`, so changing a title here without changing
// it there gives a menu with no items.
Menu commandMenuOf(std::string title) {
  Menu menu{.title = title};
  for (const auto& entry : commandMenu(title)) {
    menu.items.push_back(entry ? commandItem(*entry) : separator());
  }
  return menu;
}

// A queue entry for the chat isn't enough: at least one of the active replies must itself be in
// the queue. The check on the whole chat comes first and avoids collecting the active replies when
// nothing is queued.
bool stopEnabled(Workspace& window) {
  if (window.isInTrash()) return false;
  const std::string& chat = window.editor().get().chat.id;
  RunQueue& queue = window.store().runQueue();
  if (!queue.hasReplies(chat)) return false;
  const std::vector<Message> active = window.sending().activeReplies();
  return std::any_of(active.begin(), active.end(),
                     [&](const Message& reply) { return queue.hasReplies(chat, reply.id); });
}

} // namespace

std::vector<std::optional<Command>> commandMenu(std::string_view title) {
  // An empty optional, which `commandMenuOf` turns into a separator.
  const std::optional<Command> gap;
  if (title == "Chat") {
    return {C::new_,
            C::newTab,
            C::newWindow,
            gap,
            C::search,
            C::back,
            C::forward,
            C::newerChat,
            C::olderChat,
            gap,
            C::find,
            C::findNext,
            C::findPrevious,
            gap,
            C::models,
            C::instructions,
            C::effort,
            C::mcp,
            C::web,
            gap,
            C::send,
            C::stop,
            C::voice,
            C::externalDraft,
            gap,
            C::rename,
            C::pin,
            C::tagChats,
            C::hideChats,
            C::export_,
            C::trash,
            C::bin};
  }
  if (title == "Message") {
    return {C::retry,         C::another,   C::editPrompt,
            C::reply,         C::copy,      C::copyLink,
            C::fork,          C::prune,     gap,
            C::previousReply, C::nextReply, C::previousMessage,
            C::nextMessage,   gap,          C::latest};
  }
  if (title == "View") {
    return {C::inspector, gap,        C::commands, C::palette, C::keys,    gap,
            C::nexttab,   C::prevtab, gap,         C::larger,  C::smaller, C::actualSize};
  }
  return {};
}

// The application menu leaves out the Services submenu: the desktop offers no such service menu.
std::vector<Menu> mainMenu() {
  MenuItem settings = commandItem(Command::settings);
  // Only this copy's title changes; the key and modifiers still come from the command.
  settings.title = "Settings…";
  MenuItem fit = commandItem(Command::fitReadingWidth);
  return {
      {"Quorl",
       {settings, separator(), plain("Hide Quorl", MenuAction::hide, "h"), separator(),
        plain("Quit Quorl", MenuAction::quit, "q")}},
      commandMenuOf("Chat"),
      commandMenuOf("Message"),
      {"Edit",
       {plain("Undo", MenuAction::undo, "z"),
        plain("Redo", MenuAction::redo, "z", Modifier::shift | Modifier::command),
        plain("Cut", MenuAction::cut, "x"), plain("Copy", MenuAction::copy, "c"),
        plain("Paste", MenuAction::paste, "v"), plain("Select All", MenuAction::selectAll, "a")}},
      commandMenuOf("View"),
      {"Window",
       {plain("Minimize", MenuAction::minimize, "m"), fit,
        plain("Move Tab to New Window", MenuAction::moveTabToNewWindow),
        plain("Close Tab", MenuAction::closeTab, "w")}},
  };
}

// The order of the checks matters: the two tab items depend on the key window alone and are
// settled before a workspace is needed, and stop is settled before `Command::isEnabled` is asked.
MenuValidation validateMenuItem(const MenuItem& item, const MenuState& state) {
  const KeyWindow& key = state.keyWindow;
  // With one tab the item is disabled, with two it is enabled: moving needs another tab to stay
  // behind.
  if (item.action == MenuAction::moveTabToNewWindow) {
    return {.enabled = key.exists && !key.hasSheet && key.isChatWindow && key.tabCount > 1};
  }
  if (item.action == MenuAction::closeTab) {
    // No title is returned here, so the item keeps the text it last had.
    if (!key.exists || key.hasSheet) return {.enabled = false};
    const bool tabs = key.isChatWindow && key.tabCount >= 2;
    return {.enabled = key.closable, .title = tabs ? "Close Tab" : "Close Window"};
  }
  // The remaining items without a command, and command items while there is no workspace, keep the
  // default answer: enabled, with no new title or check mark.
  if (!item.command || !state.workspace) return {};
  const Command command = *item.command;
  Workspace& window = *state.workspace;
  MenuValidation result;
  // Without a key chat window only these five commands go on, and they must still pass `isEnabled`
  // below.
  if (!state.chatWindowExists || !state.chatWindowIsKey) {
    const bool open = command == C::new_ || command == C::newTab || command == C::newWindow ||
                      command == C::search || command == C::settings;
    if (!open) return {.enabled = false};
  } else {
    // Set before the enabled checks, so a disabled item still shows its live title.
    if (command == C::externalDraft || command == C::retry) result.title = command.title(window);
    if (command == C::stop) {
      result.enabled = stopEnabled(window);
      return result;
    }
    if (command == C::web) {
      const auto& generation = window.draft().get().recipe.generation;
      // A missing recipe value counts as false rather than as no answer, so an earlier check mark
      // is cleared.
      result.checked = generation && generation->web.value_or(false);
    }
  }
  if (!command.isEnabled(window, state.around)) {
    result.enabled = false;
    return result;
  }
  if (!command.actsOnTranscript()) return result;
  // An open panel or lightbox disables the transcript commands even while the chat window is key.
  if (!state.chatWindowIsKey || window.panel().get() || window.lightbox().get()) {
    result.enabled = false;
    return result;
  }
  // These four work without a cursor message; any other transcript command needs one.
  const bool withoutCursor = command == C::findNext || command == C::findPrevious ||
                             command == C::voice || command == C::externalDraft;
  result.enabled = withoutCursor || window.navigation().cursorMessage() != nullptr;
  return result;
}

MenuPerformance planMenuCommand(const std::optional<std::string>& identifier, bool hasWorkspace,
                                bool chatWindowExists) {
  MenuPerformance plan;
  if (!hasWorkspace) return plan;
  // Returns before the window choices, so settings neither opens nor raises a chat window. An
  // absent identifier equals none of these names.
  if (identifier == "settings") {
    plan.showSettings = true;
    return plan;
  }
  if (chatWindowExists) {
    plan.bringToFront = true;
  } else if (identifier == "new" || identifier == "newTab" || identifier == "newWindow") {
    // The blank window takes the place of the command, so `perform` stays empty. By contrast,
    // "search" with no chat window sets both `showMainWindow` and `perform`.
    plan.openBlankWindow = true;
    return plan;
  } else {
    plan.showMainWindow = true;
  }
  if (identifier) plan.perform = Command::named(*identifier);
  return plan;
}

} // namespace quorl
