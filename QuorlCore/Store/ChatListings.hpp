#pragma once

// What an agent's listing of chats shows of each chat beside its title and day: the count of its
// messages, whether it has a picture, its opening prompt, its models and the agent that sent a
// prompt, all outside its deleted branches. Kept per chat in `chat_listing`, so that listing the
// whole library reads one row a chat instead of every message.
//
// Invariants kept here:
// - A row with stale=0 holds what `freshRows` works out for its chat from the library as it is:
//   every write that can change one of its columns marks the row stale, through the triggers
//   `listing_after_*` (LibrarySchema.cpp): a message inserted, deleted or moved, its parent, role
//   or model changed, a prompt's text edited, a message's pictures, tool rounds or agent written,
//   a branch mark written, changed or removed. Any program writing the file fires them.
// - Stale rows are rewritten before the writer commits (`refreshStale`, from
//   `Library::runTransaction`); a reader trusts only rows with stale=0 and works out the other
//   chats, and chats without a row, with `freshRows`. A write outside a transaction leaves its
//   rows stale until the next one: slower to read, never wrong.

#include <string>
#include <string_view>

namespace quorl {

class Library;

class ChatListings {
 public:
  explicit ChatListings(Library& library) : library_(library) {}

  // For each chat of the JSON array bound at ?1, as `c.id`: chat, messages (count), image (0 or
  // 1), opening (the first 160 characters of its first prompt by row id), models (the JSON array
  // of its replies' non-empty models, by name) and sender (the `agent` object of its first prompt
  // that has one), all outside the chat's deleted branches. Works out the deleted branches of
  // those chats once, from their own marks.
  [[nodiscard]] static const std::string& freshRows();
  // The condition that the chat `c.id` has a picture, of its own or from a tool, in a message `m`
  // whose details `i` pass `shown`. Each test repeats the condition of a partial index of details
  // (`message_with_images`, `message_with_tools`), so only the chat's messages in those small
  // indexes are looked up, and only valid details are parsed.
  [[nodiscard]] static std::string pictureTest(std::string_view shown);

  // Rewrites every stale row, inside the caller's transaction.
  void refreshStale();

 private:
  Library& library_;
};

} // namespace quorl
