#pragma once

// The reply checklist: the sibling replies of a message, ticked to be copied or inserted into the
// draft together as quoted reply blocks. It starts with the replies the branch strip shows for
// the other runs ticked; after that only the user's ticks change it.

#include "QuorlCore/Model/Message.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorl {

class Workspace;

class ReplyChecklist {
 public:
  struct Row {
    Message reply;
    std::string title;
    // The excerpt, else "Image" for a reply of pictures, else empty.
    std::string detail;
    std::optional<std::string> status;
    bool statusTrouble = false;
    // A reply with nothing to collect cannot be ticked.
    bool enabled = true;
  };
  // What a copy writes: the quoted text and the pictures and files that go with it.
  struct Copy {
    std::string text;
    std::vector<Message> messages;
  };

  ReplyChecklist(Workspace& workspace, std::vector<std::vector<Message>> groups, Message current,
                 std::function<void()> close);

  // The replies among `siblings`, grouped by run.
  static std::vector<std::vector<Message>> groupsOf(const std::vector<Message>& siblings);
  // The notice of copying `messages` with `text`: "Copied message", "Copied 3 messages", "Copied
  // image", "Copied 2 images", or "No message content to copy".
  static std::string copyNotice(const std::vector<Message>& messages, const std::string& text);

  // Built on first use: the labels are looked up once.
  const std::vector<Row>& rows() const;
  const std::set<std::string>& chosen() const { return chosen_; }
  void setChosen(const std::string& id, bool on);
  // All replies of the groups whose ids are chosen and that have content, in group order.
  std::vector<Message> chosenReplies() const;

  bool showsInsert() const;
  bool canInsert() const;
  bool canCopy() const { return !chosenReplies().empty(); }
  std::string copyTitle() const;

  // Closes the checklist, then inserts the chosen replies at the draft's caret.
  void insert();
  void cancel();
  Copy copy() const;
  // The copy was written: the notice shows and the checklist closes.
  void copied(const Copy& copy);
  // The copy failed: its sentence shows and the checklist stays open with its ticks.
  void copyFailed(const std::string& sentence);

  const Message& current() const { return current_; }
  const std::vector<std::vector<Message>>& groups() const { return groups_; }

 private:
  Workspace& workspace_;
  std::vector<std::vector<Message>> groups_;
  Message current_;
  std::function<void()> close_;
  std::set<std::string> chosen_;
  mutable std::optional<std::vector<Row>> rows_;
};

} // namespace quorl
