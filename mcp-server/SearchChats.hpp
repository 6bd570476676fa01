#pragma once

// search_chats: finds past conversations for an agent, or lists them newest first, over the
// read-only library of one tool call.
//
// Invariants kept here:
// - Only readable chats are listed (neither hidden nor in the Trash): recall searches readable
//   chats alone, and the listing query reads from the readable-chats view.
// - The chat the agent works from is never listed unless the agent asks for it by name or as
//   "current".
// - The filters hold inside the recall search, before its limit, so a chat that passes them is
//   found however many chats that fail them rank above it; the advice on a filter to drop counts
//   every whole match, past that limit too.
// - Every value reaches SQL as a bound argument; only fixed clause texts are joined.

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "mcp-server/SearchListing.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

class SearchChats {
 public:
  explicit SearchChats(Library& library) : library_(library) {}

  // The entries of the answer to validated arguments (without "cursor"), called from the chat
  // `originChat` when the request names one. Never empty.
  [[nodiscard]] std::vector<SearchEntry> entries(const JSONObject& arguments,
                                                 const std::optional<std::string>& originChat);

  // The listing of the readable chats `c` that `where` selects, newest first, binding the
  // arguments of `where`: each chat's kept listing row (ChatListings.hpp) when it is up to date,
  // else NULL in its columns 4 to 8, models only when `browsing`.
  [[nodiscard]] static std::string listingQuery(bool handles, bool browsing,
                                                std::string_view where);
  // The condition that a chat `c` has a picture outside its pruned branches: its kept listing
  // row's, else tested on its messages and its own marks.
  [[nodiscard]] static std::string pictureFilter();

  // 00:00:00 UTC of a "YYYY-MM-DD" day, in seconds since 1970; throws "<key> needs YYYY-MM-DD
  // (UTC)" for anything else, days that do not exist included.
  [[nodiscard]] static std::int64_t dayStart(std::string_view text, std::string_view key);

 private:
  Library& library_;
};

} // namespace quorl
