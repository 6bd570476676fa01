#pragma once

// The listings an agent reads without searching: the cached model catalogue, the tags on the
// chats it may read, and one attachment of such a chat.
//
// Invariants kept here:
// - Only what readable chats refer to is shown: tags count readable chats alone, and an
//   attachment is found only through a live message (outside pruned branches) of a readable chat.
// - A PDF or a recording is never loaded: only its stored size is read.

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "mcp-server/SearchListing.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// What read_attachment returns: one content item, or the pages of a text file.
struct AttachmentReading {
  std::optional<JSONObject> item;
  // The whole text of a text file, to be cut into pages.
  std::optional<std::string> text;
};

class Listings {
 public:
  static constexpr std::size_t modelsPerPage = 40;
  // The largest picture returned as it is; larger ones travel as a reduced copy.
  static constexpr std::size_t largestPicture = 6'288'384;

  explicit Listings(Library& library) : library_(library) {}

  // One line per cached model whose line holds every word of the query, ignoring case, by id;
  // 40 lines to a page.
  [[nodiscard]] std::vector<SearchEntry> modelEntries(std::string_view query);
  // Each tag on a readable chat with how many readable chats carry it.
  [[nodiscard]] std::vector<SearchEntry> tagEntries();
  // The attachment `id` of a readable chat.
  [[nodiscard]] AttachmentReading readAttachment(std::string_view id);

  // The MIME type of a picture type identifier; none for one without a registered type.
  [[nodiscard]] static std::optional<std::string> mimeType(std::string_view type);

 private:
  Library& library_;
};

} // namespace quorl
