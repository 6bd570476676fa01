#pragma once

// What a window reads when it opens a chat, and the empty scratch chats it leaves behind.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <functional>

namespace quorl {

// What a window shows when it opens a chat.
struct OpenedChat {
  ChatEditor editor;
  // In turn order, pruned branches left out.
  std::vector<Message> messages;
  Draft draft;
  // Most recently modified first.
  ChatList chats;
  friend bool operator==(const OpenedChat&, const OpenedChat&) = default;
};
struct OpenedPosition {
  ChatEditor editor;
  std::vector<Message> messages;
};

class ChatOpening {
 public:
  explicit ChatOpening(Library& library) : library_(library) {}

  // Reads what a window opens with, adopting legacy drafts, resuming the one revision that
  // `resumingDraftsWhere` (when given) accepts, discarding the scratch chat it leaves when empty
  // and remembering the chat as "last". The writes commit one by one. `defaultRecipe` is asked
  // only when no draft is stored.
  OpenedChat prepareChat(const ChatEditor& editor, bool inTrash,
                         const std::optional<std::string>& discardingEmpty,
                         const std::function<bool(std::string_view)>& resumingDraftsWhere,
                         const std::function<Recipe()>& defaultRecipe);
  // Without a cursor, a chat opens where another device's draft or reply left off; always outside
  // hidden branches.
  [[nodiscard]] OpenedPosition openingPosition(const ChatEditor& editor, bool inTrash);
  // The open chat read again after the library changed underneath it; none once the chat is gone
  // or in the Trash. Writes nothing.
  [[nodiscard]] std::optional<OpenedChat> refreshedEditor(const ChatEditor& editor,
                                                          const Recipe& defaultRecipe);
  // The composer draft, or a draft kept under the older per-target key of `visiting` when the
  // composer holds no work; adopting moves it into the composer.
  [[nodiscard]] std::optional<Draft> replyDraft(std::string_view chat, const DraftTarget& visiting,
                                                bool adopting);
  // Chats titled "New chat" without a pin, tag, message, origin, Trash filing or draft work.
  [[nodiscard]] std::set<std::string> emptyScratchChats(const std::optional<std::string>& matching);
  // Deletes the chat when it is an empty scratch chat no shared field names.
  bool discardEmpty(std::string_view chat);

 private:
  Library& library_;
};

} // namespace quorl
