#pragma once

// What one export writes: a snapshot of a window's chat taken when the command runs, and the
// part of it the user picks. Only `scope` and `chosen` change after the snapshot is taken; the
// snapshot never reaches back into the window or the library.
//
// Invariants kept here:
// - `prompt` is the selected message when it is a prompt, else the selected message's parent;
//   `replies` are the prompt's assistant children in tree order (ChatExport's constructor).
// - `messages()` follows `scope` and `chosen` at every read; a reply not among `replies` never
//   comes out of the exchange, whatever `chosen` holds.

#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;

// Which messages an export writes, in the picker's order.
enum class ExportScope { tree, path, exchange, message };

namespace ExportScopes {
inline constexpr std::array<ExportScope, 4> all = {ExportScope::tree, ExportScope::path,
                                                   ExportScope::exchange, ExportScope::message};
// The scope's raw value, which is also its title in the picker.
std::string_view title(ExportScope scope);
// The scope whose raw value is `text`; none for any other text.
std::optional<ExportScope> fromTitle(std::string_view text);
// A Markdown file offers the reading path, the exchange and the message; a page offers all four.
std::vector<ExportScope> offered(bool markdown);
} // namespace ExportScopes

class ChatExport {
 public:
  // The snapshot of `workspace`; `markdown` only chooses the first scope.
  static std::shared_ptr<ChatExport> snapshot(Workspace& workspace, bool markdown);
  // The same from its parts: the chat's title and tree, the reading path (root first), the message
  // at the cursor and the window's remembered branches.
  ChatExport(std::string title, Tree tree, std::vector<Message> path, std::optional<Message> cursor,
             const BranchMemory& branches, bool markdown);

  const std::string& title() const { return title_; }
  const Tree& tree() const { return tree_; }
  const std::vector<Message>& path() const { return path_; }
  const std::optional<Message>& selected() const { return selected_; }
  const std::optional<Message>& prompt() const { return prompt_; }
  const std::vector<Message>& replies() const { return replies_; }

  const Observable<std::set<std::string>>& chosen() const { return chosen_; }
  const Observable<ExportScope>& scope() const { return scope_; }
  void setChosen(std::set<std::string> ids) { chosen_.set(std::move(ids)); }
  // Turns one reply's checkbox on or off.
  void choose(const std::string& reply, bool on);
  void setScope(ExportScope scope) { scope_.set(scope); }

  // The messages of the current scope, in the order they are written.
  std::vector<Message> messages() const;
  // "3 messages · 2 branches · 0 images": the counts of `messages()`.
  std::string summary() const;
  static std::string summary(const std::vector<Message>& messages);

  // The save panel's name: the first 65 characters of the title, "/" made "-", then ".md" or
  // ".html".
  static std::string suggestedName(std::string_view title, bool markdown);
  // One checkbox's line: the reply's branch label, " · ", and the first words of its answer (the
  // label again when the answer has none).
  static std::string replyLine(const Message& reply);
  // The options' height in points as the save panel hosts them: room for the checklist only when
  // there is more than one reply to choose from.
  std::int64_t accessoryHeight() const { return replies_.size() > 1 ? 154 : 100; }

 private:
  std::string title_;
  Tree tree_;
  std::vector<Message> path_;
  std::optional<Message> selected_;
  std::optional<Message> prompt_;
  std::vector<Message> replies_;
  Observable<std::set<std::string>> chosen_;
  Observable<ExportScope> scope_;
};

} // namespace quorl
