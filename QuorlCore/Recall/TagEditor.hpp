#pragma once

// The tag edits users and agents make.

#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <set>

namespace quorl {

class TagEditor {
 public:
  explicit TagEditor(Library& library) : library_(library) {}

  // The editing operations users and agents reach; each joins the open transaction or runs in
  // one of its own.
  // Creates a tag or changes its name, flag or key.
  void saveTag(const ChatTag& tag);
  // Refused with "This tag changed. Reopen it and review the affected chats." when the tag or the
  // chats carrying it differ from what the user confirmed.
  void deleteTag(const ChatTag& tag, const std::set<std::string>& members);
  // Ticks or unticks a stored tag (or the default hidden tag, storing it first) on the chats.
  void setTag(const ChatTag& tag, const std::vector<std::string>& chats, bool present);
  // The tag a typed name stands for among `in`: the stored one of that name, the default hidden
  // tag, or a new visible tag. Stores nothing.
  [[nodiscard]] ChatTag tag(std::string_view name, const std::vector<ChatTag>& in);
  // Puts the tag of a typed name on the chats, creating it when new.
  void applyTag(std::string_view name, const std::vector<std::string>& chats);
  // An agent's edit: only chats agents may read, only tags that hide nothing. The number of chats
  // changed.
  int editVisibleChatTag(std::string_view name, const std::vector<std::string>& chats,
                         bool present);
  // The hidden-tags setting: names added to the text become hidden tags, names taken out visible.
  void updateHiddenTags(std::string_view text, const std::vector<std::string>& from);
  // Puts the default hidden tag on the chats.
  void hideChats(const std::vector<std::string>& chats);

 private:
  Library& library_;
};

} // namespace quorl
