/*
 * Keeps a set of ticked reply ids over fixed groups of replies and derives everything else from
 * it. `chosenReplies` is the one filter between ticks and actions: the copy title, the insert
 * check, the insertion and the copied text all go through it. Copying takes two steps, `copy` to
 * gather the content and then `copied` or `copyFailed` to report how writing it went. Closing may
 * destroy this object, so the closing actions touch no member after it.
 */
#include "Quorl/Transcript/ReplyChecklist.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/QuotedReplies.hpp"
#include "QuorlCore/Model/Tree.hpp"

#include <algorithm>

namespace quorl {

ReplyChecklist::ReplyChecklist(Workspace& workspace, std::vector<std::vector<Message>> groups,
                               Message current, std::function<void()> close)
    : workspace_(workspace), groups_(std::move(groups)), current_(std::move(current)),
      close_(std::move(close)) {
  // Reads the members, since the parameters they were built from have been moved away.
  chosen_ = workspace_.navigation().visibleSiblings(current_, groups_);
}

std::vector<std::vector<Message>> ReplyChecklist::groupsOf(const std::vector<Message>& siblings) {
  std::vector<Message> replies;
  // Other roles are dropped before grouping, so they appear in no run.
  std::copy_if(siblings.begin(), siblings.end(), std::back_inserter(replies),
               [](const Message& m) { return m.role == Role::assistant; });
  return Tree::runs(replies);
}

std::string ReplyChecklist::copyNotice(const std::vector<Message>& messages,
                                       const std::string& text) {
  std::size_t pictures = 0;
  std::size_t files = 0;
  for (const Message& m : messages) {
    pictures += m.info.images ? m.info.images->size() : 0;
    files += m.info.files ? m.info.files->size() : 0;
  }
  const std::size_t n = messages.size();
  if (pictures + files > 0) {
    // Images are named only for a single message with pictures and neither files nor text: two
    // pictures give "Copied 2 images", but adding any text gives "Copied message".
    if (n == 1 && files == 0 && text.empty()) {
      return pictures == 1 ? "Copied image" : "Copied " + std::to_string(pictures) + " images";
    }
  } else if (text.empty()) {
    // Reached only without attachments, so an empty list of messages ends here too.
    return "No message content to copy";
  }
  return n == 1 ? "Copied message" : "Copied " + std::to_string(n) + " messages";
}

// The result is kept for the checklist's lifetime and never rebuilt, so the returned reference
// stays valid as long as the checklist does. Ticks are not part of a row and must be read from
// `chosen`.
const std::vector<ReplyChecklist::Row>& ReplyChecklist::rows() const {
  if (rows_) return *rows_;
  // Models are gathered across all groups first, so one store lookup serves every row.
  std::vector<std::string> models;
  for (const auto& group : groups_) {
    for (const Message& m : group) models.push_back(m.model);
  }
  const std::map<std::string, std::string> labels = workspace_.store().modelLabels(models);
  rows_.emplace();
  for (const auto& group : groups_) {
    for (const Message& m : group) {
      const auto label = labels.find(m.model);
      Row row{.reply = m,
              .title = replyLabel(
                  m, group,
                  label == labels.end() ? std::nullopt : std::optional<std::string>(label->second)),
              .detail = replyExcerpt(m),
              .status = replyStatus(m),
              .statusTrouble = m.state == RunState::failed,
              .enabled = hasReplyContent(m)};
      // Stands in for a missing excerpt, with the same singular word for several pictures.
      if (row.detail.empty() && m.info.images && !m.info.images->empty()) row.detail = "Image";
      rows_->push_back(std::move(row));
    }
  }
  return *rows_;
}

// Takes any id, even one of an unknown or empty reply; `chosenReplies` leaves those out later, so
// `chosen` can hold more ids than there are replies to act on.
void ReplyChecklist::setChosen(const std::string& id, bool on) {
  if (on) {
    chosen_.insert(id);
  } else {
    chosen_.erase(id);
  }
}

std::vector<Message> ReplyChecklist::chosenReplies() const {
  std::vector<Message> chosen;
  for (const auto& group : groups_) {
    for (const Message& m : group) {
      if (chosen_.contains(m.id) && hasReplyContent(m)) chosen.push_back(m);
    }
  }
  return chosen;
}

bool ReplyChecklist::showsInsert() const {
  return !workspace_.isInTrash();
}

// One chosen reply without text, such as a reply of pictures only, blocks insertion of the whole
// selection, though `canCopy` still accepts it.
bool ReplyChecklist::canInsert() const {
  const std::vector<Message> chosen = chosenReplies();
  return !chosen.empty() && std::none_of(chosen.begin(), chosen.end(),
                                         [](const Message& m) { return m.text.empty(); });
}

std::string ReplyChecklist::copyTitle() const {
  const std::size_t n = chosenReplies().size();
  return n == 1 ? "Copy 1 reply" : "Copy " + std::to_string(n) + " replies";
}

// When nothing can be inserted the checklist stays open.
void ReplyChecklist::insert() {
  if (!canInsert()) return;
  // The close may destroy the view that holds this checklist: act on copies.
  const std::vector<Message> replies = chosenReplies();
  // The reference is taken out of the member now, because reading `workspace_` after the close
  // could go through a destroyed object.
  Workspace& workspace = workspace_;
  if (close_) close_();
  workspace.navigation().quoteReplies(replies);
}

void ReplyChecklist::cancel() {
  if (close_) close_();
}

ReplyChecklist::Copy ReplyChecklist::copy() const {
  std::vector<Message> replies = chosenReplies();
  std::string text = quotedReplies(replies);
  // The text is built before `replies` is moved into the result, so both describe the same
  // selection.
  return Copy{.text = std::move(text), .messages = std::move(replies)};
}

void ReplyChecklist::copied(const Copy& copy) {
  Workspace& workspace = workspace_;
  // Worded before the close, after which neither `copy` nor this object is read.
  const std::string notice = copyNotice(copy.messages, copy.text);
  if (close_) close_();
  workspace.showNotice(notice);
}

void ReplyChecklist::copyFailed(const std::string& sentence) {
  workspace_.showNotice(sentence);
}

} // namespace quorl
