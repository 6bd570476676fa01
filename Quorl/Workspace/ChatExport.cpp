/*
 * Copies a chat out of a window and decides which of its messages an export writes. snapshot()
 * reads the window once, and the constructor works out the selected message, its prompt and that
 * prompt's replies from the copies. From then on messages() answers from the copies together with
 * the current scope and checkboxes, and the summary counts whatever list it returns. The scope
 * titles double as the text the picker's choice is read back from.
 */
#include "Quorl/Workspace/ChatExport.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>

namespace quorl {

namespace ExportScopes {

// fromTitle compares against these texts, so changing one also changes what it accepts. The return
// after the switch covers a value outside the four scopes.
std::string_view title(ExportScope scope) {
  switch (scope) {
  case ExportScope::tree:
    return "Whole tree";
  case ExportScope::path:
    return "Active path";
  case ExportScope::exchange:
    return "This exchange";
  case ExportScope::message:
    return "Selected message";
  }
  return "Whole tree";
}

std::optional<ExportScope> fromTitle(std::string_view text) {
  for (const ExportScope scope : all) {
    if (title(scope) == text) return scope;
  }
  return std::nullopt;
}

// Markdown leaves out the tree, which is why the constructor starts a Markdown export on the path
// and a page on the tree.
std::vector<ExportScope> offered(bool markdown) {
  if (markdown) return {ExportScope::path, ExportScope::exchange, ExportScope::message};
  return {all.begin(), all.end()};
}

} // namespace ExportScopes

// The navigation gives pointers to messages, so each one is copied here to keep the snapshot
// independent of later edits.
std::shared_ptr<ChatExport> ChatExport::snapshot(Workspace& workspace, bool markdown) {
  std::vector<Message> path;
  for (const Message* message : workspace.navigation().readingNodes()) path.push_back(*message);
  std::optional<Message> cursor;
  if (const Message* message = workspace.navigation().cursorMessage()) cursor = *message;
  return std::make_shared<ChatExport>(workspace.editor().get().chat.title, workspace.tree().get(),
                                      std::move(path), std::move(cursor),
                                      workspace.branches().get(), markdown);
}

ChatExport::ChatExport(std::string title, Tree tree, std::vector<Message> path,
                       std::optional<Message> cursor, const BranchMemory& branches, bool markdown)
    : title_(std::move(title)), tree_(std::move(tree)), path_(std::move(path)),
      scope_(markdown ? ExportScope::path : ExportScope::tree) {
  // Falls back from the cursor to the last message of the reading path, and to none when the path
  // is empty. It reads `path_` because `path` has already been moved from.
  selected_ = cursor ? std::move(cursor)
                     : (path_.empty() ? std::nullopt : std::optional<Message>(path_.back()));
  if (selected_) {
    if (selected_->role == Role::user) {
      prompt_ = selected_;
    } else if (selected_->parent) {
      // A selected message without a parent, or whose parent is not in the tree, leaves the prompt
      // empty. There are then no replies, and the exchange scope writes nothing.
      if (const Message* parent = tree_.find(*selected_->parent)) prompt_ = *parent;
    }
  }
  if (prompt_) {
    for (const Message& child : tree_.children(prompt_->id)) {
      if (child.role == Role::assistant) replies_.push_back(child);
    }
  }
  // The replies the window shows, one per run, start out chosen.
  std::set<std::string> shown;
  // With two runs of three and one replies, at most two start out chosen; a run for which no reply
  // is shown adds none.
  for (const std::vector<Message>& run : Tree::runs(replies_)) {
    if (const Message* reply = branches.shown(run)) shown.insert(reply->id);
  }
  chosen_.set(std::move(shown));
}

void ChatExport::choose(const std::string& reply, bool on) {
  std::set<std::string> next = chosen_.get();
  if (on) {
    next.insert(reply);
  } else {
    next.erase(reply);
  }
  chosen_.set(std::move(next));
}

std::vector<Message> ChatExport::messages() const {
  switch (scope_.get()) {
  case ExportScope::tree:
    return std::vector<Message>(tree_.begin(), tree_.end());
  case ExportScope::path:
    return path_;
  case ExportScope::exchange: {
    std::vector<Message> out;
    if (!prompt_) return out;
    out.push_back(*prompt_);
    // Walks `replies_` and not the chosen set, which is sorted by id, so the output keeps tree
    // order. With no reply chosen the prompt is written alone.
    for (const Message& reply : replies_) {
      if (chosen_.get().contains(reply.id)) out.push_back(reply);
    }
    return out;
  }
  case ExportScope::message:
    if (selected_) return {*selected_};
    return {};
  }
  return {};
}

std::string ChatExport::summary() const {
  return summary(messages());
}

std::string ChatExport::summary(const std::vector<Message>& messages) {
  std::set<std::string_view> parents;
  std::size_t images = 0;
  for (const Message& message : messages) {
    if (message.parent) parents.insert(*message.parent);
    if (message.info.images) images += message.info.images->size();
  }
  // A branch is counted for each message that no other message in the list names as its parent. A
  // prompt with two replies gives "3 messages · 2 branches", while a single selected message
  // counts as one branch even if it has replies in the tree.
  const auto leaves = std::size_t(std::ranges::count_if(
      messages, [&](const Message& message) { return !parents.contains(message.id); }));
  const auto count = [](std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
  };
  return count(messages.size(), "message", "messages") + " · " +
         count(leaves, "branch", "branches") + " · " + count(images, "image", "images");
}

std::string ChatExport::suggestedName(std::string_view title, bool markdown) {
  // The cut comes first and the replacement swaps one byte for one, so the length stays within the
  // limit: "a/b" becomes "a-b.md".
  std::string name = graphemePrefix(title, 65);
  std::ranges::replace(name, '/', '-');
  return name + (markdown ? ".md" : ".html");
}

std::string ChatExport::replyLine(const Message& reply) {
  const std::string label = branchLabel(reply, 24);
  const std::string answer = firstWords(transcriptAnswer(reply), 44);
  return label + " · " + (answer.empty() ? label : answer);
}

} // namespace quorl
