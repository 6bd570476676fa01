#pragma once

// The title task that names a chat after its first send, applied only while the user has neither
// renamed nor trashed the chat. The store runs the tasks; the window applies their titles.

#include <string>

namespace quorl {

class Workspace;
class WorkspaceStore;

class TitleTasks {
 public:
  // Where a generated title is applied: the chat, and its title when the title was requested.
  struct TitleContext {
    std::string chat;
    std::string title;
  };

  TitleTasks(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // Renames the chat unless the user renamed, trashed or deleted it since the title was asked.
  void applyGeneratedTitle(const std::string& title, const TitleContext& context);

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
