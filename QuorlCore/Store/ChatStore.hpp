#pragma once

// Chats, their messages and places: the rows a conversation is made of, and the shared fields
// their changes record.

#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include <functional>
#include <map>
#include <set>
#include <span>

namespace quorl {

// The chat list as one reading left it: shared by whoever holds it, never changed, compared by its
// chats. A list of thousands is handed out without a copy each time a chat opens.
class ChatList {
 public:
  ChatList();
  explicit ChatList(std::shared_ptr<const std::vector<Chat>> chats) : chats_(std::move(chats)) {}
  explicit ChatList(std::vector<Chat> chats)
      : chats_(std::make_shared<const std::vector<Chat>>(std::move(chats))) {}
  const std::vector<Chat>& operator*() const { return *chats_; }
  const std::vector<Chat>* operator->() const { return chats_.get(); }
  [[nodiscard]] std::size_t size() const { return chats_->size(); }
  [[nodiscard]] bool empty() const { return chats_->empty(); }
  [[nodiscard]] auto begin() const { return chats_->begin(); }
  [[nodiscard]] auto end() const { return chats_->end(); }
  // The chat with `id`, if the list holds it: a pass over the list, which is ordered by time.
  [[nodiscard]] const Chat* find(std::string_view id) const {
    for (const Chat& chat : *chats_)
      if (chat.id == id) return &chat;
    return nullptr;
  }
  friend bool operator==(const ChatList& a, const ChatList& b) {
    return a.chats_ == b.chats_ || *a.chats_ == *b.chats_;
  }

 private:
  std::shared_ptr<const std::vector<Chat>> chats_;
};

class ChatStore {
 public:
  explicit ChatStore(Library& library) : library_(library) {}

  [[nodiscard]] std::optional<Chat> chat(std::string_view id);
  // The number of chats in the library.
  [[nodiscard]] std::size_t chatCount();
  // Most recently modified first, ties by id.
  [[nodiscard]] std::vector<Chat> chats();
  // The same list, shared with the connection, which keeps it until something it comes from
  // changes.
  [[nodiscard]] ChatList chatList();
  // What the lists read. Every window that opens a chat reads it whole: the index `chat_list`
  // holds their columns in their order, so they are read without a sort and without the chat
  // rows. The list leaves the time out, which would be turned into text for every chat.
  static constexpr std::string_view chatListQuery =
      "SELECT id,title,pin FROM chat ORDER BY modified DESC,id";
  static constexpr std::string_view chatListWithModifiedQuery =
      "SELECT id,title,pin,modified FROM chat ORDER BY modified DESC,id";
  struct ChatsWithModified {
    std::vector<Chat> chats;
    // Only chats whose stored time reads as a number.
    std::map<std::string, Date> modified;
  };
  [[nodiscard]] ChatsWithModified chatsWithModified();
  // None: every chat. A chat with neither an unpruned prompt nor a reply with a model is absent.
  [[nodiscard]] std::map<std::string, ChatSummary>
  chatSummaries(const std::optional<std::vector<std::string>>& ids);
  // Refuses a purged chat with "This chat was permanently deleted". Records title and pin fields
  // only when they change; `touched` moves the chat's modification time and activity.
  void save(const Chat& chat, bool touched, TitleSource titleSource);
  // The chat save, then the editor's cursor and target.
  void save(const ChatEditor& editor, bool touched, TitleSource titleSource);
  void storeChat(const Chat& chat, bool touched);

  // The message select: the extra columns first, then the nine that `decodeMessage` reads.
  [[nodiscard]] static std::string selectMessages(const std::vector<std::string>& after);
  [[nodiscard]] std::optional<Message> message(std::string_view id);
  // In turn order, pruned branches left out.
  [[nodiscard]] std::vector<Message> messages(std::string_view chat);
  [[nodiscard]] std::vector<Message> messages(std::string_view chat, bool includingPruned);
  // What a read that goes on past damaged rows had to leave out or mend.
  struct UnreadableRows {
    // Messages left out: an unknown state or role, or an instruction that doesn't decode.
    std::vector<std::string> messages;
    // Messages kept without their details, which don't decode.
    std::vector<std::string> details;
  };
  // The read above, text mended the same way, except that a message that can't be read is left
  // out and one whose details can't be read is kept without them, each noted in `unreadable`,
  // where the read above fails.
  [[nodiscard]] std::vector<Message> messages(std::string_view chat, bool includingPruned,
                                              UnreadableRows* unreadable);
  // A chat's rows (?1), turn order key first: what `messages` reads where `chat_turn` is a view.
  [[nodiscard]] static const std::string& chatMessagesQuery();
  // A row of the nine standard columns, its texts taken rather than copied.
  Message takeMessage(std::span<SQLValue> row);

  // A new turn owned by `owner`, or by this replica when none: the next library-wide ordinal.
  // A parent must be another message of the same chat, or one not stored (yet): "That message
  // can’t be added: its parent is in another chat."
  void insert(const Message& message, std::string_view chat,
              const std::optional<std::string>& owner = std::nullopt);
  void insertMessage(const Message& message, std::string_view chat);
  // A restored turn owned by "history"; without an ordinal, its position in the chat.
  void insertHistorical(const Message& message, std::string_view chat,
                        std::optional<std::int64_t> ordinal);
  // Restored turns owned by "history", in order, the first with ordinal `firstOrdinal` and each
  // next one more, as many calls of the one above would store them. Each table is written by one
  // statement for the whole batch: row by row, each statement's triggers and journal cost more
  // than the row.
  void insertHistorical(std::span<const Message> messages, std::string_view chat,
                        std::int64_t firstOrdinal);
  // A turn received from another device, with the version its sender gave it.
  struct ReceivedTurn {
    const Message* message = nullptr;
    std::string_view chat;
    std::string_view owner;
    std::int64_t ordinal = 0;
    std::int64_t revision = 0;
  };
  // Received turns, each stored clean under its sender's version, in order, as many calls of
  // `insertMessage` and one insert of its version each would store them; parents first. One
  // statement writes each table for the whole batch, as for restored turns.
  void insertReceived(std::span<const ReceivedTurn> turns);
  // Only the owner updates a turn: "This reply belongs to another device". A message without a
  // turn version is left alone.
  void update(const Message& message);
  // The row and metadata alone, without the ownership check.
  void updateMessage(const Message& message);
  void saveInfo(const Message& message, bool inserting);

  [[nodiscard]] std::map<std::string, Place> places();
  // Records the filing and origin fields when they change, then stores the whole place.
  void save(const Place& place, std::string_view chat);
  void storePlace(const Place& place, std::string_view chat);
  // Trashed chats whose thirty days are over at `at`.
  [[nodiscard]] std::set<std::string> expiredTrash(Date at);
  // Deletes the trashed chats among `chats` for good, leaving a "purge" field for each. A caller
  // that purges in several steps collects the unused attachments once, after the last
  // (`collectAssets` false for the others).
  void purgeTrash(const std::set<std::string>& chats, bool collectAssets = true);
  // How many messages each of `chats` holds; a chat without any is left out.
  [[nodiscard]] std::map<std::string, std::int64_t>
  messageCounts(const std::set<std::string>& chats);

  // Whether this device owns the turn.
  [[nodiscard]] bool ownsRun(std::string_view id);

  // Moves the chat's activity forward to `at` (never back) and its `modified` to the stored time.
  void touch(std::string_view chat, Date at);
  // Offers a title; the chat row takes whichever title the merge keeps.
  void setTitle(std::string_view title, std::string_view chat, TitleSource source);
  // The chat's place, or the default place when none is stored.
  [[nodiscard]] Place storedPlace(std::string_view chat);
  // The editor's cursor and target into the chat row; nothing for a scoped editor.
  void savePosition(const ChatEditor& editor);
  // Deletes the chat and everything of it but its purge mark. Recovering first moves this
  // device's drafts that still hold content into chats of their own. Inside the caller's
  // transaction.
  void removeConversation(std::string_view chat, bool recoveringDrafts);

 private:
  // The chat list of `sql` into `chats`, calling `each` with every chat and its row.
  void readChatList(std::string_view sql, std::vector<Chat>& chats,
                    const std::function<void(const Chat&, const SQLRow&)>& each);
  // One chat's summary from its messages: the prompt as the list shows it, the models array.
  SQLRow summaryOf(const std::string& chat);
  void refreshSummary(const std::string& chat);
  void appendMessageColumns(SQLArguments& row, const Message& message) const;
  Library& library_;
};

} // namespace quorl
