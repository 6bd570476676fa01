#pragma once

// The text of a search_chats answer: one block per chat, headed by a Markdown link to it, with the
// chat's opening prompt when browsing or its matching turns when searching, each turn with a link
// an agent can pass to read_chat.

#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Recall/RecallQuery.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

// One chat of the listing, as the listing query reads it.
struct ChatListing {
  std::string id;
  // By handle when the library hands out short links, else by id; never with a message.
  ChatLink link;
  std::string title;
  // "YYYY-MM-DD", the UTC day of the last change.
  std::string day;
  std::string messageCount;
  bool hasImage = false;
  std::optional<std::string> opening;
  // The models that replied; filled only when browsing.
  std::vector<std::string> models;
  // The agent that sent a prompt into the chat: its name and working directory.
  std::optional<std::string> sender;
  // The JSON array text of its tag names.
  std::optional<std::string> tags;

  friend bool operator==(const ChatListing&, const ChatListing&) = default;
};

// One entry of the pages, in order: `startsPage` closes the page before it.
struct SearchEntry {
  std::string text;
  // The label a cut piece of an entry too long for a page starts with.
  std::optional<std::string> continued;
  bool startsPage = false;

  friend bool operator==(const SearchEntry&, const SearchEntry&) = default;
};

// Where each recalled chat stood in the recall result, and what it found.
using RecallTable = std::map<std::string, std::pair<std::size_t, RecalledChat>>;

struct SearchLayout {
  // Chat blocks per page.
  std::size_t limit = 5;
  // The search is restricted to one chat: all of its turn hits are shown.
  bool chatFilter = false;
  // The listing's first chat that matched only part of the query, when chats matching all of it
  // come before: it starts a page of its own.
  std::optional<std::size_t> partialBreak;
  // Advice on a filter to drop, shown before the first chat.
  std::optional<std::string> advice;
};

// The text on one line: runs of white space as one space, none at either end, and cut to `limit`
// characters followed by "…" when longer.
std::string searchLine(std::string_view text, std::size_t limit);

// One chat's block of lines.
std::string chatBlock(const ChatListing& listing, const RecalledChat* recalled, bool chatFilter);

// The entries of the pages: the advice first, then one block per chat, `limit` to a page.
std::vector<SearchEntry> searchEntries(const std::vector<ChatListing>& listings,
                                       const RecallTable& recall, const SearchLayout& layout);

// The page texts of entries: a page ends before each entry that starts one, and wherever the
// page budget is reached. Never empty for entries that are not.
std::vector<std::string> pagesOf(const std::vector<SearchEntry>& entries);

} // namespace quorl
