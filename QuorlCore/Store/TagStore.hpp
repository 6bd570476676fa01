#pragma once

// Tag rows and chat membership as the library stores them, and the reads over them.

#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <set>

namespace quorl {

class TagStore {
 public:
  explicit TagStore(Library& library) : library_(library) {}

  // A condition on a chat table aliased "c", with its arguments.
  struct SQLCondition {
    std::string sql;
    SQLArguments arguments;
  };
  // The chats agents may read: not hidden, and with no place or a valid one outside the Trash.
  static const std::string_view readableChats;

  // Every stored tag, by folded name, then id.
  [[nodiscard]] std::vector<ChatTag> tags();
  // The tags a chat carries.
  [[nodiscard]] std::set<std::string> tagIDs(std::string_view chat);
  [[nodiscard]] bool isHidden(std::string_view chat);
  // The default hidden tag's "tag" field records a deletion.
  [[nodiscard]] bool defaultHiddenWasDeleted();
  [[nodiscard]] ChatTagIndex tagIndex();
  // No names: hidden chats left out. With names: chats carrying a tag of every name, hidden by
  // nothing but those tags.
  [[nodiscard]] static SQLCondition tagScope(const std::vector<std::string>& names);
  // The chats the scope lets through, Trash included.
  [[nodiscard]] std::set<std::string> discoverableChats(const std::vector<std::string>& tags);

  // Tag rows as local edits and received fields write them, inside the caller's transaction: the
  // row with its folded name, and one chat's membership. Each renews "trashRevision" when it may
  // hide chats; neither records a field.
  void storeTag(const ChatTag& tag);
  void storeMembership(bool present, std::string_view chat, std::string_view tag);
  // Puts the tag on the chats or takes it off, recording each change of membership; the number
  // of chats changed. "This chat is no longer available." for a chat not in the library, before
  // anything changes. The tag need not have a row.
  int setTag(std::string_view tag, const std::vector<std::string>& chats, bool present);
  // Records the membership field and writes the row.
  void changeMembership(bool present, const std::string& chat, const std::string& tag);

 private:
  Library& library_;
};

} // namespace quorl
