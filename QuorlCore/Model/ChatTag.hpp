#pragma once

// Chat tags: the tag value with its name rules, and the snapshot of all tags and memberships that
// the application's views consult.

#include "QuorlCore/Platform/JSON.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// A tag hides every chat carrying it when `hidden` is true. `key` is opaque: carried and compared,
// never interpreted.
struct ChatTag {
  std::string id;
  std::string name;
  bool hidden = false;
  std::string key;

  // The name trimmed of white space and line breaks; without an id, the id derived from the
  // trimmed name (the SHA-256 of its folded form), which the tag keeps when renamed.
  static ChatTag make(std::string_view name, bool hidden, std::string key,
                      std::optional<std::string> id = std::nullopt);

  // Canonical composition, then full lower-casing independent of the locale. Names are the same
  // name exactly when their folded forms are equal.
  static std::string fold(std::string_view name);
  // A name as the user typed it: trimmed, leading number signs dropped, trimmed again.
  static std::string inputName(std::string_view typed);
  // "Enter a tag name without quotes or control characters." for an empty name, one with white
  // space at either end, a double quote, or a control or format character.
  void validateName() const;

  // The default hidden tag, named "hidden", with the same id in every library.
  static const ChatTag& hiddenTag();
  bool isDefaultHidden() const { return id == hiddenTag().id; }

  // The search-field filter that selects this tag: tag:name, or tag:"name" when it has spaces.
  std::string filter() const;

  // The one-line text of the hidden tags: names joined by ", ", each holding a comma or starting
  // with "#" in double quotes. Every list of distinct names reads back as itself, also names that
  // start with a combining mark or end with a Prepend character (which would join a quote or
  // comma next to them) and names holding quotes.
  static std::string hiddenList(const std::vector<std::string>& names);
  // Reads that text back, first spelling of each folded name kept, empty names dropped. Quotes and
  // commas count only as whole characters. "Close the quoted tag name." for an unterminated quote.
  // Names are not validated here.
  static std::vector<std::string> parseHiddenList(std::string_view text);

  friend bool operator==(const ChatTag&, const ChatTag&) = default;
};

// {"id", "name", "hidden", "key"}, all four required.
void writeJSON(JSONWriter& w, const ChatTag& tag);
void readJSON(const JSONValue& v, ChatTag& tag);

// The stored tags and memberships as views see them. Agents never read it: they go through the
// library's readable-chats query.
struct ChatTagIndex {
  // Library order: by folded name, then by id. The default hidden tag only once stored.
  std::vector<ChatTag> tags;
  // Chat id to the ids of the tags it carries; ids need not name a tag of `tags`.
  std::map<std::string, std::set<std::string>, std::less<>> memberships;
  bool defaultHiddenDeleted = false;

  // The tags of `tags` the chat carries, in index order.
  std::vector<ChatTag> tagsOn(std::string_view chat) const;
  // A chat is hidden when one of its memberships names anything but a stored visible tag.
  bool isHidden(std::string_view chat) const;
  // The tags offered to the user: `tags`, with the default hidden tag sorted in while it is
  // neither stored nor deleted.
  std::vector<ChatTag> available() const;
  // Names of the hidden tags among `available`, in that order.
  std::vector<std::string> hiddenNames() const;
  // The offered tags whose name contains the typed name ignoring case, an exact folded match
  // first.
  std::vector<ChatTag> matching(std::string_view typed) const;
  // Whether the typed name would make a new tag: not empty and no offered tag has its name.
  bool canCreate(std::string_view typed) const;

  friend bool operator==(const ChatTagIndex&, const ChatTagIndex&) = default;
};

} // namespace quorl
