/*
 * Maps one key press and the editor's state to a single action, storing nothing between presses.
 * The tests run from the text view's own needs, through sending and newlines, to the Vim modes.
 * The first match returns, so moving a test changes which presses reach the later ones. Past the
 * Command test, Vim is on and Command is not held.
 */
#include "Quorl/Composer/ComposerKeys.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Commands/LeaderKeys.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

using Action = ComposerKeys::Action;

ComposerKeys act(Action action, std::string keys = {}) {
  return {.action = action, .keys = std::move(keys)};
}

std::string arrowKey(std::optional<NamedKey> key) {
  // A press without a named key is treated as Space, which has no arrow letter and gives the empty
  // result.
  switch (key.value_or(NamedKey::space)) {
  case NamedKey::left:
    return "h";
  case NamedKey::right:
    return "l";
  case NamedKey::down:
    return "j";
  case NamedKey::up:
    return "k";
  default:
    return {};
  }
}

} // namespace

ComposerKeys ComposerKeys::decide(const Input& input) {
  const KeyPress& press = input.press;
  const std::uint32_t mods = press.modifiers;
  const bool returnKey = isReturn(press.named);
  if (!input.workspace || input.markedText) return act(Action::standard);

  if (returnKey && input.draft && (!input.vim || input.mode == Mode::insert)) {
    if (input.returnToSend && mods == 0) return act(Action::send);
    if (mods == Modifier::shift) return act(Action::continuedNewline);
  }
  // A Return the text view handles itself continues the line.
  if (!input.vim) {
    return act(returnKey && !(mods & Modifier::command) ? Action::continuedNewline
                                                        : Action::standard);
  }
  if (mods & Modifier::command) return act(Action::standard);

  // The characters as typed; KeyPress gives them with shift applied.
  const std::string& typed = press.characters;
  const std::string plain = asciiLowercased(typed);
  // Must come before the last rule, which would hand the t to the engine. The typed case matters,
  // since gt and gT go opposite ways.
  if (input.draft && input.mode == Mode::normal && input.pending == "g" &&
      (typed == "t" || typed == "T")) {
    return act(typed == "t" ? Action::nextTab : Action::previousTab);
  }
  // Tested before insert mode, where Escape would otherwise count as typing.
  if (press.named == NamedKey::escape) return act(Action::engine, "ESC");
  if (input.mode == Mode::insert) {
    return act(returnKey ? Action::continuedNewline : Action::typeInInsert);
  }
  // With a command pending, Return goes on to the engine instead of sending.
  if (input.draft && input.mode == Mode::normal && input.pending.empty() && returnKey &&
      (mods & (Modifier::shift | Modifier::control | Modifier::option)) == 0) {
    return act(Action::send);
  }
  if (press.named == NamedKey::tab && input.mode == Mode::normal) return act(Action::ignore);
  if (mods & Modifier::control) {
    if (plain == "d" || plain == "u") {
      const double size = input.fontSize > 0 ? input.fontSize : 13;
      // A height of 100 at size 13 gives floor(3.84) = 3, so Control-d becomes "3j"; the minimum
      // of 1 keeps a very low view moving.
      const auto half =
          std::max<long long>(1, static_cast<long long>(std::floor(input.viewHeight / size * 0.5)));
      return act(Action::engine, std::to_string(half) + (plain == "d" ? "j" : "k"));
    }
    if (plain == "r") return act(Action::redo);
  }
  // Only a u that starts a command undoes; after a pending key it goes to the engine.
  if (typed == "u" && input.mode == Mode::normal && input.pending.empty()) {
    return act(Action::undo);
  }
  if (const std::string arrow = arrowKey(press.named); !arrow.empty()) {
    return act(Action::engine, arrow);
  }
  // Return ("\r"), Space, Tab and Delete are single characters too.
  if (!(mods & Modifier::control) && graphemeCount(typed) == 1) return act(Action::engine, typed);
  return act(Action::ignore);
}

} // namespace quorl
